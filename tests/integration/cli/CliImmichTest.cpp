// An Immich account through skylift-cli against the sandbox, in both API generations: the key
// given on standard input or in a file (never on the command line), a key without the upload
// permission refused by name, uploads into an album with the originals, a second run that sends
// no file bytes, a proxy's refusals said with their meaning, and HTTPS trusted only through the
// configured CA file.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "CliProcess.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "TestCa.h"
#include "text/Digest.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::CliHome;
using test::CliResult;
using test::Describe;
using test::Sample;

constexpr const char* kKey = "sandbox-immich-key";

class CliImmich : public ::testing::TestWithParam<int> {
 protected:
  CliImmich()
      : ca(certs.path()),
        cert(ca.Issue("sandbox", {"127.0.0.1"})),
        sb({"--immich-api", std::to_string(GetParam()), "--tls-cert", cert.certFile, "--tls-key",
            cert.keyFile}),
        home(sb, ca.certFile()) {}

  std::string Control(const test::Fields& fields) {
    test::Fields all = fields;
    all.emplace_back("service", "immich");
    return sb.Control(all);
  }
  Json Uploads() { return Json::parse(Control({{"uploads", "clear"}})); }

  CliResult Add(const std::string& key, const std::string& name = "Home") {
    return home.Run({"accounts", "add", "--service", "immich", "--name", name, "--server", sb.url("immich"),
                     "--key-stdin"},
                    key + "\n");
  }

  // Copies of the samples under names of their own.
  std::vector<std::string> Files(int count) {
    std::vector<std::string> out;
    const char* samples[] = {"harbour-2400x1600.jpg", "meadow-1200x800.jpg", "tower-800x1200.jpg"};
    for (int i = 0; i < count; ++i) {
      const std::string path = dir.path() + "/photo-" + std::to_string(i) + ".jpg";
      fs::copy_file(Sample(samples[i % 3]), path, fs::copy_options::overwrite_existing);
      if (i >= 3) {
        std::ofstream(path, std::ios::app) << "made different " << i;
      }
      out.push_back(path);
    }
    return out;
  }

  test::TempDir certs;
  test::TestCa ca;
  test::IssuedCert cert;
  test::Sandbox sb;
  CliHome home;
  test::TempDir dir;
};

