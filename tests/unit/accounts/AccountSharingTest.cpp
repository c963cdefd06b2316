// The account file shared by several processes: each writes only its own changes, applied to the
// file as it is at that moment; a damaged file falls back on its backup without losing either
// file's accounts; temporary files of saves that died are cleaned up.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "AccountSteps.h"
#include "TempDir.h"
#include "accounts/AccountList.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::Edit;
using test::Names;
using Status = AccountFileLoad::Status;

Account MakeAccount(ServiceKind service, const std::string& name, std::vector<std::string> albums = {}) {
  Account r;
  r.service = service;
  r.name = name;
  r.userName = "user " + name;
  r.sessionId = "sid " + name;
  r.sessionKey = "key " + name;
  r.albums = std::move(albums);
  return r;
}

void Delete(AccountList& list, const std::string& name) {
  const int index = list.IndexOf(name);
  ASSERT_GE(index, 0) << name;
  list.SetCurrentIndex(-1);
  list.Delete(index);
}

class SharedAccountFile : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path() + "/Corvane/Common/skylift.dat"; }
  std::string folder() const { return dir_.path() + "/Corvane/Common"; }

  // The file every case starts from: two accounts, the first with albums.
  void Seed() {
    AccountList seed(path());
    seed.Add(MakeAccount(ServiceKind::Flickr, "Keep", {"Holiday=1", "Cats=2"}));
    seed.Add(MakeAccount(ServiceKind::Picasa, "Other"));
    ASSERT_TRUE(seed.SaveToFile().ok);
  }

  AccountList& Loaded(std::unique_ptr<AccountList>& holder) {
    holder = std::make_unique<AccountList>(path());
    EXPECT_EQ(holder->LoadFromFile().status, Status::Ok);
    return *holder;
  }

  test::TempDir dir_;
};

// Two processes read the file, then each changes it and saves, the first before the second.
TEST_F(SharedAccountFile, EachSaveAppliesItsOwnChangesToTheFileAsItIsNow) {
  using Side = std::function<void(AccountList&)>;
  struct Case {
    const char* name;
    Side first, second;
    std::vector<std::string> names;                 // in the file afterwards
    std::string secondSays;                         // in the second save's message; "" none
    std::function<void(const AccountList&)> check;  // more about the file afterwards
  };
  const Side nothing = [](AccountList&) {};
  const auto refresh = [](const std::string& name, const std::string& sid) {
    return [=](AccountList& l) { Edit(l, name, [&](Account& r) { r.sessionId = sid; }); };
  };
  const std::vector<Case> cases{
      {"both add",
       [](AccountList& l) { l.Add(MakeAccount(ServiceKind::Flickr, "FromA")); },
       [](AccountList& l) { l.Add(MakeAccount(ServiceKind::Facebook, "FromB")); },
       {"Keep", "Other", "FromA", "FromB"},
       "",
       nullptr},
      {"edit, then delete elsewhere",
       refresh("Other", "fresh"),
       [](AccountList& l) { Delete(l, "Other"); },
       {"Keep"},
       "",
       nullptr},
      {"delete, then edit elsewhere: the edit is dropped and said",
       [](AccountList& l) { Delete(l, "Other"); },
       refresh("Other", "fresh"),
       {"Keep"},
       "were not stored",
       nullptr},
      {"session refreshed, then renamed elsewhere: both stay",
       refresh("Keep", "fresh"),
       [](AccountList& l) { Edit(l, "Keep", [](Account& r) { r.name = "Kept"; }); },
       {"Kept", "Other"},
       "",
       [](const AccountList& l) {
         EXPECT_EQ(l.At(0).sessionId, "fresh");
         EXPECT_EQ(l.At(0).userName, "user Keep");
       }},
      {"the same new name on both sides",
       [](AccountList& l) { l.Add(MakeAccount(ServiceKind::Flickr, "Twin")); },
       [](AccountList& l) { l.Add(MakeAccount(ServiceKind::Picasa, "Twin")); },
       {"Keep", "Other", "Twin", "Twin (2)"},
       "stored as \"Twin (2)\"",
       [](const AccountList& l) { EXPECT_EQ(l.At(3).service, ServiceKind::Picasa); }},
      {"renamed onto a name added elsewhere: the name stays",
       [](AccountList& l) { l.Add(MakeAccount(ServiceKind::Flickr, "Taken")); },
       [](AccountList& l) {
         Edit(l, "Keep", [](Account& r) {
           r.name = "Taken";
           r.sessionId = "mine";
         });
       },
       {"Keep", "Other", "Taken"},
       "keeps its name",
       [](const AccountList& l) { EXPECT_EQ(l.At(0).sessionId, "mine"); }},
      {"albums refreshed here, default album chosen there",
       [](AccountList& l) {
         l.SetCurrentIndex(l.IndexOf("Keep"));
         l.SetDefaultAlbum("Cats");
       },
       [](AccountList& l) {
         l.SetCurrentIndex(l.IndexOf("Keep"));
         l.SetAlbums({"New=3", "Cats=2", "Holiday=1"});
       },
       {"Keep", "Other"},
       "",
       [](const AccountList& l) {
         EXPECT_EQ(l.At(0).albums, (std::vector<std::string>{"New=3", "Cats=2", "Holiday=1"}));
         EXPECT_EQ(l.At(0).albumIndex, 1);  // Cats, found again by name
       }},
      {"no longer kept: out of the file",
       nothing,
       [](AccountList& l) { Edit(l, "Other", [](Account& r) { r.keepInfo = false; }); },
       {"Keep"},
       "",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() + "/Corvane");
    Seed();
    std::unique_ptr<AccountList> a, b, after;
    Loaded(a);
    Loaded(b);
    c.first(*a);
    const AccountFileSave firstSaved = a->SaveToFile();
    ASSERT_TRUE(firstSaved.ok) << firstSaved.message;
    c.second(*b);
    const AccountFileSave saved = b->SaveToFile();
    ASSERT_TRUE(saved.ok) << saved.message;
    if (c.secondSays.empty())
      EXPECT_EQ(saved.message, "");
    else
      EXPECT_NE(saved.message.find(c.secondSays), std::string::npos) << saved.message;
    AccountList& file = Loaded(after);
    EXPECT_EQ(Names(file), c.names);
    // The second list now holds what it wrote (and what it keeps in memory only).
    for (const auto& n : c.names) EXPECT_GE(b->IndexOf(n), 0) << n;
    if (c.check) c.check(file);
  }
}

