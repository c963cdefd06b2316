#include <gtest/gtest.h>

#include <map>

#include "net/Proxy.h"
#include "net/UrlCode.h"

namespace skylift {
namespace {

TEST(ProxyList, SystemListRule) {
  struct Case {
    const char* list;
    const char* host;
    int port;
  } cases[] = {
      {"http=proxy1:8080;https=proxy2:8443", "proxy1", 8080},
      {"proxy1", "proxy1", 0},
      {"proxy1:3128", "proxy1", 3128},
      {"https=proxy2:8443;http=proxy3:81", "proxy3", 81},
      {"http=proxy4", "proxy4", 0},
      {"proxy5:abc", "proxy5", 0},
      {"proxy6:8080:9", "proxy6", 0},
      {"[::1]:3128", "[::1]", 3128},
  };
  for (const auto& c : cases) {
    std::string host = "old";
    int port = -1;
    ParseProxyList(c.list, host, port);
    EXPECT_EQ(host, c.host) << c.list;
    EXPECT_EQ(port, c.port) << c.list;
  }
}

TEST(ProxyList, EnvironmentLookup) {
  struct Case {
    std::map<std::string, std::string> env;
    bool found;
    const char* host;
    int port;
    const char* noProxy;
  } cases[] = {
      {{}, false, "", 0, ""},
      {{{"http_proxy", ""}}, false, "", 0, ""},
      {{{"http_proxy", "http://proxy1:8080/"}}, true, "proxy1", 8080, ""},
      {{{"HTTP_PROXY", "proxy2:3128"}}, true, "proxy2", 3128, ""},
      {{{"http_proxy", "proxy3:1"}, {"HTTP_PROXY", "other:2"}}, true, "proxy3", 1, ""},
      {{{"http_proxy", "http://user:secret@proxy4:8000"}}, true, "proxy4", 8000, ""},
      {{{"http_proxy", "proxy5"}, {"no_proxy", "localhost,127.0.0.1"}},
       true,
       "proxy5",
       0,
       "localhost,127.0.0.1"},
      {{{"http_proxy", "proxy6:9"}, {"NO_PROXY", ".example.org"}}, true, "proxy6", 9, ".example.org"},
  };
  for (const auto& c : cases) {
    ProxySetting out;
    out.host = "unchanged";
    const bool found = GetSystemProxyFrom(
        [&](const char* name) -> const char* {
          auto it = c.env.find(name);
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        out);
    EXPECT_EQ(found, c.found);
    if (!found) {
      EXPECT_EQ(out.host, "unchanged");
      continue;
    }
    EXPECT_EQ(out.host, c.host);
    EXPECT_EQ(out.port, c.port);
    EXPECT_EQ(out.noProxy, c.noProxy);
  }
}

TEST(UrlCode, QueryValuesKeepTheirMeaning) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"72157600000000000", "72157600000000000"},
      {"45-abc_DEF.x~y/z:1@2!$'()*,;?", "45-abc_DEF.x~y/z:1@2!$'()*,;?"},
      {"a&b=c#d+e%f g", "a%26b%3Dc%23d%2Be%25f%20g"},
      {std::string("\x01\x7f\xc3\xa9", 4), "%01%7F%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQueryValue(c.in), c.out) << c.in;
  EXPECT_EQ(FormEncode("a b&c=d*-._~"), "a+b%26c%3Dd*-._%7E");
}

TEST(UrlCode, ReadsQueries) {
  const struct {
    const char* query;
    QueryPairs pairs;
  } cases[] = {
      {"state=a%2Fb&code=4%2F0A+x", {{"state", "a/b"}, {"code", "4/0A x"}}},
      {"flag&&x=%zz%4", {{"flag", ""}, {"x", "%zz%4"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseQueryPairs(c.query), c.pairs) << c.query;
}

}  // namespace
}  // namespace skylift
