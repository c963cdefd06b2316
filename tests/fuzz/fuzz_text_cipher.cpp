// Deciphering outside text must fail cleanly, never crash or hand back unauthenticated bytes;
// a text it made itself must come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/TextCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const skylift::TextCipher cipher("fuzz pass phrase");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto plain = cipher.Decrypt(input);
  if (plain && !input.empty()) abort();  // no forgery from random input
  if (cipher.Decrypt(cipher.Encrypt(input)) != input) abort();
  return 0;
}
