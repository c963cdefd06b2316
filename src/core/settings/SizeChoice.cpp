#include "settings/SizeChoice.h"

#include "settings/SettingsStore.h"
#include "settings/LanguageTables.h"
#include "text/StrUtil.h"

namespace skylift {

SizeChoice::SizeChoice() { ApplyLanguage(); }

void SizeChoice::ApplyLanguage() {
  int chosen = -1;
  for (int i = 0; i < 4; ++i)
    if (text_ == items_[static_cast<size_t>(i)] && !text_.empty()) chosen = i;
  items_[0] = Lang("ALS_PRINTPREVIEW_ORIGINALSIZE");
  items_[1] = Lang("ALS_RECOMENDED") + ": 1600 " + Lang("ALS_PIXEL");
  items_[2] = Lang("ALS_MEDIUM") + ": 1024 " + Lang("ALS_PIXEL");
  items_[3] = Lang("ALS_SMALL") + ": 640 " + Lang("ALS_PIXEL");
  if (chosen >= 0) text_ = items_[static_cast<size_t>(chosen)];
}

void SizeChoice::SelectItem(int index) {
  if (index >= 0 && index < 4) text_ = items_[static_cast<size_t>(index)];
}

bool SizeChoice::KeyPress(char key) {
  const std::string t = text_ + key;
  long long n = 0;
  const bool isDigit = key >= '0' && key <= '9';
  if (isDigit && TryStrToInt(t, n)) {
    if (n > kMaxTyped || n <= 0) return false;
  } else {
    text_.clear();  // an item's text or a non-digit: the field starts anew
  }
  if (!isDigit) return false;  // Backspace empties the field; anything else is dropped
  text_ += key;
  return true;
}

int32_t SizeChoice::GetFileSize() const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(text_, items_[i])) return kItemSizes[i];
  long long n = 0;
  if (TryStrToInt(text_, n) && n >= INT32_MIN && n <= INT32_MAX) return static_cast<int32_t>(n);
  return -1;
}

void SizeChoice::Load(SettingsStore& settings, SizeFor which) {
  const bool own = which == SizeFor::OwnServer;
  const int index = own ? settings.ImmichFileSizeIndex() : settings.FileSizeIndex();
  if (index == -1)
    text_ = std::to_string(own ? settings.ImmichDefaultFileSize() : settings.DefaultFileSize());
  else
    SelectItem(index);
}

void SizeChoice::CheckDefaultSize(SettingsStore& settings, SizeFor which) const {
  const bool own = which == SizeFor::OwnServer;
  const auto setIndex = [&](int i) {
    own ? settings.SetImmichFileSizeIndex(i) : settings.SetFileSizeIndex(i);
  };
  for (size_t i = 0; i < items_.size(); ++i) {
    if (text_ == items_[i]) {
      setIndex(static_cast<int>(i));
      return;
    }
  }
  long long n = 0;
  // Every size the edit field admits (1..5000) is kept as typed, so the next start uses what
  // this run used.
  if (TryStrToInt(text_, n) && n > 0 && n <= kMaxTyped) {
    own ? settings.SetImmichDefaultFileSize(static_cast<int>(n))
        : settings.SetDefaultFileSize(static_cast<int>(n));
    setIndex(-1);
    return;
  }
  setIndex(0);
}

int32_t ParseSizeArgument(const std::string& text) {
  if (SameText(text, "original")) return 0;
  long long n = 0;
  if (TryStrToInt(text, n) && n > 0 && n <= SizeChoice::kMaxTyped) return static_cast<int32_t>(n);
  return -2;
}

}  // namespace skylift
