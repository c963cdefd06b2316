#include <gtest/gtest.h>

#include "TempDir.h"
#include "text/Digest.h"
#include "text/SafeFormat.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

TEST(Md5Hex, KnownVectors) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& c : cases) EXPECT_EQ(MD5Hex(c.in), c.out) << c.in;
}

TEST(Digest, ShaVectorsAlsoWhenFedInPiecesAndFromAFile) {
  struct Case {
    DigestAlgorithm algorithm;
    const char* in;
    const char* out;
  } cases[] = {
      {DigestAlgorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    Digest pieces(c.algorithm);
    const std::string_view in(c.in);
    pieces.Update(in.substr(0, in.size() / 2));
    pieces.Update(in.substr(in.size() / 2));
    EXPECT_EQ(HexOf(pieces.Finish()), c.out) << c.in;
    const std::string path = dir.write("in.bin", c.in);
    EXPECT_EQ(HexOf(DigestOfFile(path, c.algorithm)), c.out) << c.in;
  }
  EXPECT_THROW(DigestOfFile(dir.path() + "/missing", DigestAlgorithm::Sha1), std::runtime_error);
}

TEST(Base64, RoundTripAndRejects) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                                       std::string("\0\xff\x10", 3)}) {
    std::string back;
    ASSERT_TRUE(Base64Decode(Base64Encode(s), back)) << s;
    EXPECT_EQ(back, s);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  std::string out;
  for (const char* bad : {"Zm9", "Zm9v!A==", "Zm 9v"}) EXPECT_FALSE(Base64Decode(bad, out)) << bad;
}

TEST(StrUtil, CaseInsensitiveHelpers) {
  EXPECT_TRUE(SameText("Open_Viewer", "OPEN_viewer"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_LT(CompareText("apple", "Banana"), 0);
  EXPECT_EQ(CompareText("ABC", "abc"), 0);
  EXPECT_EQ(FindText("xxOPEN_yy", "open_"), 2u);
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
}

TEST(StrUtil, Utf16RoundTrip) {
  const std::string s =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x93\xB7";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(StrUtil, TryStrToInt) {
  long long n = 0;
  EXPECT_TRUE(TryStrToInt(" 42 ", n));
  EXPECT_EQ(n, 42);
  EXPECT_TRUE(TryStrToInt("-1", n));
  EXPECT_EQ(n, -1);
  for (const char* bad : {"", "abc", "12abc", "99999999999999999999"})
    EXPECT_FALSE(TryStrToInt(bad, n)) << bad;
}

}  // namespace
}  // namespace skylift

namespace skylift {
namespace {

// A library's message in a log line: nothing in it may start a line of its own or reach a
// terminal as a control sequence; UTF-8 and the blanks at its ends stay for the caller.
TEST(StrUtil, OneLineEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\nb\r\nc\td", "a b  c d"},
      {"\x1b[31mred\x07", "\\x1b[31mred\\x07"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {" caf\xC3\xA9 \n", " caf\xC3\xA9  "},
  };
  for (const auto& c : cases) EXPECT_EQ(OneLineEscaped(c.in), c.out) << c.in;
}

TEST(SafeFormat, PatternsFromLanguageFilesNeverReadPastTheArguments) {
  struct Case {
    const char* pattern;
    std::string expected;
  } cases[] = {
      {"Uploaded: %d, failed: %d", "Uploaded: 3, failed: 1"},
      {"%s sent", "3 sent"},     // a number where a text is asked for
      {"%d %d %d %s", "3 1  "},  // missing arguments print nothing
      {"100%% done", "100% done"},
      {"%1:d then %0:d", "1 then 3"},
      {"[%4d|%-4d]", "[   3|1   ]"},
      {"broken %", "broken %"},
      {"odd %q here", "odd %q here"},
      {"%n%p", "%n%p"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SafeFormat(c.pattern, {int64_t{3}, int64_t{1}}), c.expected) << c.pattern;
  EXPECT_EQ(SafeFormat("File %s was sent", {std::string("a%d.jpg")}), "File a%d.jpg was sent");
}

}  // namespace
}  // namespace skylift
