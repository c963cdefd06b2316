// The hand-off road as a sibling program uses it, end to end: a hand-off file read by
// `skylift-cli upload --handoff`, queued and sent to the sandbox; and the same file handed by
// `skylift-cli handoff` to a running instance (this test, listening as the window does),
// which reads it and queues its files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "CliProcess.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "app/HandOffChannel.h"
#include "app/HandOffReader.h"
#include "session/AddingSession.h"
#include "session/Dispatcher.h"
#include "app/SingleInstance.h"
#include "queue/FileQueue.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::Describe;
using test::Sample;

class SkipAll : public QueueQuestions {
 public:
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {ConflictAnswer::Skip, true};
  }
};

class CliHandOff : public testing::Test {
 protected:
  CliHandOff() : sb({"--approve-all", "--data", sandboxData.path()}), home(sb) {
    fs::copy_file(Sample("meadow-1200x800.jpg"), pictures.file("meadow.jpg"));
    fs::copy_file(Sample("dusk-480x320.png"), pictures.file("dusk.png"));
    // What a sibling viewer writes: own section, file list with "|" and more, filter presets.
    handOff = pictures.write("Open_Viewer.tmp",
                             "[VIEWER]\r\nLanguage=English\r\nColor_scheme=2\r\n[FILES]\r\n"
                             "f1=" +
                                 pictures.file("meadow.jpg") +
                                 "|1\r\n"
                                 "f2=" +
                                 pictures.file("dusk.png") +
                                 "|2|rotated\r\n"
                                 "f3=" +
                                 pictures.file("meadow.jpg") +
                                 "\r\n"  // no "|": no file
                                 "[FILTERPRESETS]\r\nSharpen=1\r\n");
  }

  std::vector<std::string> Stored() const { return test::FilesBelow(sandboxData.path() + "/flickr"); }

  test::TempDir sandboxData;
  test::TempDir pictures;
  test::Sandbox sb;
  test::CliHome home;
  std::string handOff;
};

TEST_F(CliHandOff, UploadTakesTheFilesOfAHandOffFile) {
  const CliResult add = home.Run({"accounts", "add", "--service", "flickr", "--name", "Mine", "--yes"});
  ASSERT_EQ(add.exitCode, 0) << Describe(add);

  const CliResult r = home.Run({"upload", "--handoff", handOff});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Mine (Flickr): 2 files"), std::string::npos) << Describe(r);
  EXPECT_EQ(Stored().size(), 2u) << Describe(r);
  EXPECT_FALSE(fs::exists(handOff));
}

// A photo given where a hand-off file belongs is refused with the reason and never deleted,
// also when it is read-only; the other paths are still sent, and the exit code says one failed.
TEST_F(CliHandOff, UploadRefusesWhatIsNoHandOffFileAndKeepsIt) {
  const CliResult add = home.Run({"accounts", "add", "--service", "flickr", "--name", "Mine", "--yes"});
  ASSERT_EQ(add.exitCode, 0) << Describe(add);
  const std::string photo = pictures.file("meadow.jpg");
  ASSERT_EQ(chmod(photo.c_str(), 0444), 0);

  const CliResult r = home.Run({"upload", "--handoff", photo, pictures.file("dusk.png")});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find("not a hand-off file"), std::string::npos) << Describe(r);
  EXPECT_EQ(r.err.find("nothing to read"), std::string::npos) << Describe(r);
  EXPECT_TRUE(fs::exists(photo));
  EXPECT_EQ(Stored().size(), 1u) << Describe(r);

  // Over the size limit it says so.
  const std::string large = pictures.write("Open_Large.tmp", "[LARGE]\n");
  ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(kMaxHandOffFileBytes + 1)), 0);
  const CliResult big = home.Run({"upload", "--handoff", large});
  EXPECT_NE(big.exitCode, 0) << Describe(big);
  EXPECT_NE(big.err.find("too large"), std::string::npos) << Describe(big);
  EXPECT_TRUE(fs::exists(large));
}

TEST_F(CliHandOff, HandOffToARunningInstanceQueuesTheFiles) {
  // This process is the running instance: it holds the marker in the CLI's runtime folder and
  // does with a message what the window does.
  SingleInstance marker(home.root() + "/run");
  ASSERT_EQ(marker.Acquire(), SingleInstance::Result::Acquired) << marker.Error();
  HandOffReader reader;
  FileQueue queue;
  SkipAll questions;
  AddingListener listener;
  LoopDispatcher here;
  AddingSession adder(queue, questions, here, listener);
  std::vector<std::string> paths;
  HandOffServer server([&](const std::string& path) {
    paths.push_back(path);
    ProcessOpenFile(reader, path);
    adder.AddHandOffList(reader.Files());
    here.RunUntil([&] { return !adder.Busy(); });
  });
  ASSERT_TRUE(server.Listen(marker)) << server.Error();

  auto cli = home.Start({"handoff", handOff});
  // The CLI waits for the answer, which goes out once the handler has run.
  for (int i = 0; i < 60 && paths.empty(); ++i) server.Pump(1000);
  const CliResult r = cli->Finish();
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(paths, std::vector<std::string>{handOff});
  ASSERT_EQ(queue.Count(), 2u);
  EXPECT_EQ(queue.Item(0).sourcePath, pictures.file("meadow.jpg"));
  EXPECT_EQ(queue.Item(1).sourcePath, pictures.file("dusk.png"));
  EXPECT_EQ(reader.FilterPresets(), std::vector<std::string>{"Sharpen"});
  EXPECT_FALSE(fs::exists(handOff));
}

TEST_F(CliHandOff, HandOffPathsTheInstanceCouldNotUseAreRefusedBeforeSending) {
  SingleInstance marker(home.root() + "/run");
  ASSERT_EQ(marker.Acquire(), SingleInstance::Result::Acquired) << marker.Error();
  std::vector<std::string> received;
  HandOffServer server([&](const std::string& path) { received.push_back(path); });
  ASSERT_TRUE(server.Listen(marker)) << server.Error();

  // Beyond what the instance takes of a path, the file would be named wrongly and stay.
  const std::string deep = pictures.write(std::string(100, 'd') + "/Open_Viewer.tmp", "[VIEWER]\n");
  const struct {
    const char* what;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing file", pictures.file("Open_Gone.tmp"), "no hand-off file"},
      {"a folder", pictures.path(), "no hand-off file"},
      {"path too long", deep, "at most 100 characters"},
      // The window would leave it alone without a word; refused here, and it stays.
      {"a photo", pictures.file("meadow.jpg"), "not a hand-off file"},
  };
  for (const auto& c : cases) {
    const CliResult r = home.Run({"handoff", c.path});
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << Describe(r);
  }
  EXPECT_EQ(server.Pump(0), 0);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(fs::exists(deep));
  EXPECT_TRUE(fs::exists(pictures.file("meadow.jpg")));

  // A relative path is made absolute: the instance's working folder is not ours.
  auto cli = home.Start({"handoff", fs::relative(handOff).string()});
  for (int i = 0; i < 60 && received.empty(); ++i) server.Pump(1000);
  const CliResult r = cli->Finish();
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(received, std::vector<std::string>{handOff});
}

}  // namespace
}  // namespace skylift
