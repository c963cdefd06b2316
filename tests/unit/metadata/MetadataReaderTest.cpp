// Reading a photo's description: each fixture read back, which container wins, sidecars laid
// over the file, damaged metadata, and many workers reading at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

#include "MetadataFixtures.h"
#include "TempDir.h"
#include "metadata/MetadataReader.h"

namespace skylift {
namespace {

using test::Fixture;
using Paths = std::vector<std::vector<std::string>>;
using Words = std::vector<std::string>;

std::string Iso(const PhotoMetadata& m) { return m.captureTime ? m.captureTime->ToIso8601() : ""; }

TEST(MetadataReader, EachFixtureReadsBack) {
  struct Case {
    const char* file;
    const char* title;
    const char* description;
    Words keywords;
    Paths paths;
    const char* captured;
    int orientation;
    std::optional<int> rating;
    const char* make;
    const char* model;
  } cases[] = {
      {"xmp-title-keywords.jpg",
       "Harbour at dawn",
       "Boats waiting for the tide",
       {"harbour", "boats", "blue hour"},
       {},
       "",
       1,
       4,
       "",
       ""},
      {"iptc-caption.jpg",
       "Boats",
       "Fishing boats in the morning",
       {"sea", "fish"},
       {},
       "2018-03-04T10:20:30+01:00",
       1,
       std::nullopt,
       "",
       ""},
      // Sub-seconds and offset join the original time; the digitising time loses to it.
      {"exif-only.jpg",
       "",
       "Sunset over the bay",
       {},
       {},
       "2019-07-14T18:02:03.25-04:00",
       6,
       2,
       "Canon",
       "Canon EOS 5D"},
      // A camera's filler is no description; a clock never set is no date.
      {"camera-filler.jpg", "", "", {}, {}, "", 1, std::nullopt, "OLYMPUS IMAGING CORP.", ""},
      // Lightroom's and digiKam's trees merge; their leaves are keywords too.
      {"hierarchical.jpg",
       "",
       "",
       {"Bergen", "boats", "Anna"},
       {{"Places", "Norway", "Bergen"}, {"Subjects", "boats"}, {"People", "Anna"}},
       "",
       1,
       std::nullopt,
       "",
       ""},
      // UTF-8 from XMP; Latin-1 from an IPTC caption that names no character set.
      {"non-ascii.jpg",
       "Café in Zürich – 東京 🌅",
       "Straße am Fluß",
       {"Überseehafen"},
       {},
       "",
       1,
       std::nullopt,
       "",
       ""},
      {"xmp-title.png", "PNG title", "", {"png"}, {}, "", 1, std::nullopt, "", ""},
      {"exif-date.tif", "", "", {}, {}, "2017-05-06T07:08:09", 8, std::nullopt, "Nikon", ""},
      // XMP's title and keywords over IPTC's object name and keywords; EXIF's time over XMP's.
      {"gps.jpg",
       "Bryggen",
       "Old wharf",
       {"harbour"},
       {},
       "2021-06-05T04:30:15+02:00",
       3,
       std::nullopt,
       "Apple",
       "iPhone 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const PhotoMetadata m = ReadPhotoMetadata(Fixture(c.file));
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.description, c.description);
    EXPECT_EQ(m.keywords, c.keywords);
    EXPECT_EQ(m.keywordPaths, c.paths);
    EXPECT_EQ(Iso(m), c.captured);
    EXPECT_EQ(m.orientation, c.orientation);
    EXPECT_EQ(m.rating, c.rating);
    EXPECT_EQ(m.cameraMake, c.make);
    EXPECT_EQ(m.cameraModel, c.model);
    EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
    EXPECT_TRUE(m.sidecars.empty());
  }
}

TEST(MetadataReader, PositionFromExifOrXmp) {
  const PhotoMetadata gps = ReadPhotoMetadata(Fixture("gps.jpg"));
  ASSERT_TRUE(gps.position);
  EXPECT_NEAR(gps.position->latitude, 60 + 23 / 60.0 + 36 / 3600.0, 1e-9);
  EXPECT_NEAR(gps.position->longitude, 5 + 19 / 60.0 + 48 / 3600.0, 1e-9);
  ASSERT_TRUE(gps.position->altitude);
  EXPECT_DOUBLE_EQ(*gps.position->altitude, 12.5);
  EXPECT_FALSE(ReadPhotoMetadata(Fixture("exif-only.jpg")).position);

  // XMP alone, south and west, in both of its forms.
  test::TempDir dir;
  const std::string sidecar = dir.write("p.xmp", R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:exif="http://ns.adobe.com/exif/1.0/"
    exif:GPSLatitude="33,51,30S" exif:GPSLongitude="151,12.6W"
    exif:GPSAltitude="30/2" exif:GPSAltitudeRef="1"/>
 </rdf:RDF>
</x:xmpmeta>)");
  std::filesystem::copy_file(Fixture("exif-only.jpg"), dir.file("p.jpg"));
  const PhotoMetadata xmp = ReadPhotoMetadata(dir.file("p.jpg"));
  ASSERT_TRUE(xmp.position) << (xmp.warnings.empty() ? "" : xmp.warnings.front());
  EXPECT_NEAR(xmp.position->latitude, -(33 + 51 / 60.0 + 30 / 3600.0), 1e-9);
  EXPECT_NEAR(xmp.position->longitude, -(151 + 12.6 / 60.0), 1e-9);
  EXPECT_EQ(xmp.position->altitude, -15.0);
}

TEST(MetadataReader, SidecarsWinOverTheFileTheParticularOneLast) {
  const std::string file = Fixture("override.jpg");
  EXPECT_EQ(FindSidecars(file), (Words{Fixture("override.xmp"), Fixture("override.jpg.xmp")}));

  const PhotoMetadata m = ReadPhotoMetadata(file);
  EXPECT_EQ(m.sidecars, FindSidecars(file));
  EXPECT_EQ(m.title, "Sidecar title");                        // name.xmp over the file
  EXPECT_EQ(m.description, "Most particular caption");        // name.jpg.xmp over name.xmp
  EXPECT_EQ(m.keywords, (Words{"from sidecar", "Wedding"}));  // one field: not merged with the file's
  EXPECT_EQ(m.keywordPaths, (Paths{{"Events", "Wedding"}}));
  EXPECT_EQ(Iso(m), "2020-01-02T09:04:05+06:00");
  EXPECT_EQ(m.rating, 5);
  EXPECT_EQ(m.cameraMake, "Nikon");  // no sidecar names one: the file's stays
  EXPECT_TRUE(m.warnings.empty());

  MetadataReadOptions fileOnly;
  fileOnly.sidecars = false;
  const PhotoMetadata own = ReadPhotoMetadata(file, fileOnly);
  EXPECT_EQ(own.title, "In-file title");
  EXPECT_EQ(own.description, "In-file caption");
  EXPECT_EQ(own.keywords, (Words{"in-file"}));
  EXPECT_EQ(Iso(own), "2020-01-02T03:04:05");
  EXPECT_TRUE(own.sidecars.empty());
}

TEST(MetadataReader, SidecarNames) {
  test::TempDir dir;
  for (const char* name : {"a.CR2", "a.XMP", "a.CR2.xmp", "b", "b.xmp", "c.d.jpg", "c.d.xmp", "e.jpg"})
    dir.write(name, "x");
  std::filesystem::create_directory(dir.file("e.xmp"));  // a folder is no sidecar
  struct Case {
    const char* file;
    Words sidecars;
  } cases[] = {
      {"a.CR2", {"a.XMP", "a.CR2.xmp"}},
      {"b", {"b.xmp"}},
      {"c.d.jpg", {"c.d.xmp"}},
      {"e.jpg", {}},
  };
  for (const Case& c : cases) {
    Words expected;
    for (const std::string& s : c.sidecars) expected.push_back(dir.file(s));
    EXPECT_EQ(FindSidecars(dir.file(c.file)), expected) << c.file;
  }
}

TEST(MetadataReader, DamagedMetadataWarnsAndTheRestIsRead) {
  struct Case {
    const char* file;
    const char* title;
    const char* description;
  } cases[] = {
      {"damaged-exif.jpg", "Still readable", ""},
      {"damaged-xmp.jpg", "", "Caption survives"},
      {"broken-sidecar.jpg", "File title", ""},
      {"odd-values.jpg", "Odd values", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const PhotoMetadata m = ReadPhotoMetadata(Fixture(c.file));
    EXPECT_FALSE(m.warnings.empty());
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.description, c.description);
    EXPECT_TRUE(m.sidecars.empty());
    for (const std::string& w : m.warnings)
      for (const char ch : w) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << w;
  }

  // Unusable values give way to the defaults, each with its warning.
  const PhotoMetadata odd = ReadPhotoMetadata(Fixture("odd-values.jpg"));
  EXPECT_EQ(odd.orientation, 1);
  EXPECT_FALSE(odd.rating);
  EXPECT_FALSE(odd.position);
  for (const char* field : {"orientation", "Rating", "GPSLatitude"}) {
    bool named = false;
    for (const std::string& w : odd.warnings) named = named || w.find(field) != std::string::npos;
    EXPECT_TRUE(named) << field;
  }

  test::TempDir dir;
  const std::string missing = dir.file("gone.jpg");
  const std::string notJpeg = dir.write("text.jpg", "plain text, not a picture");
  const std::string truncated = dir.write("cut.jpg", test::ReadFile(Fixture("gps.jpg")).substr(0, 300));
  for (const std::string& path : {missing, truncated, dir.path()}) {
    const PhotoMetadata m = ReadPhotoMetadata(path);
    EXPECT_FALSE(m.warnings.empty()) << path;
    EXPECT_TRUE(m.title.empty());
  }
  // A format exiv2 does not know holds nothing it could read: no damage to speak of (pictures
  // of such formats go without a warning each).
  const PhotoMetadata unknown = ReadPhotoMetadata(notJpeg);
  EXPECT_TRUE(unknown.warnings.empty());
  EXPECT_TRUE(unknown.title.empty());
  // A FIFO named like a sidecar must not block the worker.
  std::filesystem::copy_file(Fixture("xmp-title-keywords.jpg"), dir.file("fifo.jpg"));
  ASSERT_EQ(::mkfifo(dir.file("fifo.xmp").c_str(), 0600), 0);
  const PhotoMetadata fifo = ReadPhotoMetadata(dir.file("fifo.jpg"));
  EXPECT_EQ(fifo.title, "Harbour at dawn");
  EXPECT_FALSE(fifo.warnings.empty());
}

TEST(MetadataReader, WorkersReadingAtOnceAgreeWithOneReader) {
  const Words files = {"xmp-title-keywords.jpg", "iptc-caption.jpg", "exif-only.jpg", "hierarchical.jpg",
                       "override.jpg",           "non-ascii.jpg",    "gps.jpg",       "damaged-xmp.jpg"};
  std::vector<PhotoMetadata> expected;
  for (const std::string& f : files) expected.push_back(ReadPhotoMetadata(Fixture(f)));

  constexpr int kWorkers = 4, kRounds = 25;
  std::vector<int> mismatches(kWorkers, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        for (size_t i = 0; i < files.size(); ++i) {
          const PhotoMetadata m = ReadPhotoMetadata(Fixture(files[(i + size_t(w)) % files.size()]));
          const PhotoMetadata& e = expected[(i + size_t(w)) % files.size()];
          if (m.title != e.title || m.description != e.description || m.keywords != e.keywords ||
              m.keywordPaths != e.keywordPaths || m.captureTime != e.captureTime ||
              m.position != e.position || m.warnings != e.warnings)
            ++mismatches[size_t(w)];
        }
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(mismatches[size_t(w)], 0) << "worker " << w;
}

}  // namespace
}  // namespace skylift
