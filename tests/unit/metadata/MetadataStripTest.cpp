// Copies without location: checked with readers other than the library that wrote them (exiv2's
// tool, libvips' header dump and decoder), the picture's bytes compared with the original's.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "MetadataFixtures.h"
#include "TempDir.h"
#include "metadata/MetadataReader.h"
#include "metadata/MetadataStrip.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using test::Fixture;
using test::ReadFile;
using test::ToolKeys;
using Words = std::vector<std::string>;

// Keys of the tool's listing that start with one of the prefixes.
Words KeysStartingWith(const std::map<std::string, std::string>& keys, const Words& prefixes) {
  Words found;
  for (const auto& [key, value] : keys)
    for (const std::string& p : prefixes)
      if (key.rfind(p, 0) == 0) found.push_back(key);
  return found;
}

const Words kPositionKeys = {"Exif.GPSInfo.", "Exif.Image.GPSTag", "Xmp.exif.GPS",
                             "Xmp.iptcExt.LocationCreated[1]/Iptc4xmpExt:GPS"};
const Words kPlaceKeys = {"Iptc.Application2.City",
                          "Iptc.Application2.SubLocation",
                          "Iptc.Application2.ProvinceState",
                          "Iptc.Application2.CountryName",
                          "Iptc.Application2.CountryCode",
                          "Xmp.photoshop.City",
                          "Xmp.photoshop.State",
                          "Xmp.photoshop.Country",
                          "Xmp.iptc.Location",
                          "Xmp.iptc.CountryCode",
                          "Xmp.iptcExt."};
const Words kDescriptionKeys = {
    "Exif.Image.Make", "Exif.Image.Model",          "Xmp.dc.title",
    "Xmp.dc.subject",  "Iptc.Application2.Caption", "Exif.Thumbnail.JPEGInterchangeFormat"};
const Words kEssentialKeys = {"Exif.Photo.DateTimeOriginal", "Exif.Photo.OffsetTimeOriginal",
                              "Exif.Image.Orientation", "Exif.Photo.ColorSpace"};

Words Join(std::initializer_list<Words> lists) {
  Words all;
  for (const Words& l : lists) all.insert(all.end(), l.begin(), l.end());
  return all;
}

