#include "services/picasa/HttpSender.h"

#include <exception>

#include "net/Proxy.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsUnsafe(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

struct SchemeInfo {
  const char* name;
  const char* field;  // the name `scheme` takes, or nullptr: `scheme` stays as it was
  int defaultPort;
  bool needsHost;
};

// The schemes a URL may name; any other cannot be split.
constexpr SchemeInfo kSchemes[] = {
    {"http", "HTTP", 80, true},      {"https", "HTTPS", 443, true},  {"ftp", "FTP", 21, true},
    {"file", "FILE", 0, false},      {"mailto", "MAILTO", 0, false}, {"gopher", nullptr, 70, true},
    {"news", nullptr, 0, false},     {"socks", nullptr, 1080, true}, {"javascript", nullptr, 0, false},
    {"vbscript", nullptr, 0, false}, {"res", nullptr, 0, false},
};

const SchemeInfo* FindScheme(std::string_view name) {
  for (const auto& s : kSchemes)
    if (SameText(name, s.name)) return &s;
  return nullptr;
}

// Length of the scheme name at the start of `url` (letters, then letters, digits, "+", "-",
// "."), followed by ":"; 0 when there is none.
size_t SchemeLength(std::string_view url) {
  if (url.empty() || !((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) return 0;
  for (size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return i;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return 0;
  }
  return 0;
}

}  // namespace

std::string CanonicalizeUrl(std::string_view url) {
  // Trailing and leading white space is not part of an address.
  const std::string trimmed = Trim(url);
  std::string out;
  out.reserve(trimmed.size() + 8);
  for (size_t i = 0; i < trimmed.size(); ++i) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    const bool escape =
        c == '%' ? !(i + 2 < trimmed.size() && IsHex(trimmed[i + 1]) && IsHex(trimmed[i + 2])) : IsUnsafe(c);
    if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  // "scheme://host" and "scheme://host?x" get their root path.
  const size_t schemeLen = SchemeLength(out);
  if (schemeLen && out.compare(schemeLen, 3, "://") == 0) {
    const size_t authStart = schemeLen + 3;
    const size_t end = out.find_first_of("/?#", authStart);
    if (end == std::string::npos)
      out += '/';
    else if (out[end] != '/')
      out.insert(end, 1, '/');
  }
  return out;
}

HttpSender::HttpSender(HttpClientOptions options) : options_(std::move(options)) {}

void HttpSender::ReportSplitError(int number) {
  if (OnError) OnError("Ошибка", "Ошибка WinInet #" + std::to_string(number));
}

bool HttpSender::CrackUrl(const std::string& url) {
  schemeNamed_ = false;
  const std::string canonical = CanonicalizeUrl(url);
  const size_t schemeLen = SchemeLength(canonical);
  const SchemeInfo* info = schemeLen ? FindScheme(std::string_view(canonical).substr(0, schemeLen)) : nullptr;
  if (!info) {
    ReportSplitError(canonical.empty() ? kSenderInvalidUrl : kSenderUnknownScheme);
    return false;
  }

  std::string newHost;
  int newPort = info->defaultPort;
  size_t pathStart = schemeLen + 1;
  if (canonical.compare(schemeLen, 3, "://") == 0) {
    const size_t authStart = schemeLen + 3;
    pathStart = canonical.find_first_of("/?#", authStart);  // canonical form always has the "/"
    if (pathStart == std::string::npos) pathStart = canonical.size();
    std::string_view authority = std::string_view(canonical).substr(authStart, pathStart - authStart);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // The port follows the last ":" outside an IPv6 literal.
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    std::string_view hostName = authority;
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      const std::string_view digits = authority.substr(colon + 1);
      long long value = 0;
      if (digits.empty() || digits.size() > 5 ||
          digits.find_first_not_of("0123456789") != std::string_view::npos || !TryStrToInt(digits, value) ||
          value < 1 || value > 65535) {
        ReportSplitError(kSenderInvalidUrl);
        return false;
      }
      newPort = static_cast<int>(value);
      hostName = authority.substr(0, colon);
    }
    if (info->needsHost && hostName.empty()) {
      ReportSplitError(kSenderInvalidUrl);
      return false;
    }
    newHost.assign(authority);
  } else if (info->needsHost) {
    ReportSplitError(kSenderInvalidUrl);
    return false;
  }

  host = newHost;
  port = newPort;
  path = canonical.substr(pathStart);
  const size_t extra = canonical.find_first_of("?#", pathStart);
  extraInfo = extra == std::string::npos ? std::string() : canonical.substr(extra);
  if (info->field) {
    scheme = info->field;
    schemeNamed_ = true;
  }
  return true;
}

std::string HttpSender::Request(const std::string& url) {
  lastError_.clear();
  lastStatus_ = 0;
  // A URL that was not split, or named no scheme of its own, must not resend the last address.
  if (!CrackUrl(url)) {
    lastError_ = "The address cannot be split";
    return {};
  }
  if (!schemeNamed_) {
    lastError_ = "The address names no scheme that can be requested";
    return {};
  }
  return SendRequest();
}

std::string HttpSender::SendRequest() {
  lastError_.clear();
  lastStatus_ = 0;
  lastAborted_ = false;
  std::string urlScheme;
  if (scheme == "HTTP") {
    urlScheme = "http";
  } else if (scheme == "HTTPS") {
    urlScheme = "https";
  } else {
    lastError_ = "Only http and https addresses are requested";
    return {};
  }
  try {
    HttpClient http(options_);
    if (abortSignal_) http.SetAbortSignal(abortSignal_);
    // The system's proxy settings, as every request of the sender uses them.
    ProxySetting proxy;
    if (GetSystemProxy(proxy)) http.SetProxy(proxy.host, proxy.port, proxy.noProxy);

    HttpRequestOptions request;
    request.extraHeaders = headers;
    request.userAgent = std::string("GoogleApi");
    request.accept = std::string();
    request.version = HttpVersion::Http11;
    const std::string verb = method.empty() ? std::string("GET") : method;
    try {
      std::string reply = http.Send(verb, urlScheme + "://" + host + path, extraInfo, std::string(), request);
      lastStatus_ = 200;
      return reply;
    } catch (const HttpStatusError& e) {
      lastStatus_ = e.status();
      return e.body();
    }
  } catch (const HttpTransportError& e) {
    lastError_ = e.what();
    lastAborted_ = e.kind() == HttpTransportError::Kind::Aborted;
  } catch (const std::exception& e) {
    lastError_ = e.what();
  } catch (...) {
    lastError_ = "The request failed";
  }
  return {};
}

}  // namespace skylift
