#include "settings/LanguageTables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "TempDir.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using test::TempDir;

enum class Enc { Utf8Bom, Utf16Le, Utf16Be, Plain };

// A language file's bytes: "languageid=<name>" first, then the body lines, CR LF throughout,
// padded with an entry so that the file reaches the 100 bytes the scan requires.
std::string LangFile(std::string_view name, std::string_view body, Enc enc = Enc::Utf8Bom) {
  std::string text = "languageid=" + std::string(name) + "\r\n" + std::string(body);
  text += "ZZ_PADDING=" + std::string(100, '.') + "\r\n";
  switch (enc) {
    case Enc::Plain:
      return text;
    case Enc::Utf8Bom:
      return "\xEF\xBB\xBF" + text;
    case Enc::Utf16Le:
    case Enc::Utf16Be: {
      const bool le = enc == Enc::Utf16Le;
      std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
      for (char16_t u : Utf8ToUtf16(text)) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += le ? lo : hi;
        out += le ? hi : lo;
      }
      return out;
    }
  }
  return text;
}

EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// ---- lookup -------------------------------------------------------------------------------

const char kTable[] =
    "languageid=English\r\n"
    "ALS_OK=OK\r\n"
    "ALS_SPACED=  Spaced value \t\r\n"
    "ALS_EMPTY=\r\n"
    "ALS_BLANK=   \r\n"
    "ALS_SAVE=Save\r\n"
    "ALS_SAVE_AND_COPY=Save and copy\r\n"
    "A B=key with a blank\r\n"
    "A=plain a\r\n"
    "A-Z=dash\r\n"
    "DUP=zeta\r\n"
    "DUP=alpha\r\n"
    "dup=Beta\r\n"
    "ALS_DUPEMPTY=later\r\n"
    "ALS_DUPEMPTY=\r\n"
    "ALS_EQ=a=b\r\n"
    "ALS_RU=Привет\r\n"
    "line without separator\r\n"
    "=value without key\r\n"
    "ALS_LF=lf ended\n"
    "ALS_CR=cr ended\r"
    "ALS_LAST=no line end";

TEST(LangLookup, TableCases) {
  LanguageTables lang;
  lang.LoadTable(kTable);
  struct Case {
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {"ALS_OK", "OK"},
      {"als_ok", "OK"},  // keys match without regard to case
      {"Als_Ok", "OK"},
      {"ALS_MISSING", "ALS_MISSING"},
      {"", ""},
      {"   ", ""},
      {"\t\r\n", ""},
      {"ALS_SPACED", "Spaced value"},
      {"ALS_EMPTY", "ALS_EMPTY"},
      {"ALS_BLANK", "ALS_BLANK"},
      {" ALS_OK", " ALS_OK"},  // the key itself is not trimmed
      {"ALS_OK ", "ALS_OK "},
      {"ALS_SAVE", "Save"},
      {"ALS_SAVE_AND_COPY", "Save and copy"},
      {"A", "plain a"},
      {"A B", "key with a blank"},
      {"A-Z", "dash"},
      {"DUP", "alpha"},                  // of several lines the one that sorts first
      {"ALS_DUPEMPTY", "ALS_DUPEMPTY"},  // ... even when its value is empty
      {"ALS_EQ", "a=b"},                 // the first "=" ends the key
      {"ALS_RU", "Привет"},
      {"languageid", "English"},
      {"line without separator", "line without separator"},
      {"ALS_LF", "lf ended"},
      {"ALS_CR", "cr ended"},
      {"ALS_LAST", "no line end"},
  };
  for (const auto& c : cases) EXPECT_EQ(lang.GetText(c.key), c.want) << "key [" << c.key << "]";
  EXPECT_EQ(lang.GetTextW("ALS_RU"), u"Привет");
  EXPECT_EQ(lang.GetTextW("ALS_MISSING"), u"ALS_MISSING");
  EXPECT_EQ(lang.GetTextW(" "), u"");
}

