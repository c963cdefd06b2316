// Google's road of today ([google] api = photos) through skylift-cli against the sandbox: the
// browser sign-in (the test plays the browser), an album made and chosen, uploads into it and
// into the library, and the calls made are exactly the documented ones; a token that ends under
// way, a revoked sign-in, a partial batchCreate failure, the rate limit, a dropped connection,
// the daily quota, a photo on record put into the album chosen later, and a ClientLogin account
// moved to this road and back.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CliProcess.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "TestCa.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::CliHome;
using test::CliResult;
using test::Count;
using test::Describe;
using test::Sample;
using test::Sandbox;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The Photos side's lines of the sandbox's log: the sign-in's steps and every call that passed.
std::vector<std::string> PhotosCalls(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("photos call ", 0) == 0 || line.rfind("photos token: ", 0) == 0 ||
        line.rfind("photos authorize: ", 0) == 0)
      out.push_back(line);
  return out;
}

// A JPEG of more than `size` bytes: a sample with comment segments after its start marker, so
// that the upload takes the resumable protocol.
std::string BigJpeg(const test::TempDir& dir, size_t size) {
  const std::string sample = ReadFile(Sample("meadow-1200x800.jpg"));
  std::string out = sample.substr(0, 2);
  const std::string fill(65000, 'x');
  while (out.size() < size) {
    const uint16_t length = static_cast<uint16_t>(fill.size() + 2);
    out += "\xFF\xFE";
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += fill;
  }
  out += sample.substr(2);
  return dir.write("big.jpg", out);
}

class GooglePhotosRoad : public ::testing::Test {
 protected:
  GooglePhotosRoad()
      : ca(certs.path()),
        cert(ca.Issue("sandbox", {"127.0.0.1"})),
        sb({"--approve-all", "--data", sandboxData.path(), "--tls-cert", cert.certFile, "--tls-key",
            cert.keyFile}),
        home(sb, ca.certFile()) {
    plain_ = ReadFile(ConfigPath());
    UseRoad("photos");
    fs::copy_file(Sample("meadow-1200x800.jpg"), pictures.file("a.jpg"));
    fs::copy_file(Sample("tower-800x1200.jpg"), pictures.file("b.jpg"));
    fs::copy_file(Sample("harbour-2400x1600.jpg"), pictures.file("c.jpg"));
  }

  std::string ConfigPath() const { return home.root() + "/skylift.conf"; }

  // The [google] road ("photos" or "picasa"), with more lines for that section.
  void UseRoad(const std::string& api, const std::string& extra = {}) {
    std::string cfg = plain_;
    if (api == "photos")
      cfg += "[google]\napi = photos\nauth_host = " + sb.url("google_oauth") +
             "\ntoken_host = " + sb.url("google_oauth") + "\nlibrary_host = " + sb.url("photos_library") +
             "\nclient_id = sandbox-google-client.apps.googleusercontent.com\n"
             "client_secret = sandbox-google-secret\n" +
             extra;
    std::ofstream(ConfigPath(), std::ios::trunc) << cfg;
  }

  // Plays the browser for a sign-in under way: opens Google's page the program printed, which the
  // sandbox approves at once, and follows its redirect to the program's loopback listener.
  void PlayBrowser(test::CliProcess& p) {
    // The prompt follows the address, which is then whole.
    ASSERT_TRUE(p.WaitForErr("come back here")) << p.err();
    std::smatch m;
    const std::string err = p.err();
    ASSERT_TRUE(std::regex_search(
        err, m, std::regex("Open this address in a web browser:\n  (\\S+/o/oauth2/v2/auth\\S+)\n")))
        << err;
    const test::HttpReply page = test::HttpRequest("GET", m[1].str());
    ASSERT_EQ(page.status, 302) << page.head << page.body;
    const std::string back = page.header("Location");
    ASSERT_EQ(back.rfind("http://127.0.0.1:", 0), 0u) << back;
    const test::HttpReply done = test::HttpRequest("GET", back);
    EXPECT_EQ(done.status, 200);
  }

  CliResult RunWithBrowser(const std::vector<std::string>& words) {
    auto p = home.Start(words);
    PlayBrowser(*p);
    return p->Finish();
  }

