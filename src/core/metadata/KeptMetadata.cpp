#include "metadata/KeptMetadata.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <initializer_list>

#include "metadata/Exiv2Access.h"
#include "metadata/MetadataFilter.h"

namespace skylift {

namespace {

using metadata::PrintableLine;

// IPTC's dataset lengths: a longer value is left to XMP rather than cut.
constexpr size_t kIptcObjectName = 64, kIptcCaption = 2000, kIptcKeyword = 64;

// Camera and rights tags copied as the original holds them.
constexpr const char* kCameraExif[] = {"Exif.Image.Make",
                                       "Exif.Image.Model",
                                       "Exif.Photo.LensMake",
                                       "Exif.Photo.LensModel",
                                       "Exif.Photo.ExposureTime",
                                       "Exif.Photo.FNumber",
                                       "Exif.Photo.ISOSpeedRatings",
                                       "Exif.Photo.FocalLength",
                                       "Exif.Photo.FocalLengthIn35mmFilm",
                                       "Exif.Photo.ExposureProgram",
                                       "Exif.Photo.ExposureBiasValue",
                                       "Exif.Photo.MeteringMode",
                                       "Exif.Photo.Flash",
                                       "Exif.Image.Artist",
                                       "Exif.Image.Copyright"};
constexpr const char* kRightsXmp[] = {"Xmp.dc.creator", "Xmp.dc.rights", "Xmp.xmpRights.UsageTerms",
                                      "Xmp.xmpRights.Marked", "Xmp.xmpRights.WebStatement"};

bool IsAscii(const std::string& s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void AddRational(Exiv2::ExifData& exif, const char* key, std::initializer_list<Exiv2::URational> parts) {
  Exiv2::URationalValue v;
  for (const Exiv2::URational& r : parts) v.value_.push_back(r);
  exif.add(Exiv2::ExifKey(key), &v);
}

void AddCoordinate(Exiv2::ExifData& exif, const char* key, const char* refKey, double value, const char* pos,
                   const char* neg) {
  const double a = std::fabs(value);
  const auto deg = static_cast<uint32_t>(a);
  const double m = (a - deg) * 60;
  const auto min = static_cast<uint32_t>(m);
  const auto sec = static_cast<uint32_t>(std::lround((m - min) * 60 * 10000));
  AddRational(exif, key, {{deg, 1}, {min, 1}, {sec, 10000}});
  exif[refKey] = std::string(value < 0 ? neg : pos);
}

void AddPosition(Exiv2::ExifData& exif, const GeoPosition& p) {
  Exiv2::DataValue version(Exiv2::unsignedByte);
  version.read("2 3 0 0");
  exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID"), &version);
  AddCoordinate(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", p.latitude, "N", "S");
  AddCoordinate(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", p.longitude, "E", "W");
  if (p.altitude && std::isfinite(*p.altitude) && std::fabs(*p.altitude) < 1e6) {
    Exiv2::DataValue ref(Exiv2::unsignedByte);
    ref.read(*p.altitude < 0 ? "1" : "0");
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitudeRef"), &ref);
    AddRational(exif, "Exif.GPSInfo.GPSAltitude",
                {{static_cast<uint32_t>(std::lround(std::fabs(*p.altitude) * 100)), 100}});
  }
}

void AddCaptureTime(Exiv2::ExifData& exif, const CaptureTime& t) {
  exif["Exif.Photo.DateTimeOriginal"] = t.ToExifDateTime();
  if (!t.fraction.empty()) exif["Exif.Photo.SubSecTimeOriginal"] = t.fraction;
  if (t.offsetMinutes) exif["Exif.Photo.OffsetTimeOriginal"] = t.ToExifOffset();
}

void AddText(Exiv2::XmpData& xmp, const char* key, const std::string& text) {
  Exiv2::LangAltValue v;
  v.value_["x-default"] = text;
  xmp.add(Exiv2::XmpKey(key), &v);
}

void AddBag(Exiv2::XmpData& xmp, const char* key, const std::vector<std::string>& items) {
  Exiv2::XmpArrayValue v(Exiv2::xmpBag);
  for (const std::string& i : items) v.read(i);
  xmp.add(Exiv2::XmpKey(key), &v);
}

void AddIptc(Exiv2::IptcData& iptc, const char* key, const std::string& text) {
  Exiv2::Iptcdatum d{Exiv2::IptcKey(key)};
  d.setValue(text);
  iptc.add(d);
}

void Describe(const PhotoMetadata& m, Exiv2::ExifData& exif, Exiv2::IptcData& iptc, Exiv2::XmpData& xmp) {
  if (!m.title.empty()) AddText(xmp, "Xmp.dc.title", m.title);
  if (!m.description.empty()) AddText(xmp, "Xmp.dc.description", m.description);
  if (!m.keywords.empty()) AddBag(xmp, "Xmp.dc.subject", m.keywords);
  if (!m.keywordPaths.empty()) {
    std::vector<std::string> joined;
    for (const auto& path : m.keywordPaths) {
      std::string s;
      for (const std::string& part : path) s += (s.empty() ? "" : "|") + part;
      joined.push_back(s);
    }
    AddBag(xmp, "Xmp.lr.hierarchicalSubject", joined);
  }
  if (m.rating) xmp["Xmp.xmp.Rating"] = std::to_string(*m.rating);
  if (!m.description.empty() && IsAscii(m.description)) exif["Exif.Image.ImageDescription"] = m.description;

  bool anyIptc = false;
  if (!m.title.empty() && m.title.size() <= kIptcObjectName) {
    AddIptc(iptc, "Iptc.Application2.ObjectName", m.title);
    anyIptc = true;
  }
  if (!m.description.empty() && m.description.size() <= kIptcCaption) {
    AddIptc(iptc, "Iptc.Application2.Caption", m.description);
    anyIptc = true;
  }
  for (const std::string& k : m.keywords) {
    if (k.size() > kIptcKeyword) continue;
    AddIptc(iptc, "Iptc.Application2.Keywords", k);
    anyIptc = true;
  }
  if (anyIptc) AddIptc(iptc, "Iptc.Envelope.CharacterSet", "\x1b%G");  // UTF-8
}

}  // namespace

KeptMetadataResult WriteKeptMetadata(const std::string& original, const PhotoMetadata& described,
                                     const std::string& convertedJpeg, std::optional<StripLevel> strip) {
  KeptMetadataResult result;
  const bool essentialsOnly = strip == StripLevel::AllButEssentials;
  auto lock = metadata::LockExiv2();
  std::vector<std::string> messages;
  metadata::Exiv2Messages collect(messages);

  // The original's camera, rights and place names; damaged parts are simply not copied.
  Exiv2::ExifData origExif;
  Exiv2::IptcData origIptc;
  Exiv2::XmpData origXmp;
  try {
    metadata::ImagePtr image = metadata::OpenImage(original);
    try {
      image->readMetadata();
    } catch (const std::exception& e) {
      result.warnings.push_back("metadata of the original could not be read whole: " +
                                PrintableLine(e.what()));
    }
    origExif = image->exifData();
    origIptc = image->iptcData();
    origXmp = image->xmpData();
  } catch (const metadata::UnknownImageFormat&) {
    // Nothing of its own to copy.
  } catch (const std::exception& e) {
    result.warnings.push_back("metadata of the original could not be read: " + PrintableLine(e.what()));
  }

  try {
    metadata::ImagePtr copy = metadata::OpenImage(convertedJpeg);
    copy->readMetadata();  // its own colour profile and pixel size
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    if (described.captureTime) AddCaptureTime(exif, *described.captureTime);
    exif["Exif.Image.Orientation"] = uint16_t(1);
    if (!essentialsOnly) {
      for (const char* key : kCameraExif) {
        const auto it = origExif.findKey(Exiv2::ExifKey(key));
        if (it != origExif.end()) exif.add(*it);
      }
      // A sidecar may name the camera of a file that does not.
      if (!described.cameraMake.empty() && exif.findKey(Exiv2::ExifKey("Exif.Image.Make")) == exif.end())
        exif["Exif.Image.Make"] = described.cameraMake;
      if (!described.cameraModel.empty() && exif.findKey(Exiv2::ExifKey("Exif.Image.Model")) == exif.end())
        exif["Exif.Image.Model"] = described.cameraModel;
      if (copy->pixelWidth() > 0 && copy->pixelHeight() > 0) {
        exif["Exif.Photo.PixelXDimension"] = uint32_t(copy->pixelWidth());
        exif["Exif.Photo.PixelYDimension"] = uint32_t(copy->pixelHeight());
      }
      if (described.position && !strip) AddPosition(exif, *described.position);
      Describe(described, exif, iptc, xmp);
      for (const Exiv2::Xmpdatum& d : origXmp) {
        const std::string key = d.key();
        bool rights = false;
        for (const char* r : kRightsXmp) rights = rights || key == r;
        // Place names travel unless every location is to go.
        const bool place = metadata::RemovedXmp(key, StripLevel::AllLocation) &&
                           !metadata::RemovedXmp(key, StripLevel::Position);
        if (rights || (place && strip != StripLevel::AllLocation)) xmp.add(d);
      }
      if (strip != StripLevel::AllLocation) {
        for (const Exiv2::Iptcdatum& d : origIptc)
          if (metadata::RemovedIptc(d.key(), StripLevel::AllLocation)) iptc.add(d);
        if (!iptc.empty() && iptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet")) == iptc.end()) {
          const auto cs = origIptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"));
          if (cs != origIptc.end()) iptc.add(*cs);
        }
      }
    }
    if (strip) metadata::FilterMetadata(exif, iptc, xmp, *strip);
    copy->setExifData(exif);
    copy->setIptcData(iptc);
    copy->setXmpData(xmp);
    copy->clearComment();
    copy->writeMetadata();

    if (strip) {
      metadata::ImagePtr check = metadata::OpenImage(convertedJpeg);
      check->readMetadata();
      const std::string left =
          metadata::FirstForbiddenKey(check->exifData(), check->iptcData(), check->xmpData(), *strip);
      if (!left.empty()) {
        result.error = "could not remove " + left + " from the converted copy";
        return result;
      }
    }
  } catch (const std::exception& e) {
    result.error = "cannot write the metadata of the converted copy: " + PrintableLine(e.what());
    if (!messages.empty()) result.error += " (" + messages.front() + ")";
    return result;
  }
  for (const std::string& m : messages) result.warnings.push_back(m);
  result.ok = true;
  return result;
}

}  // namespace skylift
