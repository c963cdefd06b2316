// What the record answers: look-ups by path and by content, albums, history and forgetting.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "RecordFiles.h"
#include "text/Digest.h"

namespace skylift::test {
namespace {

class UploadRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { record_ = UploadRecord::Open(dir_.file("data/skylift-record.db"), &opening_); }
  TempDir dir_;
  RecordOpening opening_;
  std::unique_ptr<UploadRecord> record_;
};

TEST_F(UploadRecordTest, ANewFileIsMadeQuietly) {
  EXPECT_EQ(opening_.message, "");
  EXPECT_FALSE(record_->inMemory());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.file("data/skylift-record.db")));
  EXPECT_EQ(opening_.migratedFrom, -1);
}

TEST_F(UploadRecordTest, AFileUnchangedSinceItsUploadIsFoundWithoutReadingIt) {
  const std::string harbour = dir_.write("trip/harbour.jpg", "harbour bytes");
  const int64_t id = record_->Record(UploadOf(kAlice, harbour, "501", {"72157", "Holidays"}));

  const RecordMatch m = record_->Find(kAlice, FileKeyOf(harbour), HashNotWanted);
  EXPECT_EQ(m.kind, MatchKind::SamePath);
  EXPECT_EQ(m.entry.id, id);
  EXPECT_EQ(m.entry.photoId, "501");
  EXPECT_EQ(m.entry.photoUrl, "https://photos.example/501");
  EXPECT_EQ(m.entry.album, (AlbumRef{"72157", "Holidays"}));
  EXPECT_EQ(m.entry.contentHash, ContentHashOfFile(harbour));
  EXPECT_EQ(m.entry.file, FileKeyOf(harbour));
  EXPECT_TRUE(m.contentHash.empty());
}

TEST_F(UploadRecordTest, WhatHappenedToTheFileDecidesTheAnswer) {
  struct Case {
    const char* what;
    // Changes the uploaded file at `path` and returns where it is now.
    std::function<std::string(const std::string& path)> change;
    AccountKey lookedUpFor;
    MatchKind expected;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const std::string& p) { return p; }, kAlice, MatchKind::SamePath},
      {"renamed", [](const std::string& p) { return Move(p, p + ".renamed.jpg"); }, kAlice,
       MatchKind::SameContent},
      {"moved to another folder",
       [&](const std::string& p) {
         return Move(p, dir_.file("elsewhere/" + std::filesystem::path(p).filename().string()));
       },
       kAlice, MatchKind::SameContent},
      {"touched",
       [](const std::string& p) {
         SetMtime(p, 1500000000);
         return p;
       },
       kAlice, MatchKind::SameContent},
      {"edited in place, same size",
       [](const std::string& p) {
         std::string bytes = TempDir::read(p);
         bytes[0] ^= 1;
         std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
         return p;
       },
       kAlice, MatchKind::None},
      {"nothing, another account", [](const std::string& p) { return p; }, kBob, MatchKind::None},
      {"nothing, the same user id at another service", [](const std::string& p) { return p; }, kAliceBook,
       MatchKind::None},
  };
  int n = 0;
  std::vector<std::pair<std::string, int64_t>> foundByContent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string original =
        dir_.write("pics/p" + std::to_string(n) + ".jpg", "picture " + std::to_string(n));
    SetMtime(original, 1400000000);
    const int64_t id = record_->Record(UploadOf(kAlice, original, "p" + std::to_string(n++)));
    const std::string now = c.change(original);

    const RecordMatch m = FindFile(*record_, c.lookedUpFor, now);
    EXPECT_EQ(m.kind, c.expected);
    if (c.expected != MatchKind::None) {
      EXPECT_EQ(m.entry.id, id);
    }
    if (c.expected != MatchKind::SameContent) continue;
    EXPECT_EQ(m.contentHash, ContentHashOfFile(now));
    // The entry keeps the file as it was uploaded; the next look-up needs no hashing.
    EXPECT_EQ(m.entry.file.path, original);
    const RecordMatch again = record_->Find(c.lookedUpFor, FileKeyOf(now), HashNotWanted);
    EXPECT_EQ(again.kind, MatchKind::SamePath);
    EXPECT_EQ(again.entry.id, id);
    foundByContent.emplace_back(now, id);
  }
  // Also for the next process.
  const std::string path = record_->path();
  record_.reset();
  record_ = UploadRecord::Open(path);
  for (const auto& [path, id] : foundByContent) {
    SCOPED_TRACE(path);
    EXPECT_EQ(record_->Find(kAlice, FileKeyOf(path), HashNotWanted).entry.id, id);
  }
}

