#include "text/TextDecode.h"

#include "text/StrUtil.h"

namespace skylift {

ByteOrderMark DetectByteOrderMark(std::string_view bytes) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) return ByteOrderMark::Utf16LittleEndian;
  if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) return ByteOrderMark::Utf16BigEndian;
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return ByteOrderMark::Utf8;
  return ByteOrderMark::None;
}

std::string DecodeMarkedText(std::string_view bytes) {
  const ByteOrderMark mark = DetectByteOrderMark(bytes);
  switch (mark) {
    case ByteOrderMark::None:
      return std::string(bytes);
    case ByteOrderMark::Utf8:
      return std::string(bytes.substr(3));
    case ByteOrderMark::Utf16LittleEndian:
    case ByteOrderMark::Utf16BigEndian:
      break;
  }
  const bool little = mark == ByteOrderMark::Utf16LittleEndian;
  std::u16string s;
  s.reserve(bytes.size() / 2);
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    s += static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b));
  }
  return Utf16ToUtf8(s);
}

}  // namespace skylift
