// The Immich client against the sandbox over real HTTP, in both API generations: the key check,
// uploads into the library and albums, duplicates found by checksum, and the ways a request
// fails. The sandbox checks the wire (headers, fields of each generation, the file's SHA-1)
// with its own code, so a fault of the client shows up as its refusal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <random>

#include "Sandbox.h"
#include "TempDir.h"
#include "TestCa.h"
#include "services/immich/ImmichClient.h"

namespace skylift {
namespace {

using test::Sandbox;
using Json = nlohmann::json;
using Kind = ImmichError::Kind;
using Clock = std::chrono::system_clock;

constexpr const char* kKey = "sandbox-immich-key";

// Bytes that differ from file to file, as photos do.
std::string PhotoBytes(unsigned seed, size_t size = 96 * 1024) {
  std::mt19937 gen(seed);
  std::string bytes = std::string("\xff\xd8\xff\xe0", 4);
  while (bytes.size() < size) bytes += static_cast<char>(gen());
  return bytes;
}

ImmichUploadFile File(const std::string& path) {
  ImmichUploadFile f;
  f.path = path;
  return f;
}

void SetModificationTime(const std::string& path, Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each test runs against a server of API generation 2 and one of generation 3.
class ImmichClientTest : public ::testing::TestWithParam<int> {
 protected:
  ImmichClientTest() : sb({"--immich-api", std::to_string(GetParam())}) {}

  std::unique_ptr<ImmichClient> Client(const std::string& key = kKey, RetryPolicy retry = FastRetries()) {
    HttpClientOptions http;
    http.stallTimeout = std::chrono::seconds(20);
    auto client = std::make_unique<ImmichClient>(sb.url("immich"), key, http, retry);
    client->OnRetry = [this](const RetryNotice& n) { retries.push_back(n); };
    return client;
  }

  static RetryPolicy FastRetries() {
    RetryPolicy p;
    p.maxTries = 4;
    p.firstDelay = Millis(10);
    p.maxDelay = Millis(50);
    return p;
  }

  std::map<std::string, std::string> Control(const test::Fields& fields) {
    test::Fields all = fields;
    all.emplace_back("service", "immich");
    return test::ParseFlatJson(sb.Control(all));
  }

  // A key for `user` with these permissions (comma-separated).
  std::string MakeKey(const std::string& permissions, const std::string& user = "sandboxuser") {
    return Control({{"key", ""}, {"user", user}, {"permissions", permissions}}).at("key");
  }

  Json Uploads(bool clear = false) {
    return Json::parse(sb.Control({{"service", "immich"}, {"uploads", clear ? "clear" : "1"}}));
  }

  std::vector<std::string> AlbumAssets(const std::string& albumId) {
    const std::string list = Control({{"album_info", albumId}}).at("assets");
    std::vector<std::string> ids;
    for (size_t start = 0; start < list.size();) {
      const size_t comma = list.find(',', start);
      ids.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      start = comma == std::string::npos ? list.size() : comma + 1;
    }
    return ids;
  }

  std::vector<std::string> Photos(size_t n, unsigned firstSeed = 1) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < n; ++i)
      paths.push_back(
          dir.write("IMG_" + std::to_string(999 + firstSeed + i) + ".jpg", PhotoBytes(firstSeed + i)));
    return paths;
  }

  // One run as an upload road makes it: the bulk check, the files the server lacks, then the
  // album. Returns each file's asset in order.
  std::vector<std::string> Run(ImmichClient& c, const std::vector<std::string>& paths,
                               const std::string& albumId) {
    std::vector<ImmichCheckItem> items;
    for (size_t i = 0; i < paths.size(); ++i) items.push_back({std::to_string(i), ImmichChecksum(paths[i])});
    const std::vector<ImmichCheckResult> checked = c.CheckFiles(items);
    std::vector<std::string> assets;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (checked[i].onServer) {
        assets.push_back(checked[i].assetId);
        continue;
      }
      ImmichUploadFile f;
      f.path = paths[i];
      f.sha1Hex = items[i].sha1Hex;
      assets.push_back(c.Upload(f).assetId);
    }
    if (!albumId.empty()) {
      for (const ImmichAddResult& r : c.AddToAlbum(albumId, assets)) EXPECT_TRUE(r.inAlbum) << r.error;
    }
    return assets;
  }

