#pragma once
// The record's shared state and transactions, for the pieces of the record only (the upload
// record and the run journal); not part of the record's interface.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "record/RecordError.h"
#include "record/Sqlite.h"
#include "record/RecordEntries.h"

namespace skylift {
namespace record_detail {

constexpr int kMemoryLock = -2;  // a run owned in a record that lives in memory

int64_t Now();
// A lock on one byte of the lock file, held by this open file description only: two objects in
// one process exclude each other as two processes do, and the system drops it when the process
// ends however it ends.
bool LockByte(int fd, off_t byte);

}  // namespace record_detail

class UploadRecordCore {
 public:
  UploadRecordCore(std::string path, std::unique_ptr<SqliteDatabase> db)
      : path(std::move(path)), db(std::move(db)) {}
  bool inMemory() const { return path.empty(); }
  void FillAlbums(UploadEntry& entry);
  // Look-ups of Find; true when found, with `match` filled in.
  bool ByPathLocked(const AccountKey& account, const FileKey& file, RecordMatch& match);
  bool ByContentLocked(const AccountKey& account, const FileKey& file, RecordMatch& match);
  int64_t RecordLocked(const NewUpload& upload);
  RunInfo RunInfoLocked(int64_t runId);
  void SetStateLocked(int64_t runId, int position, RunFileState state, const std::string& detail,
                      int64_t uploadId);
  void DropRunLocked(int64_t runId);
  // The lock that marks a run as owned: a descriptor, or -1 when another owner holds it.
  int TakeRunLock(int64_t runId);
  void ReleaseRunLock(int64_t runId, int lock);
  bool RunIsOwned(int64_t runId) const;
  // Where files found by content were seen. Notes are written with the next write, or once
  // enough have gathered: each costs a commit of its own otherwise, and a lost note only costs
  // hashing the file once more.
  void NoteSeen(const AccountKey& account, const FileKey& file, int64_t uploadId);
  void FlushSeenIfMany();
  int64_t PendingSeen(const AccountKey& account, const FileKey& file) const;
  void FlushSeenLocked();  // inside a write transaction

  ~UploadRecordCore();

  // The error to throw for a failed call. Damage found in use leaves a mark beside the file, so
  // that the next start checks the whole file even when it is too large to check every time.
  RecordError Failure(const std::string& what, const SqliteError& e) const;

  const std::string path;
  const std::unique_ptr<SqliteDatabase> db;
  std::recursive_mutex mutex;
  std::set<int64_t> memoryRuns;  // runs owned, for a record in memory

 private:
  struct SeenNote {
    AccountKey account;
    FileKey file;
    int64_t uploadId = 0;
  };
  static constexpr size_t kMaxPendingSeen = 256;
  std::vector<SeenNote> pendingSeen_;
};

// One read transaction over many look-ups: each statement then skips taking and releasing the
// file's locks, which costs more than an indexed look-up itself.
class ReadSnapshot {
 public:
  ReadSnapshot(UploadRecordCore& core, bool wanted) {
    if (wanted) tx_.emplace(*core.db);
  }

 private:
  std::optional<SqliteReadTransaction> tx_;
};

// A write transaction that first writes the pending notes.
class RecordWrite {
 public:
  explicit RecordWrite(UploadRecordCore& core) : core_(core), tx_(*core.db) { core_.FlushSeenLocked(); }
  void Commit() { tx_.Commit(); }

 private:
  UploadRecordCore& core_;
  SqliteWriteTransaction tx_;
};

}  // namespace skylift
