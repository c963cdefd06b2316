// The sandbox's Flickr OAuth 1.0a side: the token endpoints, the signature, nonce and timestamp
// checks, and which road's tokens each call takes. Requests are signed here with the client's
// signing code; the sandbox checks them with its own.
#include <gtest/gtest.h>

#include <ctime>

#include "Sandbox.h"
#include "services/flickr/OAuth1.h"

namespace skylift::test {
namespace {

const char* kKey = "sandbox-flickr-key";
const char* kSecret = "sandbox-flickr-secret";

HttpReply PostSigned(const std::string& url, OAuthParams params, const OAuthCredentials& creds) {
  OAuthSign("POST", url, creds, params);
  return HttpRequest("POST", url, "application/x-www-form-urlencoded", OAuthQuery(params));
}

struct Access {
  std::string token, secret;
};

// The whole sign-in with the sandbox approving at once.
Access SignIn(const Sandbox& sb) {
  const HttpReply rt = PostSigned(sb.flickrUrl() + "/services/oauth/request_token",
                                  {{"oauth_callback", "http://127.0.0.1:9/back"}}, {kKey, kSecret, "", ""});
  EXPECT_EQ(rt.status, 200) << rt.body;
  const OAuthParams request = ParseOAuthForm(rt.body);
  EXPECT_EQ(OAuthField(request, "oauth_callback_confirmed").value_or(""), "true");
  const std::string token = OAuthField(request, "oauth_token").value_or("");
  const HttpReply page =
      HttpRequest("GET", sb.flickrUrl() + "/services/oauth/authorize?oauth_token=" + token + "&perms=write");
  EXPECT_EQ(page.status, 302);
  const std::string back = page.header("Location");
  EXPECT_EQ(back.rfind("http://127.0.0.1:9/back?oauth_token=" + token + "&oauth_verifier=", 0), 0u) << back;
  const std::string verifier =
      OAuthField(ParseOAuthForm(back.substr(back.find('?') + 1)), "oauth_verifier").value_or("");
  const HttpReply at =
      PostSigned(sb.flickrUrl() + "/services/oauth/access_token", {{"oauth_verifier", verifier}},
                 {kKey, kSecret, token, OAuthField(request, "oauth_token_secret").value_or("")});
  EXPECT_EQ(at.status, 200) << at.body;
  const OAuthParams access = ParseOAuthForm(at.body);
  EXPECT_EQ(OAuthField(access, "username").value_or(""), "sandboxuser");
  EXPECT_NE(OAuthField(access, "user_nsid").value_or(""), "");
  return {OAuthField(access, "oauth_token").value_or(""),
          OAuthField(access, "oauth_token_secret").value_or("")};
}

TEST(SandboxFlickrOAuth, RequestTokenChecksEveryProtocolField) {
  Sandbox sb;
  const std::string url = sb.flickrUrl() + "/services/oauth/request_token";
  const auto now = static_cast<int64_t>(std::time(nullptr));
  struct Case {
    const char* what;
    std::string key, secret;
    int64_t timestamp;
    const char* problem;  // empty: accepted
  } cases[] = {
      {"good", kKey, kSecret, now, ""},
      {"wrong secret", kKey, "other", now, "signature_invalid"},
      {"unknown key", "other", kSecret, now, "consumer_key_unknown"},
      {"an hour old", kKey, kSecret, now - 3600, "timestamp_refused"},
  };
  for (const auto& c : cases) {
    OAuthParams params{{"oauth_callback", "oob"}};
    OAuthSign("POST", url, {c.key, c.secret, "", ""}, params, OAuthNonce(), c.timestamp);
    const HttpReply r = HttpRequest("POST", url, "application/x-www-form-urlencoded", OAuthQuery(params));
    if (*c.problem) {
      EXPECT_EQ(r.status, 401) << c.what;
      EXPECT_EQ(r.body, std::string("oauth_problem=") + c.problem) << c.what;
    } else {
      EXPECT_EQ(r.status, 200) << c.what << r.body;
      // The very same request again: its nonce was used.
      const HttpReply replay =
          HttpRequest("POST", url, "application/x-www-form-urlencoded", OAuthQuery(params));
      EXPECT_EQ(replay.status, 401);
      EXPECT_EQ(replay.body, "oauth_problem=nonce_used");
    }
  }
}

TEST(SandboxFlickrOAuth, SignedRestCallsAndTheTokensEachRoadTakes) {
  Sandbox sb({"--approve-all"});
  const Access a = SignIn(sb);
  const std::string rest = sb.flickrUrl() + "/services/rest/";

  HttpReply r = PostSigned(rest, {{"method", "flickr.test.login"}}, {kKey, kSecret, a.token, a.secret});
  EXPECT_NE(r.body.find("<username>sandboxuser</username>"), std::string::npos) << r.body;

  // The protocol fields may come in the Authorization header as well.
  OAuthParams fields{{"method", "flickr.test.login"}};
  OAuthSign("POST", rest, {kKey, kSecret, a.token, a.secret}, fields);
  std::string header = "Authorization: OAuth realm=\"\"";
  std::string body;
  for (const auto& [n, v] : fields) {
    if (n.rfind("oauth_", 0) == 0)
      header += ", " + n + "=\"" + OAuthEncode(v) + "\"";
    else
      body = n + "=" + OAuthEncode(v);
  }
  r = HttpRequest("POST", rest, "application/x-www-form-urlencoded", body, {header});
  EXPECT_NE(r.body.find("<username>sandboxuser</username>"), std::string::npos) << r.body;

  // A wrong token secret is Flickr's invalid signature; a frob-road token is no OAuth token.
  r = PostSigned(rest, {{"method", "flickr.test.login"}}, {kKey, kSecret, a.token, "wrong"});
  EXPECT_NE(r.body.find("<err code=\"96\" msg=\"Invalid signature\""), std::string::npos) << r.body;
  const auto granted = ParseFlatJson(sb.Control({{"grant", "write"}, {"service", "flickr"}}));
  r = PostSigned(rest, {{"method", "flickr.test.login"}}, {kKey, kSecret, granted.at("token"), ""});
  EXPECT_NE(r.body.find("<err code=\"98\""), std::string::npos) << r.body;
  // The frob road's api_sig fields have no place in an OAuth call.
  r = PostSigned(rest, {{"method", "flickr.test.login"}, {"auth_token", a.token}},
                 {kKey, kSecret, a.token, a.secret});
  EXPECT_NE(r.body.find("<err code=\"400\""), std::string::npos) << r.body;

  // An access token is no request token to exchange.
  const HttpReply again = PostSigned(sb.flickrUrl() + "/services/oauth/access_token",
                                     {{"oauth_verifier", "x"}}, {kKey, kSecret, a.token, a.secret});
  EXPECT_EQ(again.body, "oauth_problem=token_rejected");
}

}  // namespace
}  // namespace skylift::test