  Sandbox sb;
  test::TempDir dir;
  std::vector<RetryNotice> retries;
};

TEST_P(ImmichClientTest, KeyCheckNamesWhatAKeyLacks) {
  const ImmichKeyCheck good = Client()->CheckKey();
  EXPECT_EQ(good.version.major, GetParam());
  EXPECT_EQ(good.version.TakesDeviceIds(), GetParam() == 2);
  EXPECT_EQ(good.user.name, "Sandbox User");
  EXPECT_EQ(good.user.email, "sandboxuser@sandbox.invalid");
  EXPECT_FALSE(good.user.id.empty());
  EXPECT_TRUE(good.permissionsKnown);
  EXPECT_TRUE(good.Complete()) << good.Problem();

  struct Case {
    const char* permissions;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"user.read,album.read,album.create,albumAsset.create", {"asset.upload"}},
      {"asset.upload,album.read", {"user.read", "album.create", "albumAsset.create"}},
      {"", {"user.read", "asset.upload", "album.read", "album.create", "albumAsset.create"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permissions);
    const ImmichKeyCheck check = Client(MakeKey(c.permissions))->CheckKey();
    EXPECT_EQ(check.missing, c.missing);
    EXPECT_FALSE(check.Complete());
    for (const auto& name : c.missing)
      EXPECT_NE(check.Problem().find(name), std::string::npos) << check.Problem();
  }

  // The refusal itself says the same when a key lacking the upload permission is used anyway.
  auto noUpload = Client(MakeKey("user.read,album.read,album.create,albumAsset.create"));
  ImmichUploadFile f;
  f.path = Photos(1)[0];
  try {
    noUpload->Upload(f);
    ADD_FAILURE() << "uploaded without the permission";
  } catch (const ImmichError& e) {
    EXPECT_EQ(e.kind(), Kind::PermissionMissing);
    EXPECT_EQ(e.permission(), "asset.upload");
    EXPECT_NE(std::string(e.what()).find("lacks the permission asset.upload (to upload files"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Uploads()["created"], 0);

  try {
    Client("not-a-key-the-server-knows")->CheckKey();
    ADD_FAILURE() << "a wrong key passed";
  } catch (const ImmichError& e) {
    EXPECT_EQ(e.kind(), Kind::KeyRefused) << e.what();
  }
}

TEST_P(ImmichClientTest, UploadsToTheLibraryANewAlbumAndAnExistingOne) {
  auto c = Client();
  const std::vector<std::string> paths = Photos(4);
  const std::string sidecar = dir.write("IMG_1000.jpg.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");

  // The library, without an album: the capture date given, else the modification time.
  const auto captured =
      Clock::time_point(std::chrono::milliseconds(1625402096789));            // 2021-07-04T12:34:56.789Z
  const auto modified = Clock::time_point(std::chrono::seconds(1582963200));  // 2020-02-29T08:00:00Z
  for (const auto& p : paths) SetModificationTime(p, modified);
  ImmichUploadFile first;
  first.path = paths[0];
  first.capturedAt = captured;
  first.sidecarPath = sidecar;
  first.favorite = true;
  const ImmichUploadResult a0 = c->Upload(first);
  EXPECT_FALSE(a0.duplicate);
  ImmichUploadFile second;
  second.path = paths[1];
  second.name = "Beach \"sunset\" \xc3\xa9t\xc3\xa9.jpg";
  const ImmichUploadResult a1 = c->Upload(second);

  const auto asset0 = Control({{"asset", a0.assetId}});
  EXPECT_EQ(asset0.at("fileCreatedAt"), "2021-07-04T12:34:56.789Z");
  EXPECT_EQ(asset0.at("fileModifiedAt"), "2020-02-29T08:00:00.000Z");
  EXPECT_EQ(asset0.at("checksum"), ImmichChecksum(paths[0]));
  EXPECT_EQ(asset0.at("size"), std::to_string(PhotoBytes(1).size()));
  EXPECT_NE(asset0.at("sidecarSize"), "0");
  EXPECT_EQ(asset0.at("favorite"), "true");
  EXPECT_EQ(asset0.at("albums"), "");
  // Servers before version 3 are told where the file comes from; version 3 refuses to be.
  EXPECT_EQ(asset0.at("deviceAssetId"), GetParam() == 2 ? ImmichChecksum(paths[0]) : "");
  EXPECT_EQ(asset0.at("deviceId"), GetParam() == 2 ? "Skylift" : "");
  const auto asset1 = Control({{"asset", a1.assetId}});
  EXPECT_EQ(asset1.at("fileCreatedAt"), "2020-02-29T08:00:00.000Z");
  EXPECT_EQ(asset1.at("fileName"), "Beach \"sunset\" \xc3\xa9t\xc3\xa9.jpg");
  EXPECT_EQ(asset1.at("favorite"), "false");

  // A new album, then one that exists already.
  const ImmichAlbum made = c->CreateAlbum("Holidays 2026");
  EXPECT_TRUE(made.owned);
  EXPECT_EQ(made.name, "Holidays 2026");
  const std::string a2 = c->Upload(File(paths[2])).assetId;
  c->AddToAlbum(made.id, {a2});
  EXPECT_EQ(AlbumAssets(made.id), std::vector<std::string>{a2});

  const std::string existing = Control({{"album", "Family"}}).at("id");
  const std::vector<ImmichAlbum> albums = c->Albums();
  ASSERT_EQ(albums.size(), 2u);
  EXPECT_EQ(albums[0].id, made.id);
  EXPECT_EQ(albums[0].assetCount, 1);
  EXPECT_EQ(albums[1].id, existing);
  const std::string a3 = c->Upload(File(paths[3])).assetId;
  const auto added = c->AddToAlbum(existing, {a3, a2});
  ASSERT_EQ(added.size(), 2u);
  EXPECT_TRUE(added[0].inAlbum && added[1].inAlbum);
  EXPECT_EQ(AlbumAssets(existing), (std::vector<std::string>{a3, a2}));

  const Json stats = Uploads();
  EXPECT_EQ(stats["created"], 4);
  EXPECT_EQ(stats["duplicates"], 0);
}

TEST_P(ImmichClientTest, ASecondRunOfTheSameFilesSendsNoFileBytes) {
  auto c = Client();
  const std::vector<std::string> paths = Photos(6);
  const std::string album = c->CreateAlbum("Trip").id;
  const std::vector<std::string> firstAssets = Run(*c, paths, album);
  const Json first = Uploads(true);
  EXPECT_EQ(first["created"], 6);
  uint64_t fileBytes = 0;
  for (const auto& p : paths) fileBytes += test::TempDir::read(p).size();
  EXPECT_EQ(first["fileBytes"], fileBytes);
  EXPECT_GT(first["bodyBytes"].get<uint64_t>(), fileBytes);

  // Everything is there: one check, no upload at all, and the album still gets every file.
  const std::vector<std::string> secondAssets = Run(*Client(), paths, album);
  EXPECT_EQ(secondAssets, firstAssets);
  const Json second = Uploads();
  EXPECT_EQ(second["uploads"], 0) << second.dump();
  EXPECT_EQ(second["bodyBytes"], 0);
  EXPECT_EQ(second["checks"], 1);
  EXPECT_EQ(second["checkedFiles"], 6);
  EXPECT_EQ(AlbumAssets(album), firstAssets);

  // One more file later: only its bytes go.
  std::vector<std::string> more = paths;
  more.push_back(Photos(1, 99)[0]);
  Uploads(true);
  Run(*c, more, album);
  const Json third = Uploads();
  EXPECT_EQ(third["created"], 1);
  EXPECT_EQ(third["fileBytes"], test::TempDir::read(more.back()).size());
}

TEST_P(ImmichClientTest, AFileTheServerHoldsIsAnsweredAsADuplicate) {
  auto c = Client();
  const std::string path = Photos(1)[0];
  const ImmichUploadResult created = c->Upload(File(path));
  // Sent again without asking first, and under another name: the checksum header finds it.
  const std::string copy = dir.write("copy of it.jpg", test::TempDir::read(path));
  for (const auto& p : {path, copy}) {
    const ImmichUploadResult again = c->Upload(File(p));
    EXPECT_TRUE(again.duplicate);
    EXPECT_EQ(again.assetId, created.assetId);
  }
  const Json stats = Uploads();
  EXPECT_EQ(stats["created"], 1);
  EXPECT_EQ(stats["duplicates"], 2);

  // A file in the server's trash is still found, and said to be there.
  Control({{"trash", created.assetId}});
  const auto checked = c->CheckFiles({{"x", ImmichChecksum(path)}, {"y", ImmichChecksum(Photos(1, 7)[0])}});
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_TRUE(checked[0].onServer);
  EXPECT_TRUE(checked[0].inTrash);
  EXPECT_EQ(checked[0].assetId, created.assetId);
  EXPECT_FALSE(checked[1].onServer);
}

TEST_P(ImmichClientTest, AlbumsListedAreOwnedOrSharedForEditing) {
  const std::string mine = Control({{"album", "Mine"}}).at("id");
  const std::string family = Control({{"album", "Family"}, {"user", "bob"}}).at("id");
  const std::string look = Control({{"album", "Look only"}, {"user", "bob"}}).at("id");
  Control({{"album", "Bob's own"}, {"user", "bob"}});
  Control({{"share", family}, {"user", "sandboxuser"}, {"role", "editor"}});
  Control({{"share", look}, {"user", "sandboxuser"}, {"role", "viewer"}});
  // Shared by the user: listed once, as owned.
  Control({{"share", mine}, {"user", "bob"}, {"role", "viewer"}});

  auto c = Client();
  const std::vector<ImmichAlbum> albums = c->Albums();
  ASSERT_EQ(albums.size(), 2u);
  EXPECT_EQ(albums[0].name, "Mine");
  EXPECT_TRUE(albums[0].owned);
  EXPECT_EQ(albums[1].name, "Family");
  EXPECT_FALSE(albums[1].owned);

  const std::string asset = c->Upload(File(Photos(1)[0])).assetId;
  EXPECT_TRUE(c->AddToAlbum(family, {asset})[0].inAlbum);
  try {
    c->AddToAlbum(look, {asset});
    ADD_FAILURE() << "added to an album shared for viewing";
  } catch (const ImmichError& e) {
    EXPECT_EQ(e.kind(), Kind::Refused) << e.what();
  }
}

TEST_P(ImmichClientTest, PassingFailuresAreTriedAgainAndStoreNothingTwice) {
  auto c = Client();
  const std::vector<std::string> paths = Photos(4);

  // Busy: the wait the server asks for is kept.
  sb.Control(
      {{"service", "immich"}, {"fail", "upload"}, {"mode", "error"}, {"code", "429"}, {"retry_after", "1"}});
  EXPECT_FALSE(c->Upload(File(paths[0])).duplicate);
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_GE(retries[0].delay, Millis(1000));

  // Failing twice, then a connection dropped halfway through the body.
  retries.clear();
  sb.Control({{"service", "immich"}, {"fail", "upload"}, {"mode", "error"}, {"code", "503"}, {"count", "2"}});
  EXPECT_FALSE(c->Upload(File(paths[1])).duplicate);
  EXPECT_EQ(retries.size(), 2u);
  retries.clear();
  sb.Control({{"service", "immich"}, {"fail", "upload"}, {"mode", "reset"}});
  EXPECT_FALSE(c->Upload(File(paths[2])).duplicate);
  EXPECT_EQ(retries.size(), 1u);
  // Stored, but the answer never came: the server is asked by the checksum, the file is not
  // sent again, and it is this upload's asset, not a duplicate.
  retries.clear();
  const Json beforeLost = Uploads();
  sb.Control({{"service", "immich"}, {"fail", "upload"}, {"mode", "lost"}});
  const ImmichUploadResult lost = c->Upload(File(paths[3]));
  EXPECT_FALSE(lost.duplicate);
  EXPECT_EQ(Control({{"asset", lost.assetId}}).at("id"), lost.assetId);
  EXPECT_EQ(retries.size(), 1u);
  const Json afterLost = Uploads();
  EXPECT_EQ(afterLost["uploads"].get<int>() - beforeLost["uploads"].get<int>(), 1) << afterLost.dump();
  EXPECT_EQ(afterLost["checks"].get<int>() - beforeLost["checks"].get<int>(), 1) << afterLost.dump();

  // The same for the other calls.
  retries.clear();
  for (const char* operation : {"albums", "bulk-check", "albums.add"})
    sb.Control({{"service", "immich"}, {"fail", operation}, {"mode", "http500"}});
  const std::string album = Control({{"album", "A"}}).at("id");
  EXPECT_EQ(c->Albums().size(), 1u);
  EXPECT_TRUE(c->CheckFiles({{"0", ImmichChecksum(paths[0])}})[0].onServer);
  EXPECT_TRUE(c->AddToAlbum(album, {c->CheckFiles({{"0", ImmichChecksum(paths[0])}})[0].assetId})[0].inAlbum);
  EXPECT_EQ(retries.size(), 3u);

  EXPECT_EQ(Uploads()["created"], 4);
  EXPECT_EQ(Uploads()["duplicates"], 0);
}

TEST_P(ImmichClientTest, CreatingAnAlbumIsTriedAgainOnlyWhenTheServerSurelyDidNotAct) {
  auto c = Client();
  struct Case {
    test::Fields rule;
    bool created;  // the album stands at the end
    size_t retries;
    Kind kind;  // when not created
  };
  const Case cases[] = {
      // Busy: nothing was done, so it is asked again.
      {{{"mode", "error"}, {"code", "429"}}, true, 1, Kind::Uncertain},
      // A failure or a broken connection may come after the album was made: no second album.
      {{{"mode", "error"}, {"code", "503"}}, false, 0, Kind::ServerFailed},
      {{{"mode", "reset"}}, false, 0, Kind::Uncertain},
  };
  size_t standing = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rule[0].second + " " + (k.rule.size() > 1 ? k.rule[1].second : ""));
    retries.clear();
    test::Fields rule = k.rule;
    rule.emplace_back("fail", "albums.create");
    rule.emplace_back("service", "immich");
    sb.Control(rule);
    try {
      c->CreateAlbum("Made once");
      EXPECT_TRUE(k.created);
      ++standing;
    } catch (const ImmichError& e) {
      EXPECT_FALSE(k.created) << e.what();
      EXPECT_EQ(e.kind(), k.kind) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("Creating the album \"Made once\"", 0), 0u) << e.what();
    }
    EXPECT_EQ(retries.size(), k.retries);
  }
  EXPECT_EQ(c->Albums().size(), standing);
}

