#include "net/Proxy.h"

#include <cstdlib>

#include "text/StrUtil.h"

namespace skylift {

void ParseProxyList(std::string_view list, std::string& host, int& port) {
  std::string_view s = list;
  if (size_t p = s.find("http="); p != std::string_view::npos) {
    s.remove_prefix(p + 5);
    if (size_t semi = s.find(';'); semi != std::string_view::npos) s = s.substr(0, semi);
  }
  // A bracketed IPv6 address keeps its colons.
  size_t colon = std::string_view::npos;
  if (!s.empty() && s.front() == '[') {
    if (size_t close = s.find(']'); close != std::string_view::npos) colon = s.find(':', close);
  } else {
    colon = s.find(':');
  }
  port = 0;
  if (colon == std::string_view::npos) {
    host.assign(s);
    return;
  }
  host.assign(s.substr(0, colon));
  long long n = 0;
  if (TryStrToInt(s.substr(colon + 1), n) && n >= 0 && n <= 65535) port = static_cast<int>(n);
}

bool GetSystemProxyFrom(const std::function<const char*(const char*)>& getenv, ProxySetting& out) {
  auto value = [&](const char* lower, const char* upper) -> std::string {
    const char* v = getenv(lower);
    if (!v || !*v) v = getenv(upper);
    return v ? Trim(v) : std::string();
  };
  std::string text = value("http_proxy", "HTTP_PROXY");
  if (text.empty()) return false;
  // As a URL: drop the scheme, the user name and password (never used), and any path.
  if (size_t p = text.find("://"); p != std::string::npos) text.erase(0, p + 3);
  const size_t slash = text.find('/');
  if (size_t at = text.rfind('@', slash);
      at != std::string::npos && (slash == std::string::npos || at < slash))
    text.erase(0, at + 1);
  if (size_t p = text.find('/'); p != std::string::npos) text.erase(p);
  ProxySetting found;
  ParseProxyList(text, found.host, found.port);
  if (found.host.empty()) return false;
  found.noProxy = value("no_proxy", "NO_PROXY");
  out = std::move(found);
  return true;
}

bool GetSystemProxy(ProxySetting& out) {
  return GetSystemProxyFrom([](const char* name) { return std::getenv(name); }, out);
}

}  // namespace skylift