TEST_F(SharedAccountFile, ReadingAndChoosingAnAccountWriteNothing) {
  Seed();
  const std::string bytes = test::TempDir::read(path());
  std::unique_ptr<AccountList> holder;
  AccountList& list = Loaded(holder);
  list.SetCurrentIndex(1);
  // A log-in that brought back what was stored already is no change either.
  Edit(list, "Keep", [](Account&) {});
  EXPECT_FALSE(list.HasChanges());
  const AccountFileSave saved = list.SaveToFile();
  EXPECT_TRUE(saved.ok);
  EXPECT_FALSE(saved.written);
  EXPECT_EQ(test::TempDir::read(path()), bytes);
  EXPECT_FALSE(fs::exists(path() + ".bak"));
}

// ---- damage ----

// Cases of a damaged account file beside a backup that reads cleanly. The backup holds the
// accounts of the save before (A to D), the file one more (E). Whatever happens, no account that
// either file held readably is lost, neither at the load nor by the saves that follow.
TEST_F(SharedAccountFile, ADamagedFileFallsBackOnItsBackupAndLosesNoAccount) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& bytes)> damage;
    std::vector<std::string> readable;  // accounts the damaged file still gives
  };
  const auto write = [](const std::string& p, const std::string& b) {
    fs::remove(p);
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    close(fd);
  };
  const std::vector<Case> cases{
      {"cut in the middle",
       [&](const std::string& p, const std::string& b) { write(p, b.substr(0, b.size() / 2)); },
       {}},  // filled below: whatever the half gives
      {"cut before the end byte: every account readable",
       [&](const std::string& p, const std::string& b) { write(p, b.substr(0, b.size() - 1)); },
       {"A", "B", "C", "D", "E"}},
      {"random bytes",
       [&](const std::string& p, const std::string& b) {
         std::mt19937 rng(7);
         std::string junk(b.size(), '\0');
         for (char& ch : junk) ch = static_cast<char>(rng());
         write(p, junk);
       },
       {}},
      {"zero length", [&](const std::string& p, const std::string&) { write(p, ""); }, {}},
      {"too large to read (sparse)",
       [&](const std::string& p, const std::string&) {
         write(p, "");
         ASSERT_EQ(truncate(p.c_str(), 65 * 1024 * 1024), 0);
       },
       {}},
      {"unreadable (mode 000; root reads it anyway)",
       [&](const std::string& p, const std::string& b) {
         write(p, b.substr(0, b.size() - 1));
         chmod(p.c_str(), 0);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() + "/Corvane");
    {
      AccountList list(path());
      for (const char* n : {"A", "B", "C", "D"}) list.Add(MakeAccount(ServiceKind::Flickr, n));
      ASSERT_TRUE(list.SaveToFile().ok);
      list.Add(MakeAccount(ServiceKind::Picasa, "E"));
      ASSERT_TRUE(list.SaveToFile().ok);
    }
    const std::string good = test::TempDir::read(path());
    const std::string bak = test::TempDir::read(path() + ".bak");
    c.damage(path(), good);
    // Far larger than an account file: stands for one that cannot be read at all.
    const bool tooLarge = fs::file_size(path()) > 1024 * 1024;
    std::string damaged;
    if (!tooLarge && access(path().c_str(), R_OK) == 0) damaged = test::TempDir::read(path());

    // What the damaged file gives by itself.
    std::set<std::string> expected{"A", "B", "C", "D"};
    if (!damaged.empty()) {
      AccountList alone("/nonexistent/skylift.dat");
      alone.LoadFromBytes(damaged);
      for (const auto& n : Names(alone)) expected.insert(n);
    }
    for (const auto& n : c.readable) EXPECT_TRUE(expected.count(n)) << n;

    AccountList list(path());
    const AccountFileLoad r = list.LoadFromFile();
    EXPECT_NE(r.status, Status::Ok);
    EXPECT_EQ(r.loadedFrom, path() + ".bak");
    EXPECT_NE(r.message.find("backup"), std::string::npos) << r.message;
    ASSERT_FALSE(r.movedTo.empty()) << r.message;
    EXPECT_NE(r.message.find(r.movedTo), std::string::npos) << r.message;
    if (!damaged.empty()) {
      EXPECT_EQ(test::TempDir::read(r.movedTo), damaged);
    }
    const std::vector<std::string> loaded = Names(list);
    EXPECT_EQ(std::set<std::string>(loaded.begin(), loaded.end()), expected);
    EXPECT_EQ(test::TempDir::read(path() + ".bak"), bak) << "the backup is left alone";

    // The runs that follow: one only reads, two add an account each.
    for (const char* added : {"", "F", "G"}) {
      AccountList next(path());
      ASSERT_EQ(next.LoadFromFile().status, Status::Ok);
      if (*added) {
        next.Add(MakeAccount(ServiceKind::Flickr, added));
        expected.insert(added);
      }
      ASSERT_TRUE(next.SaveToFile().ok);
    }
    AccountList last(path());
    ASSERT_EQ(last.LoadFromFile().status, Status::Ok);
    const std::vector<std::string> names = Names(last);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    AccountList backup(path() + ".bak");
    ASSERT_EQ(backup.LoadFromFile().status, Status::Ok);
    for (const char* n : {"A", "B", "C", "D"}) EXPECT_GE(backup.IndexOf(n), 0) << n;
  }
}