TEST_P(ImmichClientTest, ProxyRefusalsAndPagesSayWhatTheyMean) {
  RetryPolicy twice = FastRetries();
  twice.maxTries = 2;
  auto c = Client(kKey, twice);
  const std::string path = Photos(1)[0];
  c->ServerVersion();

  struct Case {
    test::Fields rule;
    Kind kind;
    const char* says;
    size_t retries;
  };
  const Case cases[] = {
      // A proxy's body-size limit is not passing: no second try.
      {{{"fail", "upload"}, {"mode", "error"}, {"code", "413"}, {"style", "proxy"}},
       Kind::BodyTooLarge,
       "the server's proxy refused a file of this size: raise its body-size limit",
       0},
      {{{"fail", "upload"}, {"mode", "error"}, {"code", "502"}, {"style", "proxy"}, {"count", "-1"}},
       Kind::ProxyPage,
       "with a web page instead of Immich's reply, so a proxy or sign-in page stands in front of Immich: "
       "Immich "
       "behind it did not answer",
       1},
      // A sign-in page that answers 200 in the server's place.
      {{{"fail", "upload"}, {"mode", "html"}}, Kind::ProxyPage, "it is a web page", 0},
      {{{"fail", "upload"}, {"mode", "error"}, {"code", "500"}, {"msg", "disk full"}, {"count", "-1"}},
       Kind::ServerFailed,
       "the server reported an error (HTTP 500 Internal Server Error: disk full)",
       1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.says);
    retries.clear();
    test::Fields rule = k.rule;
    rule.emplace_back("service", "immich");
    sb.Control(rule);
    try {
      c->Upload(File(path));
      ADD_FAILURE() << "no error";
    } catch (const ImmichError& e) {
      EXPECT_EQ(e.kind(), k.kind) << e.what();
      EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("Uploading IMG_1000.jpg", 0), 0u) << e.what();
    }
    EXPECT_EQ(retries.size(), k.retries);
    sb.Control({{"service", "immich"}, {"fail", "upload"}, {"count", "0"}});
  }
  EXPECT_EQ(Uploads()["created"], 0);
  EXPECT_FALSE(c->Upload(File(path)).duplicate);
}

