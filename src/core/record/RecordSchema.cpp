#include "record/RecordSchema.h"

#include <string>

#include "record/RecordError.h"
#include "record/Sqlite.h"

namespace skylift {
namespace {

// Version 1: the uploads, each with the file as it was, the photo at the service and the album it
// went to. Service numbers are the account file's (0 Flickr, 1 Picasa, 2 Facebook); times are
// seconds since 1970 but mtime_ns; sha256 holds 32 raw bytes of the original file's content;
// sent_size 0 is the original bytes, else the long side in pixels of the JPEG sent.
const char* const kVersion1 = R"sql(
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
)sql";

// Version 2: what resuming a run and skipping known files need.
// - origin: 0 sent by this program, 1 found at the service (its duplicate check, a lost answer).
// - upload_album: every album a photo is in, so a skipped file can be added to the album chosen
//   now; each upload's own album comes over from version 1.
// - seen_path: paths where a recorded photo was found again by content (a renamed or moved
//   file), so the next run knows it without hashing.
// - run, run_file: the journal of a run, its files in queue order with their state (see
//   RunFileState for the numbers), removed when the run ends.
const char* const kVersion2 = R"sql(
ALTER TABLE upload ADD COLUMN origin INTEGER NOT NULL DEFAULT 0;
CREATE TABLE upload_album (
  upload_id  INTEGER NOT NULL REFERENCES upload(id) ON DELETE CASCADE,
  album_id   TEXT    NOT NULL,
  album_name TEXT    NOT NULL DEFAULT '',
  added_at   INTEGER NOT NULL,
  PRIMARY KEY (upload_id, album_id)
) WITHOUT ROWID;
INSERT INTO upload_album (upload_id, album_id, album_name, added_at)
  SELECT id, album_id, album_name, uploaded_at FROM upload;
CREATE TABLE seen_path (
  path      TEXT    NOT NULL,
  service   INTEGER NOT NULL,
  account   TEXT    NOT NULL,
  size      INTEGER NOT NULL,
  mtime_ns  INTEGER NOT NULL,
  upload_id INTEGER NOT NULL REFERENCES upload(id) ON DELETE CASCADE,
  PRIMARY KEY (path, service, account)
) WITHOUT ROWID;
CREATE INDEX seen_path_upload ON seen_path(upload_id);
CREATE TABLE run (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  service      INTEGER NOT NULL,
  account      TEXT    NOT NULL,
  account_name TEXT    NOT NULL,
  album_id     TEXT    NOT NULL,
  album_name   TEXT    NOT NULL,
  size_limit   INTEGER NOT NULL,
  again        INTEGER NOT NULL,
  options      TEXT    NOT NULL,
  started_at   INTEGER NOT NULL,
  changed_at   INTEGER NOT NULL
);
CREATE TABLE run_file (
  run_id     INTEGER NOT NULL REFERENCES run(id) ON DELETE CASCADE,
  position   INTEGER NOT NULL,
  path       TEXT    NOT NULL,
  state      INTEGER NOT NULL DEFAULT 0,
  detail     TEXT    NOT NULL DEFAULT '',
  upload_id  INTEGER REFERENCES upload(id) ON DELETE SET NULL,
  changed_at INTEGER NOT NULL,
  PRIMARY KEY (run_id, position)
) WITHOUT ROWID;
CREATE INDEX run_file_upload ON run_file(upload_id);
)sql";

const char* const kSteps[] = {kVersion1, kVersion2};
static_assert(sizeof kSteps / sizeof kSteps[0] == kRecordSchemaVersion);

int64_t UserVersion(SqliteDatabase& db) { return db.QueryInt("PRAGMA user_version", 0); }

}  // namespace

int MigrateRecord(SqliteDatabase& db) {
  const int64_t found = UserVersion(db);
  if (found > kRecordSchemaVersion)
    throw RecordSchemaError("it was written by a newer Skylift (version " + std::to_string(found) + ")",
                            true);
  for (int64_t version = found; version < kRecordSchemaVersion;) {
    SqliteWriteTransaction tx(db);
    // Another process may have taken this step while this one waited for the lock.
    version = UserVersion(db);
    if (version >= kRecordSchemaVersion) break;
    if (version == 0 && db.QueryInt("SELECT count(*) FROM sqlite_master", 0) > 0)
      throw RecordSchemaError("it holds another program's tables", false);
    db.Exec(kSteps[version]);
    ++version;
    db.Exec("PRAGMA user_version = " + std::to_string(version));
    tx.Commit();
  }
  return static_cast<int>(found);
}

}  // namespace skylift
