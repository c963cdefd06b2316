#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "app/HandOffChannel.h"
#include "app/HandOffReader.h"
#include "app/SingleInstance.h"
#include "app/StartArgs.h"
#include "queue/FileQueue.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Kind = StartArgs::Kind;

TEST(StartArgs, CommandLines) {
  struct Case {
    Strings args;
    Kind kind;
    Strings files;
  };
  const Case cases[] = {
      {{}, Kind::Window, {}},
      {{"a.jpg", "/pics/b.png", "folder/", "./c.jpg", "."},
       Kind::Window,
       {"/home/me/a.jpg", "/pics/b.png", "/home/me/folder", "/home/me/c.jpg", "/home/me"}},
      // The toolkit's options and their values are not files.
      {{"-platform", "offscreen", "a.jpg", "-style=fusion", "--reverse", "-display", ":1"},
       Kind::Window,
       {"/home/me/a.jpg"}},
      {{"--", "-dash.jpg", "--help"}, Kind::Window, {"/home/me/-dash.jpg", "/home/me/--help"}},
      {{"a.jpg", "--help"}, Kind::Help, {}},
      {{"-h"}, Kind::Help, {}},
      {{"--version"}, Kind::Version, {}},
      {{"--frobnicate", "a.jpg"}, Kind::Usage, {}},
      // COPEN stays the sibling programs' road: nothing after it is a file argument.
      {{"COPEN", "/tmp/Open_Viewer.tmp"}, Kind::COpen, {}},
      {{"COPEN"}, Kind::COpen, {}},
      {{"copen", "x.tmp"}, Kind::Window, {"/home/me/copen", "/home/me/x.tmp"}},
  };
  for (const auto& c : cases) {
    const StartArgs got = ParseStartArgs(c.args, "/home/me");
    const std::string where = testing::PrintToString(c.args);
    EXPECT_EQ(got.kind, c.kind) << where;
    EXPECT_EQ(got.files, c.files) << where;
    EXPECT_EQ(got.error.empty(), c.kind != Kind::Usage) << where;
  }
  EXPECT_EQ(ParseStartArgs({"x"}, "/").files, Strings{"/x"});
}

// Whatever a name holds, the window reads back exactly the path that was written.
TEST(StartArgs, HandOffTextReadsBackAsWritten) {
  const Strings files = {"/p/plain.jpg",      "/p/trailing space .jpg", "/p/\"quoted\"",
                         "/p/a=b;c#d[e].png", "/p/Fjällräven 東京.jpg", "/p/tab\there.jpg"};
  for (const auto& f : files) EXPECT_TRUE(FitsHandOffEntry(f)) << f;
  for (const std::string bad : {"/p/a|b.jpg", "/p/line\nbreak.jpg", "/p/cr\r.jpg", ""})
    EXPECT_FALSE(FitsHandOffEntry(bad)) << bad;

  test::TempDir dir;
  const std::string path = dir.file("Open_Skylift_ab12CD.tmp");
  dir.write("Open_Skylift_ab12CD.tmp", FilesHandOffText(HandOffReader::SectionNameFor(path), files));
  HandOffReader reader;
  ASSERT_TRUE(reader.LoadFromFile(path));
  EXPECT_EQ(reader.LangName(), "");
  EXPECT_EQ(reader.ColorScheme(), -1);
  Strings back;
  for (const auto& entry : reader.Files()) back.push_back(HandOffEntryPath(entry));
  EXPECT_EQ(back, files);
}

class FilesHandOver : public testing::Test {
 protected:
  Strings LeftInRunDir() const {
    Strings out;
    for (const auto& e : fs::directory_iterator(run.path())) {
      const std::string name = e.path().filename().string();
      if (name != std::string(kInstanceMarkerName) + ".lock" && name != kHandOffSocketName)
        out.push_back(name);
    }
    return out;
  }

  test::TempDir run;
};

TEST_F(FilesHandOver, TheRunningWindowGetsTheFilesAndTheHandOffFileIsPrivate) {
  SingleInstance marker(run.path());
  ASSERT_EQ(marker.Acquire(), SingleInstance::Result::Acquired);
  Strings queued;
  unsigned mode = 0;
  HandOffServer server([&](const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
    HandOffReader reader;
    if (ProcessOpenFile(reader, path).found)
      for (const auto& entry : reader.Files()) queued.push_back(HandOffEntryPath(entry));
  });
  ASSERT_TRUE(server.Listen(marker)) << server.Error();

  FilesHandOverResult result;
  std::thread second([&] {
    result = HandFilesToRunningInstance({"/p/a.jpg", "/p/odd|name.jpg", "/p/folder"}, run.path());
  });
  for (int i = 0; i < 20 && queued.empty(); ++i) server.Pump(5000);
  second.join();
  EXPECT_EQ(result.status, FilesHandOverResult::Status::HandedOver) << result.error;
  EXPECT_EQ(queued, (Strings{"/p/a.jpg", "/p/folder"}));
  EXPECT_EQ(result.skipped, Strings{"/p/odd|name.jpg"});
  EXPECT_EQ(mode, 0600u);
  EXPECT_EQ(LeftInRunDir(), Strings{});
}

TEST_F(FilesHandOver, NobodyListeningLeavesNothingBehind) {
  const FilesHandOverResult r = HandFilesToRunningInstance({"/p/a.jpg"}, run.path(), 0, 1000);
  EXPECT_EQ(r.status, FilesHandOverResult::Status::NoInstance);
  EXPECT_EQ(LeftInRunDir(), Strings{});
}

// The window takes only the first 100 characters of a handed path, so a longer one must not be sent.
TEST_F(FilesHandOver, RuntimeFolderTooLongForTheChannelIsAnError) {
  const std::string deep = run.path() + "/" + std::string(100, 'd');
  fs::create_directories(deep);
  const FilesHandOverResult r = HandFilesToRunningInstance({"/p/a.jpg"}, deep, 0, 1000);
  EXPECT_EQ(r.status, FilesHandOverResult::Status::Failed);
  EXPECT_NE(r.error.find("too long"), std::string::npos) << r.error;
  EXPECT_TRUE(fs::is_empty(deep));
}

}  // namespace
}  // namespace skylift
