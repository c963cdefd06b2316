// The installed language files: each one is found by the scan, loads, and answers every key the
// program looks up, with the format arguments the callers pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "settings/LangKeys.h"
#include "settings/LanguageTables.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

const std::string kLangDir = std::string(SKYLIFT_SOURCE_DIR) + "/lang";

// The printf conversions of a text, in order ("%%" is no conversion); '?' for anything that
// is not a plain %d or %s, so flags, widths and positions show up as errors.
std::string Conversions(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    const char c = i + 1 < text.size() ? text[i + 1] : '\0';
    out += (c == 'd' || c == 's') ? c : '?';
    ++i;
  }
  return out;
}

TEST(LangFiles, KeyListHasNoDuplicates) {
  std::set<std::string> seen;
  for (auto k : kLangKeys) EXPECT_TRUE(seen.insert(LowerCase(k)).second) << k;
  for (const auto& f : kLangFormatKeys)
    EXPECT_NE(std::find(kLangKeys.begin(), kLangKeys.end(), f.key), kLangKeys.end()) << f.key;
}

TEST(LangFiles, ConversionHelper) {
  EXPECT_EQ(Conversions("%d of %d, 100%%"), "dd");
  EXPECT_EQ(Conversions("%s"), "s");
  EXPECT_EQ(Conversions("%5d %x %"), "???");
  EXPECT_EQ(Conversions("%1$s"), "?");
}

TEST(LangFiles, OneFilePerLocaleRow) {
  LanguageTables lang;
  lang.ScanFolder(kLangDir);
  std::set<std::string> names;
  for (const auto& line : lang.Languages()) names.insert(line.substr(0, line.find('=')));
  std::set<std::string> rows;
  for (const auto& row : kLocaleTable) rows.insert(std::string(row.languageName));
  EXPECT_EQ(names, rows);
  EXPECT_EQ(lang.LanguageCount(), rows.size());  // no name declared twice
}

TEST(LangFiles, EveryFileHoldsEveryKey) {
  LanguageTables lang;
  lang.ScanFolder(kLangDir);
  ASSERT_GT(lang.LanguageCount(), 0u);
  for (const auto& row : kLocaleTable) {
    const std::string name(row.languageName);
    SCOPED_TRACE(name);
    lang.SetLanguage(name);
    ASSERT_EQ(lang.Language(), name);
    ASSERT_FALSE(lang.FileName().empty());
    const std::string bytes = test::TempDir::read(lang.FileName());

    // Stored form: UTF-8 with mark, CR LF line ends, the id first.
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.substr(3, 11 + name.size() + 2), "languageid=" + name + "\r\n");
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "lone LF at " << i;
      }
      if (bytes[i] == '\r') {
        ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "lone CR at " << i;
      }
    }
    EXPECT_EQ(DecodeLanguageText(bytes), bytes.substr(3)) << "not valid UTF-8";

    // Every key present once, with a text; no key the program does not know.
    std::set<std::string> fileKeys;
    for (const auto& line : SplitLanguageLines(DecodeLanguageText(bytes))) {
      if (line.empty()) continue;
      const size_t eq = line.find('=');
      ASSERT_NE(eq, std::string::npos) << line;
      const std::string key = line.substr(0, eq);
      EXPECT_TRUE(fileKeys.insert(LowerCase(key)).second) << "duplicate " << key;
      EXPECT_TRUE(key == "languageid" ||
                  std::find(kLangKeys.begin(), kLangKeys.end(), key) != kLangKeys.end())
          << "unknown key " << key;
      EXPECT_EQ(line.substr(eq + 1), Trim(line.substr(eq + 1))) << key;
    }
    for (auto key : kLangKeys) {
      const std::string text = lang.GetText(key);
      EXPECT_NE(text, key) << "missing " << key;
      std::string want;
      for (const auto& f : kLangFormatKeys)
        if (f.key == key) want = f.conversions;
      EXPECT_EQ(Conversions(text), want) << key << ": " << text;
    }
  }
}

// The captions of each window, menu and message dialog as they are shown together: each carries
// one Alt letter ("&x"), and no letter serves two of them at once.
struct CaptionGroup {
  const char* window;
  std::vector<std::string_view> keys;
};

