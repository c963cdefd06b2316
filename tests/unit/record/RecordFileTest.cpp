// The record file itself: damage found at open, files left alone, and files of the first version.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "RecordFiles.h"
#include "record/Sqlite.h"

namespace skylift::test {
namespace {

std::string FillRecord(const std::string& path, int uploads) {
  TempDir pics;
  auto record = UploadRecord::Open(path);
  for (int i = 0; i < uploads; ++i) {
    const std::string p = pics.write("p" + std::to_string(i) + ".jpg", "picture number " + std::to_string(i));
    record->Record(UploadOf(kAlice, p, std::to_string(1000 + i)));
  }
  record.reset();  // the last connection folds the log into the file
  return TempDir::read(path);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file offset of the first page of a table or index.
int64_t PageOffset(const std::string& path, const std::string& name) {
  SqliteDatabase db(path, false);
  auto s = db.Prepare("SELECT rootpage FROM sqlite_master WHERE name = '" + name + "'");
  EXPECT_TRUE(s->Step());
  return (s->Int(0) - 1) * db.QueryInt("PRAGMA page_size");
}

void ExpectUsable(UploadRecord& record) {
  TempDir pics;
  const std::string p = pics.write("fresh.jpg", "fresh");
  record.Record(UploadOf(kAlice, p, "1"));
  EXPECT_EQ(FindFile(record, kAlice, p).kind, MatchKind::SamePath);
}

TEST(RecordDamage, ADamagedFileIsKeptAsideAndAFreshRecordMade) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& path, const std::string& whole)>
        damage;  // returns the bytes
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"cut in the middle",
       [](const std::string&, const std::string& whole) { return whole.substr(0, whole.size() / 2); },
       "cut short"},
      {"cut inside the header",
       [](const std::string&, const std::string& whole) { return whole.substr(0, 60); }, "not a database"},
      {"garbage",
       [](const std::string&, const std::string&) {
         std::string bytes(16384, '\0');
         for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
         return bytes;
       },
       "not a database"},
      {"a text", [](const std::string&, const std::string&) { return std::string("my holiday notes\n"); },
       "not a database"},
      {"an index page overwritten",
       [](const std::string& path, const std::string& whole) {
         std::string bytes = whole;
         const int64_t at = PageOffset(path, "upload_sha256");
         for (int64_t i = at; i < at + 64 && i < static_cast<int64_t>(bytes.size()); ++i) bytes[i] = '\x5a';
         return bytes;
       },
       "quick check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("skylift-record.db");
    const std::string damaged = c.damage(path, FillRecord(path, 60));
    WriteBytes(path, damaged);
    WriteBytes(path + "-wal", "a log that belongs to the damaged file");

    RecordOpening opening;
    auto record = UploadRecord::Open(path, &opening);
    EXPECT_FALSE(record->inMemory());
    EXPECT_NE(opening.message.find("damaged"), std::string::npos) << opening.message;
    EXPECT_NE(opening.message.find(c.reason), std::string::npos) << opening.message;
    EXPECT_NE(opening.message.find(opening.movedTo), std::string::npos) << opening.message;
    EXPECT_TRUE(
        std::regex_match(opening.movedTo, std::regex(".*/skylift-record\\.db\\.damaged-\\d{8}-\\d{6}")))
        << opening.movedTo;
    EXPECT_TRUE(TempDir::read(opening.movedTo) == damaged);
    // The old log goes with the damaged file (or into it, when SQLite read the file), never into
    // the fresh record.
    if (std::filesystem::exists(opening.movedTo + "-wal")) {
      EXPECT_EQ(TempDir::read(opening.movedTo + "-wal"), "a log that belongs to the damaged file");
    }
    EXPECT_NE(TempDir::read(path + "-wal"), "a log that belongs to the damaged file");
    ExpectUsable(*record);
    EXPECT_TRUE(record->History().size() == 1);
    record.reset();

    RecordOpening again;
    UploadRecord::Open(path, &again);
    EXPECT_EQ(again.message, "");
  }
}

