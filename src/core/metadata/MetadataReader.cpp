#include "metadata/MetadataReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/AtomicFile.h"
#include "metadata/Exiv2Access.h"
#include "metadata/MetadataText.h"
#include "text/StrUtil.h"

namespace skylift {

using metadata::CleanText;
using metadata::ParseExifDateTime;
using metadata::ParseIsoDateTime;
using metadata::ParseOffset;
using metadata::PrintableLine;
using metadata::PrintableLineShort;

namespace {

struct Keywords {
  std::vector<std::string> flat;
  std::vector<std::vector<std::string>> paths;
  bool Empty() const { return flat.empty() && paths.empty(); }
};

// What one source (the file's EXIF, IPTC or XMP, or a sidecar) says; absent where it says nothing.
struct Fields {
  std::optional<std::string> title, description;
  std::optional<Keywords> keywords;
  std::optional<CaptureTime> captureTime;    // the moment the photo was taken
  std::optional<CaptureTime> digitizedTime;  // the moment it was digitised (weaker)
  std::optional<GeoPosition> position;
  std::optional<int> orientation, rating;
  std::optional<std::string> make, model;
};

template <class T>
void Take(std::optional<T>& into, const std::optional<T>& from) {
  if (!into && from) into = from;
}

// Lays `top` over `base`: every field top has wins.
void Overlay(Fields& base, const Fields& top) {
  auto over = [](auto& b, const auto& t) {
    if (t) b = t;
  };
  over(base.title, top.title);
  over(base.description, top.description);
  over(base.keywords, top.keywords);
  over(base.captureTime, top.captureTime);
  over(base.position, top.position);
  over(base.orientation, top.orientation);
  over(base.rating, top.rating);
  over(base.make, top.make);
  over(base.model, top.model);
  Take(base.digitizedTime, top.digitizedTime);
}

std::optional<std::string> NonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

void AddKeyword(std::vector<std::string>& into, const std::string& raw) {
  std::string k = CleanText(raw, false);
  if (k.empty()) return;
  if (std::find(into.begin(), into.end(), k) == into.end()) into.push_back(std::move(k));
}

void AddPath(std::vector<std::vector<std::string>>& into, const std::string& raw, char sep) {
  std::vector<std::string> path;
  for (const std::string& part : SplitString(raw, sep)) {
    std::string p = CleanText(part, false);
    if (!p.empty()) path.push_back(std::move(p));
  }
  if (path.empty()) return;
  if (std::find(into.begin(), into.end(), path) == into.end()) into.push_back(std::move(path));
}

// ---------------------------------------------------------------------------------------------
// EXIF

const Exiv2::Exifdatum* FindExif(const Exiv2::ExifData& data, const char* key) {
  const auto it = data.findKey(Exiv2::ExifKey(key));
  return it == data.end() ? nullptr : &*it;
}

std::string ExifText(const Exiv2::ExifData& data, const char* key) {
  const Exiv2::Exifdatum* d = FindExif(data, key);
  if (d == nullptr) return {};
  return CleanText(d->toString(), false);
}

// Windows' XP tags hold UCS-2 text; exiv2's rendering turns it into UTF-8.
std::string ExifUcs2Text(const Exiv2::ExifData& data, const char* key) {
  const Exiv2::Exifdatum* d = FindExif(data, key);
  if (d == nullptr) return {};
  return CleanText(d->print(&data), false);
}

bool IsCameraFiller(const std::string& text) {
  // What cameras put in ImageDescription when the photographer wrote nothing.
  static const char* const kFillers[] = {
      "OLYMPUS DIGITAL CAMERA",  "SONY DSC",        "DIGITAL CAMERA",        "KODAK Digital Still Camera",
      "SAMSUNG CAMERA PICTURES", "Samsung DIGIMAX", "MINOLTA DIGITAL CAMERA"};
  for (const char* f : kFillers)
    if (SameText(text, f)) return true;
  return false;
}

std::optional<double> Rational(const Exiv2::Exifdatum& d, long n) {
  if (d.count() <= n) return std::nullopt;
  const Exiv2::Rational r = d.toRational(n);
  if (r.second == 0) return std::nullopt;
  return double(r.first) / double(r.second);
}

std::optional<double> ExifCoordinate(const Exiv2::ExifData& data, const char* key, const char* refKey,
                                     char negative, double limit, std::vector<std::string>& warnings) {
  const Exiv2::Exifdatum* d = FindExif(data, key);
  if (d == nullptr) return std::nullopt;
  const std::optional<double> deg = Rational(*d, 0);
  const std::optional<double> min = d->count() > 1 ? Rational(*d, 1) : std::optional<double>(0.0);
  const std::optional<double> sec = d->count() > 2 ? Rational(*d, 2) : std::optional<double>(0.0);
  const std::string ref = Trim(ExifText(data, refKey));
  if (!deg || !min || !sec || ref.empty() || *deg < 0 || *min < 0 || *sec < 0) {
    warnings.push_back(std::string("EXIF ") + key + " is not a usable coordinate; the position is left out");
    return std::nullopt;
  }
  double v = *deg + *min / 60.0 + *sec / 3600.0;
  if (std::toupper(static_cast<unsigned char>(ref[0])) == negative) v = -v;
  if (!std::isfinite(v) || std::fabs(v) > limit) {
    warnings.push_back(std::string("EXIF ") + key + " is out of range; the position is left out");
    return std::nullopt;
  }
  return v;
}

std::optional<GeoPosition> ExifPosition(const Exiv2::ExifData& data, std::vector<std::string>& warnings) {
  const auto lat =
      ExifCoordinate(data, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S', 90, warnings);
  const auto lon =
      ExifCoordinate(data, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W', 180, warnings);
  if (!lat || !lon) return std::nullopt;
  GeoPosition p{*lat, *lon, std::nullopt};
  if (const Exiv2::Exifdatum* a = FindExif(data, "Exif.GPSInfo.GPSAltitude")) {
    if (const auto alt = Rational(*a, 0); alt && std::isfinite(*alt)) {
      const Exiv2::Exifdatum* ref = FindExif(data, "Exif.GPSInfo.GPSAltitudeRef");
      p.altitude = (ref != nullptr && ref->count() > 0 && ref->toLong() == 1) ? -*alt : *alt;
    }
  }
  return p;
}

std::optional<CaptureTime> ExifTime(const Exiv2::ExifData& data, const char* key, const char* subSecKey,
                                    const char* offsetKey, std::vector<std::string>& warnings) {
  const Exiv2::Exifdatum* d = FindExif(data, key);
  if (d == nullptr) return std::nullopt;
  const std::string text = CleanText(d->toString(), false);
  std::optional<CaptureTime> t = ParseExifDateTime(text);
  if (!t) {
    if (!metadata::IsBlankDate(text))
      warnings.push_back(std::string("EXIF ") + key + " \"" + PrintableLineShort(text) + "\" is not a date");
    return std::nullopt;
  }
  const std::string sub = Trim(ExifText(data, subSecKey));
  if (!sub.empty() && std::all_of(sub.begin(), sub.end(), [](char c) { return c >= '0' && c <= '9'; }))
    t->fraction = sub.substr(0, 9);
  if (const auto off = ParseOffset(Trim(ExifText(data, offsetKey)))) t->offsetMinutes = off;
  return t;
}

Fields FromExif(const Exiv2::ExifData& data, std::vector<std::string>& warnings) {
  Fields f;
  f.title = NonEmpty(ExifUcs2Text(data, "Exif.Image.XPTitle"));
  std::string description = CleanText(ExifText(data, "Exif.Image.ImageDescription"), true);
  if (!IsCameraFiller(description)) f.description = NonEmpty(description);
  if (const std::string xp = ExifUcs2Text(data, "Exif.Image.XPKeywords"); !xp.empty()) {
    Keywords k;
    for (const std::string& w : SplitString(xp, ';')) AddKeyword(k.flat, w);
    if (!k.Empty()) f.keywords = k;
  }
  f.captureTime = ExifTime(data, "Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal",
                           "Exif.Photo.OffsetTimeOriginal", warnings);
  f.digitizedTime = ExifTime(data, "Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTimeDigitized",
                             "Exif.Photo.OffsetTimeDigitized", warnings);
  f.position = ExifPosition(data, warnings);
  if (const Exiv2::Exifdatum* o = FindExif(data, "Exif.Image.Orientation"); o != nullptr && o->count() > 0) {
    const long v = o->toLong();
    if (v >= 1 && v <= 8)
      f.orientation = int(v);
    else
      warnings.push_back("EXIF orientation " + std::to_string(v) + " is not one of 1 to 8; taken as upright");
  }
  if (const Exiv2::Exifdatum* r = FindExif(data, "Exif.Image.Rating"); r != nullptr && r->count() > 0) {
    const long v = r->toLong();
    if (v >= -1 && v <= 5) f.rating = int(v);
  }
  f.make = NonEmpty(ExifText(data, "Exif.Image.Make"));
  f.model = NonEmpty(ExifText(data, "Exif.Image.Model"));
  return f;
}

// ---------------------------------------------------------------------------------------------
// IPTC

Fields FromIptc(const Exiv2::IptcData& data, std::vector<std::string>& warnings) {
  Fields f;
  // Only an explicit UTF-8 mark makes the text UTF-8; otherwise well-formed UTF-8 is still taken
  // as such and anything else as Latin-1, as the older writers meant it.
  Keywords k;
  std::optional<std::string> date, time;
  for (const Exiv2::Iptcdatum& d : data) {
    const std::string key = d.key();
    if (key == "Iptc.Application2.ObjectName") {
      if (!f.title) f.title = NonEmpty(CleanText(d.toString(), false));
    } else if (key == "Iptc.Application2.Caption") {
      if (!f.description) f.description = NonEmpty(CleanText(d.toString(), true));
    } else if (key == "Iptc.Application2.Keywords") {
      AddKeyword(k.flat, d.toString());
    } else if (key == "Iptc.Application2.DateCreated") {
      date = d.toString();
    } else if (key == "Iptc.Application2.TimeCreated") {
      time = d.toString();
    }
  }
  if (!k.Empty()) f.keywords = k;
  if (date) {
    const std::string text = *date + (time ? "T" + *time : std::string());
    f.captureTime = ParseIsoDateTime(text);
    if (!f.captureTime && !metadata::IsBlankDate(*date))
      warnings.push_back("IPTC date created \"" + PrintableLineShort(text) + "\" is not a date");
  }
  return f;
}

// ---------------------------------------------------------------------------------------------
// XMP

// Keys to data, made once per packet: a develop history brings hundreds of properties, and each
// key() builds its string anew.
using XmpIndex = std::unordered_map<std::string, const Exiv2::Xmpdatum*>;

XmpIndex IndexXmp(const Exiv2::XmpData& data) {
  XmpIndex index;
  for (const Exiv2::Xmpdatum& d : data) index.emplace(d.key(), &d);  // the first of a key wins
  return index;
}

const Exiv2::Xmpdatum* FindXmp(const XmpIndex& data, const std::string& key) {
  const auto it = data.find(key);
  return it == data.end() ? nullptr : it->second;
}

// The default language of a language alternative, else its first entry; plain text as it is.
std::string XmpText(const XmpIndex& data, const std::string& key, bool multiline) {
  const Exiv2::Xmpdatum* d = FindXmp(data, key);
  if (d == nullptr) return {};
  if (const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&d->value())) {
    const auto def = alt->value_.find("x-default");
    if (def != alt->value_.end() && !CleanText(def->second, multiline).empty())
      return CleanText(def->second, multiline);
    for (const auto& [lang, text] : alt->value_)
      if (!CleanText(text, multiline).empty()) return CleanText(text, multiline);
    return {};
  }
  return CleanText(d->toString(), multiline);
}

std::vector<std::string> XmpItems(const XmpIndex& data, const std::string& key) {
  std::vector<std::string> items;
  const Exiv2::Xmpdatum* d = FindXmp(data, key);
  if (d == nullptr) return items;
  if (dynamic_cast<const Exiv2::XmpArrayValue*>(&d->value()) != nullptr) {
    for (long i = 0; i < d->count(); ++i) items.push_back(d->toString(i));
  } else {
    // A plain text where a list belongs: some writers put a comma-separated list there.
    for (const std::string& w : SplitString(d->toString(), ',')) items.push_back(w);
  }
  return items;
}

// exif:GPSLatitude and exif:GPSLongitude: "DDD,MM,SSk" or "DDD,MM.mmk", k one of N S E W.
std::optional<double> XmpCoordinate(const std::string& raw, char positive, char negative, double limit) {
  std::string s = Trim(raw);
  if (s.size() < 2) return std::nullopt;
  const char dir = static_cast<char>(std::toupper(static_cast<unsigned char>(s.back())));
  if (dir != positive && dir != negative) return std::nullopt;
  s.pop_back();
  const std::vector<std::string> parts = SplitString(s, ',');
  if (parts.empty() || parts.size() > 3) return std::nullopt;
  double v = 0, scale = 1;
  for (const std::string& p : parts) {
    const std::string t = Trim(p);
    if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double x = std::strtod(t.c_str(), &end);
    if (end == nullptr || *end != '\0') return std::nullopt;
    v += x / scale;
    scale *= 60;
  }
  if (dir == negative) v = -v;
  if (!std::isfinite(v) || std::fabs(v) > limit) return std::nullopt;
  return v;
}

std::optional<GeoPosition> XmpPosition(const XmpIndex& data, std::vector<std::string>& warnings) {
  const Exiv2::Xmpdatum* lat = FindXmp(data, "Xmp.exif.GPSLatitude");
  const Exiv2::Xmpdatum* lon = FindXmp(data, "Xmp.exif.GPSLongitude");
  if (lat == nullptr || lon == nullptr) return std::nullopt;
  const auto la = XmpCoordinate(lat->toString(), 'N', 'S', 90);
  const auto lo = XmpCoordinate(lon->toString(), 'E', 'W', 180);
  if (!la || !lo) {
    warnings.emplace_back(
        "XMP exif:GPSLatitude/GPSLongitude is not a usable coordinate; the position is left out");
    return std::nullopt;
  }
  GeoPosition p{*la, *lo, std::nullopt};
  if (const Exiv2::Xmpdatum* a = FindXmp(data, "Xmp.exif.GPSAltitude")) {
    const std::vector<std::string> r = SplitString(Trim(a->toString()), '/');
    long long num = 0, den = 1;
    if ((r.size() == 1 || r.size() == 2) && TryStrToInt(r[0], num) &&
        (r.size() == 1 || TryStrToInt(r[1], den)) && den != 0) {
      const double alt = double(num) / double(den);
      const Exiv2::Xmpdatum* ref = FindXmp(data, "Xmp.exif.GPSAltitudeRef");
      p.altitude = (ref != nullptr && Trim(ref->toString()) == "1") ? -alt : alt;
    }
  }
  return p;
}

std::optional<CaptureTime> XmpTime(const XmpIndex& data, const std::string& key,
                                   std::vector<std::string>& warnings) {
  const Exiv2::Xmpdatum* d = FindXmp(data, key);
  if (d == nullptr) return std::nullopt;
  const std::string text = Trim(d->toString());
  std::optional<CaptureTime> t = ParseIsoDateTime(text);
  if (!t && !metadata::IsBlankDate(text))
    warnings.push_back("XMP " + std::string(key) + " \"" + PrintableLineShort(text) + "\" is not a date");
  return t;
}

Fields FromXmp(const Exiv2::XmpData& packet, std::vector<std::string>& warnings) {
  const XmpIndex data = IndexXmp(packet);
  Fields f;
  f.title = NonEmpty(XmpText(data, "Xmp.dc.title", false));
  f.description = NonEmpty(XmpText(data, "Xmp.dc.description", true));
  Keywords k;
  for (const std::string& w : XmpItems(data, "Xmp.dc.subject")) AddKeyword(k.flat, w);
  for (const std::string& p : XmpItems(data, "Xmp.lr.hierarchicalSubject")) AddPath(k.paths, p, '|');
  for (const std::string& p : XmpItems(data, "Xmp.digiKam.TagsList")) AddPath(k.paths, p, '/');
  for (const std::string& p : XmpItems(data, "Xmp.MicrosoftPhoto.LastKeywordXMP")) AddPath(k.paths, p, '/');
  if (!k.Empty()) f.keywords = k;
  f.captureTime = XmpTime(data, "Xmp.exif.DateTimeOriginal", warnings);
  if (!f.captureTime) f.captureTime = XmpTime(data, "Xmp.photoshop.DateCreated", warnings);
  f.digitizedTime = XmpTime(data, "Xmp.xmp.CreateDate", warnings);
  if (!f.digitizedTime) f.digitizedTime = XmpTime(data, "Xmp.exif.DateTimeDigitized", warnings);
  f.position = XmpPosition(data, warnings);
  if (const Exiv2::Xmpdatum* o = FindXmp(data, "Xmp.tiff.Orientation")) {
    long long v = 0;
    if (TryStrToInt(o->toString(), v) && v >= 1 && v <= 8) f.orientation = int(v);
  }
  if (const Exiv2::Xmpdatum* r = FindXmp(data, "Xmp.xmp.Rating")) {
    char* end = nullptr;
    const std::string s = Trim(r->toString());
    const double v = std::strtod(s.c_str(), &end);
    if (!s.empty() && end != nullptr && *end == '\0' && std::isfinite(v) && v >= -1 && v <= 5)
      f.rating = int(std::lround(v));
    else
      warnings.push_back("XMP xmp:Rating \"" + PrintableLineShort(s) + "\" is not a rating from -1 to 5");
  }
  f.make = NonEmpty(XmpText(data, "Xmp.tiff.Make", false));
  f.model = NonEmpty(XmpText(data, "Xmp.tiff.Model", false));
  return f;
}

// The file's own fields, each from the first container that has it.
Fields FromFile(const Fields& exif, const Fields& iptc, const Fields& xmp) {
  Fields f;
  for (const Fields* s : {&xmp, &iptc, &exif}) {
    Take(f.title, s->title);
    Take(f.description, s->description);
    Take(f.keywords, s->keywords);
  }
  for (const Fields* s : {&exif, &xmp, &iptc}) {
    Take(f.captureTime, s->captureTime);
    Take(f.digitizedTime, s->digitizedTime);
    Take(f.position, s->position);
    Take(f.orientation, s->orientation);
    Take(f.rating, s->rating);
    Take(f.make, s->make);
    Take(f.model, s->model);
  }
  // XMP's rating is the one photo managers keep up to date.
  if (xmp.rating) f.rating = xmp.rating;
  return f;
}

// ---------------------------------------------------------------------------------------------
// Files

// A sidecar's bytes; false with the reason the warning gives when it is not a regular file, too
// large or unreadable. ReadSmallFile's open does not wait, so a FIFO named like a sidecar cannot
// block it.
bool ReadSidecarFile(const std::string& path, long long limit, std::string& bytes, std::string& error) {
  SmallFileRead read = ReadSmallFile(path, static_cast<size_t>(limit));
  switch (read.status) {
    case SmallFileRead::Status::Ok:
      bytes = std::move(read.bytes);
      return true;
    case SmallFileRead::Status::NotRegular:
      error = "not a regular file";
      return false;
    case SmallFileRead::Status::TooLarge:
      error = "larger than " + std::to_string(limit >> 20) + " MB";
      return false;
    case SmallFileRead::Status::Missing:
    case SmallFileRead::Status::Error:
      break;
  }
  error = std::strerror(read.error);
  return false;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The sidecar's fields; nothing when it cannot be read as XMP.
std::optional<Fields> ReadSidecar(const std::string& path, std::vector<std::string>& warnings) {
  std::string bytes, error;
  if (!ReadSidecarFile(path, kMaxSidecarBytes, bytes, error)) {
    warnings.push_back("sidecar " + BaseName(path) + " passed over: " + error);
    return std::nullopt;
  }
  // A byte-order mark or blank lines before the packet are common in hand-made sidecars.
  size_t from = 0;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) from = 3;
  while (from < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[from]))) ++from;
  bytes.erase(0, from);
  std::vector<std::string> messages;
  Fields f;
  {
    auto lock = metadata::LockExiv2();
    metadata::Exiv2Messages collect(messages);
    Exiv2::XmpData xmp;  // made and freed under the lock like every exiv2 object
    int rc = 0;
    try {
      rc = Exiv2::XmpParser::decode(xmp, bytes);
    } catch (const std::exception& e) {
      rc = -1;
      messages.push_back(PrintableLine(e.what()));
    }
    if (rc != 0 || (xmp.empty() && !bytes.empty())) {
      warnings.push_back("sidecar " + BaseName(path) + " is not readable XMP" +
                         (messages.empty() ? std::string() : ": " + messages.front()));
      return std::nullopt;
    }
    f = FromXmp(xmp, warnings);
  }
  for (const std::string& m : messages) warnings.push_back("sidecar " + BaseName(path) + ": " + m);
  return f;
}

}  // namespace

