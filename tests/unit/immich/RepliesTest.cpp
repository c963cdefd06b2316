// Reading Immich's replies, the meaning of failed ones, and the permissions a key needs.
#include <gtest/gtest.h>

#include "services/immich/ImmichClient.h"
#include "services/immich/ImmichReplies.h"

namespace skylift {
namespace {

using Kind = ImmichError::Kind;

const char* kNginx413 =
    "<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n<body>\r\n<center><h1>413 Request "
    "Entity Too Large</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
const char* kNginx502 =
    "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
    "Gateway</h1></center>\r\n</body>\r\n</html>\r\n";

// Runs `read` and returns the kind of ImmichError it raises; fails the test when it raises none.
template <class F>
Kind KindOf(F&& read) {
  try {
    read();
  } catch (const ImmichError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no error";
  return Kind::Uncertain;
}

TEST(ImmichReplies, ServerVersionDecidesTheDeviceFields) {
  const ImmichVersion v2 = ParseServerVersion(R"({"major":2,"minor":4,"patch":1})");
  EXPECT_EQ(v2.Text(), "2.4.1");
  EXPECT_TRUE(v2.TakesDeviceIds());
  EXPECT_TRUE(ParseServerVersion(R"({"major":1,"minor":137,"patch":3})").TakesDeviceIds());
  EXPECT_FALSE(ParseServerVersion(R"({"major":3,"minor":0,"patch":0})").TakesDeviceIds());

  struct Case {
    const char* body;
    Kind kind;
  };
  const Case bad[] = {
      {"", Kind::BadReply},
      {R"({"major":2,"minor":4})", Kind::BadReply},
      {R"({"major":"2","minor":4,"patch":1})", Kind::BadReply},
      {R"({"major":-1,"minor":4,"patch":1})", Kind::BadReply},
      {"[2,4,1]", Kind::BadReply},
      {"pong", Kind::BadReply},
      {kNginx502, Kind::ProxyPage},
      {"<!DOCTYPE html><html><body>Sign in to the hotel network</body></html>", Kind::ProxyPage},
  };
  for (const Case& c : bad) EXPECT_EQ(KindOf([&] { ParseServerVersion(c.body); }), c.kind) << c.body;
}

TEST(ImmichReplies, UserAndKeyPermissions) {
  const ImmichUser u = ParseUser(R"({"id":"u-1","name":"Ann","email":"ann@example.org","isAdmin":false})");
  EXPECT_EQ(u.id, "u-1");
  EXPECT_EQ(u.name, "Ann");
  EXPECT_EQ(u.email, "ann@example.org");
  EXPECT_EQ(KindOf([] { ParseUser(R"({"name":"Ann"})"); }), Kind::BadReply);

  EXPECT_EQ(ParseKeyPermissions(R"({"id":"k","name":"Skylift","permissions":["asset.upload","album.read"]})"),
            (std::vector<std::string>{"asset.upload", "album.read"}));
  EXPECT_EQ(KindOf([] { ParseKeyPermissions(R"({"id":"k"})"); }), Kind::BadReply);
}

TEST(ImmichReplies, MissingPermissionsAreNamedWithTheirPurpose) {
  struct Case {
    std::vector<std::string> granted;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {{}, {"user.read", "asset.upload", "album.read", "album.create", "albumAsset.create"}},
      {{"all"}, {}},
      {{"asset.upload", "album.read", "album.create", "albumAsset.create", "user.read", "asset.read"}, {}},
      {{"album.read", "album.create", "albumAsset.create", "user.read"}, {"asset.upload"}},
      {{"asset.upload", "user.read", "album.read"}, {"album.create", "albumAsset.create"}},
  };
  for (const Case& c : cases) EXPECT_EQ(MissingPermissions(c.granted), c.missing);

  const std::string one = MissingPermissionsText({"asset.upload"});
  EXPECT_NE(one.find("lacks the permission asset.upload (to upload files"), std::string::npos) << one;
  const std::string two = MissingPermissionsText({"album.create", "albumAsset.create"});
  EXPECT_NE(
      two.find("permissions album.create (to create albums) and albumAsset.create (to add files to albums)"),
      std::string::npos)
      << two;
  EXPECT_EQ(MissingPermissionsText({}), "");
}

TEST(ImmichReplies, AlbumsTheUserMayAddTo) {
  // Owned, shared with the user as editor, shared as viewer, and another's album the user is
  // not a member of (as an admin's list could hold).
  const char* owned = R"([
    {"id":"a1","albumName":"Holidays","ownerId":"me","assetCount":3,"albumUsers":[]},
    {"id":"a4","albumName":"Not mine","ownerId":"bob","albumUsers":[{"user":{"id":"eve"},"role":"editor"}]}
  ])";
  const char* shared = R"([
    {"id":"a1","albumName":"Holidays","ownerId":"me","albumUsers":[{"user":{"id":"bob"},"role":"viewer"}]},
    {"id":"a2","albumName":"Family","owner":{"id":"bob"},"albumUsers":[{"user":{"id":"me"},"role":"editor"}]},
    {"id":"a3","albumName":"Look only","ownerId":"bob","albumUsers":[{"user":{"id":"me"},"role":"viewer"}]}
  ])";
  std::vector<ImmichAlbum> albums;
  AddWritableAlbums(owned, "me", albums);
  AddWritableAlbums(shared, "me", albums);
  ASSERT_EQ(albums.size(), 2u);
  EXPECT_EQ(albums[0].id, "a1");
  EXPECT_EQ(albums[0].name, "Holidays");
  EXPECT_TRUE(albums[0].owned);
  EXPECT_EQ(albums[0].assetCount, 3);
  EXPECT_EQ(albums[1].id, "a2");
  EXPECT_FALSE(albums[1].owned);

  EXPECT_EQ(KindOf([&] { AddWritableAlbums(R"({"id":"a1"})", "me", albums); }), Kind::BadReply);
  EXPECT_EQ(KindOf([&] { AddWritableAlbums(R"([{"albumName":"x","ownerId":"me"}])", "me", albums); }),
            Kind::BadReply);

  const ImmichAlbum made = ParseAlbum(R"({"id":"a9","albumName":"New","ownerId":"me","assetCount":0})", "me");
  EXPECT_EQ(made.id, "a9");
  EXPECT_TRUE(made.owned);
}

