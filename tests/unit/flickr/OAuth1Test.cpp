// OAuth 1.0a signing against published vectors, the encoding and base-string rules, the
// token endpoints' form answers, and the loopback listener that takes the verifier.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <vector>

#include "Sandbox.h"
#include "services/flickr/OAuth1.h"

namespace skylift {
namespace {

struct SignatureCase {
  const char* what;
  const char* method;
  const char* url;
  OAuthParams params;
  const char* consumerSecret;
  const char* tokenSecret;
  const char* signature;
};

TEST(OAuth1, SignaturesOfPublishedExamples) {
  const SignatureCase cases[] = {
      // RFC 5849 section 1.2: temporary credentials, token credentials, the protected resource.
      {"RFC 5849 1.2 initiate",
       "POST",
       "https://photos.example.net/initiate",
       {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
        {"oauth_signature_method", "HMAC-SHA1"},
        {"oauth_timestamp", "137131200"},
        {"oauth_nonce", "wIjqoS"},
        {"oauth_callback", "http://printer.example.com/ready"}},
       "kd94hf93k423kf44",
       "",
       "74KNZJeDHnMBp0EMJ9ZHt/XKycU="},
      {"RFC 5849 1.2 token",
       "POST",
       "https://photos.example.net/token",
       {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
        {"oauth_token", "hh5s93j4hdidpola"},
        {"oauth_signature_method", "HMAC-SHA1"},
        {"oauth_timestamp", "137131201"},
        {"oauth_nonce", "walatlh"},
        {"oauth_verifier", "hfdp7dh39dks9884"}},
       "kd94hf93k423kf44",
       "hdhd0244k9j7ao03",
       "gKgrFCywp7rO0OXSjdot/IHF7IU="},
      {"RFC 5849 1.2 photos",
       "GET",
       "http://photos.example.net/photos",
       {{"file", "vacation.jpg"},
        {"size", "original"},
        {"oauth_consumer_key", "dpf43f3p2l4k3l03"},
        {"oauth_token", "nnch734d00sl2jdk"},
        {"oauth_signature_method", "HMAC-SHA1"},
        {"oauth_timestamp", "137131202"},
        {"oauth_nonce", "chapoH"}},
       "kd94hf93k423kf44",
       "pfkkdhi9sl3r4s00",
       "MdpQcU8iPSUjWoN/UDMsK2sui9I="},
      // Twitter developer documentation, "Creating a signature" (POST statuses/update): a blank,
      // "+", "!" and "," in a value, and oauth_version in the signed fields.
      {"Twitter, Creating a signature",
       "POST",
       "https://api.twitter.com/1.1/statuses/update.json",
       {{"status", "Hello Ladies + Gentlemen, a signed OAuth request!"},
        {"include_entities", "true"},
        {"oauth_consumer_key", "xvz1evFS4wEEPTGEFPHBog"},
        {"oauth_nonce", "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg"},
        {"oauth_signature_method", "HMAC-SHA1"},
        {"oauth_timestamp", "1318622958"},
        {"oauth_token", "370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb"},
        {"oauth_version", "1.0"}},
       "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
       "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE",
       "hCtSmYh+iHYCEqBWrE7C7hYmtUk="},
  };
  for (const auto& c : cases) {
    const std::string base = OAuthBaseString(c.method, c.url, c.params);
    EXPECT_EQ(OAuthHmacSha1(base, c.consumerSecret, c.tokenSecret), c.signature) << c.what << "\n" << base;
  }
}

TEST(OAuth1, SignAddsTheProtocolFieldsAndSignsThem) {
  // The Twitter example again, this time with the fields added by the signing itself.
  OAuthParams params{{"status", "Hello Ladies + Gentlemen, a signed OAuth request!"},
                     {"include_entities", "true"}};
  OAuthSign("POST", "https://api.twitter.com/1.1/statuses/update.json",
            OAuthCredentials{"xvz1evFS4wEEPTGEFPHBog", "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
                             "370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb",
                             "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE"},
            params, "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg", 1318622958);
  ASSERT_EQ(params.back().first, "oauth_signature");
  EXPECT_EQ(params.back().second, "hCtSmYh+iHYCEqBWrE7C7hYmtUk=");

  // Without a token there is no oauth_token field at all, and the key ends in "&".
  OAuthParams bare;
  OAuthSign("GET", "https://h/x", OAuthCredentials{"k", "s", "", ""}, bare, "n", 1);
  std::set<std::string> names;
  for (const auto& p : bare) names.insert(p.first);
  EXPECT_EQ(names, (std::set<std::string>{"oauth_consumer_key", "oauth_nonce", "oauth_signature",
                                          "oauth_signature_method", "oauth_timestamp", "oauth_version"}));
  EXPECT_EQ(bare.back().second, OAuthHmacSha1(OAuthBaseString("GET", "https://h/x", bare), "s", ""));
}

TEST(OAuth1, BaseStringOfRfcSection3411) {
  // The request of RFC 5849 section 3.4.1.1: query, form body and protocol fields together, with
  // encoded names, repeated names and an empty value.
  const OAuthParams params{{"b5", "=%3D"},
                           {"a3", "a"},
                           {"c@", ""},
                           {"a2", "r b"},
                           {"oauth_consumer_key", "9djdj82h48djs9d2"},
                           {"oauth_token", "kkk9d7dh3k39sjv7"},
                           {"oauth_signature_method", "HMAC-SHA1"},
                           {"oauth_timestamp", "137131201"},
                           {"oauth_nonce", "7d8f3e4a"},
                           {"oauth_signature", "left out"},
                           {"c2", ""},
                           {"a3", "2 q"}};
  EXPECT_EQ(
      OAuthBaseString("post", "http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b", params),
      "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c%"
      "2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_"
      "method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkk9d7dh3k39sjv7");
}

TEST(OAuth1, EncodingAndNormalisationRules) {
  struct Case {
    const char* in;
    const char* out;
  } encode[] = {
      {"", ""},
      {"abcXYZ019", "abcXYZ019"},
      {"-._~", "-._~"},  // unreserved: stay
      {" ", "%20"},      // never "+"
      {"+", "%2B"},
      {"*", "%2A"},
      {"%", "%25"},
      {"%41", "%2541"},  // already encoded text is encoded again
      {"/?&=:@!'()", "%2F%3F%26%3D%3A%40%21%27%28%29"},
      {"\xC3\xA9", "%C3%A9"},         // é, byte by byte, upper-case hex
      {"\xE2\x82\xAC", "%E2%82%AC"},  // €
  };
  for (const auto& c : encode) EXPECT_EQ(OAuthEncode(c.in), c.out) << c.in;
  EXPECT_EQ(OAuthEncode(std::string("a\0b", 3)), "a%00b");

  struct Uri {
    const char* in;
    const char* out;
  } uris[] = {
      {"http://EXAMPLE.COM:80/r%20v/X?id=123", "http://example.com/r%20v/X"},  // RFC 5849 3.4.1.2
      {"https://www.example.net:8080/?q=1", "https://www.example.net:8080/"},  // RFC 5849 3.4.1.2
      {"HTTPS://Up.Flickr.com:443/services/upload/", "https://up.flickr.com/services/upload/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"https://h:80/p#frag", "https://h:80/p"},
  };
  for (const auto& u : uris) EXPECT_EQ(OAuthBaseUri(u.in), u.out) << u.in;

  // Sorted by encoded name, then by encoded value as bytes ("10" before "2", "A" before "a");
  // empty values keep their "=".
  const std::string base = OAuthBaseString(
      "GET", "http://h/",
      {{"z", ""}, {"a", "2"}, {"a", "10"}, {"a", "a"}, {"a", "A"}, {"a b", "x"}, {"a+b", "y"}});
  EXPECT_EQ(base, "GET&http%3A%2F%2Fh%2F&" + OAuthEncode("a=10&a=2&a=A&a=a&a%20b=x&a%2Bb=y&z="));
}

TEST(OAuth1, NoncesAreFreshHexadecimal) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string n = OAuthNonce();
    EXPECT_EQ(n.size(), 32u);
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos) << n;
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(OAuth1, ReadsFormAnswers) {
  struct Case {
    std::string body;
    OAuthParams fields;
  } cases[] = {
      {"oauth_callback_confirmed=true&oauth_token=72157-ab&oauth_token_secret=0f1e",
       {{"oauth_callback_confirmed", "true"}, {"oauth_token", "72157-ab"}, {"oauth_token_secret", "0f1e"}}},
      {"fullname=Jane%20Doe&username=jane+d%C3%A9&user_nsid=21207597%40N07\n",
       {{"fullname", "Jane Doe"}, {"username", "jane d\xC3\xA9"}, {"user_nsid", "21207597@N07"}}},
      {"a&&b=&=c", {{"a", ""}, {"b", ""}, {"", "c"}}},
      {"broken=%zz%4&tail=%", {{"broken", "%zz%4"}, {"tail", "%"}}},
      {"", {}},
      {"oauth_problem=signature_invalid", {{"oauth_problem", "signature_invalid"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseOAuthForm(c.body), c.fields) << c.body;
  EXPECT_EQ(OAuthField(cases[0].fields, "oauth_token").value_or("-"), "72157-ab");
  EXPECT_FALSE(OAuthField(cases[0].fields, "oauth_verifier").has_value());
}

// --- the loopback listener ---

class Listener : public ::testing::Test {
 protected:
  std::future<std::optional<std::string>> Wait(const std::string& token, std::chrono::milliseconds timeout) {
    return std::async(std::launch::async,
                      [this, token, timeout] { return listener.WaitForVerifier(token, timeout); });
  }
  test::HttpReply Get(const std::string& pathAndQuery) {
    return test::HttpRequest("GET", "http://127.0.0.1:" + std::to_string(listener.Port()) + pathAndQuery);
  }
  OAuthCallbackListener listener;
};

TEST_F(Listener, TakesOnlyTheAwaitedTokenThenCloses) {
  EXPECT_EQ(listener.CallbackUrl(), "http://127.0.0.1:" + std::to_string(listener.Port()) + "/");
  auto verifier = Wait("REQ-1", std::chrono::minutes(2));
  // Strays (a favicon, an old sign-in's token) are turned away and the wait goes on.
  EXPECT_EQ(Get("/favicon.ico").status, 404);
  EXPECT_EQ(Get("/?oauth_token=OLD&oauth_verifier=stolen").status, 404);
  const test::HttpReply ok = Get("/?oauth_token=REQ-1&oauth_verifier=5d1b%2B9");
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("go back to Skylift"), std::string::npos) << ok.body;
  EXPECT_EQ(verifier.get().value_or("-"), "5d1b+9");
  // One use: the port is closed now.
  EXPECT_THROW(Get("/?oauth_token=REQ-1&oauth_verifier=again"), std::runtime_error);
}

TEST_F(Listener, RefusalAndTimeOutGiveNoVerifier) {
  auto refused = Wait("REQ-2", std::chrono::minutes(2));
  EXPECT_EQ(Get("/?oauth_token=REQ-2&oauth_problem=user_refused").status, 200);
  EXPECT_FALSE(refused.get().has_value());

  OAuthCallbackListener quiet;
  EXPECT_FALSE(quiet.WaitForVerifier("REQ-3", std::chrono::milliseconds(50)).has_value());
}

TEST_F(Listener, StrayConnectionsDoNotEndTheWait) {
  auto verifier = Wait("REQ-4", std::chrono::minutes(2));
  // A connection closed without a request, then a POST: neither ends the wait.
  test::RawConnection silent("http://127.0.0.1:" + std::to_string(listener.Port()));
  silent.Close();
  EXPECT_EQ(
      test::HttpRequest("POST", "http://127.0.0.1:" + std::to_string(listener.Port()) + "/?oauth_token=REQ-4",
                        "text/plain", "x")
          .status,
      400);
  EXPECT_EQ(Get("/cb?oauth_verifier=v4&oauth_token=REQ-4").status, 200);
  EXPECT_EQ(verifier.get().value_or("-"), "v4");
}

TEST_F(Listener, SilentConnectionsDoNotHoldTheVerifierUp) {
  auto verifier = Wait("REQ-5", std::chrono::minutes(5));
  // Local connections that send nothing stay open while the browser comes back; the verifier
  // is taken at once, not after each of them has timed out.
  std::vector<std::unique_ptr<test::RawConnection>> silent;
  for (int i = 0; i < 6; ++i)
    silent.push_back(
        std::make_unique<test::RawConnection>("http://127.0.0.1:" + std::to_string(listener.Port())));
  const test::HttpReply ok = test::HttpRequest(
      "GET", "http://127.0.0.1:" + std::to_string(listener.Port()) + "/?oauth_token=REQ-5&oauth_verifier=v5",
      {}, {}, {}, 20000);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(verifier.get().value_or("-"), "v5");
}

}  // namespace
}  // namespace skylift