std::vector<CaptionGroup> CaptionGroups() {
  std::vector<CaptionGroup> groups = {
      {"main window",
       {"ALS_PUBLISH_AS", "ALS_TO_ALBUM", "ALS_UPLOAD", "ALS_ADD_FILES", "ALS_ADD_FOLDER", "ALS_FRM_REMOVE",
        "ALS_FRM_CLOSE", "ALS_ABORT"}},
      {"main window, a run's failures",
       {"ALS_PUBLISH_AS", "ALS_TO_ALBUM", "ALS_UPLOAD", "ALS_ADD_FILES", "ALS_ADD_FOLDER", "ALS_FRM_REMOVE",
        "ALS_FRM_CLOSE", "ALS_RETRY_FAILED"}},
      {"main menu", {"ALS_MANAGE_ACCNTS", "ALS_UPLOAD_HISTORY", "ALS_PREFERENCES", "ALS_HELP", "menu_about"}},
      {"queue menu",
       {"ALS_NAVPANEL_CHECK_ALL", "ALS_FRM_REMOVE", "ALS_FRM_REMOVEALL", "ALS_UPLOAD_AGAIN",
        "ALS_RETRY_FAILED", "ALS_SORT_BY", "ALS_PASTE"}},
      {"remove menu", {"ALS_FRM_REMOVEALL", "ALS_REM_UPPLOADED"}},
      {"accounts", {"ALS_NEW", "ALS_EDIT", "ALS_DELETE", "ALS_FRM_CLOSE"}},
      {"preferences",
       {"ALS_DEF_FILE_SIZE", "ALS_STAY_ON_TOP", "ALS_LANGUAGE", "ALS_COLOR_SCHEME", "ALS_SAVE",
        "ALS_FRM_CANCEL"}},
      {"conflict",
       {"ALS_COPY_AND_REPLACE", "ALS_NCOPY", "ALS_SAVE_AND_COPY", "ALS_APPLY_NEXT", "IMP_SKIP",
        "ALS_MESSAGE_BUTTON_CANCEL"}},
      {"account properties",
       {"ALS_ACCNT_NAME", "ALS_SERVICE", "ALS_EMAIL", "cap_password", "ALS_KEEP_REG_INFO", "ALS_OK",
        "ALS_MESSAGE_BUTTON_CANCEL"}},
      {"account properties, Immich",
       {"ALS_ACCNT_NAME", "ALS_SERVICE", "ALS_IMMICH_SERVER", "ALS_IMMICH_API_KEY", "ALS_IMMICH_TEST",
        "ALS_KEEP_REG_INFO", "ALS_OK", "ALS_MESSAGE_BUTTON_CANCEL"}},
      {"adding progress", {"ALS_ABORT"}},
  };
  const std::vector<std::vector<std::string_view>> presets = {
      {"ALS_MESSAGE_BUTTON_OK", "ALS_MESSAGE_BUTTON_CANCEL"},
      {"ALS_MESSAGE_BUTTON_YES", "ALS_MESSAGE_BUTTON_NO"},
      {"cap_to_continue", "ALS_MESSAGE_BUTTON_ABORT"},
      {"ALS_TO_PROCESS", "ALS_MESSAGE_BUTTON_CANCEL"},
      {"ALS_PROCEED", "ALS_SAVE", "ALS_MESSAGE_BUTTON_CANCEL"},
      {"ALS_NAVPANEL_DELETE_SELECTED", "ALS_MESSAGE_BUTTON_CANCEL"},
  };
  for (const auto& buttons : presets)
    for (std::string_view check : {"ALS_MESSAGE_BUTTON_DONTSHOW", "ALS_THIS_ACTION_FOR_OTHER"}) {
      CaptionGroup g{"message dialog", buttons};
      g.keys.push_back(check);
      groups.push_back(g);
    }
  return groups;
}

TEST(LangFiles, EveryCaptionHasOneAltLetterOfItsOwn) {
  LanguageTables lang;
  lang.ScanFolder(kLangDir);
  SetLanguageTables(&lang);
  for (const auto& row : kLocaleTable) {
    const std::string name(row.languageName);
    lang.SetLanguage(name);
    for (const auto& group : CaptionGroups()) {
      std::set<std::u16string> letters;
      for (std::string_view key : group.keys) {
        SCOPED_TRACE(name + ", " + group.window + ": " + std::string(key));
        const std::u16string text = Utf8ToUtf16(LangMnemonic(key));
        size_t marks = 0, at = 0;
        for (size_t i = 0; i + 1 < text.size(); ++i)
          if (text[i] == u'&' && text[i + 1] != u'&' && text[i + 1] != u' ') ++marks, at = i + 1;
        ASSERT_EQ(marks, 1u) << Utf16ToUtf8(text);
        const std::u16string letter = Utf8ToUtf16(FoldLangCase(Utf16ToUtf8(text.substr(at, 1))));
        EXPECT_TRUE(letters.insert(letter).second) << "the letter is taken: " << Utf16ToUtf8(text);
        // Everywhere else the text reads without its mark.
        EXPECT_EQ(Lang(key).find('&'), std::string::npos) << Lang(key);
      }
    }
  }
  SetLanguageTables(nullptr);
}

}  // namespace
}  // namespace skylift
