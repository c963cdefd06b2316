// The installed language files: each one is found by the scan, loads, and answers every key the
// program looks up, with the format arguments the callers pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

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

}  // namespace
}  // namespace skylift
