#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "AccountBytes.h"
#include "AccountSteps.h"
#include "TempDir.h"
#include "accounts/AccountList.h"
#include "settings/TextCipher.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::AccountFile;
using test::BinProp;
using test::Block;
using test::IntProp;
using test::LE32;
using test::Name;
using test::Names;
using test::Raw;
using test::RawRecord;
using Status = AccountFileLoad::Status;

Account Full(ServiceKind service, std::string name, std::vector<std::string> albums = {}) {
  Account r;
  r.service = service;
  r.name = std::move(name);
  r.userName = "user " + r.name;
  r.email = r.name + "@example.org";
  r.password = "pass word of " + r.name;
  r.sessionId = "sid-" + r.name;
  r.sessionKey = "key-" + r.name;
  r.albums = std::move(albums);
  return r;
}

// Accounts with every text empty: their cipher texts are empty too, so the bytes are fixed.
Account Bare(ServiceKind service, std::string name) {
  Account r;
  r.service = service;
  r.name = std::move(name);
  return r;
}

void ExpectSameAccount(const Account& a, const Account& b, bool albums = true) {
  EXPECT_EQ(a.service, b.service);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.userName, b.userName);
  EXPECT_EQ(a.email, b.email);
  EXPECT_EQ(a.password, b.password);
  EXPECT_EQ(a.sessionId, b.sessionId);
  EXPECT_EQ(a.sessionKey, b.sessionKey);
  if (albums) {
    EXPECT_EQ(a.albumIndex, b.albumIndex);
    EXPECT_EQ(a.albums, b.albums);
  }
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// ---- bytes ----

TEST(AccountFileBytes, EmptyList) {
  AccountList list("/nonexistent/skylift.dat");
  const std::string expected = std::string(
      "\x0A"
      "AccntIndex"
      "\x02\xFF"
      "\x07"
      "Version"
      "\x02\x02"
      "\x07"
      "FAccnts"
      "\x0A\x04\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x00",
      1 + 10 + 2 + 1 + 7 + 2 + 1 + 7 + 5 + 4 + 1);
  EXPECT_EQ(list.SaveToBytes(), expected);
  EXPECT_EQ(list.Version(), 2);
}

TEST(AccountFileBytes, AccntIndexTakesTheSmallestInteger) {
  struct Case {
    int accounts;
    int32_t index;
    std::string encoded;
  } cases[] = {
      {0, -1, "\x02\xFF"},
      {3, -1, "\x02\xFF"},
      {6, 5, "\x02\x05"},
      {301, 300, "\x03\x2C\x01"},
  };
  for (const auto& c : cases) {
    AccountList list("/nonexistent/skylift.dat");
    std::vector<RawRecord> records;
    for (int i = 0; i < c.accounts; ++i) {
      list.Add(Bare(ServiceKind::Flickr, "Account #" + std::to_string(i + 1)));
      records.push_back(Raw("Account #" + std::to_string(i + 1)));
    }
    list.SetCurrentIndex(c.index);
    const std::string expected = Name("AccntIndex") + c.encoded + IntProp("Version", 2) +
                                 BinProp("FAccnts", Block(records)) + std::string(1, '\0');
    EXPECT_EQ(list.SaveToBytes(), expected) << c.index;
  }
}

TEST(AccountFileBytes, RecordLayout) {
  AccountList list("/nonexistent/skylift.dat");
  list.Add(Bare(ServiceKind::Facebook, "Family"));
  list.SetAlbums({"Summer=17", "Winter=18"});
  list.SetDefaultAlbum("winter");
  list.Add(Bare(ServiceKind::Picasa, ""));
  const std::string block = LE32(2) + LE32(2) + LE32(6) + "Family" + LE32(0) + LE32(0) + LE32(0) + LE32(0) +
                            LE32(0) + LE32(1) + LE32(22) + "Summer=17\r\nWinter=18\r\n" + LE32(1) + LE32(0) +
                            LE32(0) + LE32(0) + LE32(0) + LE32(0) + LE32(0) + LE32(0) + LE32(0);
  EXPECT_EQ(list.SaveToBytes(), AccountFile(2, block, 1));
}