TEST_F(UploadRecordTest, TheNewestUploadOfAFileWins) {
  const std::string harbour = dir_.write("harbour.jpg", "harbour");
  record_->Record(UploadOf(kAlice, harbour, "1"));
  const int64_t second = record_->Record(UploadOf(kAlice, harbour, "2"));
  EXPECT_EQ(FindFile(*record_, kAlice, harbour).entry.id, second);
  const std::string copy = dir_.write("copy.jpg", "harbour");
  EXPECT_EQ(FindFile(*record_, kAlice, copy).entry.id, second);
}

TEST_F(UploadRecordTest, AlbumsAPhotoWasAddedToAreKeptWithItsOwnFirst) {
  const std::string harbour = dir_.write("harbour.jpg", "harbour");
  const int64_t id = record_->Record(UploadOf(kAlice, harbour, "501", {"200", "Summer"}));
  EXPECT_TRUE(record_->AddedToAlbum(id, {"100", "Boats"}));
  EXPECT_TRUE(record_->AddedToAlbum(id, {"100", "Boats (renamed)"}));  // once, with its new name
  EXPECT_FALSE(record_->AddedToAlbum(id + 1, {"100", "Boats"}));

  const auto entry = record_->Entry(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->albums, (std::vector<AlbumRef>{{"200", "Summer"}, {"100", "Boats (renamed)"}}));
  EXPECT_EQ(FindFile(*record_, kAlice, harbour).entry.albums, entry->albums);
  EXPECT_FALSE(record_->Entry(id + 1));
}

TEST_F(UploadRecordTest, WhatIsRecordedMustBeComplete) {
  const std::string harbour = dir_.write("harbour.jpg", "harbour");
  NewUpload noId = UploadOf(kAlice, harbour, "");
  EXPECT_THROW(record_->Record(noId), RecordError);
  NewUpload shortHash = UploadOf(kAlice, harbour, "1");
  shortHash.contentHash = HexOf(shortHash.contentHash);  // 64 characters, not 32 bytes
  EXPECT_THROW(record_->Record(shortHash), RecordError);
  EXPECT_THROW(record_->Find(kAlice, FileKeyOf(harbour), [] { return std::string("abc"); }), RecordError);
  EXPECT_EQ(record_->Find(kAlice, FileKeyOf(harbour), [] { return std::string(); }).kind, MatchKind::None);
  // The caller's own failure to read the file comes through as it was.
  EXPECT_THROW(
      record_->Find(kAlice, FileKeyOf(harbour), []() -> std::string { throw std::runtime_error("gone"); }),
      std::runtime_error);
  EXPECT_THROW(FileKeyOf(dir_.file("missing.jpg")), RecordError);
  EXPECT_TRUE(record_->History().empty());
}

