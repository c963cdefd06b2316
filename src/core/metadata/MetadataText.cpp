#include "metadata/MetadataText.h"

#include "text/StrUtil.h"

namespace skylift::metadata {

namespace {

bool Digits(std::string_view s, size_t at, size_t n, int& value) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  value = v;
  return true;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool ValidDate(const CaptureTime& t) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  if (t.day > kDays[t.month - 1] || (t.month == 2 && t.day == 29 && !LeapYear(t.year))) return false;
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60;
}

// The time part after the date: "hh:mm[:ss[.f]][zone]" or IPTC's "hhmmss[zone]".
bool ParseTime(std::string_view s, CaptureTime& t) {
  size_t at = 0;
  const bool basic = s.size() >= 6 && s.find(':') == std::string_view::npos;
  if (basic) {
    if (!Digits(s, 0, 2, t.hour) || !Digits(s, 2, 2, t.minute) || !Digits(s, 4, 2, t.second)) return false;
    at = 6;
  } else {
    if (!Digits(s, 0, 2, t.hour) || s.size() < 5 || s[2] != ':' || !Digits(s, 3, 2, t.minute)) return false;
    at = 5;
    if (at < s.size() && s[at] == ':') {
      if (!Digits(s, at + 1, 2, t.second)) return false;
      at += 3;
    }
  }
  if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
    size_t end = at + 1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    if (end == at + 1) return false;
    t.fraction = std::string(s.substr(at + 1, std::min<size_t>(end - at - 1, 9)));
    at = end;
  }
  if (at < s.size()) {
    t.offsetMinutes = ParseOffset(s.substr(at));
    if (!t.offsetMinutes) return false;
  }
  return true;
}

}  // namespace

std::string CleanText(std::string_view raw, bool multiline) {
  const size_t nul = raw.find('\0');
  if (nul != std::string_view::npos) raw = raw.substr(0, nul);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    const size_t n = Utf8SequenceLength(raw, i);
    if (n == 0) {
      AppendUtf8(out, static_cast<unsigned char>(raw[i]));  // Latin-1
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(raw[i]);
    if (n == 1 && (c < 0x20 || c == 0x7f)) {
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
        ++i;
        continue;
      }
      if (c == '\n' || c == '\r')
        out += multiline ? '\n' : ' ';
      else if (c == '\t')
        out += ' ';
      ++i;
      continue;
    }
    out.append(raw.substr(i, n));
    i += n;
  }
  // Trim spaces and line breaks at both ends (not other characters).
  size_t b = 0, e = out.size();
  while (b < e && (out[b] == ' ' || out[b] == '\n')) ++b;
  while (e > b && (out[e - 1] == ' ' || out[e - 1] == '\n')) --e;
  return out.substr(b, e - b);
}

std::string PrintableLine(std::string_view text) {
  const std::string out = OneLineEscaped(text);
  size_t b = 0, e = out.size();
  while (b < e && out[b] == ' ') ++b;
  while (e > b && out[e - 1] == ' ') --e;
  return out.substr(b, e - b);
}

std::string PrintableLineShort(std::string_view text) {
  constexpr size_t kLimit = 60;
  std::string s = PrintableLine(text);
  if (s.size() <= kLimit) return s;
  size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return s.substr(0, cut) + "...";
}

std::optional<CaptureTime> ParseExifDateTime(std::string_view text) {
  const std::string s = Trim(text);
  CaptureTime t;
  if (s.size() != 19) return std::nullopt;
  const char d = s[4];
  if ((d != ':' && d != '-') || s[7] != d || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  if (!Digits(s, 0, 4, t.year) || !Digits(s, 5, 2, t.month) || !Digits(s, 8, 2, t.day) ||
      !Digits(s, 11, 2, t.hour) || !Digits(s, 14, 2, t.minute) || !Digits(s, 17, 2, t.second))
    return std::nullopt;
  if (!ValidDate(t)) return std::nullopt;
  return t;
}

std::optional<CaptureTime> ParseIsoDateTime(std::string_view text) {
  const std::string s = Trim(text);
  CaptureTime t;
  size_t at = 0;
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    if (!Digits(s, 0, 4, t.year) || !Digits(s, 5, 2, t.month) || !Digits(s, 8, 2, t.day)) return std::nullopt;
    at = 10;
  } else if (s.size() >= 8 && Digits(s, 0, 4, t.year) && Digits(s, 4, 2, t.month) && Digits(s, 6, 2, t.day)) {
    at = 8;
  } else {
    return std::nullopt;
  }
  if (at == s.size()) {
    t.timeKnown = false;
  } else {
    if (s[at] != 'T' && s[at] != ' ') return std::nullopt;
    if (!ParseTime(std::string_view(s).substr(at + 1), t)) return std::nullopt;
  }
  if (!ValidDate(t)) return std::nullopt;
  return t;
}

std::optional<int> ParseOffset(std::string_view text) {
  const std::string s = Trim(text);
  if (s == "Z" || s == "z") return 0;
  if (s.size() != 6 && s.size() != 5 && s.size() != 3) return std::nullopt;
  if (s[0] != '+' && s[0] != '-') return std::nullopt;
  int h = 0, m = 0;
  if (!Digits(s, 1, 2, h)) return std::nullopt;
  if (s.size() == 6 && (s[3] != ':' || !Digits(s, 4, 2, m))) return std::nullopt;
  if (s.size() == 5 && !Digits(s, 3, 2, m)) return std::nullopt;
  if (m > 59 || h * 60 + m > 14 * 60) return std::nullopt;
  return (s[0] == '-' ? -1 : 1) * (h * 60 + m);
}

bool IsBlankDate(std::string_view text) {
  for (const char c : text)
    if (c != ' ' && c != ':' && c != '-' && c != '0' && c != 'T' && c != '\0') return false;
  return true;
}

}  // namespace skylift::metadata