TEST(LangLookup, EveryKeyOfALargeTableIsFound) {
  // Many keys around the "=" and "_" characters, where an order of whole lines and an order of
  // keys disagree; bisection must find every one.
  std::string text;
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    std::string k = "K" + std::to_string(i % 17);
    if (i % 3 == 0) k += " X" + std::to_string(i);
    if (i % 3 == 1) k += "_Y" + std::to_string(i);
    if (i % 3 == 2) k += "-" + std::to_string(i);
    keys.push_back(k);
    text += k + "=v" + std::to_string(i) + "\r\n";
  }
  LanguageTables lang;
  lang.LoadTable(text);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(lang.GetText(keys[i]), "v" + std::to_string(i)) << keys[i];
}

TEST(LangLookup, NothingLoadedYieldsKeys) {
  LanguageTables lang;
  EXPECT_EQ(lang.GetText("ALS_OK"), "ALS_OK");
  EXPECT_EQ(lang.GetText(""), "");
  EXPECT_EQ(lang.Language(), kNoLanguage);
  EXPECT_EQ(lang.LanguageIndex(), -1);
}

TEST(LangDecode, EncodingsAndBrokenBytes) {
  EXPECT_EQ(DecodeLanguageText("\xEF\xBB\xBF"
                               "a=b"),
            "a=b");
  EXPECT_EQ(DecodeLanguageText(std::string_view("\xFF\xFE"
                                                "a\0=\0b\0",
                                                8)),
            "a=b");
  EXPECT_EQ(DecodeLanguageText(std::string_view("\xFE\xFF\0a\0=\0b", 8)), "a=b");
  EXPECT_EQ(DecodeLanguageText(std::string_view("\xFF\xFE"
                                                "a\0b",
                                                5)),
            "a");  // odd byte dropped
  EXPECT_EQ(DecodeLanguageText("\xFF\xFE"), "");
  EXPECT_EQ(DecodeLanguageText(""), "");
  // Text without a mark is the system code page (UTF-8); broken sequences are replaced.
  EXPECT_EQ(DecodeLanguageText("caf\xC3\xA9"), "café");
  EXPECT_EQ(DecodeLanguageText("a\xFF"
                               "b"),
            "a\xEF\xBF\xBD"
            "b");
  // An unpaired surrogate in UTF-16 becomes U+FFFD.
  EXPECT_EQ(DecodeLanguageText(std::string_view("\xFF\xFE\x00\xD8"
                                                "a\0",
                                                6)),
            "\xEF\xBF\xBD"
            "a");
}

// ---- capitalising lookup ------------------------------------------------------------------

TEST(LangCapTest, MarkersAndCapitals) {
  LanguageTables lang;
  lang.LoadTable(
      "ALS_LOWER=lower text\r\n"
      "ALS_AT=e@mail\r\n"
      "ALS_NONE=\"_\"\r\n"
      "ALS_HASH=n#ame\r\n");
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"hello", "Hello"},
      {"h", "H"},
      {"Hello", "Hello"},
      {"i@Phone", "iPhone"},  // "@" second: no capital, marker gone
      {"x@", "x"},
      {"@@x", "@x"},
      {"a#bc", "Abc"},    // "#" second: capital, marker gone
      {"##x", "#x"},      // two "#": one stays
      {"a#b#c", "Ab#c"},  // only the first marker
      {"ab#c", "Ab#c"},   // a marker elsewhere is text
      {"#a", "#a"},
      {"\"_\"", ""},
      {"\"_\" ", "\"_\" "},  // no key, no trimming: not the empty marker
      {"", ""},
      {"  ", ""},
      {"über", "Über"},
      {"été", "Été"},
      {"ёлка", "Ёлка"},
      {"ωμέγα", "Ωμέγα"},
      {"ÿ", "Ÿ"},
      {"łódź", "Łódź"},
      {"1st", "1st"},
      {"ALS_LOWER", "Lower text"},
      {"ALS_AT", "email"},
      {"ALS_NONE", ""},
      {"ALS_HASH", "Name"},
  };
  for (const auto& c : cases) EXPECT_EQ(LangCap(lang, c.text), c.want) << "text [" << c.text << "]";
}