TEST_P(ImmichClientTest, EachGenerationsUploadFieldsAreHeldToIt) {
  // A client that learnt one generation meets a server of the other: the refusal says which
  // field is wrong.
  auto c = Client();
  c->ServerVersion();
  Control({{"api", GetParam() == 2 ? "3" : "2"}});
  const std::string path = Photos(1)[0];
  try {
    c->Upload(File(path));
    ADD_FAILURE() << "the other generation's upload passed";
  } catch (const ImmichError& e) {
    EXPECT_EQ(e.kind(), Kind::Refused);
    const std::string expected =
        GetParam() == 2 ? "property deviceAssetId should not exist" : "deviceAssetId should not be empty";
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
  }
  // A new client asks again and gets it right.
  EXPECT_FALSE(Client()->Upload(File(path)).duplicate);
}

TEST_P(ImmichClientTest, TheKeyTravelsOnlyInItsHeader) {
  // Plain http beyond this machine and private networks is refused before anything is sent.
  try {
    const ImmichClient refused("http://203.0.113.7:2283", kKey);
    ADD_FAILURE() << "plain http to a public address was taken";
  } catch (const ImmichAddressError& e) {
    EXPECT_NE(std::string(e.what()).find("unencrypted"), std::string::npos) << e.what();
  }
  auto c = Client();
  EXPECT_TRUE(c->address().plainHttp);
  EXPECT_EQ(c->address().reach, HostReach::Loopback);
  EXPECT_FALSE(c->address().warning.empty());

  // Calls that succeed and calls that fail: the key shows up in no address, log line or message.
  c->CheckKey();
  c->Upload(File(Photos(1)[0]));
  sb.Control({{"service", "immich"}, {"fail", "albums"}, {"mode", "error"}, {"code", "400"}, {"msg", "bad"}});
  try {
    c->Albums();
  } catch (const ImmichError& e) {
    EXPECT_EQ(std::string(e.what()).find(kKey), std::string::npos);
  }
  EXPECT_EQ(sb.Log().find(kKey), std::string::npos);
  for (const char* wrong : {"", "two words", "t\xc3\xa4st"}) {
    try {
      Client(wrong);
      ADD_FAILURE() << "took the key '" << wrong << "'";
    } catch (const ImmichError& e) {
      EXPECT_EQ(e.kind(), Kind::KeyRefused);
      if (*wrong) {
        EXPECT_EQ(std::string(e.what()).find(wrong), std::string::npos);
      }
    }
  }
  // The sandbox would refuse a key in the address.
  const test::HttpReply r = test::HttpRequest("GET", sb.url("immich") + "/api/users/me?apiKey=" + kKey);
  EXPECT_EQ(r.status, 400);
}

