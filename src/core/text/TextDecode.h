#pragma once
// Text files written by other programs (hand-off files, language files) may begin with a
// byte-order mark: UTF-16 in either byte order, or UTF-8.
#include <string>
#include <string_view>

namespace skylift {

enum class ByteOrderMark { None, Utf8, Utf16LittleEndian, Utf16BigEndian };

// The mark the bytes begin with.
ByteOrderMark DetectByteOrderMark(std::string_view bytes);
// The text as UTF-8: UTF-16 after its mark is converted (a trailing odd byte is no code unit and
// is dropped; unpaired surrogates become U+FFFD), a UTF-8 mark is dropped, and anything else is
// kept byte for byte (file names need not be valid UTF-8).
std::string DecodeMarkedText(std::string_view bytes);

}  // namespace skylift
