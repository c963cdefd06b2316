// Google's sign-in pieces that need no server: PKCE, the authorization URL, reading the token
// endpoint's answers, the ID token's e-mail, the scopes and the tokens in the account's texts.
#include <gtest/gtest.h>

#include <set>

#include "services/photos/GoogleOAuth.h"

namespace skylift {
namespace {

std::string Jwt(const std::string& payload) {
  return Base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})") + "." + Base64UrlEncode(payload) + ".c2lnbmF0dXJl";
}

TEST(GoogleOAuth, PkceOfRfc7636AppendixB) {
  // The published example: the verifier from the octets given there, and its S256 challenge.
  const unsigned char bytes[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                 125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                 191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const std::string octets(reinterpret_cast<const char*>(bytes), sizeof bytes);
  EXPECT_EQ(octets.size(), 32u);
  EXPECT_EQ(Base64UrlEncode(octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(CodeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  // Fresh verifiers: 43 characters of the unreserved set, never the same twice.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string v = NewCodeVerifier();
    EXPECT_EQ(v.size(), 43u) << v;
    EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
              std::string::npos)
        << v;
    EXPECT_TRUE(seen.insert(v).second);
    EXPECT_TRUE(seen.insert(NewOAuthState()).second);
  }
}

TEST(GoogleOAuth, Base64Url) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff\xfe", "-__-"}, {"\x3e\x3f", "Pj8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.text);
    std::string back;
    EXPECT_TRUE(Base64UrlDecode(c.text, back)) << c.text;
    EXPECT_EQ(back, c.bytes);
  }
  std::string out;
  EXPECT_FALSE(Base64UrlDecode("+/8", out)) << "the standard alphabet's signs are not base64url";
  EXPECT_FALSE(Base64UrlDecode("a", out));
}

TEST(GoogleOAuth, AuthorizationUrlCarriesTheRequestAndNoSecret) {
  const GoogleOAuthClient client{"id-1.apps.googleusercontent.com", "the-secret",
                                 "https://accounts.google.com", "https://oauth2.googleapis.com"};
  const std::string url = AuthorizationUrl(client, "http://127.0.0.1:4711", PhotosScopes(), "st+ate/1",
                                           "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(url,
            "https://accounts.google.com/o/oauth2/v2/auth?response_type=code"
            "&client_id=id-1.apps.googleusercontent.com&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711"
            "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fphotoslibrary.appendonly+"
            "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fphotoslibrary.readonly.appcreateddata+openid+email"
            "&state=st%2Bate%2F1&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256&access_type=offline");
  EXPECT_EQ(url.find("the-secret"), std::string::npos);
}

