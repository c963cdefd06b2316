#include <gtest/gtest.h>

#include "TempDir.h"
#include "accounts/AccountSettings.h"
#include "settings/FileSettingsBackend.h"
#include "settings/SettingsStore.h"
#include "settings/SizeChoice.h"

namespace skylift {
namespace {

TEST(SizeChoice, KeyFilter) {
  struct Case {
    const char* start;  // "#1" selects item 1
    const char* keys;
    const char* text;
  } cases[] = {
      {"#1", "800", "800"},                    // a digit over an item's text starts a new number
      {"500", "1", "500"},                     // 5001 is too large
      {"500", "0", "5000"}, {"12", "a", ""},   // a letter empties the field and is dropped
      {"12", " ", ""},      {"12", "\b", ""},  // Backspace empties the whole field
      {"", "0", ""},                           // 0 is not a size
      {"", "07", "7"},
  };
  for (const auto& c : cases) {
    SizeChoice s;
    if (c.start[0] == '#')
      s.SelectItem(c.start[1] - '0');
    else
      s.SetText(c.start);
    for (const char* k = c.keys; *k; ++k) s.KeyPress(*k);
    EXPECT_EQ(s.Text(), c.text) << c.start << " + " << c.keys;
  }
}

TEST(SizeChoice, FileSizeForTheConversion) {
  SizeChoice s;
  const int32_t sizes[] = {0, 1600, 1024, 640};
  for (int i = 0; i < 4; ++i) {
    s.SelectItem(i);
    EXPECT_EQ(s.GetFileSize(), sizes[i]);
  }
  s.SetText("800");
  EXPECT_EQ(s.GetFileSize(), 800);
  s.SetText("big");
  EXPECT_EQ(s.GetFileSize(), -1);
  EXPECT_EQ(ParseSizeArgument("original"), 0);
  EXPECT_EQ(ParseSizeArgument("1024"), 1024);
  EXPECT_EQ(ParseSizeArgument("5001"), -2);
  EXPECT_EQ(ParseSizeArgument("x"), -2);
}

TEST(SizeChoice, StoringAndLoadingTheChoice) {
  test::TempDir dir;
  auto backend = std::make_shared<FileSettingsBackend>(dir.path());
  struct Case {
    const char* text;  // "#2" selects item 2
    int index;
    int defSize;
  } cases[] = {
      {"800", -1, 800},
      {"5000", -1, 5000},  // every size the field admits is kept as typed
      {"#2", 2, 800},      // an item leaves DefFileSize as it was
      {"", 0, 800},        // neither item nor number: original size
  };
  for (const auto& c : cases) {
    SettingsStore reg(backend);
    SizeChoice s;
    if (c.text[0] == '#')
      s.SelectItem(c.text[1] - '0');
    else
      s.SetText(c.text);
    s.CheckDefaultSize(reg);
    EXPECT_EQ(reg.FileSizeIndex(), c.index) << c.text;
    if (c.index == -1) {
      EXPECT_EQ(reg.DefaultFileSize(), c.defSize) << c.text;
    }
    SizeChoice loaded;
    loaded.Load(reg);
    EXPECT_EQ(loaded.GetFileSize(), s.GetFileSize() == -1 ? 0 : s.GetFileSize()) << c.text;
  }
}

// Immich accounts have a choice of their own, original until the user picks another; each choice
// is stored apart from the other.
TEST(SizeChoice, ImmichAccountsKeepAChoiceOfTheirOwn) {
  test::TempDir dir;
  SettingsStore reg(std::make_shared<FileSettingsBackend>(dir.path()));
  EXPECT_EQ(StoredSizeFor(reg, ServiceKind::Immich), 0);
  EXPECT_EQ(StoredSizeFor(reg, ServiceKind::Flickr), 1600);
  SizeChoice s;
  s.SetText("2048");
  s.CheckDefaultSize(reg, SizeChoiceOf(ServiceKind::Immich));
  EXPECT_EQ(StoredSizeFor(reg, ServiceKind::Immich), 2048);
  EXPECT_EQ(StoredSizeFor(reg, ServiceKind::Picasa), 1600);
  s.SelectItem(3);
  s.CheckDefaultSize(reg);
  EXPECT_EQ(StoredSizeFor(reg, ServiceKind::Facebook), 640);
  EXPECT_EQ(StoredSizeFor(reg, ServiceKind::Immich), 2048);
}

}  // namespace
}  // namespace skylift
