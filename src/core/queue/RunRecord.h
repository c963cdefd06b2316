#pragma once
// The upload record as one run uses it: the look-up of its files before any is prepared, the
// uploads it remembers, and the journal of the run as it goes. A record that fails (the disk is
// full, another process holds it too long) never stops the run: the call does nothing, and the
// first failure is told once through `problem`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "record/UploadRecord.h"

namespace skylift {

// What the record knows of one file of a run.
struct FileOnRecord {
  MatchKind kind = MatchKind::None;
  UploadEntry entry;  // for SamePath and SameContent
  FileKey key;        // the file as it was looked up; an empty path: not looked up
  std::string hash;   // SHA-256 (32 raw bytes) when it was worked out, else empty
  bool Known() const { return kind != MatchKind::None; }
};

class RunRecord {
 public:
  // `record` may be null, and an account without a user id has no uploads on record: then
  // nothing is looked up or remembered.
  RunRecord(UploadRecord* record, AccountKey account, std::function<void(const std::string&)> problem);
  ~RunRecord();
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  bool Active() const { return record_ != nullptr; }
  const AccountKey& account() const { return account_; }

  // Looks every file up: by path, size and time first; the others are hashed, `jobs` at once,
  // and looked up by content. Stops hashing once `stop` is set (the rest stay unknown).
  std::vector<FileOnRecord> LookUp(const std::vector<std::string>& paths, int jobs,
                                   const std::atomic<bool>& stop);
  // At the file's turn, opened as `fd`: looked up again when it is no longer the file that was
  // looked up (it was changed or replaced meanwhile); true when it was.
  bool LookAgain(FileOnRecord& file, const std::string& path, int fd);
  // The key and hash to record for the file opened as `fd`, worked out where the look-up did not.
  void Complete(FileOnRecord& file, const std::string& path, int fd);

  // The journal. Begin starts one over `paths` (positions are their indexes); Continue takes
  // over a run found unfinished.
  void Begin(const RunPlan& plan, const std::vector<std::string>& paths);
  void Continue(std::unique_ptr<ActiveRun> run);
  bool Journaled() const { return run_ != nullptr; }
  void SetState(int position, RunFileState state, const std::string& detail = {});
  // Records an upload (and the journal's state with it, when the position is >= 0); the
  // entry's id, 0 when it could not be recorded.
  int64_t Uploaded(int position, const NewUpload& upload);
  void AlreadyUploaded(int position, int64_t uploadId);
  void AddedToAlbum(int64_t uploadId, const AlbumRef& album);
  // The run came to its end: its journal goes (the uploads stay on record).
  void Finish();
  // The journal of a run that did not come to its end, for the caller to keep.
  std::unique_ptr<ActiveRun> TakeJournal() { return std::move(run_); }

 private:
  void Failed(const std::exception& e);

  UploadRecord* record_;
  AccountKey account_;
  std::function<void(const std::string&)> problem_;
  std::unique_ptr<ActiveRun> run_;
  bool told_ = false;
};

// The path the record keeps for a queued file: absolute (a relative one is taken from the
// working folder) and without "." and ".." parts; links are kept as they are.
std::string RecordPathOf(const std::string& path);
// The SHA-256 of what `fd` holds (32 raw bytes), read from its start; empty when it cannot be read.
std::string ContentHashOfOpenFile(int fd);
// The key of the file open as `fd`, under `path`.
FileKey FileKeyOfOpenFile(const std::string& path, int fd);

}  // namespace skylift
