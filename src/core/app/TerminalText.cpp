#include "app/TerminalText.h"

#include <cstdio>
#include "text/StrUtil.h"

namespace skylift {
namespace {

void AppendHex(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  out += buf;
}

void AppendControl(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case 0x1B:
      out += "\\e";
      break;
    default:
      AppendHex(out, c);
      break;
  }
}

}  // namespace

std::string TerminalText(std::string_view text, TerminalTextMode mode) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      if (mode == TerminalTextMode::Lines && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;  // "\r\n" is one line end
        continue;
      }
      const bool keep =
          (mode != TerminalTextMode::OneLine && c == '\n') || (mode == TerminalTextMode::Stream && c == '\t');
      if (keep)
        out += static_cast<char>(c);
      else
        AppendControl(out, c);
      ++i;
      continue;
    }
    if (c < 0x80 || mode == TerminalTextMode::Stream) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      AppendHex(out, c);
      ++i;
      continue;
    }
    // U+0080 .. U+009F: C1 controls; U+009B is a one-byte CSI to many terminals.
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += buf;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace skylift