TEST(LangCapTest, GlobalTable) {
  EXPECT_EQ(LangObj(), nullptr);
  EXPECT_EQ(Lang("ALS_OK"), "ALS_OK");  // no table installed: keys show
  EXPECT_EQ(Lang(" "), "");
  EXPECT_EQ(LangCap("ok"), "Ok");
  {
    LanguageTables lang;
    lang.LoadTable("ALS_OK=fine\r\n");
    SetLanguageTables(&lang);
    EXPECT_EQ(LangObj(), &lang);
    EXPECT_EQ(Lang("ALS_OK"), "fine");
    EXPECT_EQ(LangCap("ALS_OK"), "Fine");
  }
  // A freed table does not stay installed.
  EXPECT_EQ(LangObj(), nullptr);
  EXPECT_EQ(Lang("ALS_OK"), "ALS_OK");
}

// Captions carry the letter that works them with Alt ("&Upload"); every other use of the same
// key (messages, the terminal, tool tips) reads the text without the mark.
TEST(LangCapTest, MnemonicMarksShowOnlyOnCaptions) {
  LanguageTables lang;
  lang.LoadTable(
      "ALS_UPLOAD=&Upload\r\n"
      "ALS_ADD=add &files\r\n"
      "ALS_AND=Fish && chips\r\n"
      "ALS_SPACE=Salt & pepper\r\n"
      "ALS_LEAD=&übersicht\r\n");
  SetLanguageTables(&lang);
  const struct {
    const char* key;
    const char* plain;    // Lang
    const char* cap;      // LangCap
    const char* caption;  // LangCapMnemonic
  } cases[] = {
      {"ALS_UPLOAD", "Upload", "Upload", "&Upload"},
      {"ALS_ADD", "add files", "Add files", "Add &files"},
      {"ALS_AND", "Fish & chips", "Fish & chips", "Fish && chips"},
      {"ALS_SPACE", "Salt & pepper", "Salt & pepper", "Salt & pepper"},
      {"ALS_LEAD", "übersicht", "Übersicht", "&Übersicht"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Lang(c.key), c.plain);
    EXPECT_EQ(LangCap(c.key), c.cap);
    EXPECT_EQ(LangCap(lang, c.key), c.cap);
    EXPECT_EQ(LangCapMnemonic(c.key), c.caption);
  }
  EXPECT_EQ(LangCapMnemonic("ALS_LEAD"), "&Übersicht");
  EXPECT_EQ(LangCapMnemonic("ALS_AND"), "Fish && chips");
  EXPECT_EQ(LangMnemonic("ALS_ADD"), "add &files");
  EXPECT_EQ(Lang("Fish&Chips.jpg uploaded"), "Fish&Chips.jpg uploaded");  // no key: as it is
  SetLanguageTables(nullptr);
}

// ---- locale -------------------------------------------------------------------------------

TEST(LangLocale, LocaleIdToName) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x0409, "English"}, {0x0809, "English"}, {0x3009, "English"}, {0x0c09, "English"},
      {0x0416, "English"}, {0x0000, "English"}, {0x040c, "French"},  {0x100c, "French"},
      {0x0c07, "German"},  {0x0407, "German"},  {0x0410, "Italian"}, {0x0810, "Italian"},
      {0x0c0a, "Spanish"}, {0x540a, "Spanish"}, {0x0413, "Dutch"},   {0x0813, "Dutch"},
      {0x0415, "Polish"},  {0x0419, "Russian"}, {0x0819, "English"}, {0x10409, "English"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(LanguageNameForLocaleId(id), name) << std::hex << id;
}

TEST(LangLocale, PosixNames) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"de_AT.UTF-8", 0x0c07},
      {"en_US", 0x0409},
      {"en_US.UTF-8", 0x0409},
      {"en_AU.utf8", 0x0c09},
      {"pt_BR", 0x0416},
      {"es_ES@euro", 0x0c0a},
      {"nl_be.utf8", 0x0813},
      {"sr_RS@latin", 0x241a},
      {"de", 0x0407},
      {"de_BE.UTF-8", 0x0407},  // a country without an id of its own: the language's
      {"ru_UA", 0x0419},
      {"C", 0},
      {"C.UTF-8", 0},
      {"POSIX", 0},
      {"", 0},
      {"xx_YY", 0},
      {"_US", 0},
      {".UTF-8", 0},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(LocaleIdFromPosix(name), id) << name;
}