TEST(GoogleOAuth, TokensTravelOnlyOverTlsOrToThisMachine) {
  const struct {
    const char* url;
    bool safe;
  } cases[] = {
      {"https://oauth2.googleapis.com", true},
      {"HTTPS://photoslibrary.googleapis.com:443", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost", true},
      {"http://[::1]:9", true},
      {"http://oauth2.googleapis.com", false},
      {"http://127.0.0.1.evil.test", false},
      {"http://[::1].evil", false},
      {"http://localhost.evil.test:80", false},
      {"ftp://127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeForTokens(c.url), c.safe) << c.url;
}

TEST(GoogleOAuth, ReadsTokenAnswers) {
  const std::string idToken =
      Jwt(R"({"iss":"https://accounts.google.com","email":"ann@example.com","sub":"1"})");
  const GoogleTokens t = ReadTokenReply(R"({"access_token":"ya29.a","expires_in":3599,"refresh_token":"1//r",
      "scope":"openid https://www.googleapis.com/auth/photoslibrary.appendonly  email","token_type":"Bearer",
      "id_token":")" + idToken + "\"}",
                                        1000);
  EXPECT_EQ(t.accessToken, "ya29.a");
  EXPECT_EQ(t.refreshToken, "1//r");
  EXPECT_EQ(t.expiresAt, 4599);
  EXPECT_EQ(t.scopes, (std::vector<std::string>{"openid", kPhotosAppendScope, "email"}));
  EXPECT_EQ(t.email, "ann@example.com");

  // A refresh answer: no refresh token, no ID token.
  const GoogleTokens r =
      ReadTokenReply(R"({"access_token":"ya29.b","expires_in":10,"token_type":"Bearer"})", 5);
  EXPECT_EQ(r.refreshToken, "");
  EXPECT_EQ(r.email, "");
  EXPECT_EQ(r.expiresAt, 15);

  for (const char* bad : {"", "[]", "<html>busy</html>", R"({"expires_in":3599})",
                          R"({"access_token":"x","token_type":"mac"})"})
    EXPECT_THROW(ReadTokenReply(bad, 0), GoogleAuthError) << bad;
}

TEST(GoogleOAuth, TokenErrorsSayWhatFollows) {
  const struct {
    int status;
    const char* body;
    bool signInNeeded;
    const char* says;  // empty: not an error answer at all
  } cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})", true,
       "sign in again"},
      {401, R"({"error":"invalid_client","error_description":"Unauthorized"})", false, "client_secret"},
      {400, R"({"error":"redirect_uri_mismatch"})", false, "redirect_uri_mismatch"},
      {400, "<html>no</html>", false, ""},
      {400, R"({"message":"x"})", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::exception_ptr e = TokenErrorOf(c.status, c.body);
    if (!*c.says) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    try {
      std::rethrow_exception(e);
    } catch (const SignInNeededError& x) {
      EXPECT_TRUE(c.signInNeeded);
      EXPECT_NE(std::string(x.what()).find(c.says), std::string::npos) << x.what();
    } catch (const GoogleAuthError& x) {
      EXPECT_FALSE(c.signInNeeded);
      EXPECT_NE(std::string(x.what()).find(c.says), std::string::npos) << x.what();
    }
  }
}

TEST(GoogleOAuth, IdTokenOnlyNamesTheAccount) {
  const struct {
    std::string token;
    const char* email;
  } cases[] = {
      {Jwt(R"({"email":"bob@example.org","email_verified":true})"), "bob@example.org"},
      {Jwt(R"({"sub":"1"})"), ""},
      {Jwt(R"({"email":"no at sign"})"), ""},
      {Jwt(R"({"email":"a@b\u0007c"})"), ""},
      {"only.two", ""},
      {"a.!!!.c", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(IdTokenEmail(c.token), c.email) << c.token;
}

TEST(GoogleOAuth, MissingScopesAreExplained) {
  EXPECT_TRUE(MissingScopes({kPhotosAppendScope, kPhotosReadAppScope}, PhotosScopes()).empty())
      << "openid and email are not needed";
  const auto missing = MissingScopes({"openid", "email", kPhotosReadAppScope}, PhotosScopes());
  EXPECT_EQ(missing, (std::vector<std::string>{kPhotosAppendScope}));
  const std::string text = MissingScopeMessage(missing);
  EXPECT_NE(text.find("Add to your Google Photos library"), std::string::npos) << text;
  EXPECT_NE(text.find("nothing can be uploaded"), std::string::npos) << text;
  EXPECT_EQ(MissingScopeMessage({}), "");
}

TEST(GoogleOAuth, TokensLiveInTheAccountTexts) {
  GoogleTokens t;
  t.accessToken = "ya29.a:b";  // a colon inside the token must survive
  t.refreshToken = "1//0g-r";
  t.expiresAt = 1767225600;
  t.email = "ann@example.com";
  const AccountTokenTexts texts = TokensToAccountTexts(t);
  EXPECT_EQ(texts.sessionKey, "oauth2:1//0g-r");
  EXPECT_EQ(texts.sessionId, "1767225600:ya29.a:b");
  EXPECT_EQ(texts.email, "ann@example.com");
  EXPECT_EQ(texts.userName, "ann@example.com");
  const auto back = TokensFromAccountTexts(texts);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->accessToken, t.accessToken);
  EXPECT_EQ(back->refreshToken, t.refreshToken);
  EXPECT_EQ(back->expiresAt, t.expiresAt);
  EXPECT_EQ(back->email, t.email);

  const struct {
    AccountTokenTexts texts;
    bool signedIn;
    const char* access;
  } cases[] = {
      // A Picasa account (ClientLogin keeps only e-mail and password) or a new one: sign in afresh.
      {{"ann@example.com", "ann@example.com", "", ""}, false, ""},
      {{"", "", "123:x", "some other service's key"}, false, ""},
      {{"", "", "", "oauth2:"}, false, ""},
      // A damaged access part costs a refresh, not the sign-in.
      {{"", "", "garbage", "oauth2:1//r"}, true, ""},
      {{"", "", "0:ya29", "oauth2:1//r"}, true, ""},
      {{"", "", "99:", "oauth2:1//r"}, true, ""},
      {{"", "", "99:ya29", "oauth2:1//r"}, true, "ya29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts.sessionId + " / " + c.texts.sessionKey);
    const auto tokens = TokensFromAccountTexts(c.texts);
    EXPECT_EQ(tokens.has_value(), c.signedIn);
    if (tokens) {
      EXPECT_EQ(tokens->accessToken, c.access);
    }
  }
}

}  // namespace
}  // namespace skylift