TEST(AccountFileBytes, AccountsWithoutKeepInfoAreLeftOut) {
  AccountList list("/nonexistent/skylift.dat");
  Account first = Full(ServiceKind::Flickr, "first");
  first.keepInfo = false;
  list.Add(first);
  list.Add(Full(ServiceKind::Picasa, "second"));
  list.Add(Full(ServiceKind::Facebook, "third"));
  const std::string bytes = list.SaveToBytes();
  EXPECT_EQ(bytes.substr(36, 4), LE32(2));  // the block's count
  AccountList back("/nonexistent/skylift.dat");
  EXPECT_TRUE(back.LoadFromBytes(bytes).empty());
  EXPECT_EQ(Names(back), (std::vector<std::string>{"second", "third"}));
  ExpectSameAccount(back.At(1), list.At(2));
  EXPECT_TRUE(back.At(0).keepInfo);
}

TEST(AccountFileBytes, RoundTripKeepsTextsAndBytes) {
  AccountList list("/nonexistent/skylift.dat");
  list.Add(Full(ServiceKind::Flickr, "Flickr one", {"Holiday=72157", "Cats=99"}));
  list.SetDefaultAlbum("cats");
  // A line break inside a name must not shift the default album onto another line.
  list.Add(Full(ServiceKind::Picasa, "Picasa", {"Two\r\nlines=5", "Last=6"}));
  list.SetDefaultAlbum("last");
  list.Add(Full(ServiceKind::Facebook, std::string(300, 'n')));
  list.SetCurrentIndex(-1);
  const std::string bytes = list.SaveToBytes();
  for (const char* secret : {"user Picasa", "pass word", "sid-", "key-", "@example.org"})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;

  AccountList back("/nonexistent/skylift.dat");
  EXPECT_TRUE(back.LoadFromBytes(bytes).empty());
  ASSERT_EQ(back.Count(), 3);
  ExpectSameAccount(back.At(0), list.At(0));
  ExpectSameAccount(back.At(2), list.At(2));
  EXPECT_EQ(back.At(1).albums, (std::vector<std::string>{"Two  lines=5", "Last=6"}));
  back.SetCurrentIndex(1);
  EXPECT_EQ(back.DefaultAlbumName(), "Last");
  // Texts not changed since reading keep their cipher texts: the file keeps its bytes.
  back.SetCurrentIndex(-1);
  EXPECT_EQ(back.SaveToBytes(), bytes);
}

TEST(AccountFileBytes, ChangedTextsAreEncipheredAfresh) {
  AccountList list("/nonexistent/skylift.dat");
  list.Add(Full(ServiceKind::Flickr, "One"));
  AccountList back("/nonexistent/skylift.dat");
  ASSERT_TRUE(back.LoadFromBytes(list.SaveToBytes()).empty());
  back.SetCurrentIndex(0);
  Account r;
  back.GetCurrent(r);
  r.sessionId = "new token";
  back.SetCurrent(r);
  AccountList again("/nonexistent/skylift.dat");
  ASSERT_TRUE(again.LoadFromBytes(back.SaveToBytes()).empty());
  EXPECT_EQ(again.At(0).sessionId, "new token");
  EXPECT_EQ(again.At(0).userName, "user One");
}

