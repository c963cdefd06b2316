#pragma once
// skylift-cli's answers to the questions the core asks: browser prompts, duplicate names,
// adding progress, the upload run's display, and a Picasa password asked again.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Terminal.h"
#include "accounts/ServiceHub.h"
#include "app/UrlOpener.h"
#include "queue/FileQueue.h"
#include "queue/TransferMeter.h"
#include "queue/UploadRun.h"
#include "session/AddingSession.h"

namespace skylift::cli {

enum ExitCode { kExitOk = 0, kExitSomeFailed = 1, kExitUsage = 2, kExitLoginOrAborted = 3 };

class CliPrompts : public HubPrompts {
 public:
  explicit CliPrompts(bool goOnAtOnce, bool opensBrowser = true) : yes_(goOnAtOnce), opens_(opensBrowser) {}
  void BrowserPrompt(const std::string& text) override;
  bool OpensBrowser() const override { return opens_; }
  // The authorisation code, read as a line from standard input (terminal or pipe).
  std::string AskCode(const std::string& text) override;

 private:
  bool yes_;
  bool opens_;
};

// Prints the address and, unless told not to, hands it to xdg-open.
class CliOpener : public UrlOpener {
 public:
  // `fetch`: play the browser in-process (the demo against the sandbox).
  explicit CliOpener(bool openBrowser, bool fetch = false) : open_(openBrowser), fetch_(fetch) {}
  ~CliOpener() override;
  bool Open(const std::string& url) override;

 private:
  bool open_;
  bool fetch_;
  XdgUrlOpener xdg_;
  std::vector<std::thread> fetches_;
};

class CliQuestions : public QueueQuestions {
 public:
  // mode: "skip", "replace", "both", "cancel", or "ask" (on the terminal).
  explicit CliQuestions(std::string mode) : mode_(std::move(mode)) {}
  ConflictReply AskConflict(const std::string& newPath, const std::string& queuedPath,
                            const std::string& newName) override;
  static bool ValidMode(const std::string& mode);

 private:
  std::string mode_;
};

class CliAdding : public AddingListener {
 public:
  CliAdding(ProgressLine& line, std::atomic<bool>& interrupted) : line_(line), interrupted_(interrupted) {}
  void ShowPath(const std::string& path) override;
  void AddingFinished() override { line_.Clear(); }
  bool AbortRequested() override { return interrupted_.load(); }

 private:
  ProgressLine& line_;
  std::atomic<bool>& interrupted_;
};

class CliView : public UploadView {
 public:
  CliView(FileQueue& queue, ProgressLine& line, size_t total) : queue_(queue), line_(line), total_(total) {}
  void ShowStatus(StatusPanel panel, const std::string& text) override;
  // The files the run sends: what is already uploaded is not among them.
  void SetProgressMax(int64_t max) override { total_ = static_cast<size_t>(max / 100); }
  void SetProgress(int64_t position, int percent) override;
  void ItemStarted(size_t runIndex, const QueueItem& item) override;
  void SendingFile(size_t runIndex, int64_t bytes) override;
  void ItemMarked(uint64_t itemId) override;
  void ShowError(const std::string& text) override;
  void AlbumSelected(const std::string& albumName) override;

 private:
  void Redraw(int percent);
  FileQueue& queue_;
  ProgressLine& line_;
  size_t total_;
  size_t number_ = 0;  // 1-based number of the file under way among those sent
  std::string name_;
  TransferMeter meter_;
};

// Asks the Picasa password again: on the terminal without echo (up to three tries), or once
// from the line given on standard input.
class CliReLogin : public PasswordReLogin {
 public:
  explicit CliReLogin(std::string passwordFromStdin) : stdinPassword_(std::move(passwordFromStdin)) {}
  std::optional<AccountForm> Ask(const AccountForm& form, const ConfirmOutcome* failure) override;

 private:
  std::string stdinPassword_;
  int tries_ = 0;
};

}  // namespace skylift::cli
