// What a converted copy keeps: made by today's conversion, described with the original's
// metadata, looked at with exiv2's tool and libvips.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "MetadataFixtures.h"
#include "TempDir.h"
#include "imaging/Conversion.h"
#include "metadata/KeptMetadata.h"
#include "metadata/MetadataReader.h"

namespace skylift {
namespace {

using test::Fixture;
using test::ToolKeys;

// Converts a fixture to at most `side` pixels and writes the kept metadata onto the result.
struct Converted {
  std::string path;
  std::map<std::string, std::string> keys;
  KeptMetadataResult kept;
  ~Converted() {
    if (!path.empty()) std::filesystem::remove(path);
  }
};

void Convert(const std::string& original, std::optional<StripLevel> strip, Converted& out) {
  const PreparedFile prepared = PrepareForUpload(original, 32);
  ASSERT_FALSE(prepared.path.empty()) << prepared.error;
  out.path = prepared.path;
  out.kept = WriteKeptMetadata(original, ReadPhotoMetadata(original), out.path, strip);
  ASSERT_TRUE(out.kept.ok) << out.kept.error;
  out.keys = ToolKeys(out.path);
}

TEST(KeptMetadata, ConvertedCopyKeepsDateCameraDescriptionAndProfileTurnedUpright) {
  struct Case {
    const char* file;
    std::map<std::string, std::string> expected;
    const char* size;  // vipsheader's "WxH": the pixels are turned
  } cases[] = {
      {"exif-only.jpg",
       {{"Exif.Photo.DateTimeOriginal", "2019:07:14 18:02:03"},
        {"Exif.Photo.SubSecTimeOriginal", "25"},
        {"Exif.Photo.OffsetTimeOriginal", "-04:00"},
        {"Exif.Image.Make", "Canon"},
        {"Exif.Image.Model", "Canon EOS 5D"},
        {"Exif.Photo.ExposureTime", "1/250"},
        {"Exif.Photo.FNumber", "56/10"},
        {"Exif.Image.Orientation", "1"},
        {"Exif.Photo.PixelXDimension", "24"},
        {"Exif.Photo.PixelYDimension", "32"},
        {"Exif.Image.ImageDescription", "Sunset over the bay"},
        {"Xmp.dc.description", "lang=\"x-default\" Sunset over the bay"}},
       "24x32"},
      {"gps.jpg",
       {{"Exif.Photo.DateTimeOriginal", "2021:06:05 04:30:15"},
        {"Exif.Image.Orientation", "1"},
        {"Xmp.dc.title", "lang=\"x-default\" Bryggen"},
        {"Xmp.dc.subject", "harbour"},
        {"Iptc.Application2.ObjectName", "Bryggen"},
        {"Iptc.Application2.Caption", "Old wharf"},
        {"Iptc.Application2.Keywords", "harbour"},
        {"Iptc.Application2.City", "Bergen"},
        {"Xmp.photoshop.City", "Bergen"},
        {"Exif.GPSInfo.GPSLatitudeRef", "N"},
        {"Exif.GPSInfo.GPSLatitude", "60/1 23/1 360000/10000"},
        {"Exif.GPSInfo.GPSAltitude", "1250/100"}},
       "32x24"},
      {"hierarchical.jpg",
       {{"Xmp.lr.hierarchicalSubject", "Places|Norway|Bergen, Subjects|boats, People|Anna"},
        {"Xmp.dc.subject", "Bergen, boats, Anna"}},
       "32x24"},
      {"non-ascii.jpg",
       {{"Xmp.dc.title", "lang=\"x-default\" Café in Zürich – 東京 🌅"},
        {"Xmp.dc.description", "lang=\"x-default\" Straße am Fluß"},
        {"Iptc.Application2.Caption", "Straße am Fluß"}},
       "32x24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Converted conv;
    Convert(Fixture(c.file), std::nullopt, conv);
    for (const auto& [key, value] : c.expected) {
      const auto it = conv.keys.find(key);
      ASSERT_NE(it, conv.keys.end()) << key;
      EXPECT_EQ(it->second, value) << key;
    }
    // No stale thumbnail, no description of the original's pixels.
    for (const auto& [key, value] : conv.keys) {
      EXPECT_NE(key.rfind("Exif.Thumbnail.", 0), 0u) << key;
      EXPECT_NE(key, "Xmp.tiff.Orientation");
      EXPECT_NE(key, "Exif.Photo.ColorSpace");
    }
    const std::string header = test::VipsHeader(conv.path);
    EXPECT_NE(header.find(std::string(": ") + c.size), std::string::npos) << header;
    EXPECT_NE(header.find("icc-profile-data"), std::string::npos);
    EXPECT_EQ(header.find("jpeg-thumbnail-data"), std::string::npos);
  }
}

TEST(KeptMetadata, LocationSwitchesApplyToConvertedCopies) {
  struct Case {
    std::optional<StripLevel> strip;
    bool position, place, title;
  } cases[] = {
      {std::nullopt, true, true, true},
      {StripLevel::Position, false, true, true},
      {StripLevel::AllLocation, false, false, true},
      {StripLevel::AllButEssentials, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strip ? int(*c.strip) : -1);
    Converted conv;
    Convert(Fixture("gps.jpg"), c.strip, conv);
    const auto has = [&](const char* key) { return conv.keys.count(key) == 1; };
    EXPECT_EQ(has("Exif.GPSInfo.GPSLatitude"), c.position);
    EXPECT_EQ(test::VipsHeader(conv.path).find("GPS") != std::string::npos, c.position);
    EXPECT_EQ(has("Iptc.Application2.City"), c.place);
    EXPECT_EQ(has("Xmp.photoshop.City"), c.place);
    EXPECT_EQ(has("Xmp.dc.title"), c.title);
    EXPECT_EQ(has("Exif.Image.Make"), c.title);
    EXPECT_EQ(conv.keys.at("Exif.Photo.DateTimeOriginal"), "2021:06:05 04:30:15");
    EXPECT_EQ(conv.keys.at("Exif.Image.Orientation"), "1");
  }
}

TEST(KeptMetadata, EditedDescriptionAndDamagedOriginals) {
  // What the user typed wins over the file's own.
  PhotoMetadata edited = ReadPhotoMetadata(Fixture("gps.jpg"));
  edited.title = "Edited title";
  edited.keywords = {"edited", std::string(80, 'k')};  // too long for IPTC: XMP alone keeps it
  const PreparedFile prepared = PrepareForUpload(Fixture("gps.jpg"), 32);
  ASSERT_FALSE(prepared.path.empty());
  const KeptMetadataResult kept = WriteKeptMetadata(Fixture("gps.jpg"), edited, prepared.path);
  ASSERT_TRUE(kept.ok) << kept.error;
  const auto keys = ToolKeys(prepared.path);
  EXPECT_EQ(keys.at("Xmp.dc.title"), "lang=\"x-default\" Edited title");
  EXPECT_EQ(keys.at("Xmp.dc.subject"), "edited, " + std::string(80, 'k'));
  EXPECT_EQ(keys.at("Iptc.Application2.Keywords"), "edited");
  std::filesystem::remove(prepared.path);

  // A damaged original still gives a described copy; a converted file that is no JPEG fails.
  Converted damaged;
  Convert(Fixture("damaged-exif.jpg"), StripLevel::Position, damaged);
  EXPECT_FALSE(damaged.kept.warnings.empty());
  EXPECT_EQ(damaged.keys.at("Xmp.dc.title"), "lang=\"x-default\" Still readable");

  test::TempDir dir;
  const std::string notJpeg = dir.write("x.tmp", "not a picture");
  const KeptMetadataResult failed =
      WriteKeptMetadata(Fixture("gps.jpg"), edited, notJpeg, StripLevel::Position);
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.error.empty());
}

}  // namespace
}  // namespace skylift