TEST(ImmichReplies, BulkCheckResults) {
  const auto results = ParseBulkCheck(R"({"results":[
    {"id":"0","action":"accept"},
    {"id":"1","action":"reject","reason":"duplicate","assetId":"x1"},
    {"id":"2","action":"reject","reason":"duplicate","assetId":"x2","isTrashed":true},
    {"id":"3","action":"reject","reason":"unsupported-format"}
  ]})");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_FALSE(results[0].onServer);
  EXPECT_TRUE(results[1].onServer);
  EXPECT_EQ(results[1].assetId, "x1");
  EXPECT_FALSE(results[1].inTrash);
  EXPECT_TRUE(results[2].onServer);
  EXPECT_TRUE(results[2].inTrash);
  // A refused format is not on the server; the upload will say why it fails.
  EXPECT_FALSE(results[3].onServer);
  EXPECT_EQ(results[3].reason, "unsupported-format");

  for (const char* bad : {R"({"results":[{"id":"1","action":"reject","reason":"duplicate"}]})",
                          R"({"results":[{"id":"1","action":"maybe"}]})",
                          R"({"results":[{"action":"accept"}]})", R"({"result":[]})", "[]"})
    EXPECT_EQ(KindOf([&] { ParseBulkCheck(bad); }), Kind::BadReply) << bad;
}

TEST(ImmichReplies, UploadAndAlbumAddResults) {
  const ImmichUploadReply created = ParseUploadReply(R"({"id":"x1","status":"created"})");
  EXPECT_EQ(created.assetId, "x1");
  EXPECT_FALSE(created.duplicate);
  const ImmichUploadReply duplicate = ParseUploadReply(R"({"id":"x0","status":"duplicate"})");
  EXPECT_EQ(duplicate.assetId, "x0");
  EXPECT_TRUE(duplicate.duplicate);
  for (const char* bad : {R"({"status":"created"})", R"({"id":"x1","status":"stored"})", R"({"id":"x1"})"})
    EXPECT_EQ(KindOf([&] { ParseUploadReply(bad); }), Kind::BadReply) << bad;

  const auto added = ParseAddResults(R"([
    {"id":"x1","success":true},
    {"id":"x2","success":false,"error":"duplicate"},
    {"id":"x3","success":false,"error":"not_found"},
    {"id":"x4","success":false}
  ])");
  ASSERT_EQ(added.size(), 4u);
  EXPECT_TRUE(added[0].inAlbum);
  EXPECT_TRUE(added[1].inAlbum);  // it was there already
  EXPECT_EQ(added[1].error, "");
  EXPECT_FALSE(added[2].inAlbum);
  EXPECT_EQ(added[2].error, "not_found");
  EXPECT_FALSE(added[3].inAlbum);
  EXPECT_EQ(added[3].error, "unknown");
  EXPECT_EQ(KindOf([] { ParseAddResults(R"([{"id":"x1"}])"); }), Kind::BadReply);
}

