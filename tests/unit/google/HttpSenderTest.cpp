// The request sender's URL handling: canonical form, the split into scheme, host, port, path
// and extra information, and what a URL that cannot be split does (and does not do).
#include <gtest/gtest.h>

#include "services/picasa/HttpSender.h"

namespace skylift {
namespace {

TEST(HttpSender, CanonicalForm) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"  http://h/a  ", "http://h/a"},
      {"http://h", "http://h/"},
      {"http://h:8080", "http://h:8080/"},
      {"http://h?x=1", "http://h/?x=1"},
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/a/../b/./c", "http://h/a/../b/./c"},  // dot segments stay
      {"http://h/p?q=a b&r=<\">", "http://h/p?q=a%20b&r=%3C%22%3E"},
      {"http://h/%41%zz%", "http://h/%41%25zz%25"},
      {"http://h/\xC3\xA9", "http://h/%C3%A9"},
      {"http://h/{|}\\^`", "http://h/%7B%7C%7D%5C%5E%60"},
      {"http://h/u@x.com", "http://h/u@x.com"},
      {"mailto:joe@example.com", "mailto:joe@example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalizeUrl(c.in), c.out) << c.in;
}

TEST(HttpSender, SplitsUrls) {
  struct Case {
    std::string url, scheme;
    int port;
    std::string host, path, extra;
  } cases[] = {
      {"http://picasaweb.example/data/feed/api/user/joe@x.com", "HTTP", 80, "picasaweb.example",
       "/data/feed/api/user/joe@x.com", ""},
      {"HTTP://h/a?b=1&c=2", "HTTP", 80, "h", "/a?b=1&c=2", "?b=1&c=2"},
      {"https://h/", "HTTPS", 443, "h", "/", ""},
      {"https://h", "HTTPS", 443, "h", "/", ""},
      // An explicit port stays in the host as written and is the port used.
      {"http://127.0.0.1:8080/feed?kind=album", "HTTP", 8080, "127.0.0.1:8080", "/feed?kind=album",
       "?kind=album"},
      {"http://[::1]:81/x", "HTTP", 81, "[::1]:81", "/x", ""},
      {"http://[::1]/x", "HTTP", 80, "[::1]", "/x", ""},
      // A root path with a query keeps the query out of the host.
      {"http://h/?a=b", "HTTP", 80, "h", "/?a=b", "?a=b"},
      {"http://user:pw@h:90/p", "HTTP", 90, "h:90", "/p", ""},
      {"http://h/p#frag", "HTTP", 80, "h", "/p#frag", "#frag"},
      {"ftp://files.example/pub/a.txt", "FTP", 21, "files.example", "/pub/a.txt", ""},
      {"file:///tmp/a.jpg", "FILE", 0, "", "/tmp/a.jpg", ""},
      {"mailto:joe@example.com", "MAILTO", 0, "", "joe@example.com", ""},
  };
  for (const auto& c : cases) {
    HttpSender s;
    std::vector<std::string> reports;
    s.OnError = [&](const std::string&, const std::string& text) { reports.push_back(text); };
    EXPECT_TRUE(s.CrackUrl(c.url)) << c.url;
    EXPECT_EQ(s.scheme, c.scheme) << c.url;
    EXPECT_EQ(s.port, c.port) << c.url;
    EXPECT_EQ(s.host, c.host) << c.url;
    EXPECT_EQ(s.path, c.path) << c.url;
    EXPECT_EQ(s.extraInfo, c.extra) << c.url;
    EXPECT_TRUE(reports.empty()) << c.url;
  }
}

// A URL that cannot be split is reported with the window's texts, leaves the fields as they were
// and sends nothing: in particular not the previous request again.
TEST(HttpSender, UrlsThatCannotBeSplit) {
  struct Case {
    std::string url;
    int number;
  } cases[] = {
      {"", kSenderInvalidUrl},
      {"   ", kSenderInvalidUrl},
      {"no scheme here", kSenderUnknownScheme},
      {"/relative/path", kSenderUnknownScheme},
      {"foo://h/", kSenderUnknownScheme},
      {"http:/h/x", kSenderInvalidUrl},
      {"http:///x", kSenderInvalidUrl},
      {"http://h:0/", kSenderInvalidUrl},
      {"http://h:65536/", kSenderInvalidUrl},
      {"http://h:8a/", kSenderInvalidUrl},
      {"http://h:/", kSenderInvalidUrl},
  };
  for (const auto& c : cases) {
    HttpSender s;
    std::vector<std::pair<std::string, std::string>> reports;
    s.OnError = [&](const std::string& caption, const std::string& text) {
      reports.emplace_back(caption, text);
    };
    ASSERT_TRUE(s.CrackUrl("http://127.0.0.1:9/before?x=1"));
    EXPECT_EQ(s.Request(c.url), "") << c.url;
    EXPECT_EQ(s.scheme, "HTTP") << c.url;
    EXPECT_EQ(s.host, "127.0.0.1:9") << c.url;
    EXPECT_EQ(s.path, "/before?x=1") << c.url;
    EXPECT_EQ(s.extraInfo, "?x=1") << c.url;
    EXPECT_EQ(s.port, 9) << c.url;
    ASSERT_EQ(reports.size(), 1u) << c.url;
    EXPECT_EQ(reports[0].first, "Ошибка");
    EXPECT_EQ(reports[0].second, "Ошибка WinInet #" + std::to_string(c.number)) << c.url;
    EXPECT_FALSE(s.LastError().empty());
  }
}

// FTP, FILE and MAILTO are split and named but never requested; schemes WinInet knows without a
// name of ours leave scheme_ as it was and are not requested either.
TEST(HttpSender, OtherSchemesAreNeverRequested) {
  for (const std::string url : {"ftp://127.0.0.1:9/a", "file:///etc/hostname", "mailto:joe@example.com"}) {
    HttpSender s;
    EXPECT_EQ(s.Request(url), "") << url;
    EXPECT_NE(s.scheme, "HTTP");
    EXPECT_EQ(s.SendRequest(), "");
    EXPECT_NE(s.LastError().find("http"), std::string::npos) << s.LastError();
  }
  HttpSender s;
  ASSERT_TRUE(s.CrackUrl("http://127.0.0.1:9/a"));
  int reports = 0;
  s.OnError = [&](const std::string&, const std::string&) { ++reports; };
  EXPECT_EQ(s.Request("gopher://127.0.0.1:9/x"), "");
  EXPECT_EQ(s.scheme, "HTTP");  // kept, as the split names no scheme of its own
  EXPECT_EQ(s.host, "127.0.0.1:9");
  EXPECT_EQ(s.port, 9);
  EXPECT_EQ(s.path, "/x");
  EXPECT_EQ(reports, 0);
  EXPECT_FALSE(s.LastError().empty());
}

// Port 1 on the loopback has no listener: the failure is an empty reply, never an exception.
TEST(HttpSender, FailedExchangeGivesEmptyReply) {
  HttpSender s;
  s.method = "GET";
  s.headers = {"GData-Version: 2"};
  EXPECT_EQ(s.Request("http://127.0.0.1:1/data/feed"), "");
  EXPECT_NE(s.LastError().find("127.0.0.1:1"), std::string::npos) << s.LastError();
  // A header line that would split the request is refused, not sent.
  s.headers = {"X: a\r\nInjected: b"};
  EXPECT_EQ(s.Request("http://127.0.0.1:1/data/feed"), "");
  EXPECT_FALSE(s.LastError().empty());
}

}  // namespace
}  // namespace skylift
