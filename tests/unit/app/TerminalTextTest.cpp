#include <gtest/gtest.h>

#include "app/TerminalText.h"

namespace skylift {
namespace {

struct Case {
  const char* what;
  std::string in;
  TerminalTextMode mode;
  std::string out;
};

TEST(TerminalText, ControlCharactersBecomeVisible) {
  using M = TerminalTextMode;
  const Case cases[] = {
      {"plain text stays", "Holidays 2026.jpg", M::OneLine, "Holidays 2026.jpg"},
      {"UTF-8 stays",
       "Zdj\xC4\x99"
       "cie \xE2\x82\xAC \xF0\x9F\x93\xB7",
       M::OneLine,
       "Zdj\xC4\x99"
       "cie \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"a newline cannot start a fake line", "a.jpg\nUpload finished: 9 uploaded, 0 failed", M::OneLine,
       "a.jpg\\nUpload finished: 9 uploaded, 0 failed"},
      {"escape sequences do not reach the terminal", "\x1b]0;owned\x07\x1b[2J", M::OneLine,
       "\\e]0;owned\\x07\\e[2J"},
      {"carriage return, tab, NUL, DEL", std::string("a\rb\tc\0d\x7f", 8), M::OneLine,
       "a\\rb\\tc\\x00d\\x7f"},
      {"C1 controls",
       "x\xC2\x9B"
       "2Jy\xC2\x85",
       M::OneLine, "x\\u009b2Jy\\u0085"},
      {"U+00A0 is no control",
       "a\xC2\xA0"
       "b",
       M::OneLine,
       "a\xC2\xA0"
       "b"},
      {"bytes that are not UTF-8", "caf\xE9 \xC0\xAF \xED\xA0\x80 \xE2\x82", M::OneLine,
       "caf\\xe9 \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x82"},
      {"messages keep their lines", "Log-in failed.\r\nReason: \x1b[31mno\n", M::Lines,
       "Log-in failed.\nReason: \\e[31mno\n"},
      {"a lone carriage return is escaped in messages", "50%\r100%", M::Lines, "50%\\r100%"},
      {"stream keeps line ends and tabs", "a\tb\nc\x1b[0m\r", M::Stream, "a\tb\nc\\e[0m\\r"},
      {"stream passes bytes from 0x80 on, even a cut sequence", "\xE2\x82", M::Stream, "\xE2\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText(c.in, c.mode), c.out) << c.what;
}

}  // namespace
}  // namespace skylift
