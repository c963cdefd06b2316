#pragma once
// The upload run: makes sure the current account is logged in, refreshes its albums, then sends
// every queued item without the uploaded mark in queue order, one upload at a time, while a few
// workers prepare the files after it (PreparePool). It reports through UploadView and never touches the queue
// itself, so the queue may change under it (a hand-off during a run); marks go back by item id.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accounts/AccountEditor.h"
#include "queue/FileQueue.h"
#include "queue/PreparePool.h"
#include "queue/UploadView.h"

namespace skylift {

class ServiceHub;
class UrlOpener;

struct UploadOptions {
  int32_t sizeChoice = 1600;  // as GetFileSize gives it: 0 original, -1 re-encode, else pixels
  std::string albumName;      // the album selector's text; no match means the default album
  bool prepareAhead = true;   // convert the files after the current one while it is sent
  // Files converted at once; 0: one per core (DefaultJobs). With 1 the next file is prepared
  // while one is sent; false prepareAhead means one file at a time, nothing ahead.
  int32_t jobs = 0;
  // Bytes the conversions at once may take together (estimated from pixel counts); 0: a
  // quarter of the machine's memory, -1: no limit.
  int64_t memoryBudget = 0;
  // Replaces the conversion step (tests); by default ConvertForUpload.
  ConvertStep convert{};
  // Whether a file that changed since it was queued is still a picture we take, asked of the
  // opened file (tests); by default the imaging layer.
  std::function<bool(const std::string&)> isImage{};
};

class UploadRun {
 public:
  // Takes the items to send from the queue now; later changes to the queue do not reach the run.
  UploadRun(const FileQueue& queue, ServiceHub& hub, UploadView& view, PasswordReLogin* relogin = nullptr);

  // The whole run. A failed log-in check or album refresh ends it before its file loop
  // (Uploaded -1) with the reason shown through UploadView::ShowError.
  UploadResult Run(const UploadOptions& options);

  // From any thread: finish the file under way, then stop.
  void Abort() { abort_.store(true); }
  bool Aborting() const { return abort_.load(); }
  // From any thread: also fail the transfer under way at once. Holds also when called before
  // Run has begun (the run was handed to a worker that has not started it yet).
  void CancelTransfer();

 private:
  bool LogIn();

  std::vector<QueueItem> items_;
  ServiceHub& hub_;
  UploadView& view_;
  PasswordReLogin* relogin_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<size_t> current_{0};
};

// The Upload button from start to summary: clears the log, runs, and builds the summary. For a
// Picasa account the album page is opened after every run that reached its file loop.
struct UploadOutcome {
  UploadResult result;
  std::string summary;    // "ALS_QUEUE_RESULTS_OUT" with the counts; empty when no file loop
  std::string albumLink;  // Picasa: the address opened
  bool hasLog = false;    // the error log holds lines (the summary becomes a link to it)
};
UploadOutcome RunUploadButton(UploadRun& run, ServiceHub& hub, UploadView& view, const UploadOptions& options,
                              UrlOpener* opener);

}  // namespace skylift
