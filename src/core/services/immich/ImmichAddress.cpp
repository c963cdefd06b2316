#include "services/immich/ImmichAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/StrUtil.h"

namespace skylift {
namespace {

HostReach ReachOfIpv4(const uint8_t* a) {
  if (a[0] == 127) return HostReach::Loopback;
  if (a[0] == 10) return HostReach::PrivateNetwork;
  if (a[0] == 172 && (a[1] & 0xf0) == 16) return HostReach::PrivateNetwork;
  if (a[0] == 192 && a[1] == 168) return HostReach::PrivateNetwork;
  if (a[0] == 169 && a[1] == 254) return HostReach::PrivateNetwork;  // link-local
  return HostReach::Public;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool IsLocalhostName(std::string_view host) {
  return host == "localhost" || EndsWithText(host, ".localhost");
}

HostReach Worst(HostReach a, HostReach b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::optional<HostReach> ReachOfAddress(std::string_view address) {
  const std::string text(address);
  uint8_t bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return ReachOfIpv4(bytes);
  if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return std::nullopt;
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(bytes, kLoopback, 16) == 0) return HostReach::Loopback;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes, kMapped, 12) == 0) return ReachOfIpv4(bytes + 12);
  if ((bytes[0] & 0xfe) == 0xfc) return HostReach::PrivateNetwork;                      // fc00::/7
  if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) return HostReach::PrivateNetwork;  // fe80::/10
  return HostReach::Public;
}

std::vector<std::string> ResolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::vector<std::string> out;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = nullptr;
    if (ai->ai_family == AF_INET)
      where = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    else if (ai->ai_family == AF_INET6)
      where = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    if (where && inet_ntop(ai->ai_family, where, text, sizeof text)) out.emplace_back(text);
  }
  freeaddrinfo(list);
  return out;
}

namespace {

// The address's form alone: scheme, host, port and path, written the one way; nothing is
// resolved or judged about who can listen.
ImmichAddress ParseForm(const std::string& text) {
  auto fail = [&](const std::string& why) -> ImmichAddressError {
    return ImmichAddressError("The server address " + Quoted(text) + " cannot be used: " + why);
  };
  if (text.empty()) throw ImmichAddressError("The server address is empty");
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) throw fail("it holds a blank or a control character");

  ImmichAddress a;
  const size_t sep = text.find("://");
  if (sep == std::string::npos)
    throw fail("write it with https:// (or http:// on your own network) in front, e.g. https://" + text);
  const std::string scheme = LowerCase(text.substr(0, sep));
  if (scheme != "https" && scheme != "http") throw fail("only https:// and http:// addresses are possible");
  a.plainHttp = scheme == "http";

  const std::string rest = text.substr(sep + 3);
  if (rest.find_first_of("?#") != std::string::npos)
    throw fail("it must not hold a query (?) or fragment (#)");
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
  if (authority.find('@') != std::string::npos)
    throw fail("it must not hold a user name or password; the API key is given separately");

  if (authority.empty()) throw fail("it names no host");
  if (authority.back() == ':') throw fail("the port after \":\" is missing");

  // Host, optional port.
  std::string host, port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) throw fail("the IPv6 address is not closed by ]");
    host = LowerCase(authority.substr(1, close - 1));
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') throw fail("only a :port may follow the IPv6 address");
      port = after.substr(1);
    }
    uint8_t bytes[16];
    if (inet_pton(AF_INET6, host.c_str(), bytes) != 1) throw fail("[" + host + "] is not an IPv6 address");
  } else {
    const size_t colon = authority.find(':');
    host = LowerCase(authority.substr(0, colon));
    if (colon != std::string::npos) port = authority.substr(colon + 1);
    if (host.empty()) throw fail("it names no host");
    if (!std::all_of(host.begin(), host.end(), IsNameChar) || host.front() == '.' || host.front() == '-' ||
        host.find("..") != std::string::npos)
      throw fail(Quoted(host) + " is not a host name or address");
  }
  if (!port.empty()) {
    long long n = 0;
    if (port.find_first_not_of("0123456789") != std::string::npos || !TryStrToInt(port, n) || n < 1 ||
        n > 65535)
      throw fail("the port must be a number from 1 to 65535");
    port = std::to_string(n);
  }

  // Path: kept for servers behind a prefix; "/" and a final "/api" are dropped, since the
  // client adds "/api/..." itself.
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, "/api") == 0) path.resize(path.size() - 4);
  while (!path.empty() && path.back() == '/') path.pop_back();

  const bool ipv6 = host.find(':') != std::string::npos;
  a.host = host;
  a.baseUrl = scheme + "://" + (ipv6 ? "[" + host + "]" : host) + (port.empty() ? "" : ":" + port) + path;
  return a;
}

}  // namespace

std::string ImmichBaseUrl(std::string_view text) { return ParseForm(Trim(text)).baseUrl; }

ImmichAddress ParseImmichAddress(std::string_view input, const HostResolver& resolve) {
  const std::string text = Trim(input);
  ImmichAddress a = ParseForm(text);
  if (!a.plainHttp) return a;
  const std::string& host = a.host;
  auto fail = [&](const std::string& why) -> ImmichAddressError {
    return ImmichAddressError("The server address " + Quoted(text) + " cannot be used: " + why);
  };

  // Plain http: the key travels in the clear, so only where nobody else can listen.
  if (const auto literal = ReachOfAddress(host)) {
    a.reach = *literal;
  } else if (IsLocalhostName(host)) {
    a.reach = HostReach::Loopback;
  } else {
    const std::vector<std::string> addresses = resolve ? resolve(host) : std::vector<std::string>{};
    if (addresses.empty())
      throw fail("the name " + Quoted(host) +
                 " does not resolve, so it cannot be checked to be on your own network; use https://");
    a.reach = HostReach::Loopback;
    for (const auto& address : addresses)
      a.reach = Worst(a.reach, ReachOfAddress(address).value_or(HostReach::Public));
  }
  if (a.reach == HostReach::Public)
    throw fail(
        "plain http:// would send the API key unencrypted across the internet; use https:// (http:// is "
        "possible only for this machine and private networks such as 192.168.x.x, 10.x.x.x or "
        "172.16-31.x.x)");
  a.warning = "The server is reached over plain http://: the API key and your photos travel unencrypted to " +
              host + ". Use this only on a network you trust, or give the server an https:// address.";
  return a;
}

}  // namespace skylift