TEST(RecordDamage, DamageFoundInUseInAFileTooLargeToCheckAtEachStartIsCheckedAtTheNext) {
  TempDir dir;
  const std::string path = dir.file("skylift-record.db");
  std::string bytes = FillRecord(path, 60);
  const int64_t at = PageOffset(path, "upload_sha256");
  for (int64_t i = at; i < at + 64; ++i) bytes[i] = '\x5a';
  WriteBytes(path, bytes);
  RecordOptions large;
  large.quickCheckUpTo = 0;  // as for a file of a million uploads

  RecordOpening opening;
  auto record = UploadRecord::Open(path, &opening, large);
  EXPECT_EQ(opening.message, "");
  const std::string moved = dir.write("moved.jpg", "picture number 7");
  EXPECT_THROW(FindFile(*record, kAlice, moved), RecordError);
  record.reset();

  record = UploadRecord::Open(path, &opening, large);
  EXPECT_NE(opening.message.find("quick check"), std::string::npos) << opening.message;
  EXPECT_TRUE(TempDir::read(opening.movedTo) == bytes);
  ExpectUsable(*record);
  record.reset();
  UploadRecord::Open(path, &opening, large);
  EXPECT_EQ(opening.message, "");
}

TEST(RecordDamage, AStartWaitsOnlySoLongForAnotherOneAndThenMovesNothing) {
  TempDir dir;
  const std::string path = dir.file("skylift-record.db");
  FillRecord(path, 3);
  // Another process stopped while it opened the record: it holds the opening lock.
  const int held = open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &fl), 0);
  RecordOptions impatient;
  impatient.busyTimeout = std::chrono::milliseconds(100);

  RecordOpening opening;
  auto record = UploadRecord::Open(path, &opening, impatient);
  EXPECT_FALSE(record->inMemory());
  EXPECT_EQ(record->History().size(), 3u);
  record.reset();

  WriteBytes(path, "garbage where the record was");
  record = UploadRecord::Open(path, &opening, impatient);
  EXPECT_TRUE(record->inMemory());
  EXPECT_NE(opening.message.find("another process"), std::string::npos) << opening.message;
  EXPECT_EQ(TempDir::read(path), "garbage where the record was");
  close(held);
}

TEST(RecordDamage, AnotherProgramsDatabaseIsKeptAsideToo) {
  TempDir dir;
  const std::string path = dir.file("skylift-record.db");
  SqliteDatabase(path).Exec("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('keep me')");
  RecordOpening opening;
  auto record = UploadRecord::Open(path, &opening);
  EXPECT_NE(opening.message.find("another program's tables"), std::string::npos) << opening.message;
  SqliteDatabase kept(opening.movedTo, false);
  EXPECT_EQ(kept.QueryInt("SELECT count(*) FROM notes"), 1);
  ExpectUsable(*record);
}

TEST(RecordDamage, WhatCannotBeUsedIsLeftAloneAndTheRecordLivesInMemory) {
  struct Case {
    const char* what;
    // Makes the obstacle in a scratch folder and returns the record's path there.
    std::function<std::string(const TempDir& dir)> make;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a folder in its place",
       [](const TempDir& d) {
         std::filesystem::create_directories(d.file("skylift-record.db"));
         return d.file("skylift-record.db");
       },
       "not a regular file"},
      {"a newer version",
       [](const TempDir& d) {
         SqliteDatabase(d.file("skylift-record.db"))
             .Exec("CREATE TABLE upload (id INTEGER); PRAGMA user_version = 7");
         return d.file("skylift-record.db");
       },
       "newer"},
      {"a file where its folder should be",
       [](const TempDir& d) {
         d.write("data", "a file");
         return d.file("data/skylift-record.db");
       },
       "cannot make the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = c.make(dir);
    const bool file = std::filesystem::is_regular_file(path);
    const std::string before = file ? TempDir::read(path) : "";

    RecordOpening opening;
    auto record = UploadRecord::Open(path, &opening);
    EXPECT_TRUE(record->inMemory());
    EXPECT_TRUE(opening.inMemory);
    EXPECT_NE(opening.message.find(c.reason), std::string::npos) << opening.message;
    EXPECT_NE(opening.message.find("not remembered"), std::string::npos) << opening.message;
    EXPECT_EQ(opening.movedTo, "");
    ExpectUsable(*record);
    if (file) {
      EXPECT_TRUE(TempDir::read(path) == before);
    }
  }
}