TEST(AccountFileBytes, OlderFormatsAndFormsThatReadCleanly) {
  const std::string user = EncryptText("alice");
  const std::string key = EncryptText("session key");
  RawRecord noAlbums = Raw("Old", 1);
  noAlbums.cipher = {user, "", "", "", key};
  noAlbums.albumPart = false;
  RawRecord second = Raw("Older", 2);
  second.albumPart = false;
  RawRecord withAlbums = Raw("New");
  withAlbums.albumIndex = 1;
  withAlbums.albumsText = "a=1\r\nb=2\r\n";
  RawRecord endsEarly = noAlbums;  // the block ends right before its album part
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
    int32_t accntIndex = -1;
  } cases[] = {
      {"version 1", AccountFile(1, Block({noAlbums, second})), {"Old", "Older"}},
      {"no Version property", AccountFile(-1, Block({noAlbums, second})), {"Old", "Older"}},
      {"version 2, last block ends before its albums",
       AccountFile(2, Block({withAlbums, endsEarly})),
       {"New", "Old"}},
      {"names in any case",
       IntProp("accntINDEX", -1) + IntProp("VERSION", 1) + BinProp("faccnts", Block({noAlbums})) + '\0',
       {"Old"}},
      {"index read before the accounts", AccountFile(2, Block({withAlbums}), 0), {"New"}},
      {"negative index kept", AccountFile(2, Block({withAlbums}), -3), {"New"}, -3},
  };
  for (const auto& c : cases) {
    AccountList list("/nonexistent/skylift.dat");
    EXPECT_TRUE(list.LoadFromBytes(c.bytes).empty()) << c.what;
    EXPECT_EQ(Names(list), c.names) << c.what;
    EXPECT_EQ(list.CurrentIndex(), c.accntIndex) << c.what;
    for (int i = 0; i < list.Count(); ++i) {
      const Account& a = list.At(i);
      if (a.name == "New") {
        EXPECT_EQ(a.albumIndex, 1);
        EXPECT_EQ(a.albums, (std::vector<std::string>{"a=1", "b=2"}));
      } else {
        EXPECT_EQ(a.albumIndex, 0) << c.what;
        EXPECT_TRUE(a.albums.empty()) << c.what;
      }
      if (a.name == "Old") {
        EXPECT_EQ(a.userName, "alice");
        EXPECT_EQ(a.sessionKey, "session key");
      }
    }
  }
  // Written back in the current format, with its album part.
  AccountList list("/nonexistent/skylift.dat");
  list.LoadFromBytes(AccountFile(1, Block({second})));
  EXPECT_EQ(list.Version(), 1);
  RawRecord secondNow = second;
  secondNow.albumPart = true;
  EXPECT_EQ(list.SaveToBytes(), AccountFile(2, Block({secondNow})));
}

