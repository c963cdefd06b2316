// Text with a byte-order mark, as hand-off and language files come from other programs.
#include "text/TextDecode.h"

#include <gtest/gtest.h>

namespace skylift {
namespace {

using namespace std::string_literals;

TEST(DecodeMarkedText, EachMarkAndTextWithout) {
  struct Case {
    const char* name;
    std::string bytes;
    ByteOrderMark mark;
    std::string text;
  } cases[] = {
      {"UTF-16 LE",
       "\xFF\xFE"
       "A\0\xE9\0"s,
       ByteOrderMark::Utf16LittleEndian, "A\xC3\xA9"},
      {"UTF-16 BE", "\xFE\xFF\0A\0\xE9"s, ByteOrderMark::Utf16BigEndian, "A\xC3\xA9"},
      {"UTF-16 pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, ByteOrderMark::Utf16LittleEndian, "\xF0\x9F\x98\x80"},
      {"odd last byte dropped",
       "\xFF\xFE"
       "A\0B"s,
       ByteOrderMark::Utf16LittleEndian, "A"},
      {"lone surrogate",
       "\xFF\xFE\x3D\xD8"
       "A\0"s,
       ByteOrderMark::Utf16LittleEndian,
       "\xEF\xBF\xBD"
       "A"},
      {"UTF-8 mark dropped", "\xEF\xBB\xBFname=\xC3\xA9", ByteOrderMark::Utf8, "name=\xC3\xA9"},
      {"no mark: bytes kept as they are", "/photos/caf\xE9.jpg", ByteOrderMark::None, "/photos/caf\xE9.jpg"},
      {"a mark alone", "\xFF\xFE", ByteOrderMark::Utf16LittleEndian, ""},
      {"empty", "", ByteOrderMark::None, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectByteOrderMark(c.bytes), c.mark) << c.name;
    EXPECT_EQ(DecodeMarkedText(c.bytes), c.text) << c.name;
  }
}

}  // namespace
}  // namespace skylift
