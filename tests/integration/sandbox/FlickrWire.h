#pragma once
// A hand-made Flickr caller for the sandbox tests: builds addresses, signatures and upload
// bodies byte by byte from the protocol's rules, independently of the client and the sandbox.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "text/Digest.h"

namespace skylift::test::flickr {

inline const std::string kKey = "sandbox-flickr-key";
inline const std::string kSecret = "sandbox-flickr-secret";

// MD5 of the secret followed by every name and value, entries in ascending name order.
inline std::string Sig(Fields entries, const std::string& secret = kSecret) {
  std::sort(entries.begin(), entries.end());
  std::string text = secret;
  for (const auto& [n, v] : entries) text += n + v;
  return MD5Hex(text);
}

// The query exactly as given: nothing is percent-encoded.
inline std::string Query(const Fields& pairs) {
  std::string q;
  for (const auto& [n, v] : pairs) q += (q.empty() ? "" : "&") + n + "=" + v;
  return q;
}

// method, api_key, api_sig, [auth_token], then the method's own parameters, signed.
inline Fields Signed(const std::string& method, const Fields& own, const std::string& token = "",
                     const std::string& key = kKey, const std::string& secret = kSecret) {
  Fields entries = {{"method", method}, {"api_key", key}};
  if (!token.empty()) entries.emplace_back("auth_token", token);
  entries.insert(entries.end(), own.begin(), own.end());
  Fields wire = {{"method", method}, {"api_key", key}, {"api_sig", Sig(entries, secret)}};
  if (!token.empty()) wire.emplace_back("auth_token", token);
  wire.insert(wire.end(), own.begin(), own.end());
  return wire;
}

inline HttpReply Rest(const Sandbox& sb, const Fields& wire) {
  return HttpRequest("POST", sb.flickrUrl() + "/services/rest/?" + Query(wire));
}

// Text of the first element of that name, "" when absent.
inline std::string Text(const std::string& xml, const std::string& element) {
  std::smatch m;
  const std::regex re("<" + element + "(\\s[^>]*)?>([^<]*)</" + element + ">");
  return std::regex_search(xml, m, re) ? m[2].str() : std::string();
}

// Value of an attribute of the first element of that name, "" when absent.
inline std::string Attr(const std::string& xml, const std::string& element, const std::string& attr) {
  std::smatch m;
  const std::regex tag("<" + element + "\\s[^>]*>");
  if (!std::regex_search(xml, m, tag)) return {};
  const std::string t = m[0].str();
  const std::regex a("\\s" + attr + "=\"([^\"]*)\"");
  return std::regex_search(t, m, a) ? m[1].str() : std::string();
}

inline bool IsOk(const HttpReply& r) {
  return r.status == 200 && r.body.find("<rsp stat=\"ok\">") != std::string::npos;
}
inline std::string ErrCode(const HttpReply& r) { return Attr(r.body, "err", "code"); }

// A fresh token for a user, issued through the control API.
struct Grant {
  std::string token, user, nsid;
};
inline Grant GrantToken(const Sandbox& sb, const std::string& user, const std::string& perms = "write") {
  auto m = ParseFlatJson(sb.Control({{"grant", perms}, {"user", user}}));
  return {m["token"], m["user"], m["nsid"]};
}

// ----- upload body

inline const std::string kBoundary = std::string(27, '-') + "031509142530045";

struct UploadForm {
  std::string key = kKey;
  std::string token;
  std::string title = "IMG_0001.jpg";
  std::string description, tags, isfriend, ispublic, isfamily;
  std::string fileName = "IMG_0001.jpg";
  std::string contentType;  // of the photo part: empty, as the client sends it
  std::string bytes;
  std::string secret = kSecret;

  // The nine fields in sending order, api_sig first.
  Fields Fields9() const {
    const Fields signedOnes = {
        {"api_key", key}, {"auth_token", token},  {"title", title},       {"description", description},
        {"tags", tags},   {"isfriend", isfriend}, {"ispublic", ispublic}, {"isfamily", isfamily}};
    Fields all = {{"api_sig", Sig(signedOnes, secret)}};
    all.insert(all.end(), signedOnes.begin(), signedOnes.end());
    return all;
  }
};

// The body laid out as the form-data rules say: fields, the file part, the closing delimiter.
inline std::string Body(const Fields& fields, const UploadForm& f, const std::string& boundary = kBoundary) {
  std::string b;
  bool first = true;
  for (const auto& [n, v] : fields) {
    b += first ? "--" : "\r\n--";
    first = false;
    b += boundary + "\r\nContent-Disposition: form-data; name=\"" + n + "\"\r\n\r\n" + v;
  }
  b += "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"" + f.fileName +
       "\"\r\nContent-Type: " + f.contentType + "\r\n\r\n" + f.bytes;
  b += "\r\n--" + boundary + "--\r\n";
  return b;
}

inline HttpReply Upload(const Sandbox& sb, const std::string& body, const std::string& boundary = kBoundary) {
  return HttpRequest("POST", sb.flickrUploadUrl() + "/services/upload/",
                     "multipart/form-data; boundary=" + boundary, body);
}

inline HttpReply Upload(const Sandbox& sb, const UploadForm& f) { return Upload(sb, Body(f.Fields9(), f)); }

// Every regular file under a folder (relative paths), hidden ones included.
inline std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace skylift::test::flickr
