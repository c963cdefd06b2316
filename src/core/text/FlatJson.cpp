#include "text/FlatJson.h"

#include <cstdint>

#include "text/StrUtil.h"

namespace skylift {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool Take(char c) {
    SkipSpace();
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool AtQuote() {
    SkipSpace();
    return i_ < s_.size() && s_[i_] == '"';
  }
  // A number, true, false or null: up to the next ',' or '}'.
  void SkipScalar() {
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}') ++i_;
  }

  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          // A surrogate pair makes one code point; a lone surrogate is no character.
          if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
            i_ += 2;
            uint32_t low = 0;
            if (!Hex4(low)) return false;
            cp = low >= 0xDC00 && low <= 0xDFFF ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          out += e;  // \" \\ \/
      }
    }
    return false;
  }

 private:
  bool Hex4(uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = HexDigitValue(s_[i_++]);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::map<std::string, std::string> ParseFlatJsonStrings(std::string_view json) {
  std::map<std::string, std::string> out;
  Reader r(json);
  if (!r.Take('{')) return out;
  if (r.Take('}')) return out;
  for (;;) {
    std::string key, value;
    if (!r.String(key) || !r.Take(':')) return out;
    if (r.AtQuote()) {
      if (!r.String(value)) return out;
      out[key] = std::move(value);
    } else {
      r.SkipScalar();
    }
    if (!r.Take(',')) return out;
  }
}

}  // namespace skylift