TEST_F(UploadRecordTest, AQueueIsLookedUpAtOnceInItsOrderHashingOnlyWhatIsNotKnownByPath) {
  const std::string kept = dir_.write("q/kept.jpg", "kept");
  const std::string renamed = dir_.write("q/renamed.jpg", "renamed");
  const std::string unreadable = dir_.write("q/unreadable.jpg", "unreadable");
  for (const auto& p : {kept, renamed, unreadable}) record_->Record(UploadOf(kAlice, p, p));
  const std::string now = Move(renamed, dir_.file("q/renamed-now.jpg"));
  const std::string fresh = dir_.write("q/new.jpg", "new");
  SetMtime(unreadable, 1400000000);

  std::vector<std::string> hashed;
  const auto matches =
      record_->FindAll(kAlice, {FileKeyOf(kept), FileKeyOf(now), FileKeyOf(fresh), FileKeyOf(unreadable)},
                       [&](const FileKey& f) {
                         hashed.push_back(f.path);
                         return f.path == unreadable ? std::string() : ContentHashOfFile(f.path);
                       });
  ASSERT_EQ(matches.size(), 4u);
  EXPECT_EQ(matches[0].kind, MatchKind::SamePath);
  EXPECT_EQ(matches[0].entry.photoId, kept);
  EXPECT_EQ(matches[1].kind, MatchKind::SameContent);
  EXPECT_EQ(matches[1].entry.photoId, renamed);
  EXPECT_EQ(matches[2].kind, MatchKind::None);
  EXPECT_EQ(matches[2].contentHash, ContentHashOfFile(fresh));
  EXPECT_EQ(matches[3].kind, MatchKind::None);
  EXPECT_EQ(hashed, (std::vector<std::string>{now, fresh, unreadable}));
  EXPECT_TRUE(record_->FindAll(kAlice, {}, nullptr).empty());
}

TEST_F(UploadRecordTest, WhatWasSentAndHowItCameAreKept) {
  const std::string harbour = dir_.write("harbour.jpg", "harbour");
  NewUpload u = UploadOf(kAlice, harbour, "77");
  u.sentSize = 1600;
  u.origin = UploadOrigin::FoundAtService;
  u.uploadedAt = 1700000000;
  const auto e = record_->Entry(record_->Record(u));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->sentSize, 1600);
  EXPECT_EQ(e->origin, UploadOrigin::FoundAtService);
  EXPECT_EQ(e->uploadedAt, 1700000000);
}

class HistoryTest : public UploadRecordTest {
 protected:
  void SetUp() override {
    UploadRecordTest::SetUp();
    int64_t at = 1700000000;
    for (const auto& [account, name] : std::vector<std::pair<AccountKey, std::string>>{
             {kAlice, "trip/a.jpg"},
             {kAlice, "trip/day2/b.jpg"},
             {kAlice, "tripod/c.jpg"},
             {kBob, "trip/d.jpg"},
             {kAliceBook, "trip/e.jpg"},
         }) {
      NewUpload u = UploadOf(account, dir_.write(name, name), name);
      u.uploadedAt = at++;
      record_->Record(u);
    }
  }
  std::vector<std::string> Names(const HistoryFilter& filter) {
    std::vector<std::string> out;
    for (const auto& e : record_->History(filter)) out.push_back(e.photoId);
    return out;
  }
};