void InitializeMetadataLibrary() { metadata::EnsureExiv2(); }

std::vector<std::string> FindSidecars(const std::string& path) {
  std::vector<std::string> found;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  std::vector<std::string> stems;
  if (hasExtension) stems.push_back(path.substr(0, dot));
  stems.push_back(path);
  for (const std::string& stem : stems) {
    for (const char* ext : {".xmp", ".XMP", ".Xmp"}) {
      const std::string candidate = stem + ext;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        found.push_back(candidate);
        break;  // one name per stem: on a folder that ignores case these are one file
      }
    }
  }
  return found;
}

PhotoMetadata ReadPhotoMetadata(const std::string& path, const MetadataReadOptions& options) {
  PhotoMetadata out;
  Fields fields;
  try {
    std::vector<std::string> messages;
    Fields exif, iptc, xmp;
    {
      auto lock = metadata::LockExiv2();
      metadata::Exiv2Messages collect(messages);
      metadata::ImagePtr image;
      try {
        image = metadata::OpenImage(path);
      } catch (const metadata::UnknownImageFormat&) {
        // Nothing to read (a format without metadata exiv2 knows): the sidecars may still say.
      } catch (const std::exception& e) {
        out.warnings.push_back("metadata of " + BaseName(path) +
                               " could not be read: " + PrintableLine(e.what()));
      }
      try {
        if (image != nullptr) image->readMetadata();
      } catch (const std::exception& e) {
        // What was read before the damage is still used.
        out.warnings.push_back("metadata of " + BaseName(path) +
                               " could not be read whole: " + PrintableLine(e.what()));
      }
      if (image != nullptr) {
        exif = FromExif(image->exifData(), out.warnings);
        iptc = FromIptc(image->iptcData(), out.warnings);
        xmp = FromXmp(image->xmpData(), out.warnings);
        // (xmpPacket() encodes the data anew when there is any: asked only when there is none.)
        if (image->xmpData().empty() && !image->xmpPacket().empty())
          out.warnings.push_back("the XMP of " + BaseName(path) + " is damaged and was passed over");
      }
    }
    for (const std::string& m : messages) out.warnings.push_back(BaseName(path) + ": " + m);
    fields = FromFile(exif, iptc, xmp);
    if (options.sidecars) {
      for (const std::string& sidecar : FindSidecars(path)) {
        if (const std::optional<Fields> s = ReadSidecar(sidecar, out.warnings)) {
          Overlay(fields, *s);
          out.sidecars.push_back(sidecar);
        }
      }
    }
  } catch (const std::exception& e) {
    out.warnings.push_back("metadata of " + BaseName(path) +
                           " could not be read: " + PrintableLine(e.what()));
  }
  out.title = fields.title.value_or("");
  out.description = fields.description.value_or("");
  if (fields.keywords) {
    out.keywords = fields.keywords->flat;
    out.keywordPaths = fields.keywords->paths;
    for (const auto& p : out.keywordPaths) AddKeyword(out.keywords, p.back());
  }
  out.captureTime = fields.captureTime ? fields.captureTime : fields.digitizedTime;
  out.position = fields.position;
  out.orientation = fields.orientation.value_or(1);
  out.rating = fields.rating;
  out.cameraMake = fields.make.value_or("");
  out.cameraModel = fields.model.value_or("");
  return out;
}

}  // namespace skylift
