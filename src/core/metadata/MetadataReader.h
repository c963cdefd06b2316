#pragma once
// Reads a photo's own description (title, caption, keywords, capture time, position, orientation,
// rating, camera) from its EXIF, IPTC and XMP and from XMP sidecars beside it.
//
// Which value wins:
// - title: XMP dc:title, IPTC Object Name, EXIF XPTitle;
// - description: XMP dc:description, IPTC Caption, EXIF ImageDescription (not the fillers some
//   cameras write there, such as "OLYMPUS DIGITAL CAMERA");
// - keywords: XMP dc:subject, IPTC Keywords, EXIF XPKeywords, together with the hierarchical
//   keywords of XMP lr:hierarchicalSubject ("A|B|C"), digiKam:TagsList and
//   MicrosoftPhoto:LastKeywordXMP ("A/B/C"), whose last parts count as keywords too;
// - capture time: EXIF DateTimeOriginal (with SubSecTimeOriginal and OffsetTimeOriginal), XMP
//   exif:DateTimeOriginal, XMP photoshop:DateCreated, IPTC Date/Time Created, then the
//   digitising time (EXIF DateTimeDigitized, XMP xmp:CreateDate);
// - position, orientation, rating, camera: EXIF, then XMP.
// A sidecar (name.xmp, then name.ext.xmp: the more particular one is laid over the other) wins
// over the file for every field it has a value for; keywords count as one field. Its digitising
// time fills in only when nothing else gave a capture time.
//
// Never throws: damaged or unreadable metadata becomes a line in warnings and the rest of what
// could be read is returned. Safe to call from several threads at once.
#include <string>
#include <vector>

#include "metadata/PhotoMetadata.h"

namespace skylift {

// Starts the metadata library. The program calls it once at start, before it starts threads;
// calls from anywhere later are safe too and do nothing more.
void InitializeMetadataLibrary();

// The sidecars of a file that exist, in the order they are laid over the file: "photo.xmp", then
// "photo.CR2.xmp" (each name also with ".XMP").
std::vector<std::string> FindSidecars(const std::string& path);

struct MetadataReadOptions {
  bool sidecars = true;
};

PhotoMetadata ReadPhotoMetadata(const std::string& path, const MetadataReadOptions& options = {});

// Largest sidecar read; a larger one is passed over with a warning.
inline constexpr long long kMaxSidecarBytes = 16ll << 20;

}  // namespace skylift
