// Facebook replies are untrusted: every lookup must survive any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/facebook/FacebookClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"error_code", "auth_createToken_response", "session_key", "name", "src"}) {
    const std::string value = skylift::FindReplyValue(reply, name);
    const std::string any = skylift::FindDocValue(reply, name);
    // What is found is text of the reply, never more than it.
    if (value.size() > size * 4 || any.size() > size * 4) __builtin_trap();
  }
  for (const std::string& line : skylift::ParseAlbumLines(reply))
    if (line.find('=') == std::string::npos) __builtin_trap();
  return 0;
}
