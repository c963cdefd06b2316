#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "TempDir.h"
#include "app/Paths.h"
#include "app/SingleInstance.h"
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
  const std::string script = dir.write("xdg-open", "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > '" + out +
                                                       ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);

  const std::string url = "http://127.0.0.1/a b/$(touch " + dir.file("pwned") + ");y='z'/\"1\"";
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

// A stand-in xdg-open that records its arguments, and the mode and text of the page it was
// handed, while the page still exists.
struct RecordingOpener {
  test::TempDir dir;
  std::string record = dir.file("record");
  std::string program = dir.write(
      "xdg-open", "#!/bin/sh\n{ echo \"$#\"; echo \"$1\"; stat -c %a \"$1\"; cat \"$1\"; } 2>/dev/null > '" +
                      record + ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n");
  std::string pages = dir.file("run");
  RecordingOpener() {
    chmod(program.c_str(), 0755);
    std::filesystem::create_directory(pages);
  }
  // Waits for the record (the stand-in runs on its own); empty when it never came.
  std::string Wait() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while ((text = test::TempDir::read(record)).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return text;
  }
  std::vector<std::string> Pages() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(pages))
      names.push_back(e.path().filename().string());
    return names;
  }
  // Waits until no page is left; false when one stays.
  bool WaitUntilNoPages() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Pages().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Pages().empty();
  }
};

TEST(UrlOpener, AddressWithASecretGoesThroughAPrivatePageNotTheCommandLine) {
  RecordingOpener rec;
  const std::string token = "one-use-token-5f3a9c";
  const std::string url = "https://127.0.0.1:9/accounts/TokenAuth?auth=" + token +
                          "&service=lh2&continue=http%3A%2F%2Fh%2Flh%2Fsredir%3Funame%3Du";
  XdgUrlOpener opener({rec.program, rec.pages, std::chrono::milliseconds(500)});
  ASSERT_TRUE(opener.Open(url));
  const std::string record = rec.Wait();
  // One argument, a page in the private folder, readable by its owner only, that forwards.
  std::istringstream lines(record);
  std::string count, arg, mode;
  std::getline(lines, count);
  std::getline(lines, arg);
  std::getline(lines, mode);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg.rfind(rec.pages + "/", 0), 0u) << arg;
  EXPECT_EQ(arg.find(token), std::string::npos);
  EXPECT_EQ(mode, "600");
  EXPECT_NE(record.find("url=https://127.0.0.1:9/accounts/TokenAuth?auth=" + token + "&amp;service=lh2"),
            std::string::npos)
      << record;
  // The page goes once the browser has had its time, with this program still running.
  EXPECT_TRUE(rec.WaitUntilNoPages());
}

TEST(UrlOpener, NoPageInAFolderOthersCanWriteTo) {
  RecordingOpener rec;
  ASSERT_EQ(chmod(rec.pages.c_str(), 0777), 0);
  XdgUrlOpener opener({rec.program, rec.pages, std::chrono::milliseconds(500)});
  EXPECT_FALSE(opener.Open("https://127.0.0.1:9/accounts/TokenAuth?auth=secret"));
  EXPECT_TRUE(rec.Pages().empty());
  EXPECT_NE(opener.LastProblem().find("writable by other users"), std::string::npos) << opener.LastProblem();
}

// Without XDG_RUNTIME_DIR the runtime folder is a per-user name in the shared temp folder, where
// another user may plant a link to a folder of ours: it is refused, and said to be unsafe.
TEST(UrlOpener, APlantedLinkAsTheFallbackRuntimeFolderIsRefused) {
  test::TempDir tmp;
  test::TempDir target;  // private and ours: only the link makes it wrong
  ASSERT_EQ(chmod(target.path().c_str(), 0700), 0);
  const std::string fallback = tmp.file("skylift-" + std::to_string(getuid()));
  std::filesystem::create_directory_symlink(target.path(), fallback);
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedRuntime = oldRuntime ? oldRuntime : "", savedTmp = oldTmp ? oldTmp : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const std::string runtime = UserRuntimeDir();
  XdgUrlOpener opener({"/bin/true", "", std::chrono::milliseconds(500)});
  const bool opened = opener.Open("https://127.0.0.1:9/auth?token=secret");
  if (oldRuntime) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  if (oldTmp)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");

  EXPECT_EQ(runtime, fallback);
  std::string why;
  EXPECT_FALSE(IsPrivateFolder(runtime, &why));
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  EXPECT_FALSE(opened);
  EXPECT_NE(opener.LastProblem().find("not safe"), std::string::npos) << opener.LastProblem();
  EXPECT_TRUE(std::filesystem::is_empty(target.path()));  // nothing was written through the link
}

TEST(UrlOpener, PagesLeftByAnEarlierRunGoAtTheNextStart) {
  RecordingOpener rec;
  const std::string old = rec.dir.write("run/skylift-open-abc123.html", "x");
  const std::string fresh = rec.dir.write("run/skylift-open-def456.html", "x");
  const std::string other = rec.dir.write("run/notes.html", "x");
  const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(old, hourAgo);
  std::filesystem::last_write_time(other, hourAgo);
  RemoveStaleLinkPages(rec.pages, std::chrono::minutes(1));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(fresh));  // maybe a browser has yet to read it
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(UrlOpener, AddressWithoutParametersGoesAsItIs) {
  RecordingOpener rec;
  XdgUrlOpener opener({rec.program, rec.pages, std::chrono::milliseconds(500)});
  ASSERT_TRUE(opener.Open("http://127.0.0.1:9/sandboxuser/Holidays"));
  EXPECT_EQ(rec.Wait().rfind("1\nhttp://127.0.0.1:9/sandboxuser/Holidays\n", 0), 0u);
  EXPECT_TRUE(rec.Pages().empty());
}

}  // namespace
}  // namespace skylift
