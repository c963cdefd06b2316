#pragma once
// Text helpers of the sandbox: escaping for HTML, XML and JSON, and raw query strings.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skylift::sandbox {

// One name=value pair of a query string or form, kept in the order it arrived.
using Pair = std::pair<std::string, std::string>;
using Pairs = std::vector<Pair>;

std::string EscapeHtml(std::string_view s);
std::string EscapeXml(std::string_view s);
std::string EscapeJson(std::string_view s);

// %XX sequences and '+' as a blank, as a form decoder reads them; a broken % stays as it is.
std::string PercentDecode(std::string_view s);
// Everything but unreserved characters as %XX.
std::string PercentEncode(std::string_view s);

// Splits the part of a request target after '?' into decoded pairs, in order. An item without
// "=" is a name with an empty value; empty items (as in "a=1&&b=2") are skipped.
Pairs ParseQuery(std::string_view query);
// The query part of a raw request target (after the first '?'), or empty.
std::string_view QueryOf(std::string_view target);

// Value of the first pair with that name; null when absent.
const std::string* FindValue(const Pairs& pairs, std::string_view name);

// Random lower-case hexadecimal and decimal digits from a process-wide generator.
std::string RandomHex(size_t digits);
std::string RandomDigits(size_t digits);

}  // namespace skylift::sandbox
