#pragma once
// Small string helpers shared by every layer. Strings are UTF-8 (the system code page here).
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

// ASCII-only case folding: the names compared this way (keys, sections, extensions) are ASCII.
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool StartsWithText(std::string_view s, std::string_view prefix);
bool EndsWithText(std::string_view s, std::string_view suffix);
// Position of the first case-insensitive match, or npos.
size_t FindText(std::string_view haystack, std::string_view needle);

// Trims spaces and control characters (<= 0x20) at both ends.
std::string Trim(std::string_view s);

std::vector<std::string> SplitString(std::string_view s, char sep);

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);
// Length of the well-formed UTF-8 sequence starting at s[i] (overlong forms and surrogates
// refused), or 0 when none starts there.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// A message from outside put on one line: line breaks and tabs become blanks, other control
// characters \xNN (lower-case hex). Nothing is trimmed.
std::string OneLineEscaped(std::string_view text);

// The value of one hexadecimal digit of either case, or -1 when `c` is none.
int HexDigitValue(char c);

// Decimal integer in the whole (trimmed) text; false when it is not a number or out of range.
bool TryStrToInt(std::string_view s, long long& out);

}  // namespace skylift
