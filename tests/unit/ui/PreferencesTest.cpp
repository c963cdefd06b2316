// What the window keeps between starts: language and scheme chosen in Preferences (behind a
// hand-off file's, before the system's and the sibling viewer's), and its place on the screens.
#include "ui/Preferences.h"

#include <gtest/gtest.h>

#include "TempDir.h"
#include "settings/FileSettingsBackend.h"
#include "settings/LanguageTables.h"
#include "settings/SettingsStore.h"

namespace skylift {
namespace {

TEST(Preferences, StartLanguageHandOffThenChosenThenSystem) {
  test::TempDir dir;
  auto backend = std::make_shared<FileSettingsBackend>(dir.path());
  SettingsStore settings(backend);
  LanguageTables lang;
  lang.ScanFolder(SKYLIFT_SOURCE_DIR "/lang/");
  lang.SetEnvironment([](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "LANG") return std::string("fr_FR.UTF-8");
    return std::nullopt;
  });
  const struct {
    const char* handOff;
    const char* chosen;
    const char* language;
  } cases[] = {
      {"", "", "French"},               // nothing chosen: the system's
      {"", "German", "German"},         // the choice of Preferences
      {"Polish", "German", "Polish"},   // a hand-off file's wins
      {"Klingon", "German", "German"},  // one the tables lack does not count
      {"", "Klingon", "French"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.handOff) + "/" + c.chosen);
    settings.SetChosenLanguage(c.chosen);
    SelectStartLanguage(lang, c.handOff, settings);
    EXPECT_EQ(lang.Language(), c.language);
  }
}

TEST(Preferences, StartSchemeHandOffThenChosenThenTheSiblings) {
  test::TempDir dir;
  auto backend = std::make_shared<FileSettingsBackend>(dir.path());
  SettingsStore settings(backend);
  EXPECT_EQ(StartColorScheme(-1, settings), 1);  // the sibling's default
  {
    SettingsPathSwitch sibling(SettingsStore::kSiblingBasePath);
    SettingsStore(backend).WriteInteger("Settings\\ColorScheme", 3);
  }
  EXPECT_EQ(StartColorScheme(-1, settings), 3);
  settings.SetChosenColorScheme(0);  // classic chosen: a scheme of its own, not "none"
  EXPECT_EQ(StartColorScheme(-1, settings), 0);
  EXPECT_EQ(StartColorScheme(4, settings), 4);
  EXPECT_EQ(SchemeChoices().size(), 5u);
  EXPECT_EQ(LanguageAutonym("german"), "Deutsch");
  EXPECT_EQ(LanguageAutonym("Klingon"), "Klingon");
}

TEST(Preferences, WindowPlaceIsStoredAndKeptOnAScreen) {
  test::TempDir dir;
  SettingsStore settings(std::make_shared<FileSettingsBackend>(dir.path()));
  EXPECT_FALSE(StoredWindowPlace(settings).known);
  const WindowPlace place{140, 110, 1100, 700, true, true};
  StoreWindowPlace(settings, place);
  EXPECT_EQ(StoredWindowPlace(settings), place);

  const std::vector<ScreenArea> two = {{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}};
  const struct {
    WindowPlace stored;
    std::vector<ScreenArea> screens;
    WindowPlace placed;
  } cases[] = {
      {{140, 110, 1100, 700, false, true}, two, {140, 110, 1100, 700, false, true}},
      {{1500, 50, 1000, 600, false, true}, two, {1500, 50, 1000, 600, false, true}},  // second screen
      // The second screen is gone: centred on the first.
      {{1500, 50, 1000, 600, false, true}, {two[0]}, {140, 212, 1000, 600, false, true}},
      // Larger than its screen: no larger than it.
      {{0, 0, 2000, 1500, true, true}, {two[0]}, {0, 0, 1280, 1024, true, true}},
      // Only a sliver on the screen, or the title bar above it: centred.
      {{1250, 10, 800, 600, false, true}, {two[0]}, {240, 212, 800, 600, false, true}},
      {{100, -40, 800, 600, false, true}, {two[0]}, {240, 212, 800, 600, false, true}},
      {{}, two, {}},  // nothing stored
  };
  for (const auto& c : cases) {
    const WindowPlace got = PlaceOnScreens(c.stored, c.screens);
    EXPECT_EQ(got, c.placed) << c.stored.x << "," << c.stored.y << " -> " << got.x << "," << got.y << " "
                             << got.width << "x" << got.height;
  }
}

}  // namespace
}  // namespace skylift
