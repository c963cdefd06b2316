#pragma once
// The string members of one flat JSON object, such as the sandbox's start line and its control
// answers. Members whose values are not strings (numbers, true, null) are passed over; reading
// stops at the first thing that is not well formed, keeping what came before.
#include <map>
#include <string>
#include <string_view>

namespace skylift {

std::map<std::string, std::string> ParseFlatJsonStrings(std::string_view json);

}  // namespace skylift
