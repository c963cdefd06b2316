// Flickr's OAuth road through skylift-cli against the sandbox: sign-in through the loopback
// callback (the test plays the browser) and with a typed code, uploads into a photoset and into
// the photostream, a revoked token, a wrong secret, and accounts moved between the two roads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CliProcess.h"
#include "Sandbox.h"
#include "TempDir.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::CliHome;
using test::CliResult;
using test::Count;
using test::Describe;
using test::Sample;
using test::Sandbox;

class FlickrOAuthRoad : public ::testing::Test {
 protected:
  FlickrOAuthRoad() : sb({"--approve-all", "--data", sandboxData.path()}), home(sb) {}

  std::string ConfigPath() const { return home.root() + "/skylift.conf"; }

  // Puts the Flickr section on the given road; the sandbox stands for every Flickr host.
  void UseRoad(const std::string& auth, const std::string& callback = "loopback",
               const std::string& secret = "") {
    std::ifstream in(ConfigPath());
    std::stringstream text;
    text << in.rdbuf();
    std::string cfg = text.str();
    // Lines put in before stay first: the first key of a name wins.
    std::string lines = "[flickr]\nauth = " + auth + "\n";
    if (auth == "oauth")
      lines += "request_token_host = " + sb.flickrUrl() + "\nauthorize_host = " + sb.flickrUrl() +
               "\naccess_token_host = " + sb.flickrUrl() + "\noauth_callback = " + callback + "\n";
    if (!secret.empty()) lines += "secret = " + secret + "\n";
    const size_t at = cfg.find("[flickr]\n");
    ASSERT_NE(at, std::string::npos);
    const size_t next = cfg.find("\n[", at + 1);
    // What an earlier call put in goes: everything up to the "host =" line.
    const size_t host = cfg.find("\nhost = ", at);
    ASSERT_TRUE(host != std::string::npos && host < next);
    cfg.replace(at, host + 1 - at, lines);
    std::ofstream(ConfigPath(), std::ios::trunc) << cfg;
  }

  // Plays the browser for a sign-in under way: opens the address the program printed, lets the
  // sandbox approve and follows its redirect to the program's loopback listener.
  void PlayBrowser(test::CliProcess& p) {
    ASSERT_TRUE(p.WaitForErr("&perms=write\n")) << p.err();
    std::smatch m;
    const std::string err = p.err();
    ASSERT_TRUE(std::regex_search(err, m, std::regex("Open this address in a web browser:\n  (\\S+)\n")))
        << err;
    const test::HttpReply page = test::HttpRequest("GET", m[1].str());
    ASSERT_EQ(page.status, 302) << page.head << page.body;
    const std::string back = page.header("Location");
    ASSERT_EQ(back.rfind("http://127.0.0.1:", 0), 0u) << back;
    const test::HttpReply done = test::HttpRequest("GET", back);
    EXPECT_EQ(done.status, 200);
    EXPECT_NE(done.body.find("go back to Skylift"), std::string::npos) << done.body;
  }

  // Runs the words while playing the browser once.
  CliResult RunWithBrowser(const std::vector<std::string>& words) {
    auto p = home.Start(words);
    PlayBrowser(*p);
    return p->Finish();
  }

