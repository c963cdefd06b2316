#include "OAuthCheck.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "text/Digest.h"

namespace skylift::sandbox {
namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Authorization: OAuth realm="x", oauth_consumer_key="k", ...  (values percent-encoded, quoted)
void ReadAuthorizationHeader(const std::string& header, Pairs& out) {
  if (Lower(header.substr(0, 6)) != "oauth ") return;
  size_t i = 6;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ',' || header[i] == '\t')) ++i;
    const size_t eq = header.find('=', i);
    if (eq == std::string::npos) return;
    const std::string name = header.substr(i, eq - i);
    size_t start = eq + 1;
    std::string value;
    if (start < header.size() && header[start] == '"') {
      const size_t close = header.find('"', start + 1);
      if (close == std::string::npos) return;
      value = header.substr(start + 1, close - start - 1);
      i = close + 1;
    } else {
      const size_t comma = header.find(',', start);
      value = header.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      i = comma == std::string::npos ? header.size() : comma;
    }
    // The HTTP library hands header values over percent-decoded already; decoding again would
    // turn a "+" of a Base64 signature into a blank.
    if (name != "realm") out.emplace_back(name, value);
  }
}

}  // namespace

bool IsOAuthField(const std::string& name) { return name.rfind("oauth_", 0) == 0; }

Pairs OAuthRequestParams(const httplib::Request& req, bool formBody) {
  Pairs all = ParseQuery(QueryOf(req.target));
  if (formBody && req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    for (auto& p : ParseQuery(req.body)) all.push_back(std::move(p));
  }
  ReadAuthorizationHeader(req.get_header_value("Authorization"), all);
  return all;
}

std::string OAuthRequestUri(const httplib::Request& req) {
  std::string host = Lower(req.get_header_value("Host"));
  if (host.size() > 3 && host.compare(host.size() - 3, 3, ":80") == 0) host.resize(host.size() - 3);
  return "http://" + host + req.path;
}

std::string OAuthExpectedSignature(const std::string& httpMethod, const std::string& uri, const Pairs& params,
                                   const std::string& consumerSecret, const std::string& tokenSecret) {
  // Encoded first, then sorted by name and, for a repeated name, by value. Sorting whole
  // "name=value" texts would not do: "-", "." and digits sort below "=".
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& [name, value] : params)
    if (name != "oauth_signature") items.emplace_back(PercentEncode(name), PercentEncode(value));
  std::sort(items.begin(), items.end());
  std::string joined;
  for (const auto& [name, value] : items) joined += (joined.empty() ? "" : "&") + name + "=" + value;
  const std::string text = httpMethod + "&" + PercentEncode(uri) + "&" + PercentEncode(joined);
  const std::string key = PercentEncode(consumerSecret) + "&" + PercentEncode(tokenSecret);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

}  // namespace skylift::sandbox
