// Immich replies are untrusted: every reader either reads them or raises ImmichError, and the
// meaning of a failed reply stays one short line of text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/immich/ImmichReplies.h"

namespace {

template <class F>
void Read(F&& read) {
  try {
    read();
  } catch (const skylift::ImmichError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  Read([&] { skylift::ParseServerVersion(reply); });
  Read([&] { skylift::ParseUser(reply); });
  Read([&] { skylift::ParseKeyPermissions(reply); });
  Read([&] { skylift::ParseAlbum(reply, "me"); });
  Read([&] {
    std::vector<skylift::ImmichAlbum> albums;
    skylift::AddWritableAlbums(reply, "me", albums);
  });
  Read([&] {
    for (const auto& r : skylift::ParseBulkCheck(reply))
      if (r.onServer && r.assetId.empty()) __builtin_trap();
  });
  Read([&] { skylift::ParseUploadReply(reply); });
  Read([&] { skylift::ParseAddResults(reply); });
  for (int status : {400, 401, 403, 413, 502}) {
    const std::string text =
        skylift::ErrorOfReply("Uploading a.jpg", status, "HTTP/1.1 400 X", "", reply).what();
    if (text.find('\n') != std::string::npos || text.size() > 1024) __builtin_trap();
  }
  return 0;
}