// Without a backup that reads cleanly, the readable part is loaded and the backup is kept aside,
// where no later save replaces it.
TEST_F(SharedAccountFile, ABackupThatIsDamagedTooIsKeptAside) {
  {
    AccountList list(path());
    list.Add(MakeAccount(ServiceKind::Flickr, "A"));
    list.Add(MakeAccount(ServiceKind::Flickr, "B"));
    ASSERT_TRUE(list.SaveToFile().ok);
    list.Add(MakeAccount(ServiceKind::Flickr, "C"));
    ASSERT_TRUE(list.SaveToFile().ok);
  }
  const std::string full = test::TempDir::read(path());
  const std::string bakBytes = test::TempDir::read(path() + ".bak");
  dir_.write("Corvane/Common/skylift.dat", full.substr(0, full.size() - 1));
  dir_.write("Corvane/Common/skylift.dat.bak", bakBytes.substr(0, bakBytes.size() - 1));

  AccountList list(path());
  const AccountFileLoad r = list.LoadFromFile();
  EXPECT_EQ(r.status, Status::Damaged);
  EXPECT_EQ(r.loadedFrom, path());
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(fs::exists(path() + ".bak"));
  std::string keptBak;
  for (const auto& e : fs::directory_iterator(folder()))
    if (e.path().filename().string().rfind("skylift.dat.bak.damaged-", 0) == 0) keptBak = e.path().string();
  ASSERT_FALSE(keptBak.empty()) << r.message;
  EXPECT_NE(r.message.find(keptBak), std::string::npos) << r.message;
  for (int i = 0; i < 2; ++i) {
    list.Add(MakeAccount(ServiceKind::Flickr, "N" + std::to_string(i)));
    ASSERT_TRUE(list.SaveToFile().ok);
  }
  EXPECT_EQ(test::TempDir::read(keptBak), bakBytes.substr(0, bakBytes.size() - 1));
}

