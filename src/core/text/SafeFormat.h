#pragma once
// Formats texts whose pattern is data (language files): "%s", "%d", "%u", "%x", "%%", with an
// optional argument index ("%1:s"), '-' and width. Never reads past the arguments: a missing
// argument prints nothing, a number where a text is asked for prints as text and the other way
// round, and a broken directive is kept as written.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace skylift {

using FormatArg = std::variant<int64_t, std::string>;

std::string SafeFormat(std::string_view pattern, std::initializer_list<FormatArg> args);

}  // namespace skylift
