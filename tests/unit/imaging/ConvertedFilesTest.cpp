// Converted copies live in a folder of the program's own under the temp folder, one folder per
// process: a process that ends normally removes its folder, and the copies of one killed with
// kill -9 are removed by the next start, never those of a process that still runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "SampleImages.h"
#include "TempDir.h"
#include "imaging/Conversion.h"
#include "imaging/ConvertedFiles.h"

extern char** environ;

namespace skylift {
namespace {

namespace fs = std::filesystem;

// The test binary started again with this variable set is another run: it reserves two converted
// copies in the given temp folder and makes a third one folder deeper (a copy that keeps its
// original's name), prints their paths, and ends normally when its input closes (or not at all,
// when it is killed first).
const bool kChildRun = [] {
  const char* tmp = std::getenv("SKYLIFT_TEST_CONVERSION_RUN");
  if (tmp == nullptr) return false;
  ::setenv("TMPDIR", tmp, 1);
  for (int i = 0; i < 2; ++i) std::printf("%s\n", MakeTempFileName().c_str());
  const std::string own = ConvertedFilesFolder() + "/strip-copy";
  fs::create_directory(own);
  std::ofstream(own + "/IMG_0001.jpg") << "copy";
  std::printf("%s\n", (own + "/IMG_0001.jpg").c_str());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  std::exit(0);
}();

class ChildRun {
 public:
  explicit ChildRun(const std::string& tmp) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("SKYLIFT_TEST_CONVERSION_RUN=" + tmp);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    if (posix_spawn(&pid_, self, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    FILE* from = ::fdopen(out[0], "r");
    char line[4096];
    while (pid_ > 0 && from != nullptr && copies.size() < 3 &&
           std::fgets(line, sizeof line, from) != nullptr) {
      std::string p(line);
      if (!p.empty() && p.back() == '\n') p.pop_back();
      copies.push_back(p);
    }
    if (from != nullptr) std::fclose(from);
  }
  ~ChildRun() { Kill(); }

  void Kill() { End(SIGKILL); }
  // Closes its input: it ends as a run ends.
  void Finish() { End(0); }

  std::vector<std::string> copies;

 private:
  void End(int signal) {
    if (input_ >= 0) {
      if (signal != 0 && pid_ > 0) ::kill(pid_, signal);
      ::close(input_);
      input_ = -1;
    }
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int input_ = -1;
};

class ConvertedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) oldTmp_ = old;
    UseTemp(dir_.file("tmp"));
  }
  void TearDown() override {
    if (oldTmp_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
  }
  void UseTemp(const std::string& tmp) {
    tmp_ = tmp;
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  std::string Folder() const { return tmp_ + "/skylift-converted-" + std::to_string(::geteuid()); }

  test::TempDir dir_;
  std::string tmp_;
  std::string oldTmp_;
};

bool AllExist(const std::vector<std::string>& paths, bool exist) {
  for (const auto& p : paths)
    if (fs::exists(p) != exist) return false;
  return !paths.empty();
}

TEST_F(ConvertedFiles, CopiesOfAKilledRunGoAtTheNextStartAndOnlyThose) {
  ChildRun killed(tmp_);
  ChildRun living(tmp_);
  ASSERT_EQ(killed.copies.size(), 3u);
  ASSERT_EQ(living.copies.size(), 3u);
  ASSERT_TRUE(AllExist(killed.copies, true));
  const std::string mine = MakeTempFileName();
  ASSERT_FALSE(mine.empty());

  killed.Kill();
  EXPECT_TRUE(AllExist(killed.copies, true)) << "nobody removed them yet";
  EXPECT_EQ(SweepAbandonedConversions(), 3);
  EXPECT_TRUE(AllExist(killed.copies, false));
  EXPECT_FALSE(fs::exists(fs::path(killed.copies[0]).parent_path())) << "its folder goes too";
  EXPECT_TRUE(AllExist(living.copies, true)) << "a run that still lives keeps its copies";
  EXPECT_TRUE(fs::exists(mine));

  // The first conversion of another run sweeps as a start does.
  living.Kill();
  ChildRun next(tmp_);
  ASSERT_EQ(next.copies.size(), 3u);
  EXPECT_TRUE(AllExist(living.copies, false));
  EXPECT_TRUE(AllExist(next.copies, true));
  EXPECT_TRUE(fs::exists(mine));
}

TEST_F(ConvertedFiles, ARunThatEndsNormallyLeavesNothing) {
  ChildRun run(tmp_);
  ASSERT_EQ(run.copies.size(), 3u);
  const std::string folder = fs::path(run.copies[0]).parent_path();
  run.Finish();
  EXPECT_TRUE(AllExist(run.copies, false));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(Folder())) << "nobody else uses it: it goes as well";
}

// Another user must neither read the copies nor make them land elsewhere: the folder is used only
// when it is a real folder of the user's own.
TEST_F(ConvertedFiles, AFolderThatIsNotSafelyTheUsersOwnIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder, const std::string& elsewhere)> make;
    bool rootOnly;
  } cases[] = {
      {"a symbolic link to another folder",
       [](const std::string& f, const std::string& elsewhere) { fs::create_directory_symlink(elsewhere, f); },
       false},
      {"a file", [](const std::string& f, const std::string&) { std::ofstream(f) << "x"; }, false},
      {"another user's folder",
       [](const std::string& f, const std::string&) {
         fs::create_directory(f);
         if (::chown(f.c_str(), 4321, 4321) != 0) std::perror("chown");
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && ::geteuid() != 0) continue;
    UseTemp(dir_.file("tmp" + std::to_string(++n)));
    const std::string elsewhere = dir_.file("elsewhere" + std::to_string(n));
    fs::create_directories(elsewhere);
    c.make(Folder(), elsewhere);
    std::string error;
    EXPECT_EQ(ReserveConvertedFile(&error), "");
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    const std::string png = dir_.file("a.png");
    test::WriteSample(png, "png", 30, 20);
    const PreparedFile out = PrepareForUpload(png, -1);
    EXPECT_EQ(out.path, "");
    EXPECT_NE(out.error.find("refused"), std::string::npos) << out.error;
    EXPECT_EQ(SweepAbandonedConversions(), 0);
  }

  // A folder of the user's own that others may enter is closed to them.
  UseTemp(dir_.file("open"));
  fs::create_directory(Folder());
  ::chmod(Folder().c_str(), 0777);
  EXPECT_NE(MakeTempFileName(), "");
  struct stat st {};
  ASSERT_EQ(::lstat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace skylift