TEST_P(CliImmich, AccountsTakeTheKeyFromStandardInputOrAFileOnly) {
  Control({{"album", "Trips"}});
  CliResult r = Add(kKey);
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Home (Immich): Sandbox User, 1 albums"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("plain http://"), std::string::npos) << "the warning before the key goes out\n"
                                                            << r.err;
  EXPECT_EQ(r.out.find(kKey), std::string::npos);
  // The account file keeps to the three services it knows; the Immich file has the account.
  EXPECT_FALSE(fs::exists(home.accountFile()));
  const std::string immichFile = fs::path(home.accountFile()).parent_path().string() + "/skylift-immich.dat";
  ASSERT_TRUE(fs::exists(immichFile));
  EXPECT_EQ(test::TempDir::read(immichFile).find(kKey), std::string::npos) << "the key is enciphered";

  // A key in a file; never one on the command line.
  const std::string keyFile = dir.write("immich.key", std::string(kKey) + "\n");
  r = home.Run({"accounts", "add", "--service", "immich", "--name", "From file", "--server", sb.url("immich"),
                "--key-file", keyFile});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  r = home.Run({"accounts", "add", "--service", "immich", "--server", sb.url("immich"), "--key", kKey});
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  r = home.Run({"accounts", "add", "--service", "immich", "--key-stdin"}, std::string(kKey) + "\n");
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_NE(r.err.find("--server"), std::string::npos) << r.err;
  r = home.Run(
      {"accounts", "add", "--service", "immich", "--server", "http://photos.example.com", "--key-stdin"},
      std::string(kKey) + "\n");
  EXPECT_EQ(r.exitCode, 2) << "plain http only on this machine or a private network\n" << Describe(r);

  // A key without the upload permission is refused with the permission's name.
  const std::string noUpload =
      test::ParseFlatJson(
          Control({{"key", ""}, {"permissions", "user.read,album.read,album.create,albumAsset.create"}}))
          .at("key");
  r = Add(noUpload, "No upload");
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_NE(r.err.find("asset.upload"), std::string::npos) << r.err;
  r = home.Run({"accounts", "list"});
  EXPECT_EQ(r.out.find("No upload"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Home (Immich)  Sandbox User"), std::string::npos) << r.out;
}

TEST_P(CliImmich, UploadsOriginalsIntoAnAlbumAndASecondRunSendsNoBytes) {
  const std::string album = test::ParseFlatJson(Control({{"album", "Trips"}})).at("id");
  ASSERT_EQ(Add(kKey).exitCode, 0);
  const std::vector<std::string> files = Files(4);
  Uploads();
  CliResult r = home.Run({"upload", "--album", "Trips", files[0], files[1], files[2], files[3]});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  Json got = Uploads();
  EXPECT_EQ(got["created"], 4);
  uint64_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);
  EXPECT_EQ(got["fileBytes"], bytes) << "originals, unchanged";
  const std::string assets = test::ParseFlatJson(Control({{"album_info", album}})).at("assets");
  EXPECT_EQ(std::count(assets.begin(), assets.end(), ','), 3) << assets;

  // The upload record knows them: nothing is asked, nothing sent.
  r = home.Run({"upload", "--album", "Trips", files[0], files[1], files[2], files[3]});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("4 already uploaded"), std::string::npos) << Describe(r);
  got = Uploads();
  EXPECT_EQ(got["fileBytes"], 0) << got.dump();
  EXPECT_EQ(got["uploads"], 0) << got.dump();
  EXPECT_EQ(got["checks"], 0);
  // Forgotten by the record, the server's own check still spares their bytes.
  ASSERT_EQ(home.Run({"history", "--forget", files[0], files[1], files[2], files[3]}).exitCode, 0);
  r = home.Run({"upload", "--album", "Trips", files[0], files[1], files[2], files[3]});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("4 already uploaded"), std::string::npos) << Describe(r);
  got = Uploads();
  EXPECT_EQ(got["fileBytes"], 0) << got.dump();
  EXPECT_EQ(got["uploads"], 0) << got.dump();
  EXPECT_EQ(got["checks"], 1);

  // --size still applies when given, to a file the server lacks; one whose original it holds
  // is that original, not a second, smaller copy.
  const std::string fresh = Files(5)[4];
  r = home.Run({"upload", "--size", "640", fresh, files[0]});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  got = Uploads();
  EXPECT_EQ(got["created"], 1);
  EXPECT_EQ(got["uploads"], 1);
  EXPECT_LT(got["fileBytes"].get<uint64_t>(), fs::file_size(fresh));
}

