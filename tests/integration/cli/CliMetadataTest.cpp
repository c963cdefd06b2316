// What travels with a photo through skylift-cli to the sandbox, once per service: the photo's
// own title, caption and keywords with the run's tags and privacy, read back from the fields
// the sandbox recorded; and the location switch, checked on the bytes that arrived with exiv2's
// tool and libvips (not the program's reader), the picture bytes compared with the original's.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "CliProcess.h"
#include "MetadataFixtures.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "TestCa.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::CliHome;
using test::CliResult;
using test::Describe;
using test::Fixture;
using Fields = std::map<std::string, std::string>;

struct ServiceCase {
  std::string service;
  bool password;  // Picasa signs in with a password, the others through the browser
  // What the service got for xmp-title-keywords.jpg and iptc-caption.jpg, sent with
  // --tags "trip, harbour" --friends --family.
  Fields harbour, boats;
};

const ServiceCase kFlickr{"flickr",
                          false,
                          {{"title", "Harbour at dawn"},
                           {"description", "Boats waiting for the tide"},
                           {"tags", "harbour boats \"blue hour\" trip"},
                           {"isfriend", "1"},
                           {"ispublic", "0"},
                           {"isfamily", "1"}},
                          {{"title", "Boats"},
                           {"description", "Fishing boats in the morning"},
                           {"tags", "sea fish trip harbour"},
                           {"isfriend", "1"},
                           {"ispublic", "0"},
                           {"isfamily", "1"}}};
// A Facebook photo has a caption alone: the description.
const ServiceCase kFacebook{"facebook",
                            false,
                            {{"caption", "Boats waiting for the tide"}},
                            {{"caption", "Fishing boats in the morning"}}};
// Picasa's entry title is the file's name; the caption the album shows is its summary.
const ServiceCase kPicasa{"picasa",
                          true,
                          {{"title", "xmp-title-keywords.jpg"}, {"summary", "Boats waiting for the tide"}},
                          {{"title", "iptc-caption.jpg"}, {"summary", "Fishing boats in the morning"}}};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.service; }

bool HasKeyWith(const std::map<std::string, std::string>& keys, const std::string& part) {
  for (const auto& [key, value] : keys)
    if (key.find(part) != std::string::npos) return true;
  return false;
}

class CliMetadata : public ::testing::TestWithParam<ServiceCase> {
 protected:
  CliMetadata()
      : ca(certs.path()),
        cert(ca.Issue("sandbox", {"127.0.0.1"})),
        sb({"--approve-all", "--data", sandboxData.path(), "--tls-cert", cert.certFile, "--tls-key",
            cert.keyFile}),
        home(sb, ca.certFile()) {
    for (const char* name : {"xmp-title-keywords.jpg", "iptc-caption.jpg", "gps.jpg"})
      fs::copy_file(Fixture(name), pictures.file(name));
  }

  const ServiceCase& svc() const { return GetParam(); }

