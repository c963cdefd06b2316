// Hand-off input from other programs: the hand-off file (name and content) and the socket
// message. Input layout: the file name up to the first '\n', then the file's bytes; the same
// bytes also go through the message parser and the frame reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/HandOffChannel.h"
#include "app/HandOffReader.h"
#include "text/StrUtil.h"

using namespace skylift;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void HandOffFile(std::string_view in) {
  const size_t nl = in.find('\n');
  const std::string name(in.substr(0, nl == std::string_view::npos ? 0 : nl));
  const std::string_view bytes = nl == std::string_view::npos ? in : in.substr(nl + 1);
  HandOffReader reader;
  const bool loaded = reader.LoadFromText(name, bytes);
  Check(reader.SectionName() == UpperCase(reader.SectionName()));
  if (!loaded) {
    Check(reader.Files().empty() && reader.FilterPresets().empty() && reader.ColorScheme() == -1 &&
          reader.LangName().empty());
  }
  // Entries stay whole for the queue to cut; a line end never gets into one.
  for (const auto& f : reader.Files()) Check(f.find_first_of("\r\n") == std::string::npos);
}

void Message(std::string_view in) {
  if (in.size() < 4) return;
  const uint32_t dwData = static_cast<uint8_t>(in[0]) & 1;  // mostly 0, so that paths get cut
  const std::string_view data = in.substr(4);
  const auto path = HandOffPathFromMessage(dwData, data);
  Check(path.has_value() == (dwData == 0));
  if (path) {
    Check(data.substr(0, path->size()) == *path);
    Check(path->find('\0') == std::string::npos);
    Check(path->size() <= 4 * kHandOffMaxPathChars);
  }
}

void Frames(std::string_view in) {
  HandOffFrameReader reader;
  // Feed in pieces whose sizes come from the input itself.
  size_t pos = 0;
  while (pos < in.size() && reader.state() == HandOffFrameReader::State::NeedMore) {
    const size_t piece = 1 + static_cast<uint8_t>(in[pos]) % 16;
    reader.Feed(in.substr(pos, piece));
    pos += piece;
  }
  if (reader.state() == HandOffFrameReader::State::Complete) {
    Check(reader.data().size() <= kMaxHandOffMessageBytes);
    const std::string again = EncodeHandOffFrame(reader.dwData(), reader.data());
    Check(in.substr(0, again.size()) == again);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  HandOffFile(in);
  Message(in);
  Frames(in);
  return 0;
}
