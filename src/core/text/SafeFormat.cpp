#include "text/SafeFormat.h"

#include <vector>

namespace skylift {

std::string SafeFormat(std::string_view pattern, std::initializer_list<FormatArg> argList) {
  const std::vector<FormatArg> args(argList);
  std::string out;
  size_t next = 0;  // the argument a directive without index takes
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // %[index:][-][width]type
    size_t j = i + 1;
    size_t number = 0;
    bool haveNumber = false;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && number < 100000) {
      number = number * 10 + static_cast<size_t>(pattern[j] - '0');
      haveNumber = true;
      ++j;
    }
    size_t index = next;
    if (haveNumber && j < pattern.size() && pattern[j] == ':') {
      index = number;
      haveNumber = false;
      number = 0;
      ++j;
    }
    bool left = false;
    if (!haveNumber && j < pattern.size() && pattern[j] == '-') {
      left = true;
      ++j;
    }
    if (!haveNumber) {
      while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && number < 1000) {
        number = number * 10 + static_cast<size_t>(pattern[j] - '0');
        ++j;
      }
    }
    const size_t width = number > 1000 ? 1000 : number;
    if (j >= pattern.size()) {  // broken directive at the end: keep it
      out.append(pattern.substr(i));
      break;
    }
    const char type = static_cast<char>(pattern[j] | 0x20);
    if (type != 's' && type != 'd' && type != 'u' && type != 'x') {
      out.append(pattern.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    std::string text;
    if (index < args.size()) {
      const FormatArg& a = args[index];
      if (const auto* n = std::get_if<int64_t>(&a)) {
        if (type == 'x') {
          static const char* hex = "0123456789ABCDEF";
          auto v = static_cast<uint64_t>(*n);
          do {
            text.insert(text.begin(), hex[v & 15]);
            v >>= 4;
          } while (v);
        } else {
          text = std::to_string(*n);
        }
      } else {
        text = std::get<std::string>(a);
      }
    }
    next = index + 1;
    if (text.size() < width) {
      const std::string pad(width - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
    i = j + 1;
  }
  return out;
}

}  // namespace skylift
