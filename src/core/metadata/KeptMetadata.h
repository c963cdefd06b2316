#pragma once
// The metadata a converted copy keeps. The conversion turns the pixels upright, scales them and
// converts them to sRGB (with the sRGB profile embedded), so of the original's metadata only what
// still describes the new picture may travel:
// - the capture time (EXIF DateTimeOriginal, SubSecTimeOriginal, OffsetTimeOriginal);
// - the camera: make and model, lens, exposure time, aperture, ISO, focal length, exposure
//   program and bias, metering, flash (copied as the original holds them);
// - title, description and keywords (XMP dc:title, dc:description, dc:subject,
//   lr:hierarchicalSubject; IPTC Object Name, Caption and Keywords where they fit IPTC's
//   lengths; EXIF ImageDescription when it is plain ASCII), the rating, the photographer and
//   the rights (EXIF Artist and Copyright, XMP dc:creator, dc:rights, xmpRights:UsageTerms);
// - the position unless the location is stripped;
// - orientation 1 (the pixels are turned already) and the copy's own pixel size;
// - the copy's own colour profile, never the original's: it describes other pixels.
// Everything else goes: maker notes, thumbnails and previews (they show the unturned, unscaled
// picture), editing histories, comments.
#include <optional>
#include <string>
#include <vector>

#include "metadata/MetadataStrip.h"
#include "metadata/PhotoMetadata.h"

namespace skylift {

struct KeptMetadataResult {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
};

// Rewrites the metadata of `convertedJpeg` (a JPEG the conversion made from `original`) with what
// it keeps. Title, description, keywords, rating, capture time and position come from
// `described` (what the reader found, sidecars included, or what the user edited); the camera and
// rights are copied from the original's EXIF and XMP. `strip` applies the location switches;
// with StripLevel::AllButEssentials only the capture time, orientation 1 and the profile stay.
// On failure the converted file may be left half-written: the caller treats it as a failed
// conversion and never sends it. Safe from several threads at once.
KeptMetadataResult WriteKeptMetadata(const std::string& original, const PhotoMetadata& described,
                                     const std::string& convertedJpeg,
                                     std::optional<StripLevel> strip = std::nullopt);

}  // namespace skylift
