// Immich accounts beside the account file: the account file stays exactly what a writer of its
// three services makes, the Immich accounts keep their server and key in a file of their own, and
// both go through one list, one lock and the same merge, backup and damage rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "AccountSteps.h"
#include "AccountBytes.h"
#include "TempDir.h"
#include "accounts/AccountList.h"
#include "settings/TextCipher.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::Edit;
using test::Names;
using Status = AccountFileLoad::Status;
using test::AccountFile;
using test::Block;
using test::LE32;
using test::RawRecord;

Account Make(ServiceKind service, const std::string& name, std::vector<std::string> albums = {}) {
  Account r;
  r.service = service;
  r.name = name;
  r.userName = "user " + name;
  r.email = name + "@example.org";
  r.sessionId = "sid " + name;
  r.sessionKey = "key " + name;
  if (service == ServiceKind::Immich) {
    r.password = "api-key-of-" + name;
    r.server = "http://192.168.1.20:2283";
    r.sessionKey.clear();
  }
  r.albums = std::move(albums);
  return r;
}

// The account records of a file as a reader of the historical format sees them, read with the
// format's own rules (AccountBytes.h's layout) rather than the program's reader.
struct HistoricalRecord {
  int32_t service;
  std::string name;
  std::vector<std::string> cipher;
  int32_t albumIndex;
  std::string albumsText;
};

int32_t Int32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(s.at(at + i))) << (8 * i);
  return static_cast<int32_t>(v);
}

// Reads "AccntIndex" (1-byte integer), "Version" 2 and "FAccnts" exactly as the historical writer
// lays them out; anything else fails the test.
std::vector<HistoricalRecord> ReadHistorical(const std::string& file, int8_t& accntIndex) {
  std::vector<HistoricalRecord> out;
  const std::string head = test::Name("AccntIndex") + '\x02';
  EXPECT_EQ(file.compare(0, head.size(), head), 0);
  accntIndex = static_cast<int8_t>(file.at(head.size()));
  size_t at = head.size() + 1;
  const std::string version = test::IntProp("Version", 2) + test::Name("FAccnts") + '\x0A';
  EXPECT_EQ(file.compare(at, version.size(), version), 0);
  at += version.size();
  const size_t blockSize = static_cast<size_t>(Int32At(file, at));
  at += 4;
  EXPECT_EQ(at + blockSize + 1, file.size());
  EXPECT_EQ(file.back(), '\0');
  const int32_t count = Int32At(file, at);
  at += 4;
  const auto counted = [&] {
    const size_t n = static_cast<size_t>(Int32At(file, at));
    std::string s = file.substr(at + 4, n);
    at += 4 + n;
    return s;
  };
  for (int32_t i = 0; i < count; ++i) {
    HistoricalRecord r;
    r.service = Int32At(file, at);
    at += 4;
    r.name = counted();
    for (int t = 0; t < 5; ++t) r.cipher.push_back(counted());
    r.albumIndex = Int32At(file, at);
    at += 4;
    r.albumsText = counted();
    out.push_back(r);
  }
  return out;
}

class ImmichAccountFile : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.path() + "/Corvane/Common"; }
  std::string path() const { return folder() + "/skylift.dat"; }
  std::string immichPath() const { return folder() + "/skylift-immich.dat"; }
  std::string Read(const std::string& p) const { return test::TempDir::read(p); }

  AccountList& Loaded(std::unique_ptr<AccountList>& holder) {
    holder = std::make_unique<AccountList>(path());
    const AccountFileLoad r = holder->LoadFromFile();
    EXPECT_EQ(r.status, Status::Ok) << r.message;
    return *holder;
  }

  test::TempDir dir_;
};

TEST(ImmichAccountPath, BesideTheAccountFile) {
  EXPECT_EQ(ImmichAccountFilePath("/home/u/.local/share/Corvane/Common/skylift.dat"),
            "/home/u/.local/share/Corvane/Common/skylift-immich.dat");
  EXPECT_EQ(ImmichAccountFilePath("/data/accounts"), "/data/accounts-immich");
  EXPECT_EQ(ImmichAccountFilePath("/data/.dat"), "/data/.dat-immich");
  EXPECT_EQ(AccountList("/x/skylift.dat").ImmichFilePath(), "/x/skylift-immich.dat");
}

