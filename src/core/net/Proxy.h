#pragma once
// The system proxy lookup of the service clients.
#include <functional>
#include <string>
#include <string_view>

namespace skylift {

struct ProxySetting {
  std::string host;
  int port = 0;         // 0: not given
  std::string noProxy;  // hosts reached directly, comma-separated (no_proxy syntax)
};

// A proxy list as the system gives it. With "http=" in it, everything up to and including the
// first "http=" goes and the rest is cut before its first ";". Then the text after the first ":"
// is the port (decimal, 0 when not a number) and the text before it the host; without ":" the
// whole text is the host and the port is 0.
void ParseProxyList(std::string_view list, std::string& host, int& port);

// The proxy of the environment: http_proxy, else HTTP_PROXY, as a URL or a bare host[:port]
// (scheme, user name, password and path are dropped); no_proxy / NO_PROXY for the hosts reached
// directly. False when none is set.
bool GetSystemProxy(ProxySetting& out);
// The same over a given variable lookup (for tests).
bool GetSystemProxyFrom(const std::function<const char*(const char*)>& getenv, ProxySetting& out);

}  // namespace skylift
