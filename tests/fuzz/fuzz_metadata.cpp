// Photo metadata from any bytes: the reader and the location-free copy (the JPEG segment walk,
// then exiv2) must neither crash nor leave files behind. The seed is one of the metadata
// fixtures (tests/fixtures/make-metadata-fixtures.sh).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "metadata/MetadataReader.h"
#include "metadata/MetadataStrip.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    std::string tpl = (std::filesystem::temp_directory_path() / "fuzz-metadata-XXXXXX").string();
    if (::mkdtemp(tpl.data()) == nullptr) std::abort();
    return tpl;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = Folder() + "/input.jpg";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const skylift::PhotoMetadata m = skylift::ReadPhotoMetadata(input);
  (void)m;
  const std::string outDir = Folder() + "/out";
  std::filesystem::create_directory(outDir);
  const skylift::StrippedCopy copy =
      skylift::WriteStrippedCopy(input, outDir, skylift::StripLevel::AllLocation);
  // A failed copy leaves nothing; a made one is the only thing there.
  size_t entries = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(outDir)) {
    (void)e;
    ++entries;
  }
  if (copy.path.empty() ? entries != 0 : entries != 2) std::abort();
  std::filesystem::remove_all(outDir);
  return 0;
}
