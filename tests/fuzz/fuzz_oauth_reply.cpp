// The token endpoints' form answers over any bytes: the reader takes them without a crash, and
// what it reads survives being written out and read again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/flickr/OAuth1.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skylift;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const OAuthParams fields = ParseOAuthForm(text);
  // Every field came from an item between "&"s: never more fields than items.
  size_t items = 1;
  for (char c : text) items += c == '&';
  Check(fields.size() <= items);
  // Encoding is exact: written with the protocol's encoding and read back, nothing changes.
  OAuthParams nonEmpty;
  for (const auto& f : fields)
    if (!f.first.empty() || !f.second.empty()) nonEmpty.push_back(f);
  const OAuthParams again = ParseOAuthForm(OAuthQuery(nonEmpty));
  Check(again == nonEmpty);
  for (const auto& [name, value] : fields) Check(OAuthField(fields, name).has_value());
  return 0;
}
