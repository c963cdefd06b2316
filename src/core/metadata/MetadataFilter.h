#pragma once
// Which metadata keys each strip level takes away, in exiv2's key names ("Exif.GPSInfo.GPSLatitude",
// "Xmp.photoshop.City", "Iptc.Application2.City"). Shared by the stripped copies, the converted
// copies and the check that reads a written copy back.
#include <exiv2/exiv2.hpp>

#include <string>
#include <string_view>

#include "metadata/StripLevel.h"

namespace skylift::metadata {

// True when the key must not be in a file stripped to this level.
bool RemovedExif(std::string_view key, StripLevel level);
bool RemovedIptc(std::string_view key, StripLevel level);
bool RemovedXmp(std::string_view key, StripLevel level);

// Keeps what the level allows, in place.
void FilterMetadata(Exiv2::ExifData& exif, Exiv2::IptcData& iptc, Exiv2::XmpData& xmp, StripLevel level);

// The first key of the three that the level forbids, empty when there is none.
std::string FirstForbiddenKey(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc,
                              const Exiv2::XmpData& xmp, StripLevel level);

}  // namespace skylift::metadata
