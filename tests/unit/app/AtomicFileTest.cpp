// Files replaced whole: reads that never hang or follow what is not a file, the writers' lock
// with its notice and time-out, the sweep of dead writers' temporary files, and moving a damaged
// file aside without replacing anything.
#include "app/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "TempDir.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using Read = SmallFileRead::Status;

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Another process's hold on a lock: flock locks belong to an open file, so a second open in this
// process stands in for it.
struct Holder {
  int fd;
  Holder(const std::string& path, int flags) : fd(open(path.c_str(), flags, 0600)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
  }
  ~Holder() { Release(); }
  void Release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

TEST(ReadSmallFile, ReadsOnlyARegularFileWithinTheLimitAndNeverWaitsOnAFifo) {
  test::TempDir dir;
  dir.write("file", "hello");
  dir.write("big", std::string(101, 'x'));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);  // a writer never comes: a plain open would hang
  fs::create_directory(dir.file("folder"));
  fs::create_symlink(dir.file("file"), dir.file("link"));
  struct Case {
    const char* name;
    Read status;
    const char* bytes;
  } cases[] = {
      {"file", Read::Ok, "hello"},    {"link", Read::Ok, "hello"},      {"missing", Read::Missing, ""},
      {"fifo", Read::NotRegular, ""}, {"folder", Read::NotRegular, ""}, {"big", Read::TooLarge, ""},
  };
  for (const auto& c : cases) {
    const SmallFileRead r = ReadSmallFile(dir.file(c.name), 100);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.bytes, c.bytes) << c.name;
  }
}

TEST(FileLock, WaitingSaysSoOnceAndGivesUpAfterTheTimeOut) {
  test::TempDir dir;
  const std::string lockPath = dir.file("data.lock");
  Holder holder(lockPath, O_RDWR | O_CREAT);
  int notices = 0;
  LockWait wait;
  wait.timeout = std::chrono::milliseconds(300);
  wait.noticeAfter = std::chrono::milliseconds(20);
  wait.onWaiting = [&] { ++notices; };
  FileLock lock;
  std::string error;
  EXPECT_EQ(lock.Take(lockPath, FileLock::On::LockFile, wait, error), FileLock::Result::TimedOut);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(notices, 1);
  EXPECT_NE(error.find(lockPath), std::string::npos) << error;
  EXPECT_FALSE(lock.TryTake(lockPath, FileLock::On::LockFile));

  // The holder finishes while we wait: the lock is ours without a time-out.
  wait.timeout = std::chrono::milliseconds(-1);
  wait.onWaiting = [&] { holder.Release(); };
  EXPECT_EQ(lock.Take(lockPath, FileLock::On::LockFile, wait, error), FileLock::Result::Taken);
  EXPECT_TRUE(lock.held());
  lock.Release();
  EXPECT_TRUE(lock.TryTake(lockPath, FileLock::On::LockFile));
}

TEST(FileLock, LocksAFolderAndRefusesALockThatIsNoFile) {
  test::TempDir dir;
  {
    Holder holder(dir.path(), O_RDONLY | O_DIRECTORY);
    FileLock lock;
    EXPECT_FALSE(lock.TryTake(dir.path(), FileLock::On::Folder));
  }
  FileLock lock;
  EXPECT_TRUE(lock.TryTake(dir.path(), FileLock::On::Folder));

  // A link planted where the lock file goes is not followed, and nothing is made at its target.
  fs::create_symlink(dir.file("elsewhere"), dir.file("planted.lock"));
  ASSERT_EQ(mkfifo(dir.file("fifo.lock").c_str(), 0600), 0);
  for (const char* name : {"planted.lock", "fifo.lock"}) {
    FileLock other;
    std::string error;
    EXPECT_EQ(other.Take(dir.file(name), FileLock::On::LockFile, LockWait{}, error), FileLock::Result::Failed)
        << name;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(fs::exists(dir.file("elsewhere")));
}

TEST(ReplaceFileAtomically, LeavesTheNewBytesUserOnlyAndNoTemporaryFile) {
  test::TempDir dir;
  const std::string target = dir.write("data", "old");
  std::string error;
  ASSERT_TRUE(ReplaceFileAtomically(target, ".tmp-", "new bytes", error)) << error;
  EXPECT_EQ(test::TempDir::read(target), "new bytes");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"data"});

  // A folder that cannot take a new file: the old bytes stay and nothing is left behind.
  chmod(dir.path().c_str(), 0500);
  if (access(dir.path().c_str(), W_OK) != 0) {  // root may write anyway
    EXPECT_FALSE(ReplaceFileAtomically(target, ".tmp-", "lost", error));
    EXPECT_NE(error.find(target), std::string::npos) << error;
    EXPECT_EQ(test::TempDir::read(target), "new bytes");
  }
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"data"});
}

