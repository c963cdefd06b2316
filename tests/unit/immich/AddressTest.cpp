// The server address rule: what a typed address becomes, and where plain http may carry the key.
#include <gtest/gtest.h>

#include <map>

#include "services/immich/ImmichAddress.h"

namespace skylift {
namespace {

// Names a test makes up resolve from this table only; nothing goes to a real resolver.
std::vector<std::string> TableResolve(const std::string& host) {
  static const std::map<std::string, std::vector<std::string>> kNames = {
      {"nas.lan", {"192.168.1.5"}},
      {"nas6.lan", {"fd00::15", "10.1.2.3"}},
      {"mixed.example", {"192.168.1.5", "203.0.113.9"}},
      {"public.example", {"198.51.100.4"}},
  };
  const auto it = kNames.find(host);
  return it == kNames.end() ? std::vector<std::string>{} : it->second;
}

TEST(ImmichAddress, TypedAddressesBecomeBaseUrls) {
  struct Case {
    const char* text;
    const char* baseUrl;
    bool plainHttp;
    HostReach reach;
  };
  const Case cases[] = {
      {"https://photos.example.org", "https://photos.example.org", false, HostReach::Public},
      {"  HTTPS://Photos.Example.ORG/ ", "https://photos.example.org", false, HostReach::Public},
      {"https://photos.example.org/api/", "https://photos.example.org", false, HostReach::Public},
      {"https://photos.example.org\r\n", "https://photos.example.org", false, HostReach::Public},
      {"https://example.org:8443/immich/api", "https://example.org:8443/immich", false, HostReach::Public},
      {"https://example.org:0443", "https://example.org:443", false, HostReach::Public},
      // https needs no resolution: a name nobody knows is the TLS check's business.
      {"https://unknown.invalid", "https://unknown.invalid", false, HostReach::Public},
      {"http://192.168.1.20:2283", "http://192.168.1.20:2283", true, HostReach::PrivateNetwork},
      {"http://10.0.0.5/", "http://10.0.0.5", true, HostReach::PrivateNetwork},
      {"http://172.16.0.1", "http://172.16.0.1", true, HostReach::PrivateNetwork},
      {"http://172.31.255.254", "http://172.31.255.254", true, HostReach::PrivateNetwork},
      {"http://169.254.7.7", "http://169.254.7.7", true, HostReach::PrivateNetwork},
      {"http://127.0.0.1:2283/api", "http://127.0.0.1:2283", true, HostReach::Loopback},
      {"http://localhost:2283", "http://localhost:2283", true, HostReach::Loopback},
      {"http://immich.localhost", "http://immich.localhost", true, HostReach::Loopback},
      {"http://[::1]:2283", "http://[::1]:2283", true, HostReach::Loopback},
      {"http://[FD12:3456::5]", "http://[fd12:3456::5]", true, HostReach::PrivateNetwork},
      {"http://[fe80::1]:80", "http://[fe80::1]:80", true, HostReach::PrivateNetwork},
      {"http://[::ffff:192.168.0.3]", "http://[::ffff:192.168.0.3]", true, HostReach::PrivateNetwork},
      {"http://nas.lan:2283", "http://nas.lan:2283", true, HostReach::PrivateNetwork},
      {"http://nas6.lan", "http://nas6.lan", true, HostReach::PrivateNetwork},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      const ImmichAddress a = ParseImmichAddress(c.text, TableResolve);
      EXPECT_EQ(a.baseUrl, c.baseUrl);
      EXPECT_EQ(a.plainHttp, c.plainHttp);
      if (c.plainHttp) {
        EXPECT_EQ(a.reach, c.reach);
        // The caller shows this before the key goes out unencrypted.
        EXPECT_NE(a.warning.find("unencrypted"), std::string::npos) << a.warning;
      } else {
        EXPECT_TRUE(a.warning.empty());
      }
      EXPECT_EQ(a.ApiUrl("/server/version"), std::string(c.baseUrl) + "/api/server/version");
      // The form alone names the server the same way.
      EXPECT_EQ(ImmichBaseUrl(c.text), c.baseUrl);
    } catch (const ImmichAddressError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(ImmichAddress, RefusesAddressesThatCannotBeUsed) {
  struct Case {
    const char* text;
    const char* why;  // a part of the message
  };
  const Case cases[] = {
      {"", "empty"},
      {"photos.example.org", "https://photos.example.org"},
      {"ftp://photos.example.org", "only https:// and http://"},
      {"https://me:secret@photos.example.org", "user name or password"},
      {"https://photos.example.org/?apiKey=abc", "query"},
      {"https://photos.example.org/#top", "fragment"},
      {"https://", "no host"},
      {"https://:2283", "no host"},
      {"https://photos.example.org:", "port"},
      {"https://photos.example.org:0", "1 to 65535"},
      {"https://photos.example.org:65536", "1 to 65535"},
      {"https://photos.example.org:22x", "1 to 65535"},
      {"https://photos example.org", "blank"},
      {"https://-photos.example.org", "not a host name"},
      {"https://photos..example.org", "not a host name"},
      {"https://[::1", "not closed"},
      {"https://[zz::1]", "not an IPv6 address"},
      {"https://[::1]x", "only a :port"},
      // Plain http to anything beyond this machine and private networks would put the key on
      // the internet unencrypted.
      {"http://203.0.113.7:2283", "unencrypted"},
      {"http://172.32.0.1", "unencrypted"},
      {"http://8.8.8.8", "unencrypted"},
      {"http://0.0.0.0", "unencrypted"},
      {"http://[2001:db8::1]", "unencrypted"},
      {"http://public.example", "unencrypted"},
      {"http://mixed.example", "unencrypted"},
      {"http://unknown.invalid", "does not resolve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      const ImmichAddress a = ParseImmichAddress(c.text, TableResolve);
      ADD_FAILURE() << "accepted as " << a.baseUrl;
    } catch (const ImmichAddressError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    // A wrong form is wrong for the name alone too; who can listen is not its business.
    const bool formOnly = std::string(c.why) == "unencrypted" || std::string(c.why) == "does not resolve";
    try {
      const std::string name = ImmichBaseUrl(c.text);
      EXPECT_TRUE(formOnly) << "named " << name;
    } catch (const ImmichAddressError& e) {
      EXPECT_FALSE(formOnly) << e.what();
    }
  }
}

TEST(ImmichAddress, ResolvesOnlyNamesThatPlainHttpWouldUse) {
  std::vector<std::string> asked;
  const HostResolver recording = [&](const std::string& host) {
    asked.push_back(host);
    return TableResolve(host);
  };
  ParseImmichAddress("https://nas.lan", recording);
  ParseImmichAddress("http://192.168.1.9", recording);
  ParseImmichAddress("http://localhost", recording);
  EXPECT_TRUE(asked.empty());
  ParseImmichAddress("http://nas.lan", recording);
  EXPECT_EQ(asked, std::vector<std::string>{"nas.lan"});
}

TEST(ImmichAddress, TheSystemResolverFindsThisMachine) {
  const ImmichAddress a = ParseImmichAddress("http://localhost:2283");
  EXPECT_EQ(a.reach, HostReach::Loopback);
  bool loopback = false;
  for (const auto& address : ResolveHost("localhost"))
    loopback |= ReachOfAddress(address) == HostReach::Loopback;
  EXPECT_TRUE(loopback);
}

TEST(ImmichAddress, ReachOfAddressText) {
  struct Case {
    const char* text;
    std::optional<HostReach> reach;
  };
  const Case cases[] = {
      {"127.0.0.1", HostReach::Loopback},   {"127.255.0.9", HostReach::Loopback},
      {"::1", HostReach::Loopback},         {"10.255.255.255", HostReach::PrivateNetwork},
      {"172.15.0.1", HostReach::Public},    {"192.169.0.1", HostReach::Public},
      {"100.64.0.1", HostReach::Public},    {"fc00::1", HostReach::PrivateNetwork},
      {"fec0::1", HostReach::Public},       {"::ffff:8.8.8.8", HostReach::Public},
      {"photos.example.org", std::nullopt}, {"192.168.1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReachOfAddress(c.text), c.reach) << c.text;
}

}  // namespace
}  // namespace skylift