// Two servers whose users have one name are two accounts of the upload record: a file uploaded
// to one is still sent to the other, and each account's history is its own.
TEST_P(CliImmich, TwoServersWithOneUserNameKeepTheirOwnRecord) {
  test::Sandbox away({"--immich-api", std::to_string(GetParam())});
  ASSERT_EQ(Add(kKey).exitCode, 0);
  CliResult r = home.Run({"accounts", "add", "--service", "immich", "--name", "Away", "--server",
                          away.url("immich"), "--key-stdin"},
                         std::string(kKey) + "\n");
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Away (Immich): Sandbox User"), std::string::npos) << r.out;
  const std::vector<std::string> files = Files(2);

  r = home.Run({"upload", "--account", "Home", files[0], files[1]});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("2 uploaded, 0 failed"), std::string::npos) << Describe(r);
  r = home.Run({"upload", "--account", "Away", files[0], files[1]});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("2 uploaded, 0 failed"), std::string::npos) << Describe(r);
  const Json got = Json::parse(away.Control({{"service", "immich"}, {"uploads", "1"}}));
  EXPECT_EQ(got["created"], 2) << got.dump();
  EXPECT_EQ(away.Store().size(), 2u);
  EXPECT_EQ(sb.Store().size(), 2u);

  // Each server's record holds its own uploads: nothing goes twice to either.
  r = home.Run({"upload", "--account", "Away", files[0], files[1]});
  EXPECT_NE(r.out.find("0 uploaded, 2 already uploaded, 0 failed"), std::string::npos) << Describe(r);
  for (const char* account : {"Home", "Away"}) {
    SCOPED_TRACE(account);
    r = home.Run({"history", "--account", account});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string server = std::string(account) == "Home" ? sb.url("immich") : away.url("immich");
    const std::string otherServer = std::string(account) == "Home" ? away.url("immich") : sb.url("immich");
    EXPECT_NE(r.out.find(server + "  "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(otherServer + "  "), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  }
}

// An album made from the terminal takes the upload that names it, and is the account's chosen
// album from then on.
TEST_P(CliImmich, UploadsIntoANewAlbumMadeFromTheTerminal) {
  Control({{"album", "Trips"}});
  ASSERT_EQ(Add(kKey).exitCode, 0);
  CliResult r = home.Run({"albums", "--account", "Home", "--create", "Summer 2024"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("created album Summer 2024"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("* Summer 2024"), std::string::npos) << r.out;

  const std::vector<std::string> files = Files(3);
  r = home.Run({"upload", "--account", "Home", "--album", "Summer 2024", files[0], files[1]});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("2 uploaded, 0 failed"), std::string::npos) << Describe(r);
  // Without --album the chosen album takes it too.
  r = home.Run({"upload", "--account", "Home", files[2]});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("1 uploaded, 0 failed"), std::string::npos) << Describe(r);

  const std::vector<test::StoredPhoto> stored = sb.Store();
  ASSERT_EQ(stored.size(), 3u);
  std::set<std::string> albums;
  // Every asset is in the library (the server's folder "library") and in the one new album.
  for (const auto& p : stored)
    for (const auto& a : p.albums)
      if (a != "library") albums.insert(a);
  ASSERT_EQ(albums.size(), 1u) << "every file in one album";
  const auto info = test::ParseFlatJson(Control({{"album_info", *albums.begin()}}));
  EXPECT_EQ(info.at("name"), "Summer 2024");
  const std::string& assets = info.at("assets");
  EXPECT_EQ(std::count(assets.begin(), assets.end(), ','), 2) << assets;
}

// An upload whose answer is lost (the server took it, the connection broke before it said so)
// is asked for by its checksum before its bytes go again: in the run itself, and in a run killed
// meanwhile and taken up with --resume, for an original and for a converted copy (made again the
// same way). Each file is on the server once, sent once.
TEST_P(CliImmich, AnUploadWhoseAnswerWasLostIsLookedForNotSentAgain) {
  const std::string album = test::ParseFlatJson(Control({{"album", "Trips"}})).at("id");
  ASSERT_EQ(Add(kKey).exitCode, 0);
  const std::vector<std::string> files = Files(4);
  Uploads();

  Control({{"fail", "upload"}, {"mode", "lost"}});
  CliResult r = home.Run({"upload", "--album", "Trips", files[0], files[1]});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("2 uploaded, 0 failed"), std::string::npos) << Describe(r);
  Json got = Uploads();
  EXPECT_EQ(got["uploads"], 2) << got.dump();
  EXPECT_EQ(got["created"], 2) << got.dump();
  EXPECT_EQ(got["fileBytes"], fs::file_size(files[0]) + fs::file_size(files[1])) << got.dump();

  // Retries wait long enough here for the server to go out of reach after the lost answer (its
  // next check hangs) until the process is killed.
  CliHome slow(sb, ca.certFile(), "[network]\nretry_delay_ms = 1500\n");
  r = slow.Run({"accounts", "add", "--service", "immich", "--name", "Home", "--server", sb.url("immich"),
                "--key-stdin"},
               std::string(kKey) + "\n");
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  auto logged = [&](const std::string& text) {
    const std::string log = sb.Log();
    int n = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  auto waitForLog = [&](const std::string& text, int count) {
    for (int i = 0; i < 3000; ++i) {
      if (logged(text) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> size;
  };
  const Case cases[] = {{"the original", files[2], {}}, {"a converted copy", files[3], {"--size", "640"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = sb.Store().size();
    const int lost = logged("answer lost (injected)");
    const int hangs = logged("immich bulk-check injected hang");
    Control({{"fail", "upload"}, {"mode", "lost"}});
    std::vector<std::string> words{"upload", "--album", "Trips"};
    words.insert(words.end(), c.size.begin(), c.size.end());
    words.push_back(c.file);
    auto cli = slow.Start(words);
    const bool answerLost = waitForLog("answer lost (injected)", lost + 1);
    Control({{"fail", "bulk-check"}, {"mode", "hang"}});
    const bool hanging = answerLost && waitForLog("immich bulk-check injected hang", hangs + 1);
    cli->Signal(SIGKILL);
    const CliResult killed = cli->Finish();
    ASSERT_TRUE(hanging) << Describe(killed);
    got = Uploads();
    EXPECT_EQ(got["created"], 1) << got.dump();

    r = slow.Run({"upload", "--resume"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("1 uploaded, 0 failed"), std::string::npos) << Describe(r);
    EXPECT_EQ(r.out.find("sent again"), std::string::npos) << Describe(r);
    got = Uploads();
    EXPECT_EQ(got["uploads"], 0) << got.dump();
    EXPECT_EQ(got["checks"], 1) << got.dump();
    EXPECT_EQ(sb.Store().size(), before + 1);
  }

  const std::vector<test::StoredPhoto> stored = sb.Store();
  EXPECT_EQ(stored.size(), 4u);
  std::map<std::string, int> arrivals = test::ArrivalsByContent(stored);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(arrivals[HexOf(DigestOfFile(files[i], DigestAlgorithm::Sha256))], 1) << files[i];
  const std::string assets = test::ParseFlatJson(Control({{"album_info", album}})).at("assets");
  EXPECT_EQ(std::count(assets.begin(), assets.end(), ','), 3) << "every file in the album: " << assets;
}

TEST_P(CliImmich, AProxysRefusalsAreSaidWithTheirMeaning) {
  ASSERT_EQ(Add(kKey).exitCode, 0);
  const std::vector<std::string> files = Files(2);
  Control({{"fail", "upload"}, {"mode", "error"}, {"code", "413"}, {"style", "proxy"}});
  CliResult r = home.Run({"upload", files[0]});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find("the server's proxy refused a file of this size: raise its body-size limit"),
            std::string::npos)
      << r.err;
  Control({{"fail", "upload"}, {"mode", "html"}});
  r = home.Run({"upload", files[1]});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find("web page"), std::string::npos) << r.err;
}

// HTTPS to a server with a certificate of its own CA works only through the configured CA file.
TEST_P(CliImmich, HttpsIsTrustedThroughTheConfiguredCaFileOnly) {
  const std::string https = sb.url("immich_https");
  ASSERT_FALSE(https.empty());
  CliResult r = home.Run(
      {"accounts", "add", "--service", "immich", "--name", "Secure", "--server", https, "--key-stdin"},
      std::string(kKey) + "\n");
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.err.find("plain http"), std::string::npos) << r.err;

  CliHome untrusting(sb);
  r = untrusting.Run(
      {"accounts", "add", "--service", "immich", "--name", "Secure", "--server", https, "--key-stdin"},
      std::string(kKey) + "\n");
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(ApiGenerations, CliImmich, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return "v" + std::to_string(p.param);
                         });

}  // namespace
}  // namespace skylift
