// The sandbox's Google Photos side as a strict peer: requests that break the protocol in one
// point each are refused, so that a client fault cannot pass the road tests unseen.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "Sandbox.h"

namespace skylift {
namespace {

using test::HttpRequest;
using test::Sandbox;
using Json = nlohmann::json;

// RFC 7636 appendix B's pair.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
constexpr const char* kClient = "sandbox-google-client.apps.googleusercontent.com";
constexpr const char* kSecret = "sandbox-google-secret";
constexpr const char* kRedirect = "http://127.0.0.1:9/";
const std::string kScopes =
    "https://www.googleapis.com/auth/photoslibrary.appendonly "
    "https://www.googleapis.com/auth/photoslibrary.readonly.appcreateddata openid email";

std::string Encode(const std::string& s) { return test::FormEncode({{"x", s}}).substr(2); }

class PhotosSandbox : public ::testing::Test {
 protected:
  PhotosSandbox() : sb({"--approve-all"}) {}

  std::string AuthorizeUrl(const std::string& redirect, const std::string& challenge = kChallenge,
                           const std::string& method = "S256") const {
    return sb.url("google_oauth") + "/o/oauth2/v2/auth?response_type=code&client_id=" + Encode(kClient) +
           "&redirect_uri=" + Encode(redirect) + "&scope=" + Encode(kScopes) +
           "&state=s1&code_challenge=" + challenge + "&code_challenge_method=" + method;
  }
  // A code from the authorization page, as the browser would bring it back.
  std::string Code() const {
    const test::HttpReply page = HttpRequest("GET", AuthorizeUrl(kRedirect));
    EXPECT_EQ(page.status, 302);
    const std::string to = page.header("Location");
    EXPECT_EQ(to.rfind(std::string(kRedirect) + "?state=s1&code=", 0), 0u) << to;
    const size_t at = to.find("code=") + 5;
    std::string code = to.substr(at, to.find('&', at) - at);
    for (size_t p; (p = code.find("%2F")) != std::string::npos;) code.replace(p, 3, "/");
    return code;
  }
  test::HttpReply Token(const test::Fields& fields) const {
    return HttpRequest("POST", sb.url("google_oauth") + "/token", "application/x-www-form-urlencoded",
                       test::FormEncode(fields));
  }
  test::Fields Exchange(const std::string& code) const {
    return {{"code", code},
            {"client_id", kClient},
            {"client_secret", kSecret},
            {"redirect_uri", kRedirect},
            {"grant_type", "authorization_code"},
            {"code_verifier", kVerifier}};
  }
  std::string AccessToken() const {
    const test::HttpReply r = Token(Exchange(Code()));
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body)["access_token"].get<std::string>();
  }
  test::HttpReply Api(const std::string& method, const std::string& path, const std::string& token,
                      const std::string& body = {}, std::vector<std::string> headers = {}) const {
    headers.push_back("Authorization: Bearer " + token);
    return HttpRequest(method, sb.url("photos_library") + path, body.empty() ? "" : "application/json", body,
                       headers);
  }
  std::string Upload(const std::string& token) const {
    const test::HttpReply r =
        HttpRequest("POST", sb.url("photos_library") + "/v1/uploads", "application/octet-stream", "bytes",
                    {"Authorization: Bearer " + token, "X-Goog-Upload-Content-Type: image/jpeg",
                     "X-Goog-Upload-Protocol: raw"});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }

