#include "app/TerminalText.h"

#include <cstdio>

namespace skylift {
namespace {

void AppendHex(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  out += buf;
}

void AppendControl(std::string& out, unsigned char c) {
  switch (c) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case 0x1B: out += "\\e"; break;
    default: AppendHex(out, c); break;
  }
}

// Length of a well-formed UTF-8 sequence at s[i] (overlong forms and surrogates refused), or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return n;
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
      const bool keep = (mode != TerminalTextMode::OneLine && c == '\n') || (mode == TerminalTextMode::Stream && c == '\t');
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
    const size_t n = Utf8Length(text, i);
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