TEST(MetadataStrip, EachLevelTakesItsFieldsAndLeavesThePictureAlone) {
  struct Case {
    StripLevel level;
    Words gone;
    Words kept;
  } cases[] = {
      {StripLevel::Position, kPositionKeys, Join({kPlaceKeys, kDescriptionKeys, kEssentialKeys})},
      {StripLevel::AllLocation, Join({kPositionKeys, kPlaceKeys}), Join({kDescriptionKeys, kEssentialKeys})},
      {StripLevel::AllButEssentials, Join({kPositionKeys, kPlaceKeys, kDescriptionKeys}), kEssentialKeys},
  };
  // Every field the cases look for is in the photo.
  const auto gpsKeys = ToolKeys(Fixture("gps.jpg"));
  for (const std::string& k : Join({kPositionKeys, kPlaceKeys, kDescriptionKeys, kEssentialKeys}))
    ASSERT_FALSE(KeysStartingWith(gpsKeys, {k}).empty()) << k;
  // The same photo in baseline, progressive (tables between scans) and restart-marked form.
  for (const char* name : {"gps.jpg", "progressive-gps.jpg", "restart-gps.jpg"}) {
    const std::string original = Fixture(name);
    const std::string originalBytes = ReadFile(original);
    const auto originalKeys = ToolKeys(original);
    const std::string picture = test::PictureBytes(original), pixels = test::DecodedPixels(original),
                      profile = test::ToolIccProfile(original);
    ASSERT_GT(profile.size(), 100u);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " level " + std::to_string(int(c.level)));
      test::TempDir dir;
      const StrippedCopy copy = WriteStrippedCopy(original, dir.path(), c.level);
      ASSERT_TRUE(copy.error.empty()) << copy.error;
      EXPECT_FALSE(copy.unsupportedFormat);
      EXPECT_TRUE(copy.warnings.empty());
      EXPECT_EQ(std::filesystem::path(copy.path).filename(), name);
      EXPECT_EQ(std::filesystem::path(copy.path).parent_path().parent_path(), dir.path());

      const auto keys = ToolKeys(copy.path);
      EXPECT_EQ(KeysStartingWith(keys, c.gone), Words{});
      for (const std::string& k : c.kept) {
        Words expected;  // the original's, less what goes (a place structure loses its coordinates)
        for (const std::string& key : KeysStartingWith(originalKeys, {k}))
          if (KeysStartingWith({{key, ""}}, c.gone).empty()) expected.push_back(key);
        EXPECT_EQ(KeysStartingWith(keys, {k}), expected) << k;
      }
      EXPECT_EQ(keys.at("Exif.Photo.DateTimeOriginal"), "2021:06:05 04:30:15");
      EXPECT_EQ(keys.at("Exif.Image.Orientation"), "3");
      // libvips names the GPS directory exif-ifd3 and its fields GPS...
      const std::string header = test::VipsHeader(copy.path);
      EXPECT_EQ(header.find("exif-ifd3"), std::string::npos);
      EXPECT_EQ(header.find("GPS"), std::string::npos);
      if (c.level == StripLevel::AllButEssentials) {
        const std::set<std::string> allowed = {
            "Exif.Photo.DateTimeOriginal", "Exif.Photo.OffsetTimeOriginal",
            "Exif.Image.Orientation",      "Exif.Photo.ColorSpace",
            "Exif.Image.ExifTag",          "Xmp.photoshop.DateCreated",
            "Xmp.tiff.Orientation",        "Iptc.Application2.DateCreated"};
        for (const auto& [key, value] : keys) EXPECT_TRUE(allowed.count(key)) << key << " is left";
      }

      // The picture and its colour profile are the original's, byte for byte.
      EXPECT_EQ(test::PictureBytes(copy.path), picture);
      EXPECT_EQ(test::DecodedPixels(copy.path), pixels);
      EXPECT_EQ(test::ToolIccProfile(copy.path), profile);
      EXPECT_EQ(ReadFile(original), originalBytes);  // the original is never touched
    }
  }
}

// A JPEG segment: marker and payload.
std::string Segment(unsigned char marker, const std::string& payload) {
  const size_t n = payload.size() + 2;
  return std::string{'\xff', char(marker), char(n >> 8), char(n & 255)} + payload;
}

TEST(MetadataStrip, SegmentsAndTrailersExiv2CannotVetGo) {
  const std::string gps = ReadFile(Fixture("gps.jpg"));
  const std::string secret = "60,23.6N";
  // Extended XMP (APP1), a maker's APP segment, a comment; after the end marker a phone's trailer.
  const std::string extra =
      Segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) + std::string(32, 'A') +
                        "<exif:GPSLatitude>" + secret + "</exif:GPSLatitude>") +
      Segment(0xE5, "MAKER " + secret) + Segment(0xFE, "A photographer's comment");
  test::TempDir dir;
  const std::string source =
      dir.write("extra.jpg", gps.substr(0, 2) + extra + gps.substr(2) + "TRAILER " + secret);

  struct Case {
    StripLevel level;
    bool comment;
  } cases[] = {{StripLevel::Position, true}, {StripLevel::AllButEssentials, false}};
  for (const Case& c : cases) {
    const StrippedCopy copy = WriteStrippedCopy(source, dir.path(), c.level);
    ASSERT_TRUE(copy.error.empty()) << copy.error;
    const std::string bytes = ReadFile(copy.path);
    EXPECT_EQ(bytes.find(secret), std::string::npos);
    EXPECT_EQ(bytes.find("MAKER"), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xff\xd9");
    EXPECT_EQ(bytes.find("A photographer's comment") != std::string::npos, c.comment);
    EXPECT_EQ(test::PictureBytes(copy.path), test::PictureBytes(Fixture("gps.jpg")));
  }

  // A file cut inside its picture still goes, as it was, with a warning.
  const std::string cut = dir.write("cut.jpg", gps.substr(0, gps.size() - 20));
  const StrippedCopy copy = WriteStrippedCopy(cut, dir.path(), StripLevel::Position);
  ASSERT_TRUE(copy.error.empty()) << copy.error;
  EXPECT_FALSE(copy.warnings.empty());
  EXPECT_EQ(test::PictureBytes(copy.path), test::PictureBytes(cut));
  EXPECT_TRUE(KeysStartingWith(ToolKeys(copy.path), kPositionKeys).empty());
}

