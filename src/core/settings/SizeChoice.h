#pragma once
// The size choice of the options dialog as a model: four items (original, 1600, 1024, 640) or
// a typed number of pixels. The window shows it in its size box, the terminal sets it from
// --size; the conversion step asks GetFileSize each time it converts a file.
#include <array>
#include <cstdint>
#include <string>

namespace skylift {

class SettingsStore;

// Which stored choice: the services of the account file share one; Immich accounts (the user's
// own server, where originals are the natural choice) have their own, "original" until chosen.
enum class SizeFor { Services, OwnServer };

class SizeChoice {
 public:
  static constexpr std::array<int32_t, 4> kItemSizes{0, 1600, 1024, 640};
  static constexpr int32_t kMaxTyped = 5000;

  SizeChoice();
  // Rebuilds the item texts from the language tables; the chosen item stays chosen.
  void ApplyLanguage();
  const std::array<std::string, 4>& Items() const { return items_; }

  // The edit field's text: an item's text or a typed number.
  const std::string& Text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }
  void SelectItem(int index);

  // One key typed into the edit field (Backspace is '\b'). False when the key was dropped.
  bool KeyPress(char key);

  // 0 original, 1600/1024/640 for the items, a typed number, or -1 for anything else.
  int32_t GetFileSize() const;

  // At start-up: item "FileSizeIndx", or the typed "DefFileSize" when that is -1
  // ("ImmichFileSizeIndx" and "ImmichDefFileSize" for Immich accounts).
  void Load(SettingsStore& settings, SizeFor which = SizeFor::Services);
  // Ok: stores the choice ("FileSizeIndx", and "DefFileSize" for a typed size).
  void CheckDefaultSize(SettingsStore& settings, SizeFor which = SizeFor::Services) const;

 private:
  std::array<std::string, 4> items_;
  std::string text_;
};

// "original", "1600", "1024", "640" or a number of pixels (1..5000), as the terminal takes it;
// -2 when the text is none of these.
int32_t ParseSizeArgument(const std::string& text);

}  // namespace skylift