TEST(AccountFileBytes, DamagedContentsKeepWhatCouldBeRead) {
  const RawRecord a = Raw("a"), b = Raw("b", 1), c = Raw("c", 2);
  const std::string head = IntProp("AccntIndex", -1) + IntProp("Version", 2);
  const std::string block = Block({a, b});
  const std::string bName = LE32(1) + LE32(1) + "b";
  std::string absurd = block;
  absurd.replace(absurd.find(bName) + 4, 4, LE32(0x7FFFFFFF));
  std::string manyMore = block;
  manyMore.replace(0, 4, LE32(5));
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> kept;
  } cases[] = {
      {"unknown property first", IntProp("Colour", 3) + head + BinProp("FAccnts", block) + '\0', {"a", "b"}},
      {"unknown binary property last",
       head + BinProp("FAccnts", block) + BinProp("Extra", "xyz") + '\0',
       {"a", "b"}},
      {"index of the wrong type",
       Name("AccntIndex") + "\x06\x01x" + IntProp("Version", 2) + BinProp("FAccnts", block) + '\0',
       {"a", "b"}},
      {"block as a string", head + Name("FAccnts") + "\x06\x01x" + '\0', {}},
      {"unknown value type after the block",
       head + BinProp("FAccnts", block) + Name("X") + "\x07" + '\0',
       {"a", "b"}},
      {"unknown value type before the block",
       head + Name("X") + "\x07" + BinProp("FAccnts", block) + '\0',
       {}},
      {"block too short for its count", head + BinProp("FAccnts", "\x01\x00") + '\0', {}},
      {"negative count", head + BinProp("FAccnts", LE32(-1) + block.substr(4)) + '\0', {}},
      {"count above the records", head + BinProp("FAccnts", manyMore) + '\0', {"a", "b"}},
      {"absurd name length", head + BinProp("FAccnts", absurd) + '\0', {"a"}},
      {"bytes after the last record", head + BinProp("FAccnts", block + "zz") + '\0', {"a", "b"}},
      {"bytes after the end byte", head + BinProp("FAccnts", block) + '\0' + "more", {"a", "b"}},
      {"no end byte", head + BinProp("FAccnts", block), {"a", "b"}},
      {"two blocks",
       head + BinProp("FAccnts", block) + BinProp("FAccnts", Block({c})) + '\0',
       {"a", "b", "c"}},
      {"block count cut short", head + Name("FAccnts") + "\x0A" + LE32(1000) + block, {"a", "b"}},
  };
  for (const auto& cs : cases) {
    AccountList list("/nonexistent/skylift.dat");
    EXPECT_FALSE(list.LoadFromBytes(cs.bytes).empty()) << cs.what;
    EXPECT_EQ(Names(list), cs.kept) << cs.what;
    // Whatever was read can be written and read back cleanly.
    AccountList again("/nonexistent/skylift.dat");
    EXPECT_TRUE(again.LoadFromBytes(list.SaveToBytes()).empty()) << cs.what;
    EXPECT_EQ(Names(again), cs.kept) << cs.what;
  }
}

// ---- the file ----

class AccountFileOnDisk : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.path() + "/Corvane/Common"; }
  std::string path() const { return folder() + "/skylift.dat"; }

  // A saved file with three accounts and their albums.
  std::string MakeFile(AccountList& list) {
    list.Add(Full(ServiceKind::Flickr, "Flickr", {"Holiday=72157", "Cats=99"}));
    list.SetDefaultAlbum("Cats");
    list.Add(Full(ServiceKind::Picasa, "Picasa"));
    list.Add(Full(ServiceKind::Facebook, "Facebook", {"Wall=1"}));
    const AccountFileSave saved = list.SaveToFile();
    EXPECT_TRUE(saved.ok) << saved.message;
    return test::TempDir::read(path());
  }

  test::TempDir dir_;
};

