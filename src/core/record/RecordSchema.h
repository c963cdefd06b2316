#pragma once
// The upload record's tables, version by version. A version, once shipped, is never changed:
// a new one is a further step, so a file of any earlier version is brought up to date one step
// at a time (PRAGMA user_version says where it stands).
namespace skylift {

class SqliteDatabase;

constexpr int kRecordSchemaVersion = 2;

// Brings the file to kRecordSchemaVersion. Each step runs in a write transaction of its own and
// looks at the version again inside it, so processes opening the file at once migrate it once.
// Returns the version found first (0 for a new file). Throws SqliteError, and RecordSchemaError
// for a file of a newer version or one that holds other tables than the record's.
int MigrateRecord(SqliteDatabase& db);

}  // namespace skylift
