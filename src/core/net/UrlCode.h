#pragma once
// Percent-encoding for values put into addresses.
#include <string>
#include <string_view>

namespace skylift {

// Encodes only what would change an address's structure or is not plain ASCII: "&", "=", "#",
// "+", "%", space, control bytes and bytes >= 0x80 become %XX (upper-case hex). Ids, tokens and
// keys made of letters, digits and the usual marks pass unchanged.
std::string EncodeQueryValue(std::string_view value);

// application/x-www-form-urlencoded form of one value: letters, digits and "*-._" stay, a space
// becomes "+", every other byte %XX.
std::string FormEncode(std::string_view value);
// Letters, digits and the bytes in `keep` stay; every other byte becomes %XX (upper-case hex).
std::string PercentEncode(std::string_view value, std::string_view keep);
// RFC 3986's unreserved characters (letters, digits, "-._~") stay, every other byte %XX: what
// OAuth signs, and a safe path segment.
std::string PercentEncodeUnreserved(std::string_view value);

}  // namespace skylift
