#pragma once
// The upload run as a front end drives it: the run goes on the hub worker, its reports come to
// the owner's thread (progress merged so that only the newest waits), Abort finishes the file
// under way and a second Abort cancels that transfer, and a close asked for during a run waits
// for its end. The window and the terminal word the transfer's progress the same way.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "queue/TransferMeter.h"
#include "queue/UploadRun.h"

namespace skylift {

class Dispatcher;
class HubJobs;

// Forwards every report of a run from the run's thread to `target` on the owner's thread. The
// client reports progress far more often than anyone can read it: only the newest report waits.
class PostedUploadView : public UploadView {
 public:
  PostedUploadView(Dispatcher& owner, UploadView& target);
  void ShowStatus(StatusPanel panel, const std::string& text) override;
  void SetProgressMax(int64_t max) override;
  void SetProgress(int64_t position, int percent) override;
  void ItemStarted(size_t runIndex, const QueueItem& item) override;
  void SendingFile(size_t runIndex, int64_t bytes) override;
  void ItemMarked(uint64_t itemId) override;
  void FileStateChanged(uint64_t itemId, FileState state, const std::string& detail) override;
  void ShowError(const std::string& text) override;
  void AlbumSelected(const std::string& albumName) override;

 private:
  Dispatcher& owner_;
  UploadView& target_;
  struct Progress {
    std::atomic<int64_t> position{0};
    std::atomic<int> percent{0};
    std::atomic<bool> pending{false};
  };
  std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
};

// "1.2 MB/s, 8 s left" for the file under way; empty while nothing is known.
std::string TransferText(const TransferMeter::Reading& reading);

// What the progress of a run shows: the bar's figure, the file under way among those the run
// sends, the rate of its transfer and the time left of the whole run.
struct RunProgressReading {
  int percent = 0;         // what the bar shows: position * 100 / max
  int64_t fileNumber = 0;  // from 1
  int64_t fileCount = 0;
  double bytesPerSecond = 0;   // 0: not known yet
  double runSecondsLeft = -1;  // -1: not known yet
};
// "37 %": the bar's figure as text, so that the two always agree.
std::string BarText(int64_t position, int64_t max);
// "file 4 of 10, 1.2 MB/s, 2 min 05 s left" in the user's language; what is not known yet is left out.
std::string RunProgressText(const RunProgressReading& reading);

// The rate and time left of the file under way, and the run's progress, at most a few times a
// second. Fed from the run's reports: SetProgressMax (Begin), SendingFile (Start), SetProgress.
class TransferStatus {
 public:
  void Begin(int64_t max, TransferMeter::Clock::time_point now);
  void Start(int64_t bytes, TransferMeter::Clock::time_point now);
  // The file under way alone: the text to show now, or nothing when the last one is too recent
  // (a finished file always).
  std::optional<std::string> Text(int percent, TransferMeter::Clock::time_point now);
  // The whole run at `position` (SetProgress's), `percent` of the file under way.
  RunProgressReading Read(int64_t position, int percent, TransferMeter::Clock::time_point now) const;
  // RunProgressText of Read, throttled as Text.
  std::optional<std::string> RunText(int64_t position, int percent, TransferMeter::Clock::time_point now);

 private:
  TransferMeter meter_;
  TransferMeter::Clock::time_point shown_{};
  int64_t max_ = 0;
  TransferMeter::Clock::time_point firstSent_{};  // when the run's first file started going out
  TransferMeter::Clock::time_point lastStart_{};  // when the file under way started
  int64_t started_ = 0;                           // files started: those before the last are done
};

class UploadSession {
 public:
  using Done = std::function<void(const UploadOutcome& outcome, const std::string& error)>;
  UploadSession(HubJobs& jobs, Dispatcher& owner);
  ~UploadSession();

  // The upload record of the runs. Unless one is given here, the first run opens the one at
  // `recordPath` (empty: UploadRecordPath()) on the hub worker; what opening had to say (a
  // damaged file moved aside, a file that cannot be used) comes once through the run's view as
  // an error. Runs given UploadOptions::record use that one instead.
  void UseRecord(std::shared_ptr<UploadRecord> record);
  void SetRecordPath(std::string path);
  // The record once given or opened (any thread); null before.
  std::shared_ptr<UploadRecord> Record() const;

  // Owner's thread: sends the queue's files on the hub worker with `view` (called on the
  // owner's thread); `done` runs there after the run's last report, with the error that ended
  // it early, if any. False when a run is under way already.
  bool Begin(const FileQueue& queue, ServiceHub& hub, UploadView& view, PasswordReLogin* relogin,
             UrlOpener* opener, const UploadOptions& options, Done done);
  bool Running() const { return running_; }
  // Abort: the first lets the file under way finish, the next ones cancel its transfer at once.
  // The number of aborts asked for this run.
  int Abort();
  int Aborts() const { return aborts_; }
  // The window closes during a run: the transfer is cancelled at once and the close waits for
  // the run's end (ClosePending).
  void CloseAfterRun();
  bool ClosePending() const { return closeAfterRun_; }
  // From any thread, also while the run has not begun yet: cancel at once (shutdown).
  void CancelNow();
  // Owner's thread, once the hub worker has stopped (HubJobs::Stop): the run's ending will
  // never come, so its objects go now, while the hub they refer to still exists.
  void Stopped();

 private:
  std::shared_ptr<UploadRecord> OpenRecord(UploadView& view);

  HubJobs& jobs_;
  Dispatcher& owner_;
  std::unique_ptr<PostedUploadView> posted_;
  std::unique_ptr<UploadRun> run_;
  mutable std::mutex recordMutex_;
  std::shared_ptr<UploadRecord> record_;
  std::string recordPath_;
  // The journal of the last run when it was aborted: held (and so offered to no other process)
  // while this one lives, dropped when the next run begins.
  std::unique_ptr<ActiveRun> leftJournal_;
  bool running_ = false;
  bool closeAfterRun_ = false;
  int aborts_ = 0;
};

}  // namespace skylift
