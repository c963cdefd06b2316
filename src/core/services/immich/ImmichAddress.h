#pragma once
// Where an Immich server is reached, and whether its API key may be sent there. The key goes in
// a header of every request, so plain http is allowed only where nobody else can listen in: this
// machine and private networks. HTTPS is checked against the system's CA store or the configured
// CA file, never with verification off.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

// An address that cannot be used; what() says why and what to write instead.
class ImmichAddressError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Who can listen on the way to a host.
enum class HostReach {
  Loopback,        // this machine
  PrivateNetwork,  // RFC 1918, link-local, IPv6 unique-local and link-local
  Public,
};

// The reach of an IPv4 or IPv6 address written as text (no brackets); nullopt when the text is
// no address.
std::optional<HostReach> ReachOfAddress(std::string_view address);

// The addresses a host name stands for, as text; empty when it cannot be resolved.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
// The system's resolver (getaddrinfo).
std::vector<std::string> ResolveHost(const std::string& host);

struct ImmichAddress {
  std::string baseUrl;  // "scheme://host[:port][/path]", lower-case scheme and host, no trailing
                        // "/" and no "/api"
  std::string host;     // without brackets
  bool plainHttp = false;
  HostReach reach = HostReach::Public;  // what the host was found to be (http only; https: Public)
  // For plain http: the text the caller shows before the key is sent. Empty for https.
  std::string warning;

  // The address of an API path such as "/server/version".
  std::string ApiUrl(std::string_view path) const { return baseUrl + "/api" + std::string(path); }
};

// Reads a server address as a user types it: "https://photos.example.org",
// "http://192.168.1.20:2283", also with a trailing "/" or "/api". Throws ImmichAddressError for
// anything else: no scheme or one other than http/https, a user name or password in it, a query
// or fragment, a bad port, and plain http to a host that is not on this machine or a private
// network (a name counts only when every address it resolves to does).
ImmichAddress ParseImmichAddress(std::string_view text, const HostResolver& resolve = ResolveHost);

// The address as ParseImmichAddress writes it (`baseUrl`), from its form alone: no name is
// resolved and plain http is not judged, so that one server is named the same way wherever the
// address was typed. Throws ImmichAddressError where the form is wrong.
std::string ImmichBaseUrl(std::string_view text);

}  // namespace skylift
