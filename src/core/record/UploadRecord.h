#pragma once
// The upload record: what was uploaded to which account, kept in one SQLite file in the user's
// data folder, so that a file already on the service is not sent again (also after it was renamed
// or moved), and the journal of the run under way, so that a run that was killed can go on.
//
// Sharing. The window and any number of skylift-cli processes may have the file open at once:
// WAL mode (readers never wait for the writer), a busy time-out for writers, and every write that
// reads first takes the write lock up front (BEGIN IMMEDIATE), so no write is lost. One object may
// be used from several threads; its calls take turns.
//
// Damage. A file that is cut, garbage, not a database, or fails SQLite's quick check (at open for
// files up to RecordOptions::quickCheckUpTo, for larger ones once damage showed in use) is moved
// aside as "<file>.damaged-<time>" (its -wal beside it) and a fresh record is made; a file that
// cannot be used at all (not a regular file, a newer schema, a folder that cannot be written) is
// left alone and the record lives in memory for this process. Either way Open says why in its
// message and returns a usable record: the record is a convenience, never a reason not to upload.
//
// Errors after opening (the disk full, a busy time-out that ran out) are RecordError; the caller
// goes on without the record for that file.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/RecordEntries.h"
#include "record/RecordError.h"

namespace skylift {

class UploadRecordCore;  // the connection, shared by a record and its runs

// The key of a file on disk (stat, following links); throws RecordError when it cannot be
// read.
FileKey FileKeyOf(const std::string& path);
// SHA-256 of the file's bytes (32 raw bytes); throws std::runtime_error when it cannot be read.
std::string ContentHashOfFile(const std::string& path);

// A run file state as messages and the history name it.
const char* RunFileStateName(RunFileState state);

class UploadRecord;

// A run this process owns. While the object lives, no other process is offered the run to resume
// (a lock that the system lets go of when the process dies, also by kill -9 or a power cut).
// Destroying it without Finish() leaves the run unfinished: the next start finds it. It may
// outlive the UploadRecord that began it.
class ActiveRun {
 public:
  ~ActiveRun();
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;

  int64_t id() const { return id_; }
  // A file's new state, with the ticket or reason. Throws RecordError for an unknown position.
  void SetState(int position, RunFileState state, const std::string& detail = {});
  // Records the upload and marks the file Uploaded in one transaction, so that a crash can never
  // leave the one without the other. Returns the record's entry id.
  int64_t Uploaded(int position, const NewUpload& upload);
  // Marks the file AlreadyUploaded with the entry that holds it.
  void AlreadyUploaded(int position, int64_t uploadId);
  RunInfo Info() const;
  // The run is done: its journal is removed (the record keeps the uploads).
  void Finish();

 private:
  friend class UploadRecord;
  ActiveRun(std::shared_ptr<UploadRecordCore> core, int64_t id, int lockFd)
      : core_(std::move(core)), id_(id), lockFd_(lockFd) {}
  std::shared_ptr<UploadRecordCore> core_;
  int64_t id_;
  int lockFd_;
};

struct RecordOptions {
  std::chrono::milliseconds busyTimeout{15000};
  // PRAGMA quick_check at open for files up to this size (it reads all of the file: about a
  // second for a million uploads); larger ones only after damage showed in use.
  int64_t quickCheckUpTo = 64 << 20;
  std::chrono::hours keepUnfinishedRuns{24 * 30};  // older ownerless runs are dropped at open
};

struct RecordOpening {
  std::string message;    // for the user; empty when all went well
  std::string movedTo;    // where a damaged file was moved, else empty
  bool inMemory = false;  // the file could not be used: nothing outlives this process
  int migratedFrom = -1;  // the schema version found, when the file was migrated; else -1
};

class UploadRecord {
 public:
  static constexpr int kSchemaVersion = 2;

  // Opens the record at `path` (created with its folder when missing); "" for one in memory.
  // Never fails for what the file holds: see the notes above and `opening`.
  static std::unique_ptr<UploadRecord> Open(const std::string& path, RecordOpening* opening = nullptr,
                                            const RecordOptions& options = {});
  ~UploadRecord();
  UploadRecord(const UploadRecord&) = delete;
  UploadRecord& operator=(const UploadRecord&) = delete;

  const std::string& path() const;
  bool inMemory() const { return path().empty(); }

  // Whether the file was uploaded to this account: first by its path, size and modification time
  // (`contentHash` is not called), else by its content, which `contentHash` gives (32 raw bytes,
  // e.g. ContentHashOfFile; empty when the file cannot be read, which leaves it unknown); its
  // exceptions pass through. A file found by content is noted under its new path, so the next
  // look-up finds it without hashing (the notes are written with the next write, or when the
  // record is closed). The newest upload wins.
  RecordMatch Find(const AccountKey& account, const FileKey& file,
                   const std::function<std::string()>& contentHash);
  // Find for many files at once (a run checking its queue), several times faster than one by
  // one: the look-ups share one read of the file's state. The hashes are asked for after the
  // look-ups by path, outside the record's lock. Matches come in the order of `files`.
  std::vector<RecordMatch> FindAll(const AccountKey& account, const std::vector<FileKey>& files,
                                   const std::function<std::string(const FileKey&)>& contentHash);
  // Records an upload; returns its entry id.
  int64_t Record(const NewUpload& upload);
  // Records several in one transaction (one commit instead of one each); all or none.
  std::vector<int64_t> RecordAll(const std::vector<NewUpload>& uploads);
  // Notes that an entry's photo was added to an album; false when the entry is gone.
  bool AddedToAlbum(int64_t uploadId, const AlbumRef& album);
  std::optional<UploadEntry> Entry(int64_t uploadId);
  std::vector<UploadEntry> History(const HistoryFilter& filter = {});
  // Forgets what was uploaded from `path` (a file, or a folder and everything below it), by the
  // path it was uploaded from or any path it was found at since, for one account or all; every
  // upload of the same content to that account goes too, so the files are uploaded again.
  // Returns the number of entries dropped.
  size_t Forget(const std::string& path, const std::optional<AccountKey>& account = {});

  // Starts a run over `paths` in queue order, every file Waiting.
  std::unique_ptr<ActiveRun> BeginRun(const RunPlan& plan, const std::vector<std::string>& paths);
  // Runs left unfinished by a process that is gone (newest first); runs owned by a live process,
  // this one included, are not listed. A run killed after its last file had nothing left to do:
  // it is dropped here instead of offered.
  std::vector<RunInfo> UnfinishedRuns();
  // Takes over an unfinished run; nullptr when another process owns it or it is gone.
  std::unique_ptr<ActiveRun> ResumeRun(int64_t runId);
  // Drops an unfinished run without resuming it; false when it is owned or gone.
  bool AbandonRun(int64_t runId);

 private:
  explicit UploadRecord(std::shared_ptr<UploadRecordCore> core) : core_(std::move(core)) {}
  size_t PruneRuns(std::chrono::seconds olderThan);
  std::shared_ptr<UploadRecordCore> core_;
};

// $XDG_DATA_HOME/Corvane/Common/skylift-record.db, beside the account file.
std::string UploadRecordPath();

}  // namespace skylift