TEST(ImmichReplies, FailedRequestsSayWhatTheyMean) {
  struct Case {
    int status;
    const char* statusLine;
    const char* contentType;
    const char* body;
    Kind kind;
    const char* says;
  };
  const Case cases[] = {
      {401, "HTTP/1.1 401 Unauthorized", "application/json",
       R"({"message":"Invalid API key","error":"Unauthorized","statusCode":401})", Kind::KeyRefused,
       "refused the API key (HTTP 401 Unauthorized: Invalid API key)"},
      {403, "HTTP/1.1 403 Forbidden", "application/json",
       R"({"message":"Missing required permission: asset.upload","error":"Forbidden","statusCode":403})",
       Kind::PermissionMissing, "lacks the permission asset.upload (to upload files"},
      {403, "HTTP/1.1 403 Forbidden", "application/json", R"({"message":"Not an album member"})",
       Kind::Refused, "Not an album member"},
      {413, "HTTP/1.1 413 Request Entity Too Large", "text/html", kNginx413, Kind::BodyTooLarge,
       "the server's proxy refused a file of this size: raise its body-size limit"},
      {413, "HTTP/2 413", "", "", Kind::BodyTooLarge, "raise its body-size limit (HTTP 413;"},
      {502, "HTTP/1.1 502 Bad Gateway", "text/html", kNginx502, Kind::ProxyPage,
       "answered HTTP 502 Bad Gateway with a web page instead of Immich's reply"},
      {404, "HTTP/1.1 404 Not Found", "text/html; charset=utf-8", "<!doctype html><html>x</html>",
       Kind::ProxyPage, "check the server address"},
      {400, "HTTP/1.1 400 Bad Request", "application/json",
       R"({"message":["fileCreatedAt must be a Date instance","property deviceId should not exist"],"error":"Bad Request"})",
       Kind::Refused, "fileCreatedAt must be a Date instance; property deviceId should not exist"},
      {404, "HTTP/1.1 404 Not Found", "application/json", R"({"message":"Cannot GET /api/server/version"})",
       Kind::NotFound, "not found (HTTP 404 Not Found: Cannot GET /api/server/version)"},
      {500, "HTTP/1.1 500 Internal Server Error", "application/json",
       R"({"message":"Internal server error"})", Kind::ServerFailed, "reported an error"},
      {429, "HTTP/1.1 429 Too Many Requests", "text/plain", "slow down\r\n", Kind::ServerFailed, "busy"},
  };
  for (const Case& c : cases) {
    const ImmichError e = ErrorOfReply("Uploading a.jpg", c.status, c.statusLine, c.contentType, c.body);
    EXPECT_EQ(e.kind(), c.kind) << c.status << " " << e.what();
    EXPECT_EQ(e.status(), c.status);
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("Uploading a.jpg ", 0), 0u) << e.what();
    // A page's markup never ends up in a message.
    EXPECT_EQ(std::string(e.what()).find('<'), std::string::npos) << e.what();
  }
  EXPECT_EQ(ErrorOfReply("x", 403, "", "", R"({"message":"Missing required permission: albumAsset.create"})")
                .permission(),
            "albumAsset.create");
}

TEST(ImmichReplies, ErrorTextsFromTheServerStayOneShortLine) {
  EXPECT_EQ(ImmichErrorMessage(R"({"message":"line one\nline two\u001b[31m"})"), "line one line two [31m");
  EXPECT_EQ(ImmichErrorMessage(R"({"error":"Forbidden"})"), "Forbidden");
  EXPECT_EQ(ImmichErrorMessage("plain text\r\n"), "plain text");
  EXPECT_EQ(ImmichErrorMessage(std::string(1000, 'x')).size(), 303u);
  EXPECT_EQ(MissingPermissionIn("Missing required permission: album.read"), "album.read");
  EXPECT_EQ(MissingPermissionIn("Forbidden"), "");
}

TEST(ImmichReplies, TimesAreIsoUtcWithMilliseconds) {
  using std::chrono::milliseconds;
  using Point = std::chrono::system_clock::time_point;
  EXPECT_EQ(IsoTime(Point(milliseconds(0))), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(IsoTime(Point(milliseconds(1714558830123))), "2024-05-01T10:20:30.123Z");
  EXPECT_EQ(IsoTime(Point(milliseconds(-1))), "1969-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace skylift
