// What travels with a photo: which value wins for each field, and the preparing worker's step
// that reads the metadata, converts, and makes the copies the location switch asks for. The
// copies are looked at with exiv2's tool and libvips, not with our reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "MetadataFixtures.h"
#include "TempDir.h"
#include "queue/PhotoDetails.h"
#include "queue/PhotoPreparation.h"
#include "settings/FileSettingsBackend.h"
#include "settings/SettingsStore.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::ToolKeys;
using Tags = std::vector<std::string>;

bool HasKeyWith(const std::map<std::string, std::string>& keys, const std::string& part) {
  for (const auto& [key, value] : keys)
    if (key.find(part) != std::string::npos) return true;
  return false;
}

TEST(PhotoDetails, WhatWinsForEachField) {
  PhotoMetadata own;
  own.title = "Own title";
  own.description = "Own caption";
  own.keywords = {"harbour", "blue hour"};
  PhotoMetadata bare;  // a photo that says nothing about itself

  struct Case {
    const char* what;
    const PhotoMetadata& md;
    PhotoEdits edits;
    PhotoOptions options;
    std::string title, description;
    Tags tags;
    std::optional<bool> pub, friends, family;
  };
  PhotoOptions fromName;
  fromName.titleFrom = TitleSource::FileName;
  PhotoOptions run;
  run.run.title = "Run title";
  run.run.description = "Run description";
  run.run.privacy = Privacy::Public;
  run.addedTags = {"Holiday", "harbour"};
  PhotoEdits edited;
  edited.title = "Edited";
  edited.description = "";
  edited.tags = Tags{"boat", "HOLIDAY"};
  edited.privacy = Privacy::FriendsAndFamily;
  PhotoEdits blankTitle;
  blankTitle.title = "  ";

  const Case cases[] = {
      {"the photo's own", own, {}, {}, "Own title", "Own caption", {"harbour", "blue hour"}, {}, {}, {}},
      {"titles from names",
       own,
       {},
       fromName,
       "IMG_0001",
       "Own caption",
       {"harbour", "blue hour"},
       {},
       {},
       {}},
      {"nothing of its own", bare, {}, {}, "IMG_0001", "", {}, {}, {}, {}},
      {"the run's choices",
       own,
       {},
       run,
       "Run title",
       "Run description",
       {"harbour", "blue hour", "Holiday"},
       true,
       false,
       false},
      {"edits over the run",
       own,
       edited,
       run,
       "Edited",
       "",
       {"boat", "HOLIDAY", "harbour"},
       false,
       true,
       true},
      {"a blank edited title",
       own,
       blankTitle,
       {},
       "Own title",
       "Own caption",
       {"harbour", "blue hour"},
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PhotoFields f = DescribePhoto(c.md, "IMG_0001.jpg", c.edits, c.options);
    EXPECT_EQ(f.title, c.title);
    EXPECT_EQ(f.description, c.description);
    EXPECT_EQ(f.tags, c.tags);
    EXPECT_EQ(f.isPublic, c.pub);
    EXPECT_EQ(f.isFriend, c.friends);
    EXPECT_EQ(f.isFamily, c.family);
    // A converted copy keeps what is sent, not a title made from the file name.
    const PhotoMetadata kept = DescribedMetadata(c.md, c.edits, c.options);
    EXPECT_EQ(kept.description, c.description);
    EXPECT_EQ(kept.keywords, c.tags);
    EXPECT_EQ(kept.title, c.title == "IMG_0001" ? c.md.title : c.title);
  }
}

TEST(PhotoDetails, NamesTagListsAndCaptureTimes) {
  for (const auto& [name, title] :
       std::vector<std::pair<std::string, std::string>>{{"IMG_0001.jpg", "IMG_0001"},
                                                        {"a.b.tif", "a.b"},
                                                        {"no-dot", "no-dot"},
                                                        {".jpg", ".jpg"},
                                                        {"photo (2).JPG", "photo (2)"}})
    EXPECT_EQ(NameWithoutExtension(name), title) << name;

  EXPECT_EQ(ParseTagList(" harbour, blue hour,, HARBOUR ,boats "), (Tags{"harbour", "blue hour", "boats"}));
  EXPECT_EQ(TagListText({"harbour", "blue hour"}), "harbour, blue hour");

  CaptureTime t{2021, 6, 5, 4, 30, 15, "", 120, true};
  EXPECT_EQ(CaptureSeconds(t), 1622860215);  // 2021-06-05T02:30:15Z
  // Without an offset the camera's clock is taken in this machine's zone.
  const char* oldTz = std::getenv("TZ");
  const std::string kept = oldTz ? oldTz : "";
  ::setenv("TZ", "Europe/Oslo", 1);
  ::tzset();
  t.offsetMinutes.reset();
  EXPECT_EQ(CaptureSeconds(t), 1622860215);  // summer time: UTC+2 there
  oldTz ? ::setenv("TZ", kept.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
  t.month = 13;
  EXPECT_EQ(CaptureSeconds(t), 0);
}

TEST(PhotoDetails, ThePositionNoteComesOncePerServiceAndNotWhenStripping) {
  test::TempDir dir;
  SettingsStore settings(std::make_shared<FileSettingsBackend>(dir.path()));
  PhotoOptions keep, strip;
  strip.strip = StripLevel::Position;
  EXPECT_FALSE(TakeLocationNote(settings, ServiceKind::Flickr, strip));
  EXPECT_TRUE(TakeLocationNote(settings, ServiceKind::Flickr, keep));
  EXPECT_FALSE(TakeLocationNote(settings, ServiceKind::Flickr, keep));
  EXPECT_TRUE(TakeLocationNote(settings, ServiceKind::Picasa, keep));
  SettingsStore again(std::make_shared<FileSettingsBackend>(dir.path()));
  EXPECT_FALSE(TakeLocationNote(again, ServiceKind::Picasa, keep));

  // The stored switches.
  EXPECT_FALSE(LoadPhotoOptions(again).strip);
  again.SetStripLocation(2);
  EXPECT_EQ(LoadPhotoOptions(again).strip, StripLevel::AllLocation);
  again.SetStripAllMetadata(true);
  again.SetTitleFrom(1);
  EXPECT_EQ(LoadPhotoOptions(again).strip, StripLevel::AllButEssentials);
  EXPECT_EQ(LoadPhotoOptions(again).titleFrom, TitleSource::FileName);
}

PreparedUpload Prepare(const std::string& fixture, int32_t size, std::optional<StripLevel> strip,
                       PhotoEdits edits = {}) {
  PhotoOptions options;
  options.strip = strip;
  const std::string path = Fixture(fixture);
  return PreparePhoto({path, fs::path(path).filename().string(), std::move(edits)}, size, options);
}

// Removes a converted copy when the test is done with it.
struct Sent {
  explicit Sent(PreparedUpload p, const std::string& source) : prepared(std::move(p)), source_(source) {}
  ~Sent() {
    if (!prepared.path.empty() && prepared.path != source_) fs::remove(prepared.path);
  }
  PreparedUpload prepared;
  std::string source_;
};

TEST(PhotoPreparation, AConvertedCopyKeepsTheDescriptionDateAndProfileTurnedUpright) {
  PhotoEdits edits;
  edits.title = "Evening, edited";
  Sent sent(Prepare("exif-only.jpg", 32, std::nullopt, edits), Fixture("exif-only.jpg"));
  const PreparedUpload& p = sent.prepared;
  ASSERT_FALSE(p.path.empty()) << p.error;
  ASSERT_NE(p.path, Fixture("exif-only.jpg"));
  EXPECT_TRUE(p.warnings.empty());
  EXPECT_EQ(p.fields.title, "Evening, edited");
  EXPECT_EQ(p.fields.description, "Sunset over the bay");
  EXPECT_EQ(p.fields.capturedAt, 1563141723);  // 2019-07-14T18:02:03-04:00

  const auto keys = ToolKeys(p.path);
  EXPECT_EQ(keys.at("Exif.Image.Orientation"), "1");
  EXPECT_EQ(keys.at("Exif.Photo.DateTimeOriginal"), "2019:07:14 18:02:03");
  EXPECT_EQ(keys.at("Exif.Image.Model"), "Canon EOS 5D");
  EXPECT_EQ(keys.at("Xmp.dc.title"), "lang=\"x-default\" Evening, edited");
  const std::string header = test::VipsHeader(p.path);
  EXPECT_NE(header.find(": 24x32"), std::string::npos) << header;  // 64 x 48 turned by orientation 6
  EXPECT_NE(header.find("icc-profile-data"), std::string::npos);
  EXPECT_EQ(header.find("jpeg-thumbnail-data"), std::string::npos);
}

TEST(PhotoPreparation, TheLocationSwitchStripsWhatIsSentWhateverTheRoad) {
  // At its original size a JPEG goes as a copy under its own name, picture bytes untouched.
  {
    const std::string original = Fixture("gps.jpg");
    PreparedUpload p = Prepare("gps.jpg", 0, StripLevel::Position);
    ASSERT_FALSE(p.path.empty()) << p.error;
    EXPECT_NE(p.path, original);
    EXPECT_EQ(fs::path(p.path).filename(), "gps.jpg");
    EXPECT_FALSE(HasKeyWith(ToolKeys(p.path), "GPS"));
    EXPECT_EQ(test::VipsHeader(p.path).find("GPS"), std::string::npos);
    EXPECT_EQ(test::PictureBytes(p.path), test::PictureBytes(original));
    EXPECT_EQ(ToolKeys(p.path).at("Exif.Photo.DateTimeOriginal"), "2021:06:05 04:30:15");
    const fs::path folder = fs::path(p.path).parent_path();
    p = {};  // dropped: its copy goes with it
    EXPECT_FALSE(fs::exists(folder));
  }
  // Off, the file goes as it is, position and all.
  EXPECT_EQ(Prepare("gps.jpg", 0, std::nullopt).path, Fixture("gps.jpg"));
  EXPECT_TRUE(HasKeyWith(ToolKeys(Fixture("gps.jpg")), "GPSLatitude"));

  // Converted, the copy is made without it.
  {
    Sent sent(Prepare("gps.jpg", 32, StripLevel::AllLocation), Fixture("gps.jpg"));
    ASSERT_FALSE(sent.prepared.path.empty()) << sent.prepared.error;
    const auto keys = ToolKeys(sent.prepared.path);
    EXPECT_FALSE(HasKeyWith(keys, "GPS"));
    EXPECT_FALSE(HasKeyWith(keys, "City"));
    EXPECT_EQ(keys.at("Xmp.dc.title"), "lang=\"x-default\" Bryggen");
  }
  // A JPEG 2000 cannot be rewritten around its picture: it goes converted, and says so.
  {
    Sent sent(Prepare("gps.jp2", 0, StripLevel::Position), Fixture("gps.jp2"));
    const PreparedUpload& p = sent.prepared;
    ASSERT_FALSE(p.path.empty()) << p.error;
    EXPECT_NE(p.path, Fixture("gps.jp2"));
    ASSERT_EQ(p.warnings.size(), 1u);
    EXPECT_NE(p.warnings[0].find("converting"), std::string::npos) << p.warnings[0];
    EXPECT_NE(test::VipsHeader(p.path).find("jpegload"), std::string::npos);
    const auto keys = ToolKeys(p.path);
    EXPECT_FALSE(HasKeyWith(keys, "GPS"));
    EXPECT_EQ(keys.at("Xmp.dc.title"), "lang=\"x-default\" Lighthouse");
    EXPECT_EQ(keys.at("Exif.Photo.DateTimeOriginal"), "2022:08:09 10:11:12");
  }
  EXPECT_EQ(Prepare("gps.jp2", 0, std::nullopt).path, Fixture("gps.jp2"));
}

TEST(PhotoPreparation, TheSidecarTravelsWithoutWhatTheSwitchTakes) {
  const std::string sidecar = Fixture("gps-sidecar.xmp");
  const PreparedUpload as = Prepare("gps-sidecar.jpg", 0, std::nullopt);
  EXPECT_EQ(as.fields.sidecarPath, sidecar);
  EXPECT_EQ(as.fields.title, "Fish market");
  EXPECT_EQ(as.fields.description, "Morning at the fish market");
  EXPECT_EQ(as.fields.tags, (Tags{"market", "fish"}));
  EXPECT_EQ(as.fields.capturedAt, 1680667628);  // 2023-04-05T06:07:08+02:00

  PreparedUpload p = Prepare("gps-sidecar.jpg", 0, StripLevel::AllLocation);
  ASSERT_FALSE(p.path.empty()) << p.error;
  ASSERT_FALSE(p.fields.sidecarPath.empty());
  EXPECT_NE(p.fields.sidecarPath, sidecar);
  const auto keys = ToolKeys(p.fields.sidecarPath);
  EXPECT_FALSE(HasKeyWith(keys, "GPS"));
  EXPECT_FALSE(HasKeyWith(keys, "City"));
  EXPECT_EQ(keys.at("Xmp.dc.title"), "lang=\"x-default\" Fish market");
  const std::string copy = p.fields.sidecarPath;
  p = {};
  EXPECT_FALSE(fs::exists(copy));

  // Nothing of it may go when all metadata but the essentials is taken.
  EXPECT_TRUE(Prepare("gps-sidecar.jpg", 0, StripLevel::AllButEssentials).fields.sidecarPath.empty());
}

TEST(PhotoPreparation, DamagedMetadataWarnsAndTheFileStillGoes) {
  for (const char* name : {"damaged-exif.jpg", "damaged-xmp.jpg"}) {
    SCOPED_TRACE(name);
    const PreparedUpload p = Prepare(name, 0, std::nullopt);
    EXPECT_EQ(p.path, Fixture(name));
    ASSERT_FALSE(p.warnings.empty());
    // The run names the file before each line; the line does not again.
    for (const std::string& w : p.warnings) EXPECT_NE(w.rfind(std::string(name) + ":", 0), 0u) << w;
  }
  EXPECT_EQ(Prepare("damaged-exif.jpg", 0, std::nullopt).fields.title, "Still readable");
  EXPECT_EQ(Prepare("damaged-xmp.jpg", 0, std::nullopt).fields.description, "Caption survives");
  // Converted, too.
  Sent sent(Prepare("damaged-exif.jpg", 32, StripLevel::Position), Fixture("damaged-exif.jpg"));
  EXPECT_FALSE(sent.prepared.path.empty()) << sent.prepared.error;
}

}  // namespace
}  // namespace skylift
