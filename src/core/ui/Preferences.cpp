#include "ui/Preferences.h"

#include <algorithm>
#include <array>

#include "settings/LanguageTables.h"
#include "settings/SettingsStore.h"
#include "text/StrUtil.h"
#include "ui/ColorSchemes.h"

namespace skylift {

void SelectStartLanguage(LanguageTables& lang, const std::string& handOffLanguage, SettingsStore& settings) {
  // SetLanguage keeps the table in use for a name it does not know, so each step is checked.
  auto take = [&lang](const std::string& name) {
    if (name.empty()) return false;
    lang.SetLanguage(name);
    return lang.LanguageIndex() >= 0 && SameText(lang.Language(), name);
  };
  if (take(handOffLanguage)) return;
  if (take(settings.ChosenLanguage())) return;
  lang.SelectSystemLanguage();
}

int StartColorScheme(int handOffScheme, SettingsStore& settings) {
  if (handOffScheme != -1) return handOffScheme;
  const int chosen = settings.ChosenColorScheme();
  return chosen != -1 ? chosen : settings.GetColorScheme();
}

const std::vector<SchemeChoice>& SchemeChoices() {
  static const std::vector<SchemeChoice> choices = {{1, "ALS_SCHEME_BLUE"},
                                                    {2, "ALS_SCHEME_SILVER"},
                                                    {3, "ALS_SCHEME_OLIVE"},
                                                    {4, "ALS_SCHEME_DARK"},
                                                    {0, "ALS_SCHEME_CLASSIC"}};
  return choices;
}

std::string LanguageAutonym(std::string_view languageName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kAutonyms = {{
      {"English", "English"},
      {"German", "Deutsch"},
      {"French", "Français"},
      {"Spanish", "Español"},
      {"Italian", "Italiano"},
      {"Dutch", "Nederlands"},
      {"Polish", "Polski"},
      {"Russian", "Русский"},
  }};
  for (const auto& [name, autonym] : kAutonyms)
    if (SameText(name, languageName)) return std::string(autonym);
  return std::string(languageName);
}

WindowPlace StoredWindowPlace(SettingsStore& settings) {
  WindowPlace p;
  p.width = settings.ReadInteger("WindowWidth", 0);
  p.height = settings.ReadInteger("WindowHeight", 0);
  p.x = settings.ReadInteger("WindowLeft", 0);
  p.y = settings.ReadInteger("WindowTop", 0);
  p.maximized = settings.ReadBool("WindowMaximized", false);
  p.known = p.width > 0 && p.height > 0;
  return p;
}

void StoreWindowPlace(SettingsStore& settings, const WindowPlace& place) {
  if (place.width <= 0 || place.height <= 0) return;
  settings.WriteInteger("WindowLeft", place.x);
  settings.WriteInteger("WindowTop", place.y);
  settings.WriteInteger("WindowWidth", place.width);
  settings.WriteInteger("WindowHeight", place.height);
  settings.WriteBool("WindowMaximized", place.maximized);
}

WindowPlace PlaceOnScreens(const WindowPlace& stored, const std::vector<ScreenArea>& screens) {
  if (!stored.known || screens.empty()) return stored;
  // Enough of the top edge to grab the window by its title bar.
  constexpr int kGrip = 64;
  for (const ScreenArea& s : screens) {
    const int left = std::max(stored.x, s.x), right = std::min(stored.x + stored.width, s.x + s.width);
    if (right - left >= kGrip && stored.y >= s.y && stored.y < s.y + s.height - kGrip) {
      WindowPlace p = stored;
      p.width = std::min(p.width, s.width);
      p.height = std::min(p.height, s.height);
      return p;
    }
  }
  const ScreenArea& s = screens.front();
  WindowPlace p = stored;
  p.width = std::min(p.width, s.width);
  p.height = std::min(p.height, s.height);
  p.x = s.x + (s.width - p.width) / 2;
  p.y = s.y + (s.height - p.height) / 2;
  return p;
}

}  // namespace skylift