TEST(MetadataStrip, FailuresLeaveNothingBehind) {
  test::TempDir src;
  const std::string gps = ReadFile(Fixture("gps.jpg"));
  struct Case {
    std::string source;
    bool unsupported;
  } cases[] = {
      {src.file("missing.jpg"), false},
      {src.write("picture.png", "\x89PNG\r\n\x1a\n0000"), true},
      {src.write("picture.tif", std::string("II*\0", 4) + std::string(40, '\0')), true},
      {src.write("cut-in-exif.jpg", gps.substr(0, 100)), false},     // a segment runs past the end
      {src.write("two-starts.jpg", gps.substr(0, 2) + gps), false},  // damaged structure
      {src.write("not-really.jpg", "\xff\xd8\xff" + std::string(3, 'x')), false},
  };
  for (const Case& c : cases) {
    test::TempDir out;
    const StrippedCopy copy = WriteStrippedCopy(c.source, out.path(), StripLevel::Position);
    EXPECT_TRUE(copy.path.empty()) << c.source;
    EXPECT_FALSE(copy.error.empty()) << c.source;
    EXPECT_EQ(copy.unsupportedFormat, c.unsupported) << c.source;
    EXPECT_EQ(test::ListFolder(out.path()), Words{}) << c.source;
  }
  const StrippedCopy noFolder =
      WriteStrippedCopy(Fixture("gps.jpg"), src.file("no/such/folder"), StripLevel::Position);
  EXPECT_TRUE(noFolder.path.empty());
  EXPECT_FALSE(noFolder.error.empty());
}

TEST(MetadataStrip, SidecarsLoseTheirLocationToo) {
  test::TempDir dir;
  const std::string sidecar = dir.write("photo.xmp", R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
    exif:GPSLatitude="60,23.6N" exif:GPSLongitude="5,19.8E" photoshop:City="Bergen">
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">Sidecar title</rdf:li></rdf:Alt></dc:title>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>)");
  const StrippedCopy copy = WriteStrippedCopy(sidecar, dir.path(), StripLevel::AllLocation);
  ASSERT_TRUE(copy.error.empty()) << copy.error;
  const auto keys = ToolKeys(copy.path);
  EXPECT_EQ(KeysStartingWith(keys, Join({kPositionKeys, kPlaceKeys})), Words{});
  EXPECT_EQ(keys.count("Xmp.dc.title"), 1u);

  const std::string broken = dir.write("broken.xmp", "not XMP at all <");
  test::TempDir out;
  const StrippedCopy none = WriteStrippedCopy(broken, out.path(), StripLevel::Position);
  EXPECT_FALSE(none.error.empty());
  EXPECT_EQ(test::ListFolder(out.path()), Words{});
}

TEST(MetadataStrip, WorkersStripAndReadAtOnce) {
  test::TempDir dir;
  constexpr int kWorkers = 4, kRounds = 8;
  std::vector<int> failures(kWorkers, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        const StripLevel level = StripLevel((w + r) % 3);
        const StrippedCopy copy = WriteStrippedCopy(Fixture("gps.jpg"), dir.path(), level);
        const PhotoMetadata m = ReadPhotoMetadata(copy.path);
        if (!copy.error.empty() || m.position || !m.captureTime) ++failures[size_t(w)];
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(failures[size_t(w)], 0) << "worker " << w;
}

}  // namespace
}  // namespace skylift
