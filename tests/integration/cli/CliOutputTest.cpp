// What skylift-cli tells the user, whatever the names it is given: outside text never steers the
// terminal or fakes a line, every path named on the command line that is left out is said so,
// a configuration that others can read is warned about, and the global options hold for every
// command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "CliProcess.h"
#include "Sandbox.h"
#include "TempDir.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::Describe;
using test::Sample;

bool HasControl(const std::string& s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
  return false;
}

// Lines of the text that begin with `start`.
int LinesStartingWith(const std::string& text, const std::string& start) {
  int n = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (text.compare(pos, start.size(), start) == 0) ++n;
    const size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return n;
}

class CliOutput : public testing::Test {
 protected:
  CliOutput() : sb({"--approve-all", "--data", sandboxData.path()}), home(sb) {}

  void AddAccount(const std::string& name) {
    const CliResult r = home.Run({"accounts", "add", "--service", "flickr", "--name", name, "--yes"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
  }
  size_t Stored() const { return test::FilesBelow(sandboxData.path() + "/flickr").size(); }

  test::TempDir sandboxData;
  test::TempDir pictures;
  test::Sandbox sb;
  test::CliHome home;
};

TEST_F(CliOutput, OutsideNamesAreEscapedInEveryLine) {
  const std::string account = "Red\x1b[31m";
  AddAccount(account);
  const std::string evil = pictures.file("a\nUpload finished: 9 uploaded, 0 failed\x1b]0;owned\x07.jpg");
  fs::copy_file(Sample("meadow-1200x800.jpg"), evil);

  const CliResult list = home.Run({"accounts", "list"});
  const CliResult up = home.Run({"upload", "--account", account, evil});
  EXPECT_EQ(up.exitCode, 0) << Describe(up);
  EXPECT_EQ(Stored(), 1u);
  for (const CliResult* r : {&list, &up}) {
    EXPECT_FALSE(HasControl(r->out)) << Describe(*r);
    EXPECT_FALSE(HasControl(r->err)) << Describe(*r);
  }
  EXPECT_NE(list.out.find("Red\\e[31m (Flickr)"), std::string::npos) << Describe(list);
  EXPECT_NE(up.out.find("a\\nUpload finished: 9 uploaded, 0 failed\\e]0;owned\\x07.jpg"), std::string::npos)
      << Describe(up);
  EXPECT_EQ(LinesStartingWith(up.out, "Upload finished: 9"), 0) << Describe(up);
  EXPECT_EQ(LinesStartingWith(up.out, "Upload finished: 1 uploaded, 0 failed"), 1) << Describe(up);
}

TEST_F(CliOutput, EveryNamedPathLeftOutIsReported) {
  AddAccount("Mine");
  fs::copy_file(Sample("meadow-1200x800.jpg"), pictures.file("small.jpg"));
  pictures.write("text.jpg", "just some words, no picture\n");
  pictures.write("zero.jpg", "");
  pictures.write("thumbs.db", "x");
  // A named folder: its picture goes, its text file is passed over without a word.
  pictures.write("folder/notes.txt", "not a picture\n");
  fs::copy_file(Sample("dusk-480x320.png"), pictures.file("folder/dusk.png"));

  const CliResult r =
      home.Run({"upload", pictures.file("text.jpg"), pictures.file("zero.jpg"), pictures.file("small.jpg"),
                pictures.file("nonexistent.jpg"), pictures.file("thumbs.db"), pictures.file("folder")});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.out.find("Mine (Flickr): 2 files"), std::string::npos) << Describe(r);
  EXPECT_EQ(Stored(), 2u);
  const struct {
    const char* name;
    const char* reason;
  } dropped[] = {
      {"text.jpg", "not an image file"},
      {"zero.jpg", "empty file"},
      {"nonexistent.jpg", "No such file or directory"},
      {"thumbs.db", "never uploaded"},
  };
  for (const auto& d : dropped) {
    const std::string line = "skylift-cli: " + pictures.file(d.name) + ": not queued: ";
    const size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << d.name << "\n" << Describe(r);
    EXPECT_NE(r.err.substr(at, r.err.find('\n', at) - at).find(d.reason), std::string::npos) << Describe(r);
  }
  EXPECT_EQ(r.err.find("notes.txt"), std::string::npos) << Describe(r);
  EXPECT_EQ(r.err.find("small.jpg"), std::string::npos) << Describe(r);
}

TEST_F(CliOutput, AConfigurationOthersCanReadIsWarnedAbout) {
  const std::string config = home.root() + "/skylift.conf";  // holds the sandbox's secrets
  CliResult r = home.Run({"accounts", "list"});
  EXPECT_EQ(r.err.find("chmod"), std::string::npos) << Describe(r);

  ASSERT_EQ(chmod(config.c_str(), 0644), 0);
  r = home.Run({"accounts", "list"});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.err.find("warning: " + config +
                       " holds secrets and other users can read it (mode 644); fix: chmod 600 " + config),
            std::string::npos)
      << Describe(r);
}

TEST_F(CliOutput, EveryCommandTakesTheGlobalOptions) {
  // CliHome adds --lang English --no-browser to every run.
  for (const char* command : {"accounts", "albums", "upload", "options", "handoff", "seal", "demo"}) {
    const CliResult r = home.Run({command, "--help", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << Describe(r);
    EXPECT_NE(r.out.find("usage: skylift-cli " + std::string(command)), std::string::npos) << Describe(r);
  }
}

}  // namespace
}  // namespace skylift