TEST_F(AccountFileOnDisk, NoFileLeavesTheListAlone) {
  AccountList list(path());
  list.Add(Full(ServiceKind::Flickr, "in memory"));
  const AccountFileLoad r = list.LoadFromFile();
  EXPECT_EQ(r.status, Status::NoFile);
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(AccountFileOnDisk, DefaultPathFollowsXdgDataHome) {
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  EXPECT_EQ(AccountFilePath(), path());
  EXPECT_EQ(AccountList().FilePath(), path());
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST_F(AccountFileOnDisk, SaveMakesTheFolderKeepsABackupAndLeavesNothingElse) {
  AccountList list(path());
  const std::string first = MakeFile(list);
  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(FilesIn(folder()), (std::set<std::string>{"skylift.dat", "skylift.dat.lock"}));

  list.Delete(0);
  list.SetCurrentIndex(-1);
  ASSERT_TRUE(list.SaveToFile().ok);
  EXPECT_EQ(FilesIn(folder()), (std::set<std::string>{"skylift.dat", "skylift.dat.bak", "skylift.dat.lock"}));
  EXPECT_EQ(test::TempDir::read(path() + ".bak"), first);
  ASSERT_EQ(stat((path() + ".bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  AccountList back(path());
  const AccountFileLoad r = back.LoadFromFile();
  EXPECT_EQ(r.status, Status::Ok) << r.message;
  EXPECT_EQ(r.accountsRead, 2);
  EXPECT_EQ(Names(back), (std::vector<std::string>{"Picasa", "Facebook"}));
  EXPECT_FALSE(back.HasCurrent());
}

// Where each account record of a version-2 file written by the list ends.
std::vector<size_t> RecordEnds(const std::string& file) {
  const auto int32At = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(static_cast<unsigned char>(file[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
  };
  std::vector<size_t> ends;
  size_t at = 40;  // after the header and the block's count
  for (int32_t i = 0; i < int32At(36); ++i) {
    at += 4;                                                                 // Service
    for (int t = 0; t < 6; ++t) at += 4 + static_cast<size_t>(int32At(at));  // name and texts
    at += 4;                                                                 // AlbumIndex
    at += 4 + static_cast<size_t>(int32At(at));                              // Albums
    ends.push_back(at);
  }
  return ends;
}

TEST_F(AccountFileOnDisk, CutAtEveryOffset) {
  AccountList original(path());
  const std::string full = MakeFile(original);
  const std::vector<size_t> ends = RecordEnds(full);
  ASSERT_EQ(ends.size(), 3u);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string bytes = full.substr(0, cut);
    dir_.write("Corvane/Common/skylift.dat", bytes);
    AccountList list(path());
    const AccountFileLoad r = list.LoadFromFile();
    ASSERT_EQ(r.status, Status::Damaged);
    EXPECT_FALSE(r.message.empty());
    ASSERT_FALSE(r.movedTo.empty());
    EXPECT_EQ(test::TempDir::read(r.movedTo), bytes);
    fs::remove(r.movedTo);
    // Written again at once with what was read.
    AccountList again(path());
    ASSERT_EQ(again.LoadFromFile().status, Status::Ok);
    EXPECT_EQ(Names(again), Names(list));

    // Every whole record is kept; one more when the cut falls just before its albums.
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    const size_t kept = static_cast<size_t>(list.Count());
    EXPECT_GE(kept, whole);
    EXPECT_LE(kept, whole + 1);
    for (size_t i = 0; i < kept; ++i) {
      ExpectSameAccount(list.At(static_cast<int>(i)), original.At(static_cast<int>(i)), i < whole);
      EXPECT_FALSE(list.NeedsNewLogIn(static_cast<int>(i)));
    }
  }
}

TEST_F(AccountFileOnDisk, DamagedFilesAreMovedAsideAndNeverOverwritten) {
  const std::string head = IntProp("AccntIndex", -1) + IntProp("Version", 2);
  const std::string one = head + BinProp("FAccnts", Block({Raw("one")}));  // no end byte
  const std::string two = head + BinProp("FAccnts", Block({Raw("two")})) + '\0' + "tail";
  std::set<std::string> moved;
  for (const std::string& bytes : {one, two}) {
    dir_.write("Corvane/Common/skylift.dat", bytes);
    AccountList list(path());
    const AccountFileLoad r = list.LoadFromFile();
    EXPECT_EQ(r.status, Status::Damaged);
    EXPECT_EQ(r.accountsRead, 1);
    EXPECT_EQ(r.movedTo.rfind(path() + ".damaged-", 0), 0u) << r.movedTo;
    EXPECT_EQ(test::TempDir::read(r.movedTo), bytes);
    moved.insert(r.movedTo);
    ASSERT_TRUE(list.SaveToFile().ok);  // a fresh file; the damaged one stays where it was put
  }
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(test::TempDir::read(*moved.begin()).size() + test::TempDir::read(*moved.rbegin()).size(),
            one.size() + two.size());
  AccountList last(path());
  EXPECT_EQ(last.LoadFromFile().status, Status::Ok);
  EXPECT_EQ(Names(last), std::vector<std::string>{"two"});
}

TEST_F(AccountFileOnDisk, TextsThatDoNotDecipherAreKeptAndWrittenBack) {
  AccountList original(path());
  original.Add(Full(ServiceKind::Flickr, "Damaged"));
  original.Add(Full(ServiceKind::Picasa, "Fine"));
  original.SetCurrentIndex(0);
  ASSERT_TRUE(original.SaveToFile().ok);
  std::string bytes = test::TempDir::read(path());
  // The first record's UserName cipher text starts after the header (36 bytes), the count,
  // the service, the name and the text's own count.
  const size_t userName = 36 + 4 + 4 + 4 + std::string("Damaged").size() + 4;
  char& c = bytes[userName + 10];
  c = c == 'A' ? 'B' : 'A';
  dir_.write("Corvane/Common/skylift.dat", bytes);

  AccountList list(path());
  const AccountFileLoad r = list.LoadFromFile();
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(r.needNewLogIn, 1);
  EXPECT_FALSE(r.message.empty());
  ASSERT_EQ(list.Count(), 2);
  EXPECT_TRUE(list.NeedsNewLogIn(0));
  EXPECT_FALSE(list.NeedsNewLogIn(1));
  EXPECT_EQ(list.At(0).userName, "");
  EXPECT_EQ(list.At(0).sessionId, "sid-Damaged");  // the other texts deciphered
  ExpectSameAccount(list.At(1), original.At(1));

  // Renaming keeps the stored texts as they are.
  list.SetCurrentIndex(0);
  Account rec;
  list.GetCurrent(rec);
  rec.name = "Damaged";
  list.SetCurrent(rec);
  ASSERT_TRUE(list.SaveToFile().ok);
  EXPECT_EQ(test::TempDir::read(path()), bytes);

  // A new log-in replaces them.
  rec.userName = "alice";
  list.SetCurrent(rec);
  EXPECT_FALSE(list.NeedsNewLogIn(0));
  ASSERT_TRUE(list.SaveToFile().ok);
  AccountList back(path());
  const AccountFileLoad again = back.LoadFromFile();
  EXPECT_EQ(again.needNewLogIn, 0);
  EXPECT_EQ(back.At(0).userName, "alice");
  EXPECT_EQ(back.At(0).sessionKey, "key-Damaged");
}

TEST_F(AccountFileOnDisk, FailedWriteLeavesTheOldFileIntact) {
  AccountList list(path());
  const std::string old = MakeFile(list);
  list.SetAlbums(std::vector<std::string>(2000, "An album with a long enough name=1234567890"));

  // Tests run as root, so permissions cannot make the write fail; a file size limit does.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const AccountFileSave r = list.SaveToFile();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("cannot write"), std::string::npos) << r.message;
  EXPECT_EQ(test::TempDir::read(path()), old);
  EXPECT_EQ(FilesIn(folder()), (std::set<std::string>{"skylift.dat", "skylift.dat.lock"}));
}

TEST_F(AccountFileOnDisk, WriteFailuresAreReportedAndLeaveNoTemporaryFile) {
  AccountList list(path());
  list.Add(Full(ServiceKind::Flickr, "One"));

  // The file's place is taken by a folder.
  fs::create_directories(path() + "/inside");
  AccountFileSave r = list.SaveToFile();
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.message.empty());
  EXPECT_TRUE(fs::is_directory(path() + "/inside"));
  EXPECT_EQ(FilesIn(folder()), (std::set<std::string>{"skylift.dat", "skylift.dat.lock"}));
  // Reading it leaves it alone as well.
  AccountList reader(path());
  EXPECT_EQ(reader.LoadFromFile().status, Status::ReadError);
  EXPECT_TRUE(fs::is_directory(path() + "/inside"));

  // The folder cannot be made: a file stands where a parent folder should be.
  dir_.write("blocked", "x");
  AccountList elsewhere(dir_.path() + "/blocked/Corvane/skylift.dat");
  elsewhere.Add(Full(ServiceKind::Flickr, "One"));
  r = elsewhere.SaveToFile();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("folder"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace skylift
