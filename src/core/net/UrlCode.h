#pragma once
// Percent-encoding of values put into addresses and forms, and the reading of queries and
// form-encoded bodies.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One name or value of a query or a form-encoded body: '+' is a blank, %XX a byte (hex digits of
// either case), a broken escape stays as written.
std::string FormDecode(std::string_view value);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Reads "a=1&b=x%20y" as (name, value) pairs in order, each side through FormDecode; an item
// without "=" has an empty value, empty items ("a=1&&b=2") are passed over.
QueryPairs ParseQueryPairs(std::string_view query);
// The value of the first pair of that name.
std::optional<std::string> QueryValue(const QueryPairs& pairs, std::string_view name);

}  // namespace skylift