  void AddOAuthAccount(const std::string& name) {
    const CliResult r = RunWithBrowser({"accounts", "add", "--service", "flickr", "--name", name, "--yes"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_NE(r.out.find(name + " (Flickr): sandboxuser, 2 albums"), std::string::npos) << Describe(r);
  }

  // Stored files by album folder.
  std::map<std::string, int> StoredAlbums() const {
    std::map<std::string, int> albums;
    for (const auto& f : test::FilesBelow(sandboxData.path() + "/flickr")) {
      const fs::path p(f);
      if (std::distance(p.begin(), p.end()) == 3) ++albums[std::next(p.begin())->string()];
    }
    return albums;
  }

  test::TempDir sandboxData;
  Sandbox sb;
  CliHome home;
};

TEST_F(FlickrOAuthRoad, LoopbackSignInThenUploadsIntoAPhotosetAndThePhotostream) {
  UseRoad("oauth");
  AddOAuthAccount("Mine");

  CliResult r = home.Run(
      {"upload", "--account", "Mine", "--album", "Holidays", "--size", "640", Sample("meadow-1200x800.jpg")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 1 uploaded, 0 failed"), std::string::npos) << Describe(r);
  r = home.Run({"upload", "--account", "Mine", "--album", "", "--size", "640", Sample("dusk-480x320.png")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const auto albums = StoredAlbums();
  ASSERT_EQ(albums.size(), 2u);
  EXPECT_EQ(albums.at("default"), 1);

  // Everything went the OAuth way, each signature checked by the sandbox: no frob, no api_sig
  // call, a stored session checked with flickr.test.login.
  const std::string log = sb.Log();
  EXPECT_EQ(log.find("getFrob"), std::string::npos) << log;
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
  EXPECT_NE(log.find("flickr access_token ok"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "oauth rest flickr.test.login ok"), 2u) << log;
  EXPECT_EQ(Count(log, "flickr upload ok"), 2u) << log;
  EXPECT_EQ(Count(log, "oauth rest flickr.photosets.addPhoto ok"), 1u) << log;
  EXPECT_TRUE(home.TmpLeftovers().empty());
}

TEST_F(FlickrOAuthRoad, OutOfBandCodeIsTypedOnTheTerminal) {
  UseRoad("oauth", "oob");
  auto p = home.Start({"accounts", "add", "--service", "flickr", "--name", "Typed"});
  ASSERT_TRUE(p->WaitForErr("Enter the code the authorisation page shows:")) << p->err();
  std::smatch m;
  const std::string err = p->err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex("\n  (\\S+)\n"))) << err;
  const test::HttpReply page = test::HttpRequest("GET", m[1].str());
  ASSERT_EQ(page.status, 200);
  std::smatch code;
  ASSERT_TRUE(std::regex_search(page.body, code, std::regex("<b>([0-9a-f]+)</b>"))) << page.body;
  p->Write(code[1].str() + "\n");
  const CliResult r = p->Finish();
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Typed (Flickr): sandboxuser, 2 albums"), std::string::npos) << Describe(r);

  // A wrong code is refused by the service and no account is added.
  auto q = home.Start({"accounts", "add", "--service", "flickr", "--name", "Wrong"});
  ASSERT_TRUE(q->WaitForErr("Enter the code the authorisation page shows:"));
  q->Write("not-the-code\n");
  const CliResult bad = q->Finish();
  EXPECT_EQ(bad.exitCode, 3) << Describe(bad);
  EXPECT_NE(bad.err.find("verifier_invalid"), std::string::npos) << Describe(bad);
  const CliResult list = home.Run({"accounts", "list"});
  EXPECT_NE(list.out.find("Typed"), std::string::npos) << Describe(list);
  EXPECT_EQ(list.out.find("Wrong"), std::string::npos) << Describe(list);
}

TEST_F(FlickrOAuthRoad, ARevokedTokenFailsItsCheckAndSignsInAgain) {
  UseRoad("oauth");
  AddOAuthAccount("Mine");
  const std::string before = home.ReadAccountFile();
  sb.Control({{"revoke", "sandboxuser"}, {"service", "flickr"}});
  const CliResult r = RunWithBrowser({"upload", "--account", "Mine", "--album", "Holidays", "--size", "640",
                                      "--yes", Sample("dusk-480x320.png")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 1 uploaded, 0 failed"), std::string::npos) << Describe(r);
  EXPECT_NE(home.ReadAccountFile(), before) << "the new token is stored";
  EXPECT_EQ(Count(sb.Log(), "flickr access_token ok"), 2u) << sb.Log();
}

TEST_F(FlickrOAuthRoad, AWrongSecretIsRefusedCleanly) {
  UseRoad("oauth", "loopback", "not-the-secret");
  const CliResult r = home.Run({"accounts", "add", "--service", "flickr", "--name", "Mine", "--yes"});
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_NE(r.err.find("(Flickr, request token: signature_invalid)"), std::string::npos) << Describe(r);
  // Said as the refusal it is: the connection was fine.
  EXPECT_NE(r.err.find("The service refused the sign-in."), std::string::npos) << Describe(r);
  EXPECT_EQ(r.err.find("Could not connect"), std::string::npos) << Describe(r);
  EXPECT_EQ(home.Run({"accounts", "list"}).out.find("Mine"), std::string::npos);
  EXPECT_NE(sb.Log().find("flickr request_token refused: signature_invalid"), std::string::npos) << sb.Log();
}

TEST_F(FlickrOAuthRoad, AFrobAccountMovesToOAuthWithoutANewSignIn) {
  // Made on the historical road (the sandbox approves the frob at once).
  CliResult r = home.Run({"accounts", "add", "--service", "flickr", "--name", "Old", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::string frobAccount = home.ReadAccountFile();

  UseRoad("oauth");
  for (int run = 0; run < 2; ++run) {
    r = home.Run({"albums", "--account", "Old", "--refresh"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.err.find("Open this address"), std::string::npos) << "no new sign-in\n" << Describe(r);
    EXPECT_NE(r.out.find("Holidays\n"), std::string::npos) << Describe(r);
  }
  // Exchanged once; the second run found the OAuth token stored.
  const std::string log = sb.Log();
  EXPECT_EQ(Count(log, "rest flickr.auth.oauth.getAccessToken ok"), 1u) << log;
  EXPECT_EQ(Count(log, "oauth rest flickr.test.login ok"), 2u) << log;
  EXPECT_NE(home.ReadAccountFile(), frobAccount);

  r = home.Run(
      {"upload", "--account", "Old", "--album", "Holidays", "--size", "640", Sample("dusk-480x320.png")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
}

TEST_F(FlickrOAuthRoad, AnAccountOfTheOtherRoadSignsInAgain) {
  // A frob account whose token no longer works cannot be exchanged: a fresh OAuth sign-in.
  CliResult r = home.Run({"accounts", "add", "--service", "flickr", "--name", "Gone", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  sb.Control({{"revoke", "sandboxuser"}, {"service", "flickr"}});
  UseRoad("oauth");
  r = RunWithBrowser({"albums", "--account", "Gone", "--refresh", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(sb.Log().find("rest flickr.auth.oauth.getAccessToken fail 98"), std::string::npos) << sb.Log();

  // Back on the historical road, the OAuth account fails checkToken and signs in with a frob.
  UseRoad("frob");
  r = home.Run({"albums", "--account", "Gone", "--refresh", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::string log = sb.Log();
  EXPECT_NE(log.find("rest flickr.auth.checkToken fail 98"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "rest flickr.auth.getFrob ok"), 2u) << log;
}

}  // namespace
}  // namespace skylift
