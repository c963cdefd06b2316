// Account file reader over any bytes: loading never crashes; whatever was read is written as a
// file that reads back without problems, with the same accounts, and writes the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accounts/AccountList.h"
#include "settings/TextCipher.h"

namespace {

// Never opened: the target works in memory only.
constexpr const char* kNoFile = "/nonexistent/skylift.dat";

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The seeds were written with this pass phrase, so their texts decipher.
  skylift::SetProcessCipher("fuzz pass phrase");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using skylift::AccountList;
  AccountList list(kNoFile);
  list.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string out = list.SaveToBytes();

  AccountList again(kNoFile);
  Check(again.LoadFromBytes(out).empty());
  Check(again.Count() == list.Count());
  for (int i = 0; i < list.Count(); ++i) {
    const auto& a = list.At(i);
    const auto& b = again.At(i);
    Check(a.service == b.service && a.name == b.name && a.userName == b.userName && a.email == b.email &&
          a.password == b.password && a.sessionId == b.sessionId && a.sessionKey == b.sessionKey &&
          a.albumIndex == b.albumIndex && a.albums == b.albums);
    Check(list.NeedsNewLogIn(i) == again.NeedsNewLogIn(i));
  }
  // The current account is never restored by a load, so only a file without one keeps its bytes.
  const std::string out2 = again.SaveToBytes();
  if (list.CurrentIndex() < 0) Check(out2 == out);
  return 0;
}