// ---- temporary files ----

TEST_F(SharedAccountFile, TemporaryFilesOfSavesThatDiedAreRemovedAtTheNextStart) {
  Seed();
  // A save that died while it held the lock: its temporary files stay behind.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open((path() + ".lock").c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    for (const char* name : {".tmp-Ab3xYz", ".bak.tmp-0q9ZZa", ".bak.new"}) {
      const int t = open((path() + name).c_str(), O_WRONLY | O_CREAT, 0600);
      if (t < 0 || ::write(t, "half", 4) != 4) _exit(1);
      close(t);
    }
    if (::write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Names that only look alike are not ours to remove.
  for (const char* name :
       {"skylift.dat.tmp-short", "skylift.dat.tmp-toolong1", "skylift.dat.damaged-x", "other.tmp-Ab3xYz"})
    dir_.write(std::string("Corvane/Common/") + name, "keep");

  AccountList list(path());
  EXPECT_EQ(list.LoadFromFile().status, Status::Ok);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder())) left.insert(e.path().filename().string());
  EXPECT_EQ(left,
            (std::set<std::string>{"skylift.dat", "skylift.dat.lock", "skylift.dat.tmp-short",
                                   "skylift.dat.tmp-toolong1", "skylift.dat.damaged-x", "other.tmp-Ab3xYz"}));
}

// A process that holds the lock and never lets go (stopped, or stuck on a slow disk): loading
// and saving say they wait after a moment, then give up with the reason and change nothing, and
// a later try goes through once the holder is gone.
TEST_F(SharedAccountFile, AStuckHolderOfTheLockIsWaitedForThenGivenUp) {
  Seed();
  const std::string before = test::TempDir::read(path());
  std::unique_ptr<AccountList> holder;
  AccountList& list = Loaded(holder);
  list.Add(MakeAccount(ServiceKind::Facebook, "Pending"));

  int lockFd = open((path() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(flock(lockFd, LOCK_EX), 0);  // an open file of its own: to flock, another process
  int notices = 0;
  LockWait wait;
  wait.timeout = std::chrono::milliseconds(300);
  wait.noticeAfter = std::chrono::milliseconds(20);
  wait.onWaiting = [&] { ++notices; };
  list.SetLockWait(wait);

  const AccountFileSave save = list.SaveToFile();
  EXPECT_FALSE(save.ok);
  EXPECT_TRUE(save.busy);
  EXPECT_NE(save.message.find("not saved"), std::string::npos) << save.message;
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(test::TempDir::read(path()), before);
  EXPECT_TRUE(list.HasChanges());

  AccountList other(path());
  other.SetLockWait(wait);
  const AccountFileLoad load = other.LoadFromFile();
  EXPECT_EQ(load.status, Status::Busy);
  EXPECT_NE(load.message.find("not read"), std::string::npos) << load.message;
  EXPECT_EQ(other.Count(), 0);
  EXPECT_EQ(notices, 2);

  close(lockFd);  // the holder is gone: the same calls go through
  ASSERT_TRUE(list.SaveToFile().ok);
  EXPECT_EQ(other.LoadFromFile().status, Status::Ok);
  EXPECT_EQ(Names(other), (std::vector<std::string>{"Keep", "Other", "Pending"}));
}

}  // namespace
}  // namespace skylift