  void SignIn(const std::string& name = "G") {
    const CliResult r = RunWithBrowser({"accounts", "add", "--service", "picasa", "--name", name, "--yes"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_NE(r.out.find(name + " (Google Photos): sandboxuser@gmail.com, 0 albums"), std::string::npos)
        << Describe(r);
  }

  CliResult Upload(std::vector<std::string> words) {
    words.insert(words.begin(), {"upload", "--account", "G", "--size", "original"});
    return home.Run(words);
  }

  // Stored files of the sandbox's user, by album folder ("library" for none).
  std::map<std::string, std::vector<std::string>> Stored() const {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& f : test::FilesBelow(sandboxData.path() + "/photos/sandboxuser")) {
      const fs::path p(f);
      // Bytes that were sent but never made into a photo wait in hidden files.
      if (std::distance(p.begin(), p.end()) == 2 && p.filename().string()[0] != '.')
        out[p.begin()->string()].push_back(p.filename().string());
    }
    return out;
  }

  test::TempDir sandboxData, pictures, certs;
  test::TestCa ca;
  test::IssuedCert cert;
  Sandbox sb;
  CliHome home;
  std::string plain_;
};

TEST_F(GooglePhotosRoad, SignInAlbumAndUploadsMakeExactlyTheDocumentedCalls) {
  SignIn();
  CliResult r = home.Run({"albums", "--account", "G", "--create", "Holidays"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("created album Holidays\n* Holidays\n"), std::string::npos) << Describe(r);
  // The album made is the chosen one: an upload without --album goes there.
  r = Upload({pictures.file("a.jpg"), pictures.file("b.jpg")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("G (Google Photos): 2 files"), std::string::npos) << Describe(r);
  EXPECT_NE(r.out.find("To album: Holidays"), std::string::npos) << Describe(r);
  r = Upload({"--album", "", pictures.file("c.jpg")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  r = home.Run({"accounts", "list"});
  EXPECT_NE(r.out.find("* G (Google Photos)  sandboxuser@gmail.com"), std::string::npos) << Describe(r);

  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at("library").size(), 1u);
  for (const auto& [album, files] : stored) {
    if (album != "library") {
      EXPECT_EQ(files.size(), 2u) << album;
    }
  }

  // Each command checks the stored sign-in with one small album page; the bytes of each file go
  // once, and each run makes its photos with one batchCreate. No token is refreshed (the stored
  // one is still good), nothing is refused, and the sign-in happened once.
  const std::vector<std::string> expected = {
      "photos authorize: code for sandboxuser@gmail.com",
      "photos token: signed in sandboxuser@gmail.com",
      "photos call albums.list",  // the new account's albums
      "photos call albums.list",  // albums --create: the check,
      "photos call albums.list",  //   the service's list,
      "photos call albums.create",
      "photos call albums.list",  // upload: the check,
      "photos call albums.list",  //   the albums refreshed,
      "photos call uploads",
      "photos call uploads",
      "photos call batchCreate",
      "photos call albums.list",
      "photos call albums.list",
      "photos call uploads",
      "photos call batchCreate",
  };
  const std::string log = sb.Log();
  EXPECT_EQ(PhotosCalls(log), expected) << log;
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "photos batchCreate 2 items"), 1u) << log;
  EXPECT_TRUE(home.TmpLeftovers().empty());
}

// A file the upload record holds goes into the album chosen later without its bytes: Google's
// batchAddMediaItems with the recorded id. A refusal fails that file alone; once the record knows
// the photo in the album, nothing more is asked.
TEST_F(GooglePhotosRoad, APhotoOnRecordGoesIntoTheChosenAlbumWithoutItsBytes) {
  SignIn();
  const std::string a = pictures.file("a.jpg"), b = pictures.file("b.jpg");
  CliResult r = Upload({"--album", "", a, b});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  r = home.Run({"albums", "--account", "G", "--create", "Trip"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const size_t sent = Count(sb.Log(), "photos call uploads");
  ASSERT_EQ(sent, 2u);

  // Google refuses the first file's call once.
  sb.Control({{"service", "photos"},
              {"fail", "albums.batchAddMediaItems"},
              {"mode", "error"},
              {"code", "400"},
              {"msg", "Request contains an invalid media item id."}});
  const std::string report = pictures.path() + "/report.json";
  r = Upload({"--report", report, a, b});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 0 uploaded, 1 already uploaded, 1 failed"), std::string::npos)
      << Describe(r);
  EXPECT_NE(
      r.err.find("a.jpg: (Google Photos, adding to the album: Request contains an invalid media item id."),
      std::string::npos)
      << Describe(r);
  const std::string json = ReadFile(report);
  EXPECT_NE(json.find("\"outcome\":\"failed\",\"reason\":\"a.jpg: already uploaded, but it could not be put "
                      "into album Trip: "),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"name\":\"b.jpg\",\"outcome\":\"already uploaded\""), std::string::npos) << json;

  r = Upload({a, b});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 0 uploaded, 2 already uploaded, 0 failed"), std::string::npos)
      << Describe(r);
  r = Upload({a, b});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 0 uploaded, 2 already uploaded, 0 failed"), std::string::npos)
      << Describe(r);

  const std::string log = sb.Log();
  EXPECT_EQ(Count(log, "photos call uploads"), sent) << "no byte went again\n" << log;
  EXPECT_EQ(Count(log, "photos call batchCreate"), 1u) << log;
  // One for each file (and the refused one): the last run asked nothing.
  EXPECT_EQ(Count(log, "photos albums.batchAddMediaItems injected"), 1u) << log;
  EXPECT_EQ(Count(log, "photos call albums.batchAddMediaItems"), 2u) << log;
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& [album, files] : stored) EXPECT_EQ(files.size(), 2u) << album;
  const auto store = sb.Store();
  ASSERT_EQ(store.size(), 2u) << "each photo once, in the library and the album";
  for (const auto& photo : store) EXPECT_EQ(photo.albums.size(), 2u) << photo.name;
}

TEST_F(GooglePhotosRoad, AnAccessTokenEndingUnderWayIsRefreshedWithoutANewSignIn) {
  SignIn();
  // The check, the album list and the first file's bytes pass; then the hour is over.
  sb.Control({{"service", "photos"}, {"expire_after", "3"}});
  const CliResult r = Upload({pictures.file("a.jpg"), pictures.file("b.jpg"), pictures.file("c.jpg")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 3 uploaded, 0 failed"), std::string::npos) << Describe(r);
  EXPECT_EQ(r.err.find("/o/oauth2/v2/auth"), std::string::npos) << "no new sign-in\n" << Describe(r);
  const std::string log = sb.Log();
  EXPECT_EQ(Count(log, "photos token: refreshed"), 1u) << log;
  EXPECT_EQ(Count(log, "photos authorize: code"), 1u) << log;
}

TEST_F(GooglePhotosRoad, ARevokedSignInLeadsToANewOneInTheBrowser) {
  SignIn();
  const std::string before = home.ReadAccountFile();
  // The user removed Skylift's access in the Google account's settings.
  sb.Control({{"service", "photos"}, {"revoke", "sandboxuser@gmail.com"}});
  const CliResult r =
      RunWithBrowser({"upload", "--account", "G", "--size", "original", "--yes", pictures.file("a.jpg")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 1 uploaded, 0 failed"), std::string::npos) << Describe(r);
  EXPECT_NE(home.ReadAccountFile(), before) << "the new tokens are stored";
  const std::string log = sb.Log();
  EXPECT_EQ(Count(log, "photos authorize: code"), 2u) << log;
  EXPECT_NE(log.find("photos token refused: invalid_grant"), std::string::npos) << log;
  // The next run takes the new sign-in as it is.
  const CliResult again = Upload({pictures.file("b.jpg")});
  EXPECT_EQ(again.exitCode, 0) << Describe(again);
  EXPECT_EQ(again.err.find("/o/oauth2/v2/auth"), std::string::npos) << Describe(again);
}

TEST_F(GooglePhotosRoad, APartialBatchCreateFailureFailsOnlyThoseFilesWithGooglesMessage) {
  SignIn();
  sb.Control({{"service", "photos"}, {"reject_file", "b.jpg"}});
  const CliResult r = Upload({pictures.file("a.jpg"), pictures.file("b.jpg"), pictures.file("c.jpg")});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 2 uploaded, 1 failed"), std::string::npos) << Describe(r);
  EXPECT_NE(
      r.err.find("(Google Photos, b.jpg: Failed: The file b.jpg could not be processed (sandbox refusal).)"),
      std::string::npos)
      << Describe(r);
  EXPECT_EQ(Count(sb.Log(), "photos call batchCreate"), 1u) << "one call made all three";
  EXPECT_EQ(Stored().at("library").size(), 2u);
}

TEST_F(GooglePhotosRoad, TheRateLimitsRetryAfterIsHonoured) {
  UseRoad("photos", "upload_workers = 1\n");
  SignIn();
  // The check is answered 429 twice, the first time with a second to wait.
  sb.Control({{"service", "photos"}, {"busy", "1"}, {"retry_after", "1"}});
  const CliResult r = Upload({pictures.file("a.jpg")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::string log = sb.Log();
  EXPECT_NE(log.find("photos albums.list refused: 429"), std::string::npos) << log;
  EXPECT_EQ(log.find("before its Retry-After"), std::string::npos) << log;
  EXPECT_EQ(Stored().at("library").size(), 1u);
}

TEST_F(GooglePhotosRoad, ADroppedConnectionIsResumedWithoutSendingTheFileAgain) {
  SignIn();
  const std::string big = BigJpeg(pictures, 5 * 1024 * 1024);
  const uint64_t size = fs::file_size(big);
  sb.Control({{"service", "photos"}, {"drop", "1"}});
  const CliResult r = Upload({big});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::string log = sb.Log();
  const std::string half = std::to_string(size / 2), whole = std::to_string(size);
  // Half arrived before the connection broke; the rest went after the query, from where it ended.
  EXPECT_EQ(Count(log, "photos upload dropped midway after " + half + " of " + whole), 1u) << log;
  EXPECT_EQ(Count(log, "photos upload query: " + half + " of " + whole), 1u) << log;
  EXPECT_EQ(Count(log, "photos upload bytes at offset " + half + ": " + std::to_string(size - size / 2)), 1u)
      << log;
  const auto stored = Stored();
  ASSERT_EQ(stored.at("library").size(), 1u);
  EXPECT_EQ(ReadFile(sandboxData.path() + "/photos/sandboxuser/library/" + stored.at("library")[0]),
            ReadFile(big));
}

TEST_F(GooglePhotosRoad, TheDailyQuotaStopsTheRunAndSaysWhenItResets) {
  UseRoad("photos", "upload_workers = 1\n");
  SignIn();
  // Room for the check, the album list and two files' bytes.
  sb.Control({{"service", "photos"}, {"quota", "4"}});
  const CliResult r = Upload({pictures.file("a.jpg"), pictures.file("b.jpg"), pictures.file("c.jpg")});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find("it resets at midnight Pacific time, in about "), std::string::npos) << Describe(r);
  EXPECT_NE(r.err.find("Nothing more was sent in this run; 0 files were uploaded before it stopped."),
            std::string::npos)
      << Describe(r);
  EXPECT_EQ(Count(sb.Log(), "photos call uploads"), 2u) << "nothing is tried after the quota";
  EXPECT_TRUE(Stored().empty());
}

TEST_F(GooglePhotosRoad, AClientLoginAccountSignsInAfreshAndKeepsItsPassword) {
  UseRoad("picasa");
  CliResult r = home.Run({"accounts", "add", "--service", "picasa", "--name", "Old", "--email",
                          "sandboxuser@gmail.com", "--password-stdin"},
                         "sandbox-password\n");
  ASSERT_EQ(r.exitCode, 0) << Describe(r);

  UseRoad("photos");
  r = RunWithBrowser({"albums", "--account", "Old", "--refresh", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  // The address preselects the account on Google's page.
  EXPECT_NE(r.err.find("&login_hint=sandboxuser%40gmail.com"), std::string::npos) << Describe(r);
  r = home.Run({"accounts", "list"});
  EXPECT_NE(r.out.find("Old (Google Photos)  sandboxuser@gmail.com"), std::string::npos) << Describe(r);

  // Back on the old road the stored password still logs in: nothing was lost.
  UseRoad("picasa");
  r = home.Run({"albums", "--account", "Old", "--refresh"});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Holidays"), std::string::npos) << Describe(r);
}

TEST_F(GooglePhotosRoad, ASignInWithAPermissionUntickedSaysWhatIsMissing) {
  sb.Control({{"service", "photos"},
              {"grant_scopes", "https://www.googleapis.com/auth/photoslibrary.appendonly openid email"}});
  const CliResult r = RunWithBrowser({"accounts", "add", "--service", "picasa", "--name", "G", "--yes"});
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_NE(r.err.find("The service refused the sign-in."), std::string::npos) << Describe(r);
  EXPECT_NE(r.err.find("\"View and manage photos and albums added by this app\" (without it Skylift cannot "
                       "list its albums)"),
            std::string::npos)
      << Describe(r);
  EXPECT_EQ(home.Run({"accounts", "list"}).out.find("G ("), std::string::npos) << "no account is stored";
}

TEST_F(GooglePhotosRoad, GooglePhotosWithoutTheRoadSaysWhatToConfigure) {
  UseRoad("picasa");
  const CliResult r = home.Run({"accounts", "add", "--service", "google-photos", "--name", "G"});
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_NE(r.err.find("needs \"api = photos\" in the [google] section"), std::string::npos) << Describe(r);
}

}  // namespace
}  // namespace skylift
