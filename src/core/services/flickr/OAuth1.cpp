#include "services/flickr/OAuth1.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "net/LoopbackListener.h"
#include "net/UrlCode.h"
#include "text/Digest.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string OAuthEncode(std::string_view value) {
  // RFC 5849 3.6: only the unreserved characters stay.
  return PercentEncodeUnreserved(value);
}

std::string OAuthBaseUri(std::string_view url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  const std::string scheme = LowerAscii(url.substr(0, schemeEnd));
  std::string_view rest = url.substr(schemeEnd + 3);
  const size_t cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  std::string host = LowerAscii(authority);
  // A port equal to the scheme's default is left out ("[::1]:80" keeps its brackets).
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    const std::string port = host.substr(colon + 1);
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) host.resize(colon);
  }
  return scheme + "://" + host + std::string(path);
}

std::string OAuthBaseString(std::string_view method, std::string_view url, const OAuthParams& params) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(params.size());
  for (const auto& [name, value] : params)
    if (name != "oauth_signature") encoded.emplace_back(OAuthEncode(name), OAuthEncode(value));
  // Byte order of the encoded names, then of the encoded values for repeated names.
  std::sort(encoded.begin(), encoded.end());
  std::string normalised;
  for (const auto& [name, value] : encoded) {
    if (!normalised.empty()) normalised += '&';
    normalised += name + "=" + value;
  }
  std::string upper(method);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper + "&" + OAuthEncode(OAuthBaseUri(url)) + "&" + OAuthEncode(normalised);
}

std::string OAuthHmacSha1(std::string_view baseString, std::string_view consumerSecret,
                          std::string_view tokenSecret) {
  const std::string key = OAuthEncode(consumerSecret) + "&" + OAuthEncode(tokenSecret);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(baseString.data()), baseString.size(), digest, &length))
    throw std::runtime_error("HMAC-SHA1 is not available");
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string OAuthNonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no secure random source for the OAuth nonce");
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return LowerAscii(out);
}

void OAuthSign(std::string_view method, std::string_view url, const OAuthCredentials& creds,
               OAuthParams& params, const std::string& nonce, int64_t timestamp) {
  params.emplace_back("oauth_consumer_key", creds.consumerKey);
  params.emplace_back("oauth_nonce", nonce);
  params.emplace_back("oauth_signature_method", "HMAC-SHA1");
  params.emplace_back("oauth_timestamp", std::to_string(timestamp));
  if (!creds.token.empty()) params.emplace_back("oauth_token", creds.token);
  params.emplace_back("oauth_version", "1.0");
  const std::string base = OAuthBaseString(method, url, params);
  params.emplace_back("oauth_signature", OAuthHmacSha1(base, creds.consumerSecret, creds.tokenSecret));
}

void OAuthSign(std::string_view method, std::string_view url, const OAuthCredentials& creds,
               OAuthParams& params) {
  OAuthSign(method, url, creds, params, OAuthNonce(), static_cast<int64_t>(std::time(nullptr)));
}

std::string OAuthQuery(const OAuthParams& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += OAuthEncode(name) + "=" + OAuthEncode(value);
  }
  return out;
}

OAuthParams ParseOAuthForm(std::string_view body) {
  // Answers end with a line break now and then.
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  return ParseQueryPairs(body);
}

std::optional<std::string> OAuthField(const OAuthParams& fields, std::string_view name) {
  return QueryValue(fields, name);
}

// --- loopback listener ---

OAuthCallbackListener::OAuthCallbackListener() : listener_(std::make_unique<LoopbackListener>()) {}

OAuthCallbackListener::~OAuthCallbackListener() = default;

std::string OAuthCallbackListener::CallbackUrl() const { return listener_->BaseUrl() + "/"; }

int OAuthCallbackListener::Port() const { return listener_->Port(); }

std::optional<std::string> OAuthCallbackListener::WaitForVerifier(const std::string& requestToken,
                                                                  std::chrono::milliseconds timeout,
                                                                  const std::function<bool()>& cancelled) {
  std::string verifier;
  const auto outcome = listener_->Wait(
      [&](const std::string&, const QueryPairs& query) {
        const auto token = QueryValue(query, "oauth_token");
        if (!token || *token != requestToken) return LoopbackListener::Verdict::NotOurs;
        verifier = QueryValue(query, "oauth_verifier").value_or(std::string());
        return verifier.empty() ? LoopbackListener::Verdict::Refuse : LoopbackListener::Verdict::Accept;
      },
      timeout, cancelled);
  if (outcome.kind != LoopbackListener::Outcome::Kind::Accepted) return std::nullopt;
  return verifier;
}

}  // namespace skylift
