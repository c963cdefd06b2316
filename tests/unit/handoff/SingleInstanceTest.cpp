#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/SingleInstance.h"

namespace skylift {
namespace {

using Result = SingleInstance::Result;

// Runs Acquire in a child process and returns its result.
Result AcquireInChild(const std::string& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    SingleInstance other(dir);
    _exit(static_cast<int>(other.Acquire()));
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  return static_cast<Result>(WEXITSTATUS(status));
}

TEST(SingleInstance, SecondProcessIsRefusedWhileTheFirstHoldsIt) {
  test::TempDir dir;
  SingleInstance first(dir.path());
  ASSERT_EQ(first.Acquire(), Result::Acquired) << first.Error();
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(first.LockPath(), dir.path() + "/corvane_skylift_memfile.lock");
  struct stat st {};
  ASSERT_EQ(stat(first.LockPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(AcquireInChild(dir.path()), Result::AlreadyRunning);
  // Within one process a second marker is refused as well.
  SingleInstance again(dir.path());
  EXPECT_EQ(again.Acquire(), Result::AlreadyRunning);

  first.Release();
  EXPECT_FALSE(first.Held());
  EXPECT_EQ(AcquireInChild(dir.path()), Result::Acquired);
}

TEST(SingleInstance, LockGoesWithAKilledHolder) {
  test::TempDir dir;
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(hold[1]);
    SingleInstance holder(dir.path());
    const char r = holder.Acquire() == Result::Acquired ? 'y' : 'n';
    if (write(ready[1], &r, 1) != 1) _exit(2);
    char c;
    (void)!read(hold[0], &c, 1);  // waits until killed
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  ASSERT_EQ(r, 'y');

  SingleInstance second(dir.path());
  EXPECT_EQ(second.Acquire(), Result::AlreadyRunning);

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(second.Acquire(), Result::Acquired) << second.Error();
  close(ready[0]);
  close(hold[1]);
}

TEST(SingleInstance, DestructorReleases) {
  test::TempDir dir;
  {
    SingleInstance first(dir.path());
    ASSERT_EQ(first.Acquire(), Result::Acquired);
  }
  SingleInstance next(dir.path());
  EXPECT_EQ(next.Acquire(), Result::Acquired);
}

TEST(SingleInstance, RefusesAFolderOthersCanWrite) {
  test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  SingleInstance marker(dir.path());
  EXPECT_EQ(marker.Acquire(), Result::Failed);
  EXPECT_NE(marker.Error().find("writable by other users"), std::string::npos) << marker.Error();

  SingleInstance missing(dir.file("no/such/folder"));
  EXPECT_EQ(missing.Acquire(), Result::Failed);
  EXPECT_FALSE(missing.Error().empty());
}

}  // namespace
}  // namespace skylift
