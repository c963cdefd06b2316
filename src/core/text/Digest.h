#pragma once
// MD5 and Base64 over OpenSSL libcrypto.
#include <string>
#include <string_view>

namespace skylift {

// MD5 (RFC 1321) as 32 lower-case hexadecimal digits.
std::string MD5Hex(std::string_view data);

// Standard Base64 with padding, no line breaks.
std::string Base64Encode(std::string_view data);
// False on any character outside the alphabet or a bad length.
bool Base64Decode(std::string_view text, std::string& out);

}  // namespace skylift