  Sandbox sb;
};

TEST_F(PhotosSandbox, AuthorizationPageRefusesWhatADesktopAppCannotAsk) {
  const struct {
    std::string url;
    const char* why;
  } cases[] = {
      {AuthorizeUrl("https://evil.example/cb"), "redirect_uri_mismatch"},
      {AuthorizeUrl("http://127.0.0.1/"), "redirect_uri_mismatch"},
      {AuthorizeUrl(kRedirect, kChallenge, "plain"), "S256"},
      {AuthorizeUrl(kRedirect, "short"), "code_challenge"},
      {AuthorizeUrl(kRedirect) + "&client_secret=x", "Secrets never"},
  };
  for (const auto& c : cases) {
    const test::HttpReply r = HttpRequest("GET", c.url);
    EXPECT_EQ(r.status, 400) << c.url;
    EXPECT_EQ(r.header("Location"), "") << "no code leaves for " << c.url;
    EXPECT_NE(r.body.find(c.why), std::string::npos) << r.body;
  }
}

TEST_F(PhotosSandbox, TokenEndpointChecksVerifierRedirectAndSecret) {
  const struct {
    const char* field;
    const char* value;
    int status;
    const char* error;
  } cases[] = {
      {"code_verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXK", 400, "invalid_grant"},
      {"code_verifier", "too-short", 400, "invalid_grant"},
      {"redirect_uri", "http://127.0.0.1:10/", 400, "redirect_uri_mismatch"},
      {"client_secret", "guess", 401, "invalid_client"},
      {"code", "4/0Aunknown", 400, "invalid_grant"},
  };
  for (const auto& c : cases) {
    test::Fields fields = Exchange(Code());
    for (auto& [name, value] : fields)
      if (name == c.field) value = c.value;
    const test::HttpReply r = Token(fields);
    EXPECT_EQ(r.status, c.status) << c.field << "=" << c.value;
    EXPECT_EQ(Json::parse(r.body, nullptr, false).value("error", ""), c.error) << r.body;
  }
  // A code makes one exchange.
  const std::string code = Code();
  EXPECT_EQ(Token(Exchange(code)).status, 200);
  EXPECT_EQ(Token(Exchange(code)).status, 400);
}

TEST_F(PhotosSandbox, LibraryChecksTokensAlbumsBatchesAndOffsets) {
  const std::string token = AccessToken();
  EXPECT_EQ(Api("GET", "/v1/albums", "nonsense").status, 401);
  EXPECT_EQ(HttpRequest("GET", sb.url("photos_library") + "/v1/albums?access_token=" + token).status, 400)
      << "a token in the address is refused";

  // Albums made elsewhere cannot be added to; unknown ones are not there.
  const std::string item =
      R"({"simpleMediaItem":{"fileName":"a.jpg","uploadToken":")" + Upload(token) + "\"}}";
  test::HttpReply r = Api("POST", "/v1/mediaItems:batchCreate", token,
                          R"({"albumId":"AF1QipSandboxFamilyAlbum","newMediaItems":[)" + item + "]}");
  EXPECT_EQ(r.status, 403) << r.body;
  r = Api("POST", "/v1/mediaItems:batchCreate", token,
          R"({"albumId":"nope","newMediaItems":[)" + item + "]}");
  EXPECT_EQ(r.status, 400) << r.body;

  // At most 50 items in one call.
  std::string many;
  for (int i = 0; i < 51; ++i) many += std::string(i ? "," : "") + item;
  EXPECT_EQ(Api("POST", "/v1/mediaItems:batchCreate", token, R"({"newMediaItems":[)" + many + "]}").status,
            400);

  // One batchCreate per user at a time: of two at once, one waits its turn with 429.
  sb.Control({{"service", "photos"}, {"hold_batch", "1500"}});
  auto call = [&] {
    return Api("POST", "/v1/mediaItems:batchCreate", token, R"({"newMediaItems":[)" + item + "]}");
  };
  auto one = std::async(std::launch::async, call);
  auto two = std::async(std::launch::async, call);
  const test::HttpReply a = one.get(), b = two.get();
  EXPECT_EQ(std::min(a.status, b.status), 200);
  EXPECT_EQ(std::max(a.status, b.status), 429);
  EXPECT_NE((a.status == 429 ? a : b).body.find("concurrent"), std::string::npos);
  sb.Control({{"service", "photos"}, {"hold_batch", "0"}});

  // A resumable session takes bytes only at the offset it has.
  r = HttpRequest("POST", sb.url("photos_library") + "/v1/uploads", "", "",
                  {"Authorization: Bearer " + token, "X-Goog-Upload-Command: start",
                   "X-Goog-Upload-Content-Type: image/png", "X-Goog-Upload-Protocol: resumable",
                   "X-Goog-Upload-Raw-Size: 10"});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string session = r.header("X-Goog-Upload-URL");
  ASSERT_EQ(session.rfind(sb.url("photos_library") + "/v1/uploads?upload_id=", 0), 0u) << session;
  auto put = [&](const std::string& command, const std::string& offset, const std::string& bytes) {
    return HttpRequest("POST", session, "application/octet-stream", bytes,
                       {"Authorization: Bearer " + token, "X-Goog-Upload-Command: " + command,
                        "X-Goog-Upload-Offset: " + offset});
  };
  EXPECT_EQ(put("upload", "0", "01234").status, 200);
  r = put("upload", "0", "01234");
  EXPECT_EQ(r.status, 400) << "the same bytes again at offset 0";
  EXPECT_EQ(r.header("X-Goog-Upload-Size-Received"), "5");
  EXPECT_EQ(put("upload, finalize", "5", "5678").status, 400) << "finalized short of the raw size";
  r = put("upload, finalize", "9", "9");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("X-Goog-Upload-Status"), "final");
  EXPECT_FALSE(r.body.empty());
}

