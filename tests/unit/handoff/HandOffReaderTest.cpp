#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app/HandOffReader.h"

namespace skylift {
namespace {

using Strings = std::vector<std::string>;

std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

struct LoadCase {
  const char* what;
  std::string fileName;
  std::string bytes;
  bool loaded;
  std::string section;
  std::string lang;
  int colorScheme;
  Strings files;
  Strings presets;
};

class LoadFromFileTable : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadFromFileTable, ReadsWhatTheFileCarries) {
  const LoadCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir.write(c.fileName, c.bytes);
  HandOffReader reader;
  EXPECT_EQ(reader.LoadFromFile(path), c.loaded);
  EXPECT_EQ(reader.HandOffPath(), path);
  EXPECT_EQ(reader.SectionName(), c.section);
  EXPECT_EQ(reader.LangName(), c.lang);
  EXPECT_EQ(reader.ColorScheme(), c.colorScheme);
  EXPECT_EQ(reader.Files(), c.files);
  EXPECT_EQ(reader.FilterPresets(), c.presets);
  // Reading never touches the file; only ProcessOpenFile deletes it.
  EXPECT_TRUE(std::filesystem::exists(path));
}

const LoadCase kLoadCases[] = {
    {"full file",
     "Open_Viewer.tmp",
     "[VIEWER]\r\nLanguage=Deutsch\r\nColor_scheme=2\r\n[FILES]\r\nf1=/pics/a.jpg|12|x\r\n"
     "f2=/pics/b c.jpg|\r\n[FILTERPRESETS]\r\nSharp=1\r\n",
     true,
     "VIEWER",
     "Deutsch",
     2,
     {"/pics/a.jpg|12|x", "/pics/b c.jpg|"},
     {"Sharp"}},
    {"only the first Open_ goes",
     "Open_open_Studio.ini",
     "[OPEN_STUDIO]\nLanguage=English\n",
     true,
     "OPEN_STUDIO",
     "English",
     -1,
     {},
     {}},
    {"Open_ in the middle",
     "studio_OPEN_x.ini",
     "[STUDIO_X]\nColor_scheme=0\n",
     true,
     "STUDIO_X",
     "",
     0,
     {},
     {}},
    {"no extension, section in other case",
     "open_viewer",
     "[Viewer]\nlanguage=Polski\n",
     true,
     "VIEWER",
     "Polski",
     -1,
     {},
     {}},
    {"only the last extension goes", "Open_a.b.ini", "[A.B]\nColor_scheme=4\n", true, "A.B", "", 4, {}, {}},
    {"colour scheme not a number", "Open_V.tmp", "[V]\nColor_scheme=abc\n", true, "V", "", -1, {}, {}},
    {"colour scheme with trailing text", "Open_V.tmp", "[V]\nColor_scheme=3x\n", true, "V", "", -1, {}, {}},
    {"colour scheme beyond 16 bits", "Open_V.tmp", "[V]\nColor_scheme=70000\n", true, "V", "", -1, {}, {}},
    {"colour scheme padded", "Open_V.tmp", "[V]\nColor_scheme = 3 \n", true, "V", "", 3, {}, {}},
    {"empty language", "Open_V.tmp", "[V]\nLanguage=\nColor_scheme=1\n", true, "V", "", 1, {}, {}},
    {"entries stay whole for the queue to cut",
     "Open_V.tmp",
     "[V]\n[FILES]\na=/x/1.jpg\nb=/x/2.jpg|\n",
     true,
     "V",
     "",
     -1,
     {"/x/1.jpg", "/x/2.jpg|"},
     {}},
    {"key names are free, file order counts",
     "Open_V.tmp",
     "[V]\n[FILES]\nz=/z.jpg|\na=/a.jpg|\n",
     true,
     "V",
     "",
     -1,
     {"/z.jpg|", "/a.jpg|"},
     {}},
    {"presets outnumber files",
     "Open_V.tmp",
     "[V]\n[FILES]\n1=/one.jpg|\n[FILTERPRESETS]\np1=a|b\np2=c\np3=\n",
     true,
     "V",
     "",
     -1,
     {"/one.jpg|"},
     {"p1", "p2", "p3"}},
    {"own section missing",
     "Open_Viewer.tmp",
     "[STUDIO]\nLanguage=Deutsch\n[FILES]\n1=/a.jpg|\n",
     false,
     "VIEWER",
     "",
     -1,
     {},
     {}},
    {"empty file", "Open_Viewer.tmp", "", false, "VIEWER", "", -1, {}, {}},
    {"UTF-16 file",
     "Open_Lumi.tmp",
     Utf16Le("[LUMI]\r\nLanguage=English\r\nColor_scheme=5\r\n[FILES]\r\n0=/p/x.jpg|0\r\n"),
     true,
     "LUMI",
     "English",
     5,
     {"/p/x.jpg|0"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(HandOffFiles, LoadFromFileTable, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(HandOffReader, NonAsciiPathsSurviveUtf16) {
  test::TempDir dir;
  // "/p/Zdjęcie.jpg" as UTF-16 LE with a BOM.
  std::u16string text = u"[V]\r\n[FILES]\r\n1=/p/Zdj\u0119cie.jpg|\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t ch : text) {
    bytes += static_cast<char>(ch & 0xFF);
    bytes += static_cast<char>(ch >> 8);
  }
  HandOffReader reader;
  ASSERT_TRUE(reader.LoadFromFile(dir.write("Open_V.tmp", bytes)));
  EXPECT_EQ(reader.Files(), Strings{"/p/Zdj\xC4\x99"
                                    "cie.jpg|"});
}

TEST(HandOffReader, NextHandOffForgetsThePreviousOne) {
  test::TempDir dir;
  HandOffReader reader;
  ASSERT_TRUE(reader.LoadFromFile(dir.write("Open_A.tmp",
                                            "[A]\nLanguage=Deutsch\nColor_scheme=2\n[FILES]\n1=/a.jpg|\n"
                                            "[FILTERPRESETS]\nx=1\n")));
  // No own section: nothing of A may be queued or applied again.
  EXPECT_FALSE(reader.LoadFromFile(dir.write("Open_B.tmp", "[OTHER]\n[FILES]\n1=/b.jpg|\n")));
  EXPECT_TRUE(reader.Files().empty());
  EXPECT_TRUE(reader.FilterPresets().empty());
  EXPECT_EQ(reader.LangName(), "");
  EXPECT_EQ(reader.ColorScheme(), -1);
  // Own section but no FILES.
  ASSERT_TRUE(reader.LoadFromFile(dir.write("Open_A.tmp", "[A]\n[FILES]\n1=/a.jpg|\n")));
  ASSERT_TRUE(reader.LoadFromFile(dir.write("Open_C.tmp", "[C]\nLanguage=English\n")));
  EXPECT_TRUE(reader.Files().empty());

  // A path that names no file changes nothing at all.
  EXPECT_FALSE(reader.LoadFromFile(dir.file("Open_Missing.tmp")));
  EXPECT_EQ(reader.HandOffPath(), dir.file("Open_C.tmp"));
  EXPECT_EQ(reader.LangName(), "English");
}

TEST(ProcessOpenFile, UsableFileIsAppliedAndDeleted) {
  test::TempDir dir;
  const std::string path =
      dir.write("Open_Viewer.tmp", "[VIEWER]\nLanguage=Deutsch\nColor_scheme=3\n[FILES]\n1=/a.jpg|\n");
  HandOffReader reader;
  const HandOffFileResult r = ProcessOpenFile(reader, path);
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.loaded);
  EXPECT_EQ(r.languageName, "Deutsch");
  EXPECT_EQ(r.colorScheme, 3);
  EXPECT_EQ(reader.Files(), Strings{"/a.jpg|"});
  EXPECT_TRUE(r.removed);
  EXPECT_TRUE(r.problem.empty()) << r.problem;
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Only a file read as a hand-off file is removed: a photo or any other file named by mistake
// (`skylift-cli upload --handoff photo.jpg`) is refused with the reason and stays, read-only
// or not.
TEST(ProcessOpenFile, WhatIsNotAHandOffFileIsRefusedAndLeftAlone) {
  test::TempDir dir;
  HandOffReader reader;
  const struct {
    const char* what;
    std::string name;
    std::string bytes;
    off_t size;  // 0: as written
    unsigned mode;
    const char* problem;
  } cases[] = {
      {"another program's section", "Open_Viewer.tmp", "[ELSEWHERE]\nLanguage=Deutsch\nColor_scheme=3\n", 0,
       0600, "no [VIEWER] section"},
      {"binary bytes", "Open_Viewer.tmp", std::string("\0\1\2", 3), 0, 0600, "not a hand-off file"},
      {"a photo", "holiday.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), 0, 0600,
       "no [HOLIDAY] section"},
      {"a read-only photo", "kept.jpg", std::string("\xFF\xD8\xFF", 3), 0, 0400, "not a hand-off file"},
      {"over the size limit", "Open_V.tmp", "[V]\nLanguage=Deutsch\n",
       static_cast<off_t>(kMaxHandOffFileBytes + 1), 0600, "too large"},
  };
  for (const auto& c : cases) {
    // What an earlier hand-off carried is not applied again.
    ASSERT_TRUE(reader.LoadFromText("Open_Old.tmp", "[OLD]\nLanguage=Deutsch\n[FILES]\n1=/a.jpg|\n"));
    const std::string path = dir.write(c.name, c.bytes);
    if (c.size > 0) {
      ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const HandOffFileResult r = ProcessOpenFile(reader, path);
    EXPECT_TRUE(r.found) << c.what;
    EXPECT_FALSE(r.loaded) << c.what;
    EXPECT_FALSE(r.removed) << c.what;
    EXPECT_NE(r.problem.find(c.problem), std::string::npos) << c.what << ": " << r.problem;
    EXPECT_EQ(r.languageName, "") << c.what;
    EXPECT_EQ(r.colorScheme, -1) << c.what;
    EXPECT_TRUE(reader.Files().empty()) << c.what;
    EXPECT_TRUE(std::filesystem::exists(path)) << c.what;
    chmod(path.c_str(), 0600);
    std::filesystem::remove(path);
  }
}

TEST(ProcessOpenFile, WhatIsNotARegularFileIsLeftAlone) {
  test::TempDir dir;
  const std::string folder = dir.file("Open_Folder.tmp");
  const std::string fifo = dir.file("Open_Fifo.tmp");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  HandOffReader reader;
  // A FIFO nobody writes to would block a reader forever.
  for (const std::string& path : {folder, fifo, dir.file("missing.tmp"), std::string()}) {
    const HandOffFileResult r = ProcessOpenFile(reader, path);
    EXPECT_FALSE(r.found) << path;
    EXPECT_FALSE(r.loaded) << path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

struct COpenCase {
  const char* what;
  Strings args;  // "$FILE" stands for an existing hand-off file, "$DIR" for a folder
  bool handOff;
};

TEST(COpenCommandLine, OnlyExactCopenWithAnExistingFile) {
  test::TempDir dir;
  const std::string file = dir.write("Open_V.tmp", "[V]\n");
  const COpenCase cases[] = {
      {"the hand-off", {"COPEN", "$FILE"}, true},
      {"more arguments after it", {"COPEN", "$FILE", "extra"}, true},
      {"other case", {"copen", "$FILE"}, false},
      {"mixed case", {"COpen", "$FILE"}, false},
      {"no file argument", {"COPEN"}, false},
      {"file missing", {"COPEN", "$DIR/none.tmp"}, false},
      {"a folder", {"COPEN", "$DIR"}, false},
      {"empty path", {"COPEN", ""}, false},
      {"file first", {"$FILE", "COPEN"}, false},
      {"no arguments", {}, false},
  };
  for (const auto& c : cases) {
    Strings args;
    for (std::string a : c.args) {
      if (a == "$FILE")
        a = file;
      else if (a.rfind("$DIR", 0) == 0)
        a = dir.path() + a.substr(4);
      args.push_back(a);
    }
    const auto path = COpenHandOffPath(args);
    EXPECT_EQ(path.has_value(), c.handOff) << c.what;
    if (path && c.handOff) {
      EXPECT_EQ(*path, file) << c.what;
    }

    std::vector<const char*> argv{"skylift"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    EXPECT_EQ(COpenHandOffPath(static_cast<int>(argv.size() - 1), argv.data()), path) << c.what;
  }
  // Deciding is all it does: the file is still there.
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace skylift