TEST(LangLocale, EnvironmentPrecedence) {
  struct Case {
    std::map<std::string, std::string> env;
    uint32_t want;
  };
  const Case cases[] = {
      {{{"LC_ALL", "ru_RU.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "de_DE"}}, 0x0419},
      {{{"LC_MESSAGES", "fr_FR"}, {"LANG", "de_DE"}}, 0x040c},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "pl_PL.UTF-8"}}, 0x0415},
      {{{"LANG", "it_CH"}}, 0x0810},
      {{{"LC_ALL", "C"}, {"LANG", "de_DE"}}, 0},  // a set LC_ALL rules, even "C"
      {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemLocaleId(FakeEnv(c.env)), c.want);
  EXPECT_EQ(SystemLocaleId(nullptr), 0u);
}

// ---- reading the language id --------------------------------------------------------------

TEST(LangScan, ReadLanguageIdCases) {
  auto padTo = [](std::string s, size_t n) {
    s.resize(std::max(s.size(), n), 'x');
    return s;
  };
  auto utf16 = [](std::string_view utf8, bool le) {
    std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : Utf8ToUtf16(utf8)) {
      const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      out += le ? lo : hi;
      out += le ? hi : lo;
    }
    return out;
  };
  std::string crAt99 = std::string("languageid=English") + std::string(99 - 18, ' ');
  crAt99 += '\r';
  std::string crAt100 = std::string("languageid=English") + std::string(100 - 18, ' ') + "\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"plain", padTo("languageid=English\r\n", 100), "English"},
      {"utf-8 mark", padTo("\xEF\xBB\xBFlanguageid=Deutsch\r\n", 100), "Deutsch"},
      {"name in other case", padTo("LanguageID=English\r\n", 100), "English"},
      {"value not trimmed", padTo("languageid= Polish \r\n", 100), " Polish "},
      {"99 bytes", padTo("languageid=English\r\n", 99), std::nullopt},
      {"exactly 100, CR last", crAt99, "English" + std::string(99 - 18, ' ')},
      {"CR at byte 101", crAt100, std::nullopt},
      {"LF only", padTo("languageid=English\n", 200), std::nullopt},
      {"empty name", padTo("languageid=\r\n", 100), std::nullopt},
      {"blank before =", padTo("languageid =English\r\n", 100), std::nullopt},
      {"other first line", padTo("ALS_OK=OK\r\nlanguageid=English\r\n", 100), std::nullopt},
      {"no separator", padTo("languageid\r\n", 100), std::nullopt},
      {"utf-16 le", padTo(utf16("languageid=Русский\r\n", true), 100), "Русский"},
      {"utf-16 be", padTo(utf16("languageid=Русский\r\n", false), 100), "Русский"},
      // U+010D is 0D 01 in UTF-16 LE: a CR byte that is no CR.
      {"utf-16 le, 0x0D inside a character", padTo(utf16("languageid=Slovenščina\r\n", true), 100),
       "Slovenščina"},
      {"utf-16 be, U+0D0D", padTo(utf16("languageid=\u0D0D\r\n", false), 100), "\u0D0D"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadLanguageId(c.bytes), c.want) << c.what;
}

// ---- folder scan and selection ------------------------------------------------------------