// The account file written while Immich accounts exist is, byte for byte, the file a writer of
// the three historical services makes of the other accounts, and reads cleanly with the strict
// reader; the Immich accounts are in their own file with the server and the key enciphered.
TEST_F(ImmichAccountFile, TheAccountFileIsWhatAHistoricalWriterWrites) {
  AccountList list(path());
  list.Add(Make(ServiceKind::Flickr, "Flickr", {"Holiday=72157", "Cats=99"}));
  list.SetDefaultAlbum("Cats");
  list.Add(Make(ServiceKind::Immich, "Home server", {"Summer=8f1c-44", "Family=a2b3"}));
  list.SetDefaultAlbum("Family");
  list.Add(Make(ServiceKind::Picasa, "Picasa"));
  list.Add(Make(ServiceKind::Immich, "Work server"));
  for (const char* current : {"Work server", "Picasa"}) {
    SCOPED_TRACE(std::string("current account ") + current);
    Edit(list, "Picasa", [&](Account& r) { r.sessionId = std::string("changed for ") + current; });
    Edit(list, "Work server", [&](Account& r) { r.userName = std::string("changed for ") + current; });
    list.SetCurrentIndex(list.IndexOf(current));
    const AccountFileSave saved = list.SaveToFile();
    ASSERT_TRUE(saved.ok) << saved.message;
    ASSERT_EQ(list.At(list.CurrentIndex()).name, current);

    const std::string file = Read(path());
    int8_t index = 0;
    const std::vector<HistoricalRecord> records = ReadHistorical(file, index);
    ASSERT_EQ(records.size(), 2u);
    // What a historical writer makes of the Flickr and Picasa accounts, with these cipher texts.
    std::vector<RawRecord> expected;
    for (const char* name : {"Flickr", "Picasa"}) {
      const Account& a = list.At(list.IndexOf(name));
      const HistoricalRecord& h = records[expected.size()];
      const std::string plain[] = {a.userName, a.email, a.password, a.sessionId, a.sessionKey};
      RawRecord r = test::Raw(a.name, ServiceNumber(a.service));
      for (size_t t = 0; t < 5; ++t) {
        std::string deciphered;
        if (!h.cipher[t].empty()) {
          ASSERT_TRUE(DecryptText(h.cipher[t], deciphered));
        }
        EXPECT_EQ(deciphered, plain[t]);
        r.cipher[t] = h.cipher[t];
      }
      r.albumIndex = a.albumIndex;
      for (const auto& line : a.albums) r.albumsText += line + "\r\n";
      expected.push_back(r);
    }
    // The current account is the Picasa one (index 1 of the file) or an Immich one (none here).
    const int8_t wantIndex = std::string(current) == "Picasa" ? 1 : -1;
    EXPECT_EQ(file, AccountFile(2, Block(expected), wantIndex));

    AccountList strict(path());
    EXPECT_TRUE(strict.LoadFromBytes(file).empty());
    EXPECT_EQ(Names(strict), (std::vector<std::string>{"Flickr", "Picasa"}));
    for (int i = 0; i < strict.Count(); ++i) EXPECT_TRUE(IsKnownService(strict.At(i).service));

    const std::string im = Read(immichPath());
    for (const char* secret : {"api-key-of", "user Home", "Home server@"})
      EXPECT_EQ(im.find(secret), std::string::npos) << secret;
    EXPECT_NE(im.find("http://192.168.1.20:2283"), std::string::npos);
  }
  struct stat st {};
  ASSERT_EQ(stat(immichPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // One list again: the account file's accounts, then the Immich ones, every text as it was.
  std::unique_ptr<AccountList> holder;
  AccountList& back = Loaded(holder);
  EXPECT_EQ(Names(back), (std::vector<std::string>{"Flickr", "Picasa", "Home server", "Work server"}));
  const Account& home = back.At(2);
  EXPECT_EQ(home.service, ServiceKind::Immich);
  EXPECT_EQ(home.password, "api-key-of-Home server");
  EXPECT_EQ(home.server, "http://192.168.1.20:2283");
  EXPECT_EQ(home.albums, (std::vector<std::string>{"Summer=8f1c-44", "Family=a2b3"}));
  EXPECT_EQ(home.albumIndex, 1);
  EXPECT_EQ(back.PartOf(2), AccountFilePart::Immich);
  EXPECT_EQ(back.PartOf(1), AccountFilePart::Historical);
}

// A change to accounts of one file writes that file alone: adding an Immich account leaves the
// account file (and its backup) untouched, and a Flickr change leaves the Immich file.
TEST_F(ImmichAccountFile, OnlyTheFileWhoseAccountsChangedIsWritten) {
  {
    AccountList seed(path());
    seed.Add(Make(ServiceKind::Flickr, "Flickr"));
    seed.Add(Make(ServiceKind::Facebook, "Facebook"));
    ASSERT_TRUE(seed.SaveToFile().ok);
  }
  const std::string before = Read(path());
  std::unique_ptr<AccountList> holder;
  AccountList& list = Loaded(holder);
  list.Add(Make(ServiceKind::Immich, "Immich"));
  ASSERT_TRUE(list.SaveToFile().ok);
  EXPECT_EQ(Read(path()), before);
  EXPECT_FALSE(fs::exists(path() + ".bak"));
  ASSERT_TRUE(fs::exists(immichPath()));

  const std::string immichBefore = Read(immichPath());
  Edit(list, "Flickr", [](Account& r) { r.albums = {"New=1"}; });
  ASSERT_TRUE(list.SaveToFile().ok);
  EXPECT_NE(Read(path()), before);
  EXPECT_EQ(Read(immichPath()), immichBefore);
  EXPECT_FALSE(fs::exists(immichPath() + ".bak"));
}

// An account whose service changes moves to the other file; a name stays unique across both
// files when two processes add the same name to different files.
TEST_F(ImmichAccountFile, AccountsMoveBetweenTheFilesAndNamesStayUnique) {
  {
    AccountList seed(path());
    seed.Add(Make(ServiceKind::Flickr, "Mine"));
    seed.Add(Make(ServiceKind::Immich, "Server"));
    ASSERT_TRUE(seed.SaveToFile().ok);
  }
  std::unique_ptr<AccountList> a, b;
  AccountList& first = Loaded(a);
  AccountList& second = Loaded(b);
  Edit(first, "Mine", [](Account& r) {
    r = Make(ServiceKind::Immich, "Mine");
    r.server = "https://photos.example.org";
  });
  Edit(first, "Server", [](Account& r) { r = Make(ServiceKind::Picasa, "Server"); });
  ASSERT_TRUE(first.SaveToFile().ok);
  // Meanwhile another process added a Facebook account called "Shared" and edits "Mine".
  second.Add(Make(ServiceKind::Facebook, "Shared"));
  ASSERT_TRUE(second.SaveToFile().ok);
  first.Add(Make(ServiceKind::Immich, "Shared"));
  const AccountFileSave saved = first.SaveToFile();
  ASSERT_TRUE(saved.ok) << saved.message;
  EXPECT_NE(saved.message.find("Shared (2)"), std::string::npos) << saved.message;

  std::unique_ptr<AccountList> c;
  AccountList& now = Loaded(c);
  EXPECT_EQ(Names(now), (std::vector<std::string>{"Server", "Shared", "Mine", "Shared (2)"}));
  EXPECT_EQ(now.At(2).server, "https://photos.example.org");
  EXPECT_EQ(now.At(0).service, ServiceKind::Picasa);
  EXPECT_TRUE(now.At(0).server.empty());
  int8_t index = 0;
  for (const HistoricalRecord& r : ReadHistorical(Read(path()), index)) EXPECT_NE(r.service, 3) << r.name;
}

// A damaged Immich file falls back on its own backup, is moved aside and written again, and the
// account file is not touched; its accounts count in the load's result.
TEST_F(ImmichAccountFile, ADamagedImmichFileFallsBackOnItsBackup) {
  {
    AccountList seed(path());
    seed.Add(Make(ServiceKind::Flickr, "Flickr"));
    seed.Add(Make(ServiceKind::Immich, "Old"));
    ASSERT_TRUE(seed.SaveToFile().ok);
    seed.Add(Make(ServiceKind::Immich, "New"));
    ASSERT_TRUE(seed.SaveToFile().ok);  // "Old" alone is in the backup now
  }
  const std::string main = Read(path());
  const std::string whole = Read(immichPath());
  dir_.write("Corvane/Common/skylift-immich.dat", whole.substr(0, whole.size() - 1));
  AccountList list(path());
  const AccountFileLoad r = list.LoadFromFile();
  EXPECT_EQ(r.status, Status::Damaged);
  EXPECT_NE(r.message.find("skylift-immich.dat"), std::string::npos) << r.message;
  ASSERT_FALSE(r.movedTo.empty());
  EXPECT_EQ(Read(r.movedTo), whole.substr(0, whole.size() - 1));
  // The backup's "Old", and "New" read from what was left of the damaged file.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Flickr", "Old", "New"}));
  EXPECT_EQ(r.accountsRead, 3);
  EXPECT_EQ(Read(path()), main);
  std::unique_ptr<AccountList> again;
  EXPECT_EQ(Names(Loaded(again)), Names(list));

  // With the account file missing the Immich accounts alone are the list.
  fs::remove(path());
  AccountList only(path());
  only.Add(Make(ServiceKind::Flickr, "in memory"));
  EXPECT_EQ(only.LoadFromFile().status, Status::Ok);
  EXPECT_EQ(Names(only), (std::vector<std::string>{"Old", "New"}));
}

}  // namespace
}  // namespace skylift
