#pragma once
// How much of a photo's metadata a copy leaves out.

namespace skylift {

enum class StripLevel {
  // GPS coordinates wherever they are kept: EXIF's GPS directory, XMP exif:GPS*, the GPS parts of
  // XMP location structures, GPS tags of maker notes.
  Position,
  // The position and the place names: IPTC City, Sub-location, Province/State, Country code and
  // name, Location code and name; XMP photoshop:City/State/Country, Iptc4xmpCore:Location and
  // CountryCode, Iptc4xmpExt:LocationCreated/LocationShown; the place fields of maker notes.
  AllLocation,
  // Everything but the capture time (EXIF DateTimeOriginal with its sub-seconds and offset, XMP
  // exif:DateTimeOriginal and photoshop:DateCreated, IPTC Date/Time Created), the orientation
  // and the colour profile (the ICC profile, EXIF ColorSpace and the interoperability index that
  // names Adobe RGB). Comments, thumbnails and every other segment go.
  AllButEssentials,
};

}  // namespace skylift