TEST(LangScan, ListsOnlyLanguageFiles) {
  TempDir dir;
  dir.write("English.lng", LangFile("English", "ALS_OK=OK\r\n"));
  dir.write("German.LNG", LangFile("German", "ALS_OK=Gut\r\n", Enc::Utf16Le));
  dir.write("French.lng", LangFile("French", "ALS_OK=Bien\r\n", Enc::Utf16Be));
  dir.write("Italian.lng", LangFile("Italian", "ALS_OK=Va bene\r\n", Enc::Plain));
  dir.write("short.lng", "languageid=Short\r\n");
  dir.write("nocr.lng", "languageid=NoCr\n" + std::string(200, 'x'));
  dir.write("other.lng", LangFile("x", "").replace(3, 10, "ALS_NOTID="));
  dir.write("readme.txt", LangFile("Text", ""));
  dir.write("noext", LangFile("NoExt", ""));
  dir.write("sub/Dutch.lng", LangFile("Dutch", ""));
  std::filesystem::create_directory(dir.file("folder.lng"));
  std::filesystem::create_directory_symlink(dir.file("sub"), dir.file("link.lng"));
  ASSERT_EQ(mkfifo(dir.file("pipe.lng").c_str(), 0600), 0);  // must not stall the scan

  LanguageTables lang;
  lang.ScanFolder(dir.path());
  const std::vector<std::string> want = {
      "English=" + dir.file("English.lng"), "French=" + dir.file("French.lng"),
      "German=" + dir.file("German.LNG"), "Italian=" + dir.file("Italian.lng")};
  EXPECT_EQ(lang.Languages(), want);
  EXPECT_EQ(lang.LanguageCount(), 4u);
  // The scan names the first language but loads nothing.
  EXPECT_EQ(lang.Language(), "English");
  EXPECT_EQ(lang.LanguageIndex(), -1);
  EXPECT_EQ(lang.FileName(), "");
  EXPECT_EQ(lang.GetText("ALS_OK"), "ALS_OK");
  EXPECT_EQ(lang.TableSize(), 0u);

  // A trailing separator gives the same paths; a second scan appends.
  lang.ScanFolder(dir.path() + "/");
  EXPECT_EQ(lang.LanguageCount(), 8u);
  EXPECT_EQ(lang.Languages()[4], want[0]);
}

TEST(LangScan, MissingOrEmptyFolder) {
  TempDir dir;
  LanguageTables lang;
  lang.ScanFolder(dir.file("absent"));
  lang.ScanFolder(dir.path());
  lang.ScanFolder("");
  EXPECT_EQ(lang.LanguageCount(), 0u);
  EXPECT_EQ(lang.Language(), kNoLanguage);
}

TEST(LangSelect, EncodingsLoadIntact) {
  const std::pair<Enc, const char*> encodings[] = {
      {Enc::Utf8Bom, "utf-8 with mark"},
      {Enc::Utf16Le, "utf-16 le"},
      {Enc::Utf16Be, "utf-16 be"},
      {Enc::Plain, "no mark"},
  };
  for (const auto& [enc, what] : encodings) {
    TempDir dir;
    dir.write("Russian.lng",
              LangFile("Русский", "ALS_OK=Хорошо\r\nALS_UMLAUT= Größe \r\nALS_EMOJI=📷\r\n", enc));
    LanguageTables lang;
    lang.ScanFolder(dir.path());
    lang.SetLanguage("русский");
    EXPECT_EQ(lang.Language(), "Русский") << what;
    EXPECT_EQ(lang.FileName(), dir.file("Russian.lng")) << what;
    EXPECT_EQ(lang.GetText("ALS_OK"), "Хорошо") << what;
    EXPECT_EQ(lang.GetText("ALS_UMLAUT"), "Größe") << what;
    EXPECT_EQ(lang.GetTextW("ALS_EMOJI"), u"📷") << what;
    EXPECT_EQ(lang.GetText("languageid"), "Русский") << what;
  }
}

class LangSelectFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("a_English.lng", LangFile("English", "ALS_OK=OK\r\nALS_ONLY_EN=english only\r\n"));
    dir.write("b_English.lng", LangFile("English", "ALS_OK=second file\r\n"));
    dir.write("German.lng", LangFile("German", "ALS_OK=Gut\r\n"));
    dir.write("Spanish.lng", LangFile("Spanish", "ALS_OK=Vale\r\n"));
    lang.ScanFolder(dir.path());
    ASSERT_EQ(lang.LanguageCount(), 4u);
  }
  TempDir dir;
  LanguageTables lang;
};

