#pragma once
// Copies of a photo without its location, or without all but the essentials, for files that are
// sent as they are (no conversion). The picture's bytes are copied untouched; only the metadata
// is rewritten, and the copy is read back to prove that nothing of what was to go is left.
#include <string>
#include <vector>

#include "metadata/StripLevel.h"

namespace skylift {

struct StrippedCopy {
  std::string path;   // the copy, under the folder given; empty on failure
  std::string error;  // why there is no copy
  // The format cannot be rewritten here (only JPEG and XMP sidecars can): the caller may convert
  // the picture instead, which rewrites its metadata anyway. Never sent as it is.
  bool unsupportedFormat = false;
  std::vector<std::string> warnings;  // metadata of the original that could not be read whole
};

// Writes the copy into a new private folder inside `folder` under the original's file name (so
// that a service sees the same name); the caller removes `folder` with all in it. Picture data
// from the start of frame to the end marker is byte for byte the original's; segments that hold
// metadata exiv2 cannot vet (extended XMP, other APPn) and data after the end marker are left out.
// Metadata that cannot be read is left out too, with a warning: a copy never keeps more than it
// should. On failure nothing is left behind. Safe from several threads at once.
StrippedCopy WriteStrippedCopy(const std::string& source, const std::string& folder, StripLevel level);

}  // namespace skylift