  void AddAccount() {
    const CliResult r =
        svc().password ? home.Run({"accounts", "add", "--service", svc().service, "--name", "Mine", "--email",
                                   "sandboxuser@gmail.com", "--password-stdin"},
                                  "sandbox-password\n")
                       : home.Run({"accounts", "add", "--service", svc().service, "--name", "Mine", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
  }

  // The same photo goes several times with other choices: sent again on purpose each time.
  CliResult Upload(std::vector<std::string> words) {
    words.insert(words.begin(), {"upload", "--again", "--account", "Mine", "--album", "Holidays"});
    return home.Run(words);
  }

  // The fields the sandbox recorded for the photo that arrived last (ids grow with arrivals).
  Fields LatestFields() const {
    std::string latest;
    Fields found;
    for (const auto& p : sb.Store()) {
      if (p.service != svc().service) continue;
      if (latest.empty() || p.id.size() > latest.size() || (p.id.size() == latest.size() && p.id > latest)) {
        latest = p.id;
        found = p.fields;
      }
    }
    return found;
  }

  // The bytes the sandbox stored last, by the order of its files' arrival.
  std::string NewestStored(const std::vector<std::string>& before) const {
    for (const auto& f : test::FilesBelow(sandboxData.path() + "/" + svc().service)) {
      std::string path = sandboxData.path() + "/" + svc().service + "/" + f;
      if (std::find(before.begin(), before.end(), path) == before.end()) return path;
    }
    return {};
  }
  std::vector<std::string> Stored() const {
    std::vector<std::string> out;
    for (const auto& f : test::FilesBelow(sandboxData.path() + "/" + svc().service))
      out.push_back(sandboxData.path() + "/" + svc().service + "/" + f);
    return out;
  }

  test::TempDir certs;
  test::TestCa ca;
  test::IssuedCert cert;
  test::TempDir sandboxData;
  test::TempDir pictures;
  test::Sandbox sb;
  CliHome home;
};

TEST_P(CliMetadata, EachServiceGetsThePhotosOwnDescriptionWithTheRunsTagsAndPrivacy) {
  AddAccount();
  for (const auto& [name, expected] :
       {std::pair{"xmp-title-keywords.jpg", svc().harbour}, std::pair{"iptc-caption.jpg", svc().boats}}) {
    const CliResult r =
        Upload({"--size", "640", "--tags", "trip, harbour", "--friends", "--family", pictures.file(name)});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(LatestFields(), expected) << name;
  }

  // The run's title and description win over the photo's own; titles may come from names.
  const CliResult again = Upload({"--size", "640", "--title-from", "name", "--description", "Another day",
                                  pictures.file("xmp-title-keywords.jpg")});
  ASSERT_EQ(again.exitCode, 0) << Describe(again);
  const Fields f = LatestFields();
  if (svc().service == "flickr") {
    EXPECT_EQ(f.at("title"), "xmp-title-keywords");
    EXPECT_EQ(f.at("description"), "Another day");
    EXPECT_EQ(f.at("ispublic"), "") << "no privacy given: the account's default";
  } else {
    EXPECT_EQ(f.at(svc().service == "facebook" ? "caption" : "summary"), "Another day");
  }
  EXPECT_TRUE(home.TmpLeftovers().empty()) << testing::PrintToString(home.TmpLeftovers());
}

TEST_P(CliMetadata, TheLocationSwitchStripsWhatArrivesAndOffThePositionArrives) {
  AddAccount();
  const std::string original = pictures.file("gps.jpg");
  const std::string picture = test::PictureBytes(original);

  struct Case {
    const char* what;
    std::vector<std::string> words;
    bool position;
    bool samePicture;  // at the original size: the picture bytes as they were
  } cases[] = {
      {"original size, stripped", {"--size", "original", "--strip-location"}, false, true},
      {"converted, stripped", {"--size", "640", "--strip-places"}, false, false},
      {"all but the essentials", {"--size", "original", "--strip-metadata"}, false, true},
      {"original size, switch off", {"--size", "original"}, true, true},
  };
  bool noted = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Stored();
    std::vector<std::string> words = c.words;
    words.push_back(original);
    const CliResult r = Upload(words);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Said once, on the first run that sends the position.
    const bool note = r.err.find("Note: photos keep their GPS position") != std::string::npos;
    EXPECT_EQ(note, c.position && !noted) << Describe(r);
    noted = noted || note;

    const std::string arrived = NewestStored(before);
    ASSERT_FALSE(arrived.empty());
    const auto keys = test::ToolKeys(arrived);
    EXPECT_EQ(HasKeyWith(keys, "GPSLatitude"), c.position);
    EXPECT_EQ(test::VipsHeader(arrived).find("GPSLatitude") != std::string::npos, c.position);
    EXPECT_EQ(test::PictureBytes(arrived) == picture, c.samePicture);
    // What stays whatever the switch: the capture time, and (converted) upright pixels.
    EXPECT_EQ(keys.at("Exif.Photo.DateTimeOriginal"), "2021:06:05 04:30:15");
  }
  // Said once only, also in a later run.
  const CliResult later = Upload({"--size", "original", original});
  EXPECT_EQ(later.err.find("Note: photos keep"), std::string::npos) << Describe(later);
  EXPECT_TRUE(home.TmpLeftovers().empty()) << testing::PrintToString(home.TmpLeftovers());
}

INSTANTIATE_TEST_SUITE_P(Services, CliMetadata, ::testing::Values(kFlickr, kFacebook, kPicasa),
                         [](const auto& info) { return info.param.service; });

}  // namespace
}  // namespace skylift
