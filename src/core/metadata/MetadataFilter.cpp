#include "metadata/MetadataFilter.h"

#include <algorithm>

#include "text/StrUtil.h"

namespace skylift::metadata {

namespace {

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// "Exif.Group.Tag" -> Group, Tag.
void SplitKey(std::string_view key, std::string_view& group, std::string_view& name) {
  const size_t a = key.find('.');
  const size_t b = a == std::string_view::npos ? a : key.find('.', a + 1);
  group = b == std::string_view::npos ? std::string_view() : key.substr(a + 1, b - a - 1);
  name = b == std::string_view::npos ? std::string_view() : key.substr(b + 1);
}

// Words that name a place in maker notes and XMP properties. Matched with their capital, so that
// "Velocity" or "Opacity" do not count; a pixel position ("SubjectLocation") is not a place.
bool NamesPlace(std::string_view name) {
  if (Contains(name, "SubjectLocation")) return false;
  for (std::string_view w : {"City", "Country", "Location", "Landmark", "Hometown", "Destination",
                             "ProvinceState", "WorldRegion", "Sublocation"})
    if (Contains(name, w)) return true;
  // photoshop:State, and a structure's field ".../Iptc4xmpExt:ProvinceState" is caught above.
  const size_t cut = name.find_last_of(":./");
  const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  return last == "State";
}

bool NamesPosition(std::string_view name) {
  return FindText(name, "gps") != std::string_view::npos ||
         FindText(name, "latitude") != std::string_view::npos ||
         FindText(name, "longitude") != std::string_view::npos ||
         FindText(name, "altitude") != std::string_view::npos;
}

bool IsMakerGroup(std::string_view group) {
  try {
    return Exiv2::ExifTags::isMakerGroup(std::string(group));
  } catch (...) {
    return false;
  }
}

}  // namespace

bool RemovedExif(std::string_view key, StripLevel level) {
  std::string_view group, name;
  SplitKey(key, group, name);
  if (level == StripLevel::AllButEssentials) {
    static constexpr std::string_view kKept[] = {
        "Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal", "Exif.Photo.OffsetTimeOriginal",
        "Exif.Image.DateTimeOriginal", "Exif.Image.Orientation", "Exif.Photo.ColorSpace",
        "Exif.Iop.InteroperabilityIndex",
        // the directory pointers exiv2 writes for the tags above
        "Exif.Image.ExifTag", "Exif.Photo.InteroperabilityTag"};
    return std::find(std::begin(kKept), std::end(kKept), key) == std::end(kKept);
  }
  if (group == "GPSInfo" || key == "Exif.Image.GPSTag") return true;
  // Whole XMP, IPTC or Photoshop blocks kept inside EXIF cannot be vetted here.
  if (key == "Exif.Image.XMLPacket" || key == "Exif.Image.IPTCNAA" || key == "Exif.Image.ImageResources")
    return true;
  if (IsMakerGroup(group)) {
    if (NamesPosition(name)) return true;
    if (level == StripLevel::AllLocation && NamesPlace(name)) return true;
  }
  return false;
}

bool RemovedIptc(std::string_view key, StripLevel level) {
  if (level == StripLevel::AllButEssentials)
    return key != "Iptc.Application2.DateCreated" && key != "Iptc.Application2.TimeCreated" &&
           key != "Iptc.Application2.RecordVersion" && key != "Iptc.Envelope.ModelVersion";
  if (level == StripLevel::Position) return false;  // IPTC holds no coordinates
  static constexpr std::string_view kPlaces[] = {
      "Iptc.Application2.City",        "Iptc.Application2.SubLocation", "Iptc.Application2.ProvinceState",
      "Iptc.Application2.CountryCode", "Iptc.Application2.CountryName", "Iptc.Application2.LocationCode",
      "Iptc.Application2.LocationName"};
  return std::find(std::begin(kPlaces), std::end(kPlaces), key) != std::end(kPlaces);
}

bool RemovedXmp(std::string_view key, StripLevel level) {
  if (level == StripLevel::AllButEssentials)
    return key != "Xmp.exif.DateTimeOriginal" && key != "Xmp.photoshop.DateCreated" &&
           key != "Xmp.tiff.Orientation";
  const std::string_view path = key.size() > 4 ? key.substr(4) : key;  // past "Xmp."
  if (NamesPosition(path)) return true;
  return level == StripLevel::AllLocation && NamesPlace(path);
}

void FilterMetadata(Exiv2::ExifData& exif, Exiv2::IptcData& iptc, Exiv2::XmpData& xmp, StripLevel level) {
  for (auto it = exif.begin(); it != exif.end();) {
    if (RemovedExif(it->key(), level))
      it = exif.erase(it);
    else
      ++it;
  }
  for (auto it = iptc.begin(); it != iptc.end();) {
    if (RemovedIptc(it->key(), level))
      it = iptc.erase(it);
    else
      ++it;
  }
  for (auto it = xmp.begin(); it != xmp.end();) {
    if (RemovedXmp(it->key(), level))
      it = xmp.erase(it);
    else
      ++it;
  }
}

std::string FirstForbiddenKey(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc,
                              const Exiv2::XmpData& xmp, StripLevel level) {
  for (const auto& d : exif)
    if (RemovedExif(d.key(), level)) return d.key();
  for (const auto& d : iptc)
    if (RemovedIptc(d.key(), level)) return d.key();
  for (const auto& d : xmp)
    if (RemovedXmp(d.key(), level)) return d.key();
  return {};
}

}  // namespace skylift::metadata