// The first version as it was shipped: uploads only.
const char* const kFirstVersion = R"sql(
CREATE TABLE upload (
  id          INTEGER PRIMARY KEY,
  service     INTEGER NOT NULL,
  account     TEXT    NOT NULL,
  sha256      BLOB    NOT NULL,
  path        TEXT    NOT NULL,
  size        INTEGER NOT NULL,
  mtime_ns    INTEGER NOT NULL,
  photo_id    TEXT    NOT NULL,
  photo_url   TEXT    NOT NULL DEFAULT '',
  album_id    TEXT    NOT NULL DEFAULT '',
  album_name  TEXT    NOT NULL DEFAULT '',
  uploaded_at INTEGER NOT NULL,
  sent_size   INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX upload_path ON upload(path);
CREATE INDEX upload_sha256 ON upload(sha256);
PRAGMA user_version = 1;
)sql";

TEST(RecordMigration, AFileOfTheFirstVersionIsBroughtUpToDateWithEverythingInIt) {
  TempDir dir;
  const std::string path = dir.file("skylift-record.db");
  const std::string harbour = dir.write("pics/harbour.jpg", "harbour");
  const std::string boats = dir.write("pics/boats.jpg", "boats");
  {
    SqliteDatabase db(path);
    db.Exec("PRAGMA journal_mode = WAL");
    db.Exec(kFirstVersion);
    auto insert = db.Prepare(
        "INSERT INTO upload (service, account, sha256, path, size, mtime_ns, photo_id, photo_url, album_id, "
        "album_name, uploaded_at, sent_size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    for (const auto& [p, album] :
         std::vector<std::pair<std::string, AlbumRef>>{{harbour, {"72157", "Holidays"}}, {boats, {}}}) {
      const FileKey id = FileKeyOf(p);
      insert->Reset();
      insert->Bind(1, kAlice.service).Bind(2, kAlice.userId).BindBlob(3, ContentHashOfFile(p)).Bind(4, p);
      insert->Bind(5, id.size).Bind(6, id.mtimeNs).Bind(7, "photo-" + album.id).Bind(8, "");
      insert->Bind(9, album.id).Bind(10, album.name).Bind(11, 1600000000).Bind(12, 1024).Run();
    }
  }

  RecordOpening opening;
  auto record = UploadRecord::Open(path, &opening);
  EXPECT_EQ(opening.message, "");
  EXPECT_EQ(opening.migratedFrom, 1);
  EXPECT_FALSE(record->inMemory());

  const RecordMatch m = record->Find(kAlice, FileKeyOf(harbour), HashNotWanted);
  ASSERT_EQ(m.kind, MatchKind::SamePath);
  EXPECT_EQ(m.entry.photoId, "photo-72157");
  EXPECT_EQ(m.entry.sentSize, 1024);
  EXPECT_EQ(m.entry.origin, UploadOrigin::Sent);
  EXPECT_EQ(m.entry.albums, (std::vector<AlbumRef>{{"72157", "Holidays"}}));
  // What the second version added works on the old entries.
  EXPECT_EQ(FindFile(*record, kAlice, Move(boats, dir.file("sorted/boats.jpg"))).kind,
            MatchKind::SameContent);
  EXPECT_TRUE(record->AddedToAlbum(m.entry.id, {"9", "Boats"}));
  auto run = record->BeginRun({kAlice, "Alice", {}, 0, false, ""}, {harbour});
  run->AlreadyUploaded(0, m.entry.id);
  run->Finish();
  record.reset();

  SqliteDatabase db(path, false);
  EXPECT_EQ(db.QueryInt("PRAGMA user_version"), UploadRecord::kSchemaVersion);
  RecordOpening again;
  UploadRecord::Open(path, &again);
  EXPECT_EQ(again.migratedFrom, -1);
}

}  // namespace
}  // namespace skylift::test
