#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "TempDir.h"
#include "app/HandOffChannel.h"
#include "app/HandOffReader.h"

namespace skylift {
namespace {

std::string Repeat(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(HandOffMessage, PathRules) {
  const std::string e = "\xC3\xA9";  // é, two bytes, one character
  struct Case {
    const char* what;
    uint32_t dwData;
    std::string data;
    std::optional<std::string> path;
  } cases[] = {
      {"plain", 0, "/tmp/Open_V.tmp", "/tmp/Open_V.tmp"},
      {"dwData 1 is ignored", 1, "/tmp/Open_V.tmp", std::nullopt},
      {"any other dwData is ignored", 0xFFFFFFFFu, "/tmp/Open_V.tmp", std::nullopt},
      {"empty", 0, "", ""},
      {"150 characters keep 100", 0, Repeat("a", 150), Repeat("a", 100)},
      {"exactly 100", 0, Repeat("b", 100), Repeat("b", 100)},
      {"ends at the first NUL", 0, std::string("/tmp/a\0/tmp/b", 13), "/tmp/a"},
      {"NUL first", 0, std::string("\0/tmp/a", 7), ""},
      {"NUL after 100 characters", 0, Repeat("c", 120) + std::string(1, '\0'), Repeat("c", 100)},
      {"multibyte characters count once", 0, Repeat(e, 101), Repeat(e, 100)},
      {"a character is never split", 0, Repeat("a", 99) + e + "z", Repeat("a", 99) + e},
      {"stray bytes count one each", 0, Repeat("\xFF", 150), Repeat("\xFF", 100)},
      {"cut lead byte at the end", 0, "abc\xE2\x82", "abc\xE2\x82"},
      {"overlong form is bytes", 0, Repeat("\xC0\x80", 60), Repeat("\xC0\x80", 50)},
  };
  for (const auto& c : cases) EXPECT_EQ(HandOffPathFromMessage(c.dwData, c.data), c.path) << c.what;
}

TEST(HandOffMessage, ShortenedPathNamesNoFileAndNothingIsDeleted) {
  test::TempDir dir;
  std::string name = "Open_V";
  name += std::string(150 - dir.path().size() - 1 - name.size() - 4, 'x') + ".tmp";
  const std::string full = dir.write(name, "[V]\nLanguage=Deutsch\n");
  ASSERT_EQ(full.size(), 150u);
  const auto path = HandOffPathFromMessage(0, full);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->size(), 100u);
  HandOffReader reader;
  const HandOffFileResult r = ProcessOpenFile(reader, *path);
  EXPECT_FALSE(r.found);
  EXPECT_TRUE(std::filesystem::exists(full));
}

TEST(HandOffFrame, ArrivesInPieces) {
  const std::string frame = EncodeHandOffFrame(0, "/tmp/Open_V.tmp");
  ASSERT_EQ(frame.size(), 8u + 15u);
  EXPECT_EQ(frame.substr(0, 8), std::string("\0\0\0\0\x0F\0\0\0", 8));  // little-endian header
  HandOffFrameReader reader;
  for (size_t i = 0; i + 1 < frame.size(); ++i)
    EXPECT_EQ(reader.Feed(frame.substr(i, 1)), HandOffFrameReader::State::NeedMore) << i;
  // Bytes behind the message are not part of it.
  EXPECT_EQ(reader.Feed(frame.substr(frame.size() - 1) + "junk"), HandOffFrameReader::State::Complete);
  EXPECT_EQ(reader.dwData(), 0u);
  EXPECT_EQ(reader.data(), "/tmp/Open_V.tmp");
  EXPECT_EQ(reader.Feed("more"), HandOffFrameReader::State::Complete);
  EXPECT_EQ(reader.data(), "/tmp/Open_V.tmp");
}

TEST(HandOffFrame, SizeLimit) {
  HandOffFrameReader atLimit;
  EXPECT_EQ(atLimit.Feed(EncodeHandOffFrame(7, std::string(kMaxHandOffMessageBytes, 'a'))),
            HandOffFrameReader::State::Complete);
  EXPECT_EQ(atLimit.dwData(), 7u);

  // Refused from the header alone, before any of the announced bytes are waited for.
  HandOffFrameReader tooLarge;
  const std::string header =
      EncodeHandOffFrame(0, std::string(kMaxHandOffMessageBytes + 1, 'a')).substr(0, 8);
  EXPECT_EQ(tooLarge.Feed(header), HandOffFrameReader::State::TooLarge);
  EXPECT_EQ(tooLarge.Feed("abc"), HandOffFrameReader::State::TooLarge);

  HandOffFrameReader huge;
  EXPECT_EQ(huge.Feed(std::string("\0\0\0\0\xFF\xFF\xFF\xFF", 8)), HandOffFrameReader::State::TooLarge);

  HandOffFrameReader empty;
  EXPECT_EQ(empty.Feed(EncodeHandOffFrame(0, "")), HandOffFrameReader::State::Complete);
  EXPECT_EQ(empty.data(), "");
}

}  // namespace
}  // namespace skylift