TEST_F(HistoryTest, FiltersByAccountFolderAndCount) {
  const std::string trip = dir_.file("trip");
  struct Case {
    const char* what;
    HistoryFilter filter;
    std::vector<std::string> expected;  // newest first
  };
  const std::vector<Case> cases = {
      {"all", {}, {"trip/e.jpg", "trip/d.jpg", "tripod/c.jpg", "trip/day2/b.jpg", "trip/a.jpg"}},
      {"one account", {0, kAlice.userId, "", 0}, {"tripod/c.jpg", "trip/day2/b.jpg", "trip/a.jpg"}},
      {"one service", {2, std::nullopt, "", 0}, {"trip/e.jpg"}},
      {"a folder, not its namesakes", {0, kAlice.userId, trip, 0}, {"trip/day2/b.jpg", "trip/a.jpg"}},
      {"a folder written with a slash",
       {std::nullopt, std::nullopt, trip + "/", 0},
       {"trip/e.jpg", "trip/d.jpg", "trip/day2/b.jpg", "trip/a.jpg"}},
      {"one file", {std::nullopt, std::nullopt, trip + "/a.jpg", 0}, {"trip/a.jpg"}},
      {"the newest two", {std::nullopt, std::nullopt, "", 2}, {"trip/e.jpg", "trip/d.jpg"}},
      {"the root", {std::nullopt, std::nullopt, "/", 1}, {"trip/e.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Names(c.filter), c.expected);
  }
}

TEST_F(HistoryTest, ForgottenFilesAreUploadedAgain) {
  const std::string trip = dir_.file("trip");
  struct Case {
    const char* what;
    std::string path;
    std::optional<AccountKey> account;
    size_t dropped;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"a file of one account",
       trip + "/a.jpg",
       kAlice,
       1,
       {"trip/e.jpg", "trip/d.jpg", "tripod/c.jpg", "trip/day2/b.jpg"}},
      {"a folder of one account", trip, kBob, 1, {"trip/e.jpg", "tripod/c.jpg", "trip/day2/b.jpg"}},
      {"a folder written with a slash, every account", trip + "/", std::nullopt, 2, {"tripod/c.jpg"}},
      {"nothing there", dir_.file("nowhere"), std::nullopt, 0, {"tripod/c.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(record_->Forget(c.path, c.account), c.dropped);
    EXPECT_EQ(Names({}), c.left);
  }
  EXPECT_EQ(FindFile(*record_, kAlice, trip + "/day2/b.jpg").kind, MatchKind::None);
}

TEST_F(UploadRecordTest, ForgettingAFileForgetsItsCopiesAndWhereItWasSeen) {
  const std::string a = dir_.write("trip/a.jpg", "same bytes");
  record_->Record(UploadOf(kAlice, a, "1"));
  // Sent again on purpose from a copy: two uploads of one content.
  const std::string copy = dir_.write("backup/a-copy.jpg", "same bytes");
  record_->Record(UploadOf(kAlice, copy, "2"));
  // Moved later: known by content at its new place.
  const std::string moved = Move(a, dir_.file("sorted/a.jpg"));
  ASSERT_EQ(FindFile(*record_, kAlice, moved).kind, MatchKind::SameContent);
  const std::string other = dir_.write("trip/other.jpg", "other bytes");
  record_->Record(UploadOf(kAlice, other, "3"));
  record_->Record(UploadOf(kBob, moved, "4"));

  // Forgotten by the place it was moved to: both uploads of its content go, Bob's stays.
  EXPECT_EQ(record_->Forget(dir_.file("sorted"), kAlice), 2u);
  for (const auto& p : {moved, copy}) EXPECT_EQ(FindFile(*record_, kAlice, p).kind, MatchKind::None) << p;
  EXPECT_EQ(FindFile(*record_, kAlice, other).kind, MatchKind::SamePath);
  EXPECT_EQ(FindFile(*record_, kBob, moved).kind, MatchKind::SamePath);
  EXPECT_EQ(record_->Forget("", std::nullopt), 0u);
}

TEST(UploadRecordPlace, BesideTheAccountFile) {
  TempDir dir;
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(UploadRecordPath(), dir.path() + "/Corvane/Common/skylift-record.db");
  unsetenv("XDG_DATA_HOME");
}

TEST(UploadRecordInMemory, WorksButKeepsNothing) {
  TempDir dir;
  RecordOpening opening;
  auto record = UploadRecord::Open("", &opening);
  EXPECT_TRUE(record->inMemory());
  EXPECT_TRUE(opening.inMemory);
  const std::string harbour = dir.write("harbour.jpg", "harbour");
  record->Record(UploadOf(kAlice, harbour, "1"));
  EXPECT_EQ(FindFile(*record, kAlice, harbour).kind, MatchKind::SamePath);
}

}  // namespace
}  // namespace skylift::test
