#pragma once
// The upload run: makes sure the current account is logged in, refreshes its albums, then sends
// every queued item without the uploaded mark in queue order, one upload at a time, while a few
// workers prepare the files after it (PreparePool). It reports through UploadView and never
// touches the queue itself, so the queue may change under it (a hand-off during a run); marks go
// back by item id.
//
// With the upload record, a file already uploaded to the account (on record, or known to the
// service's own duplicate check) is not sent: it is marked, counted apart and put into the
// chosen album when it is not in it yet. Each upload is recorded, and the run keeps its journal
// as it goes, so that a run that was killed can be taken up again (ResumedRun). A passing
// failure is tried again after a wait (UploadRetry).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountEditor.h"
#include "accounts/ServiceSession.h"
#include "net/AbortSignal.h"
#include "net/Retry.h"
#include "queue/FileQueue.h"
#include "queue/PreparePool.h"
#include "queue/UploadView.h"
#include "record/UploadRecord.h"

namespace skylift {

class ServiceHub;
class UrlOpener;
class RunRecord;
struct FileOnRecord;
struct RunTurn;

// A run found unfinished and taken over: its journal, and where each of its files stood.
struct ResumedRun {
  std::unique_ptr<ActiveRun> journal;
  RunInfo info;
};

struct UploadOptions {
  // As GetFileSize gives it: 0 original, -1 re-encode, else pixels; kSizeAsItIs the file itself.
  int32_t sizeChoice = 1600;
  std::string albumName;     // the album selector's text; no match means the default album
  bool prepareAhead = true;  // convert the files after the current one while it is sent
  // Files converted at once; 0: one per core (DefaultJobs). With 1 the next file is prepared
  // while one is sent; false prepareAhead means one file at a time, nothing ahead.
  int32_t jobs = 0;
  // Bytes the conversions at once may take together (estimated from pixel counts); 0: a
  // quarter of the machine's memory, -1: no limit.
  int64_t memoryBudget = 0;
  // Replaces the conversion step (tests); by default ConvertForUpload.
  ConvertStep convert{};
  // Where titles come from, what every photo gets, and what the sent copies leave out.
  PhotoOptions photo{};
  // Whether a file that changed since it was queued is still a picture we take, asked of the
  // opened file (tests); by default the imaging layer.
  std::function<bool(const std::string&)> isImage{};
  // The upload record; null: nothing is looked up, remembered or journaled.
  UploadRecord* record = nullptr;
  // Send even what the record or the service holds already (it is recorded anew).
  bool again = false;
  // Only these items (by id), marked or not (the window's "Retry failed" and "Upload again" on
  // the selected files); empty: every item without the mark.
  std::vector<uint64_t> onlyItems{};
  // An unfinished run to go on with: its journal is continued, and its files whose bytes may
  // have arrived are looked for at the service before they are sent again.
  std::shared_ptr<ResumedRun> resume{};
  // How a file is tried again after a passing failure; unset: the hub's.
  std::optional<RetryPolicy> retries{};
};

class UploadRun {
 public:
  // Takes the items to send from the queue now; later changes to the queue do not reach the run.
  UploadRun(const FileQueue& queue, ServiceHub& hub, UploadView& view, PasswordReLogin* relogin = nullptr);

  // The whole run. A failed log-in check or album refresh ends it before its file loop
  // (Uploaded -1) with the reason shown through UploadView::ShowError.
  UploadResult Run(const UploadOptions& options);

  // From any thread: finish the file under way, then stop.
  void Abort() {
    abort_.store(true);
    wait_.Abort();
  }
  bool Aborting() const { return abort_.load(); }
  // From any thread: also fail the transfer under way at once. Holds also when called before
  // Run has begun (the run was handed to a worker that has not started it yet).
  void CancelTransfer();

  // After Run: the journal of a run that did not come to its end (aborted), still owned by this
  // process; null when the run ended or kept none. Whoever takes it decides when it goes: kept
  // while the process lives, the run is offered to no one else; Finish drops it.
  std::unique_ptr<ActiveRun> TakeUnfinishedJournal() { return std::move(unfinished_); }

 private:
  bool LogIn();
  // The run's files: the queued ones without the mark (or those asked for), with their places in
  // the journal.
  std::vector<RunTurn> TakeFiles(const UploadOptions& options, RunRecord& record);
  void LookUp(std::vector<RunTurn>& turns, const UploadOptions& options, RunRecord& record, int jobs);
  // A file already there: marked, counted apart, put into the chosen album.
  void AlreadyThere(RunTurn& turn, RunRecord& record, UploadResult& result);
  // Whether the service holds a file whose answer never came; sets the turn's sentAgain when
  // it cannot tell.
  std::optional<UploadReceipt> LookForSent(RunTurn& turn, const UploadRequest& request);
  void SendOne(size_t k, RunTurn& turn, PreparePool& pool, RunRecord& record, UploadResult& result,
               const UploadOptions& options);
  // Services that take several files ahead; the index of the first turn not handed over.
  size_t SendAhead(std::vector<RunTurn>& turns, PreparePool& pool, RunRecord& record, UploadResult& result,
                   const UploadOptions& options);
  // Recording and reporting of a file the service holds now: sent by this run (or found there by
  // the service's own check as it was sent), or found after an attempt whose answer was lost.
  enum class StoredHow { Sent, FoundSent };
  void Stored(RunTurn& turn, const UploadReceipt& receipt, RunRecord& record, UploadResult& result,
              StoredHow how);
  void Fail(RunTurn& turn, const std::string& line, RunRecord& record, UploadResult& result);
  void Outcome(const RunTurn& turn, FileState state, const std::string& detail, UploadResult& result,
               const std::string& photoId = {}, const std::string& photoUrl = {});

  std::vector<QueueItem> items_;
  ServiceHub& hub_;
  UploadView& view_;
  PasswordReLogin* relogin_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<size_t> current_{0};
  AbortSignal wait_;  // ends a wait before a retry at once
  // Set once the loop begins.
  ServiceKind service_ = ServiceKind::None;
  std::string albumName_;
  AlbumRef album_;
  RetryPolicy retries_;
  std::unique_ptr<ActiveRun> unfinished_;
  std::function<void()> allSent_;  // called once when the file under way is handed over whole
  size_t fileLog_ = 0;             // the error log's size when the file under way had its turn
  // Why the service takes no more files in this run (its daily quota, a sign-in it no longer
  // accepts); empty while it does.
  std::string stopReason_;
};

// The Upload button from start to summary: clears the log, runs, and builds the summary. For a
// Picasa account the album page is opened after a run that uploaded a file.
struct UploadOutcome {
  UploadResult result;
  std::string summary;    // RunSummaryText; empty when no file loop
  std::string albumLink;  // Picasa: the address opened (none when there was nothing to upload)
  bool hasLog = false;    // the error log holds lines (the summary becomes a link to it)
};
UploadOutcome RunUploadButton(UploadRun& run, ServiceHub& hub, UploadView& view, const UploadOptions& options,
                              UrlOpener* opener);

}  // namespace skylift