TEST_F(LangSelectFolder, CaseInsensitiveNameAndFirstListedWins) {
  lang.SetLanguage("ENGLISH");
  EXPECT_EQ(lang.Language(), "English");
  EXPECT_EQ(lang.LanguageIndex(), 0);
  EXPECT_EQ(lang.FileName(), dir.file("a_English.lng"));
  EXPECT_EQ(lang.GetText("ALS_OK"), "OK");

  lang.SetLanguage("German");
  EXPECT_EQ(lang.LanguageIndex(), 2);
  EXPECT_EQ(lang.GetText("ALS_OK"), "Gut");
  EXPECT_EQ(lang.GetText("ALS_ONLY_EN"), "ALS_ONLY_EN");  // the table was replaced
}

TEST_F(LangSelectFolder, UnknownNameKeepsTheTable) {
  lang.SetLanguage("German");
  for (const char* name : {"Klingon", "", " German", "German "}) {
    lang.SetLanguage(name);
    EXPECT_EQ(lang.Language(), kNoLanguage) << name;
    EXPECT_EQ(lang.LanguageIndex(), -1) << name;
    EXPECT_EQ(lang.FileName(), "") << name;
    EXPECT_EQ(lang.GetText("ALS_OK"), "Gut") << name;
  }
}

TEST_F(LangSelectFolder, VanishedFileKeepsTheTable) {
  lang.SetLanguage("German");
  std::filesystem::remove(dir.file("Spanish.lng"));
  lang.SetLanguage("Spanish");
  EXPECT_EQ(lang.Language(), "Spanish");
  EXPECT_EQ(lang.LanguageIndex(), 3);
  EXPECT_EQ(lang.FileName(), "");
  EXPECT_EQ(lang.GetText("ALS_OK"), "Gut");

  // A folder in the file's place is no file either.
  std::filesystem::create_directory(dir.file("Spanish.lng"));
  lang.SetLanguage("Spanish");
  EXPECT_EQ(lang.FileName(), "");
  EXPECT_EQ(lang.GetText("ALS_OK"), "Gut");
}

TEST_F(LangSelectFolder, FileChangedAfterScanIsLoadedAsItIsNow) {
  dir.write("German.lng", "ALS_OK=Neu\r\n");  // no languageid any more; the listing stands
  lang.SetLanguage("German");
  EXPECT_EQ(lang.GetText("ALS_OK"), "Neu");
}

TEST_F(LangSelectFolder, SystemLocaleSelects) {
  struct Case {
    const char* lang;
    const char* wantLanguage;
    const char* wantOk;
  };
  const Case cases[] = {
      {"es_ES.UTF-8", "Spanish", "Vale"}, {"es_AR", "Spanish", "Vale"},     {"de_AT.UTF-8", "German", "Gut"},
      {"en_US.UTF-8", "English", "OK"},   {"pt_BR.UTF-8", "English", "OK"},  // listed in no row: English
      {"en_AU.UTF-8", "English", "OK"},   {"C", "English", "OK"},
  };
  for (const auto& c : cases) {
    lang.SetEnvironment(FakeEnv({{"LANG", c.lang}}));
    EXPECT_EQ(lang.SystemLanguageName(), c.wantLanguage) << c.lang;
    lang.SetLanguage("German");
    lang.SelectSystemLanguage();
    EXPECT_EQ(lang.Language(), c.wantLanguage) << c.lang;
    EXPECT_EQ(lang.GetText("ALS_OK"), c.wantOk) << c.lang;
  }
}

TEST(LangSelect, NoEnglishFileLoadsNothing) {
  TempDir dir;
  dir.write("German.lng", LangFile("German", "ALS_OK=Gut\r\n"));
  LanguageTables lang;
  lang.SetEnvironment(FakeEnv({{"LANG", "pt_BR.UTF-8"}}));
  lang.ScanFolder(dir.path());
  lang.SelectSystemLanguage();
  EXPECT_EQ(lang.Language(), kNoLanguage);
  EXPECT_EQ(lang.FileName(), "");
  EXPECT_EQ(lang.GetText("ALS_OK"), "ALS_OK");
}

}  // namespace
}  // namespace skylift
