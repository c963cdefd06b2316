#pragma once
// Text from outside the program (file names, account and album names, server replies, paths
// typed by the user) made safe to print on a terminal. A control character could fake a line of
// output ("\nUpload finished: ...") or send escape sequences to the terminal, so every one is
// shown as a visible escape instead.
#include <string>
#include <string_view>

namespace skylift {

enum class TerminalTextMode {
  // One line: every C0 control, DEL, C1 control and byte that is not UTF-8 is escaped
  // (\n \r \t \e, else \xNN; C1 controls as \u0080 .. \u009f).
  OneLine,
  // A message of several lines: as OneLine, but line ends stay ("\r\n" becomes "\n").
  Lines,
  // Byte by byte, for output that arrives in pieces: C0 controls but "\n" and "\t", and DEL,
  // are escaped; bytes from 0x80 on pass (a piece may end inside a UTF-8 sequence).
  Stream,
};

std::string TerminalText(std::string_view text, TerminalTextMode mode = TerminalTextMode::OneLine);

}  // namespace skylift
