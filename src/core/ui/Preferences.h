#pragma once
// What the window keeps between starts besides the account and the picture size: the language
// and colour scheme chosen in Preferences, and its place and size on the screen. The choices at
// start follow one order: a hand-off file's wins, then the stored choice, then the system's
// language and the sibling viewer's scheme.
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

class LanguageTables;
class SettingsStore;

// Selects the start's language in `lang`: the hand-off file's when it names one the tables
// have, else the stored choice when the tables have it, else the system's.
void SelectStartLanguage(LanguageTables& lang, const std::string& handOffLanguage, SettingsStore& settings);
// The start's colour scheme: the hand-off file's (-1: none), else the stored choice, else the
// sibling viewer's.
int StartColorScheme(int handOffScheme, SettingsStore& settings);

// The five schemes in the order Preferences offers them, by number, with their names' keys.
struct SchemeChoice {
  int number;
  std::string_view nameKey;
};
const std::vector<SchemeChoice>& SchemeChoices();
// A language file's name as its speakers write it ("Deutsch" for German); the name itself when
// the language is not one of ours.
std::string LanguageAutonym(std::string_view languageName);

struct WindowPlace {
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;
  bool known = false;  // a place was stored
  friend bool operator==(const WindowPlace&, const WindowPlace&) = default;
};
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};
WindowPlace StoredWindowPlace(SettingsStore& settings);
void StoreWindowPlace(SettingsStore& settings, const WindowPlace& place);
// Where a stored place puts the window on the screens there are now: as stored when its top
// edge lies on one of them far enough to grab it, no larger than that screen's area; otherwise
// (the screen it was on is gone) its size on the first screen, centred. Nothing known, or no
// screen: as it is.
WindowPlace PlaceOnScreens(const WindowPlace& stored, const std::vector<ScreenArea>& screens);

}  // namespace skylift