TEST(RemoveStaleTemps, RemovesOnlyTheTemporaryFilesOfTheTarget) {
  test::TempDir dir;
  const std::string target = dir.write("data", "x");
  struct Case {
    const char* name;
    bool removed;
  } cases[] = {
      {"data.tmp-Ab12Cd", true},   {"data.bak.tmp-Zx9Yw8", true},
      {"data.bak.new", true},      {"data.tmp-abcdef", true},  // lower case alone is a temporary name here
      {"data.tmp-Ab12C", false},                               // five characters: not mkostemp's
      {"data.tmp-Ab12Cd7", false},                             // seven
      {"data.tmp-Ab_2Cd", false},  {"other.tmp-Ab12Cd", false},
      {"data.bak", false},         {"data.damaged-20240101-120000", false},
  };
  for (const auto& c : cases) dir.write(c.name, "left by someone");
  fs::create_directory(dir.file("data.tmp-Folder"));
  fs::create_symlink(target, dir.file("data.tmp-Link12"));
  ASSERT_TRUE(RemoveStaleTemps(target, TempNames{{".tmp-", ".bak.tmp-"}, {".bak.new"}, false}));
  const auto left = Names(dir.path());
  for (const auto& c : cases) EXPECT_EQ(left.count(c.name) == 0, c.removed) << c.name;
  EXPECT_TRUE(left.count("data.tmp-Folder") && left.count("data.tmp-Link12") && left.count("data"));

  // Where a person may name a copy "settings.ini.backup", six lower-case letters are spared.
  const std::string ini = dir.write("settings.ini", "x");
  dir.write("settings.ini.backup", "mine");
  dir.write("settings.ini.X1y2Z3", "dead writer");
  ASSERT_TRUE(RemoveStaleTemps(ini, TempNames{{"."}, {}, true}));
  EXPECT_TRUE(fs::exists(dir.file("settings.ini.backup")));
  EXPECT_FALSE(fs::exists(dir.file("settings.ini.X1y2Z3")));
}

TEST(MoveAside, TakesTheFirstFreeNameAndNeverReplacesOne) {
  test::TempDir dir;
  const std::string path = dir.write("settings.ini", "damaged 1");
  EXPECT_EQ(MoveAside(path, NumberedAside(path, ".damaged"), AsideMode::Move).keptAt,
            dir.file("settings.ini.damaged"));
  dir.write("settings.ini", "damaged 2");
  const AsideResult second = MoveAside(path, NumberedAside(path, ".damaged"), AsideMode::Move);
  EXPECT_EQ(second.status, AsideResult::Status::Kept);
  EXPECT_EQ(second.keptAt, dir.file("settings.ini.damaged.2"));
  EXPECT_EQ(test::TempDir::read(dir.file("settings.ini.damaged")), "damaged 1");
  EXPECT_EQ(test::TempDir::read(second.keptAt), "damaged 2");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(MoveAside(path, NumberedAside(path, ".damaged"), AsideMode::Move).status,
            AsideResult::Status::Gone);

  // Kept in place: the file stays until a new one replaces it, and a copy lies aside.
  const std::string data = dir.write("data", "damaged");
  const AsideResult kept = MoveAside(data, TimedAside(data, ".damaged"), AsideMode::KeepInPlace);
  ASSERT_EQ(kept.status, AsideResult::Status::Kept);
  EXPECT_EQ(kept.keptAt.rfind(data + ".damaged-", 0), 0u) << kept.keptAt;
  EXPECT_EQ(test::TempDir::read(data), "damaged");
  EXPECT_EQ(test::TempDir::read(kept.keptAt), "damaged");
  const AsideResult again = MoveAside(data, TimedAside(data, ".damaged"), AsideMode::KeepInPlace);
  EXPECT_NE(again.keptAt, kept.keptAt);  // the same second: "-2"
}

}  // namespace
}  // namespace skylift
