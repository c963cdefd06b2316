#pragma once
// The JPEG container, at the level of its marker segments: enough to copy a JPEG with its
// picture (tables, frame header, scans) byte for byte while leaving out the segments that carry
// metadata. The metadata itself is written by exiv2 afterwards.
#include <cstdint>
#include <string>
#include <string_view>

namespace skylift::metadata {

// What stays of the original's metadata segments in a copy.
enum class KeptSegments {
  // Colour: JFIF/JFXX (APP0), ICC profile chunks (APP2), Adobe's colour transform (APP14).
  Colour,
  // The same and the comments (COM), which are the photographer's text.
  ColourAndComments,
};

struct SegmentCopy {
  bool ok = false;
  std::string error;       // why not: a damaged structure, a read or write failure
  bool endMarker = false;  // false: the file ended inside the picture (copied as it was)
};

// Copies the JPEG at source to a new file at target (created with O_EXCL, mode 0600): the start
// marker, the kept segments, every segment that is not metadata (tables, frame, restart interval,
// scans) and the entropy-coded data up to and with the end marker. Dropped: EXIF, XMP (also
// extended XMP), Photoshop/IPTC, every other APPn, and whatever follows the end marker (trailers
// of cameras and phones that may carry their own metadata). On failure target is removed.
SegmentCopy CopyJpegPicture(const std::string& source, const std::string& target, KeptSegments kept);

// Whether the bytes start like a JPEG (start marker followed by a marker).
bool LooksLikeJpeg(std::string_view head);

}  // namespace skylift::metadata