// A server with a certificate of its own CA is reached through the configured CA file, never
// by taking any certificate.
TEST(ImmichTls, AServerOfItsOwnCaIsTrustedOnlyThroughTheConfiguredCaFile) {
  test::TempDir dir, otherDir;
  const test::TestCa ca(dir.path());
  const test::TestCa stranger(otherDir.path(), "Unknown Test CA");
  const test::IssuedCert cert = ca.Issue("immich", {"127.0.0.1"});
  Sandbox sb({"--tls-cert", cert.certFile, "--tls-key", cert.keyFile});
  const std::string url = sb.url("immich_https");
  ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << sb.startLine();

  HttpClientOptions trusting;
  trusting.caBundle = ca.certFile();
  ImmichClient c(url, kKey, trusting);
  EXPECT_FALSE(c.address().plainHttp);
  EXPECT_TRUE(c.address().warning.empty());
  EXPECT_TRUE(c.CheckKey().Complete());

  struct Case {
    const char* what;
    std::string caBundle;
  };
  const Case refused[] = {{"the system store", ""}, {"another CA", stranger.certFile()}};
  for (const Case& k : refused) {
    SCOPED_TRACE(k.what);
    HttpClientOptions http;
    http.caBundle = k.caBundle;
    ImmichClient other(url, kKey, http);
    try {
      other.ServerVersion();
      ADD_FAILURE() << "an unknown certificate was taken";
    } catch (const HttpTransportError& e) {
      EXPECT_EQ(e.kind(), HttpTransportError::Kind::Tls) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ApiGenerations, ImmichClientTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "v" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace skylift
