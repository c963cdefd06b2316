#pragma once
// What an upload run shows while it goes, and what it comes to. The run calls the view on its
// own thread; front ends forward the calls to their own (PostedUploadView).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "queue/FileQueue.h"

namespace skylift {

// Where one file of a run stands. A file the run takes starts Waiting and ends in one of
// Uploaded, AlreadyUploaded, Failed or Skipped.
enum class FileState {
  Waiting,          // its turn has not come
  Preparing,        // looked up in the record, checked again, converted
  Sending,          // its bytes are going out (progress through SetProgress)
  Retrying,         // a transient failure: the next attempt comes after a wait
  Uploaded,         // the service holds it now
  AlreadyUploaded,  // the record or the service held it before: not sent
  Failed,           // the detail says why
  Skipped,          // not tried: the run was aborted before its turn
};

// The state's name for logs, reports and tool tips ("waiting", "already uploaded", ...); the
// words a report file stores.
const char* FileStateName(FileState state);

// What became of one file of a run (a report's line).
struct FileOutcome {
  uint64_t itemId = 0;
  std::string path;  // the queued file
  std::string name;  // its display name
  FileState state = FileState::Waiting;
  std::string detail;    // why it failed or was skipped, naming the file; how it was found
  std::string photoId;   // the photo at the service, for Uploaded and AlreadyUploaded
  std::string photoUrl;  // its address, when the service gave one
};

struct UploadResult {
  int32_t uploaded = -1;        // -1: the run ended before its file loop (no log-in)
  int32_t alreadyUploaded = 0;  // on record or at the service before: not sent again
  int32_t failed = 0;
  int32_t notSent = 0;  // files the run did not come to because it was aborted
  // Sent again because an earlier attempt's bytes went out but no answer came, and the
  // service could not be asked whether it has them: they may be there twice.
  int32_t sentAgainUnconfirmed = 0;
  bool aborted = false;            // Abort or a cancel ended the run before its last file
  bool nothingToUpload = false;    // every queued file carried the uploaded mark
  std::vector<FileOutcome> files;  // each file the run took, in queue order
  int32_t total() const { return (uploaded < 0 ? 0 : uploaded) + alreadyUploaded + failed + notSent; }
};

// The status bar's panels, left to right.
enum class StatusPanel { State = 0, Progress = 1, Messages = 2 };

// What the run shows. Called on the thread that runs the upload.
class UploadView {
 public:
  virtual ~UploadView() = default;
  // State: the run's state; Messages: per file, log-in, summary.
  virtual void ShowStatus(StatusPanel panel, const std::string& text) = 0;
  virtual void SetProgressMax(int64_t /*max*/) {}
  // position: file index * 100 + percent of the file under way.
  virtual void SetProgress(int64_t /*position*/, int /*percent*/) {}
  // runIndex: the file's place among those the run sends (0 for the first); SetProgressMax
  // is their number * 100.
  virtual void ItemStarted(size_t /*runIndex*/, const QueueItem& /*item*/) {}
  // The prepared file is about to be sent (its size in bytes, for a rate display).
  virtual void SendingFile(size_t /*runIndex*/, int64_t /*bytes*/) {}
  // The item got the uploaded mark (sent now, or already uploaded).
  virtual void ItemMarked(uint64_t /*itemId*/) {}
  // A file's state changed. `detail` is the line to show for it where there is one, naming the
  // file: the reason of Failed ("harbour.jpg: not sent: ..."), the wait of Retrying ("retrying
  // harbour.jpg in 4 s (2 of 5): the service is busy"), how AlreadyUploaded was found.
  virtual void FileStateChanged(uint64_t /*itemId*/, FileState /*state*/, const std::string& /*detail*/) {}
  // A message box with an error: a first line that names the cause (FailureHeadline), a line
  // break, the service and the reason.
  virtual void ShowError(const std::string& /*text*/) {}
  // The album chosen after the refresh: the one chosen before when it still exists, else empty
  // (the default album).
  virtual void AlbumSelected(const std::string& /*albumName*/) {}
};

}  // namespace skylift
