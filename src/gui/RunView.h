#pragma once
// The window's side of an upload run: Upload and Abort, and the run's reports on the
// user-interface thread (the selected row follows the file being sent, marks, the progress bar
// with the rate and time left, the summary). Core's UploadSession runs it and brings the
// reports here. Part of the main window.
#include <chrono>
#include <memory>

#include "MainWindow.h"
#include "session/RunResume.h"
#include "session/UploadSession.h"
#include "ui/RunNotice.h"

namespace skylift::gui {

class Notifier;

class RunView : public UploadView {
 public:
  explicit RunView(MainWindow& window);
  ~RunView() override;

  // What a run sends: the queue's files without the mark (Upload), the files the last run
  // could not send (Retry failed), the selected files even when the record holds them
  // (Upload again), or the files an unfinished run had left (continued with its journal).
  enum class Scope { Queue, Failed, SelectedAgain, Resume };
  // The Upload button: with the create-new entry selected, the new-account road instead.
  void Start(Scope scope = Scope::Queue, const ResumeStart* resume = nullptr);
  void RetryFailed() { Start(Scope::Failed); }
  void UploadAgain() { Start(Scope::SelectedAgain); }
  // An unfinished run taken over: its queued files, its size and choices, its journal.
  void StartResumed(const ResumeStart& start) { Start(Scope::Resume, &start); }
  // The first lets the file under way finish, the next cancels its transfer at once.
  void Abort();
  // The window is asked to close: false while a run holds it. Closing in the middle of a run
  // asks first (unless the program must end); on Yes the transfer is cancelled and the window
  // closes once the run is over. Closing with queued files not uploaded asks as well.
  bool MayClose(bool ending);
  // The window was minimised or restored: while minimised during a run, its title carries the
  // run's progress (the bar's figure), so the task bar shows it.
  void ShowProgressInTitle();
  // The error log of the last run (the summary's link), with the files that failed and why.
  void ShowLog();
  // The status bar's Retry failed follows whether the last run left failed files.
  void UpdateRetry();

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
  void Done(const UploadOutcome& outcome, const std::string& error);
  // A long run ended while the window was behind others: the desktop says so.
  void NoticeEnd(const UploadOutcome& outcome, const std::string& error);

  MainWindow& w_;
  TransferStatus transfer_;
  uint64_t sendingItem_ = 0;  // the item whose bytes go out now, for its row's percentage
  std::chrono::steady_clock::time_point started_{};
  std::unique_ptr<Notifier> notifier_;  // made at the first notice

 public:
  // Runs at least this long end with a desktop notice (tests shorten it).
  std::chrono::seconds noticeAfter = kLongRun;
  Notifier* Notices() const { return notifier_.get(); }
};

}  // namespace skylift::gui
