#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "TempDir.h"
#include "app/UrlOpener.h"

namespace skylift {
namespace {

TEST(UrlOpener, OnlyHttpAddressesGoToTheBrowser) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"http://www.flickr.com/services/auth/?api_key=k&perms=write", true},
      {"HTTPS://127.0.0.1:8080/x", true},
      {"file:///etc/passwd", false},
      {"-e http://x", false},
      {"javascript:alert(1)", false},
      {"http://x/\nsecond line", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBrowserUrl(c.url), c.ok) << c.url;
}

TEST(UrlOpener, AddressTravelsAsOneArgumentWithoutAShell) {
  test::TempDir dir;
  const std::string out = dir.file("args");
  // A stand-in xdg-open that records how many arguments it got and the first one.
  const std::string script = dir.write("xdg-open", "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > '" + out + ".tmp'\nmv '" +
                                                       out + ".tmp' '" + out + "'\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);

  const std::string url = "http://127.0.0.1/a b?x=$(touch " + dir.file("pwned") + ");y='z'&q=\"1\"";
  XdgUrlOpener opener;
  const bool started = opener.Open(url);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!test::TempDir::read(out).size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(test::TempDir::read(out), "1\n" + url);
  struct stat st {};
  EXPECT_NE(stat(dir.file("pwned").c_str(), &st), 0);

  EXPECT_FALSE(opener.Open("file:///etc/passwd"));
}

}  // namespace
}  // namespace skylift
