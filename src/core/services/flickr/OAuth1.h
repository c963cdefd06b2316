#pragma once
// OAuth 1.0a (RFC 5849) request signing with HMAC-SHA1, the form-encoded answers of the token
// endpoints, and the one-shot loopback listener that receives the verifier from the browser.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skylift {

class LoopbackListener;

using OAuthParams = std::vector<std::pair<std::string, std::string>>;

// Percent-encoding of RFC 5849 section 3.6: unreserved characters (ALPHA, DIGIT, "-", ".", "_",
// "~") stay, every other byte is %XX with upper-case hex digits. Bytes, not characters: UTF-8
// text is encoded byte by byte.
std::string OAuthEncode(std::string_view value);

// The base string URI: scheme and host in lower case, the port only when it is not the scheme's
// default, the path as given ("/" when empty), no query or fragment.
std::string OAuthBaseUri(std::string_view url);

// The signature base string: METHOD "&" encoded base URI "&" encoded normalised parameters
// (names and values encoded, sorted by name then by value, joined by "=" and "&").
// `params` are plain (decoded) values; oauth_signature, when present, is left out.
std::string OAuthBaseString(std::string_view method, std::string_view url, const OAuthParams& params);

// Base64 of HMAC-SHA1 over the base string, keyed with the encoded consumer secret "&" the
// encoded token secret.
std::string OAuthHmacSha1(std::string_view baseString, std::string_view consumerSecret,
                          std::string_view tokenSecret);

// 32 hexadecimal digits from the system's secure random source. Throws when it has none.
std::string OAuthNonce();

// Who signs: the application and, once there is one, the token with its secret.
struct OAuthCredentials {
  std::string consumerKey, consumerSecret;
  std::string token, tokenSecret;  // empty token: no oauth_token field
};

// Adds the protocol fields (oauth_consumer_key, oauth_nonce, oauth_signature_method,
// oauth_timestamp, oauth_token when set, oauth_version) to `params`, then oauth_signature over
// all of them; what `params` held before (the call's own fields, oauth_callback,
// oauth_verifier) is signed too.
void OAuthSign(std::string_view method, std::string_view url, const OAuthCredentials& creds,
               OAuthParams& params, const std::string& nonce, int64_t timestamp);
// The same with a fresh nonce and the clock's time.
void OAuthSign(std::string_view method, std::string_view url, const OAuthCredentials& creds,
               OAuthParams& params);

// "name=value&..." with both sides encoded as above, in the given order (a query or a form body).
std::string OAuthQuery(const OAuthParams& params);

// Reads a form-encoded answer ("oauth_token=...&oauth_token_secret=..."): '+' is a blank, %XX a
// byte, a broken escape stays as written, items without "=" have empty values. Never throws.
OAuthParams ParseOAuthForm(std::string_view body);
// The value of the first field of that name.
std::optional<std::string> OAuthField(const OAuthParams& fields, std::string_view name);

// The one-shot loopback listener (net/LoopbackListener.h) waiting for Flickr's verifier. It
// answers only a GET whose oauth_token is the one it waits for; anything else gets an error page
// and does not end the wait. It closes after the first accepted verifier, at the time-out, or
// when destroyed.
class OAuthCallbackListener {
 public:
  // Binds and listens; throws std::runtime_error when no loopback socket can be had.
  OAuthCallbackListener();
  ~OAuthCallbackListener();
  OAuthCallbackListener(const OAuthCallbackListener&) = delete;
  OAuthCallbackListener& operator=(const OAuthCallbackListener&) = delete;

  // "http://127.0.0.1:PORT/" to give as oauth_callback.
  std::string CallbackUrl() const;
  int Port() const;

  // Serves requests until one carries `requestToken` and an oauth_verifier; returns that
  // verifier, or nothing at the time-out or when the user refused (oauth_problem or no verifier
  // for that token). `cancelled` is polled between requests.
  std::optional<std::string> WaitForVerifier(const std::string& requestToken,
                                             std::chrono::milliseconds timeout,
                                             const std::function<bool()>& cancelled = {});

 private:
  std::unique_ptr<LoopbackListener> listener_;
};

}  // namespace skylift