// albums.batchAddMediaItems takes photos and albums this client made, the whole call or none of
// it; the store shows the photo in both places afterwards.
TEST_F(PhotosSandbox, AddingToAnAlbumTakesOnlyThisAppsPhotosAndAlbums) {
  const std::string token = AccessToken();
  auto create = [&](const std::string& name) {
    const test::HttpReply r = Api("POST", "/v1/mediaItems:batchCreate", token,
                                  R"({"newMediaItems":[{"simpleMediaItem":{"fileName":")" + name +
                                      R"(","uploadToken":")" + Upload(token) + "\"}}]}");
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body)["newMediaItemResults"][0]["mediaItem"]["id"].get<std::string>();
  };
  const std::string a = create("a.jpg"), b = create("b.jpg");
  test::HttpReply r = Api("POST", "/v1/albums", token, R"({"album":{"title":"Trip"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string album = Json::parse(r.body)["id"].get<std::string>();
  auto add = [&](const std::string& to, const std::string& body, const std::string& bearer) {
    return Api("POST", "/v1/albums/" + to + ":batchAddMediaItems", bearer, body);
  };
  auto ids = [](const std::vector<std::string>& list) { return Json{{"mediaItemIds", list}}.dump(); };

  std::vector<std::string> tooMany(51, a);
  const struct {
    const char* what;
    std::string album, body, bearer;
    int status;
    const char* message;
  } refusals[] = {
      {"no valid token", album, ids({a}), "nonsense", 401, "invalid authentication"},
      {"an album made in Google Photos", "AF1QipSandboxFamilyAlbum", ids({a}), token, 403, "No permission"},
      {"an unknown album", "AF1QipNoSuchAlbum", ids({a}), token, 400, "invalid album id"},
      {"a photo from the phone", album, ids({a, "AF1QipSandboxPhonePhoto"}), token, 400,
       "invalid media item"},
      {"an unknown photo", album, ids({b, "AF1QipNoSuchPhoto"}), token, 400, "invalid media item"},
      {"no ids", album, ids({}), token, 400, "1 to 50"},
      {"51 ids", album, ids(tooMany), token, 400, "1 to 50"},
      {"another body", album, R"({"mediaItems":[]})", token, 400, "mediaItemIds is required"},
  };
  for (const auto& c : refusals) {
    r = add(c.album, c.body, c.bearer);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.what << ": " << r.body;
  }
  // Nothing of the refused calls went in.
  for (const auto& f : sb.Store()) EXPECT_EQ(f.albums, std::vector<std::string>{"library"}) << f.name;

  r = add(album, ids({a, b, a}), token);
  EXPECT_EQ(r.status, 200) << r.body;
  r = add(album, ids({b}), token);
  EXPECT_EQ(r.status, 200) << "already there: no harm\n" << r.body;
  const auto store = sb.Store();
  ASSERT_EQ(store.size(), 2u) << "each photo once";
  for (const auto& f : store) {
    std::vector<std::string> where = f.albums;
    std::sort(where.begin(), where.end());
    EXPECT_EQ(where, (std::vector<std::string>{album, "library"})) << f.name;
  }
  const std::string log = sb.Log();
  EXPECT_NE(log.find("photos batchAddMediaItems 3 items, 2 new in " + album), std::string::npos) << log;
  EXPECT_NE(log.find("photos batchAddMediaItems 1 items, 0 new in " + album), std::string::npos) << log;
  r = Api("GET", "/v1/albums", token);
  EXPECT_NE(r.body.find(R"("mediaItemsCount":"2")"), std::string::npos) << r.body;
}

// The bytes go as application/octet-stream, and a client told to wait by Retry-After must not
// call again earlier: both are what the upload guide asks, and the road tests rely on the sandbox
// to notice a client that does otherwise.
TEST_F(PhotosSandbox, BytesTypeAndRetryAfterAreChecked) {
  const std::string token = AccessToken();
  const std::vector<std::string> raw = {"Authorization: Bearer " + token,
                                        "X-Goog-Upload-Content-Type: image/jpeg",
                                        "X-Goog-Upload-Protocol: raw"};
  test::HttpReply r =
      HttpRequest("POST", sb.url("photos_library") + "/v1/uploads", "image/jpeg", "bytes", raw);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("application/octet-stream"), std::string::npos) << r.body;

  sb.Control({{"service", "photos"}, {"busy", "1"}, {"retry_after", "30"}});
  r = Api("GET", "/v1/albums", token);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.header("Retry-After"), "30");
  r = Api("GET", "/v1/albums", token);
  EXPECT_EQ(r.status, 429) << "called again before the 30 seconds were up";
  EXPECT_NE(sb.Log().find("photos albums.list came back before its Retry-After"), std::string::npos);

  // expire_after: the next call passes, the one after it finds its token ended.
  const std::string other = AccessToken();
  sb.Control({{"service", "photos"}, {"expire_after", "1"}});
  EXPECT_EQ(Api("GET", "/v1/albums", other).status, 200);
  EXPECT_EQ(Api("GET", "/v1/albums", other).status, 401);
}

}  // namespace
}  // namespace skylift
