#pragma once
// The accounts hub: owns the three service clients (behind ServiceSession), the account list and
// the error log of the last log-in or upload run. Everything that touches a service on behalf of
// an account goes through it. It asks the user nothing itself: prompts go through HubPrompts,
// which the window and the terminal implement.
#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/AccountList.h"
#include "accounts/ServiceSession.h"
#include "net/Retry.h"
#include "services/ServiceEvents.h"

namespace skylift {

struct ServiceConfig;
class UrlOpener;

class HubPrompts {
 public:
  virtual ~HubPrompts() = default;
  // Shown while the user authorises in the web browser; returns when the user has confirmed.
  virtual void BrowserPrompt(const std::string& text) = 0;
  // Asks for the code the authorisation page shows (`text` says so); empty when the user gave up.
  virtual std::string AskCode(const std::string& /*text*/) { return {}; }
  // The window's stay-on-top state, lifted around a log-in so the browser can come to the front.
  virtual bool StayOnTop() const { return false; }
  virtual void SetStayOnTop(bool /*on*/) {}
  // False when addresses are only shown, never handed to a browser (skylift-cli --no-browser):
  // the browser prompt then asks the user to open the address rather than saying it opens.
  virtual bool OpensBrowser() const { return true; }
};

class ServiceHub {
 public:
  using Sessions = SessionSet;

  // Real clients from the configuration; `opener` starts the browser for log-ins. The account
  // file is read at once (see LoadResult); an empty path means the user's account file.
  // `lockWait`, when given, is how the list waits for its file's lock (else the default).
  ServiceHub(const ServiceConfig& config, HubPrompts& prompts, std::shared_ptr<UrlOpener> opener,
             std::string accountFile = {}, const LockWait* lockWait = nullptr);
  // Given sessions (tests, other front ends).
  ServiceHub(Sessions sessions, HubPrompts& prompts, std::string accountFile = {},
             const LockWait* lockWait = nullptr);
  // Writes the account list's changes that are not written yet (see AccountList::SaveToFile),
  // unless SaveAccountsAtEnd already tried.
  ~ServiceHub();
  ServiceHub(const ServiceHub&) = delete;
  ServiceHub& operator=(const ServiceHub&) = delete;

  const AccountFileLoad& LoadResult() const { return loadResult_; }
  // Reads the account file again, for a front end that retries after LoadResult said Busy (another
  // process held the file's lock); the list changes only when the file was read.
  const AccountFileLoad& ReloadAccounts();
  // Writes the account list's changes, when there are any.
  AccountFileSave SaveAccounts();
  // The last save, for a front end that reports its outcome: the destructor does not try again,
  // so a file another process holds is waited for once, not twice.
  AccountFileSave SaveAccountsAtEnd();

  void SetCredentials(const Account& rec);
  // May throw the client's errors (network, service unavailable). When the service handed out
  // new credentials during the check, the account of that name keeps them.
  bool CheckAccountSession(const Account& rec);
  // Never throws: any error gives false (the service's text is in the error log, and
  // LastFailureCause says what it comes down to).
  bool LoginAccount(const Account& rec);
  FailureCause LastFailureCause() const { return lastFailure_; }
  void CollectSession(ServiceKind service, Account& rec);
  void StoreCurrent(const Account& rec) { accounts_.SetCurrent(rec); }
  void GetCurrentAccount(Account& rec) const { accounts_.GetCurrent(rec); }
  std::string NewAccountName() const { return accounts_.NewAccountName(); }
  // Fetches the current account's albums from its service into the account. A list that cannot
  // be fetched or read raises and leaves the account's list as it was.
  void RefreshAlbums();
  // The album id of the current account's album named `albumName` (case-insensitive); empty
  // when none matches (the default album).
  std::string AlbumIdOf(const std::string& albumName) const;
  // Sends one file for the current account into its album named `albumName` (the request's
  // albumId is filled from it). Never throws: a failure gives a receipt that is not stored, with
  // its lines in the error log. A photo that arrived outside its album is not stored either
  // (the receipt keeps its photo id) and gets a log line that says where it went.
  // With `failure`, the error that ended the attempt is kept there (null when none did), so that
  // the caller can tell a passing failure from a lasting one.
  UploadReceipt UploadToService(UploadRequest request, ServiceKind service, const std::string& albumName,
                                std::exception_ptr* failure = nullptr);
  // What the current account's service already holds of these files (ServiceSession::
  // FindKnownFiles). Never throws: a check that fails knows nothing, and every file is sent.
  std::vector<std::optional<UploadReceipt>> FindKnownFiles(ServiceKind service,
                                                           const std::vector<std::string>& sourcePaths);
  // Whether a file whose answer never came can be looked for at the service, and the look
  // (ServiceSession::FindSentFile, the request's album filled as for an upload). FindSentFile
  // raises the client's errors.
  bool CanFindSentFile(ServiceKind service);
  std::optional<UploadReceipt> FindSentFile(UploadRequest request, ServiceKind service,
                                            const std::string& albumName, int64_t sentAt);
  // Files the service takes ahead (ServiceSession::MaxInFlight), and the road for them: Submit
  // (the album filled as for an upload; raises the client's errors) and Collect.
  size_t MaxInFlight(ServiceKind service);
  void SubmitToService(uint64_t ticket, UploadRequest request, ServiceKind service,
                       const std::string& albumName);
  std::vector<std::pair<uint64_t, UploadReceipt>> CollectFromService(ServiceKind service, bool flush);
  // Whether the current account's service can put a photo it holds already into an album.
  bool CanAddToAlbum(ServiceKind service);
  // Puts a photo the service holds into the current account's album `albumName`. Never throws;
  // false (with a log line) when it failed or the service has no such call.
  bool AddToAlbum(const std::string& photoId, ServiceKind service, const std::string& albumName);
  // Whether the current account's service can make albums.
  bool CanCreateAlbum();
  // Makes an album at the current account's service and adds it to the account's list. Raises
  // the client's errors (or std::logic_error where the service cannot); returns the album's
  // name as stored.
  std::string CreateAlbum(const std::string& name);
  // Cancelling. AbortTransfer, from any thread, makes the request under way fail at once, as an
  // error of the call that made it (log-in, session check, album list, upload, album link, each
  // step of a browser sign-in and the wait for the browser's return), and every request after
  // it, of any service, until the abort is cleared.
  //
  // It is cleared by ClearAbort, and when a piece of work begins: the work a WorkScope covers,
  // else each call of CheckAccountSession, LoginAccount, RefreshAlbums, UploadToService and
  // AlbumLink on its own. Scopes nest and only the outermost clears, so an abort that came
  // before the work began (it was meant for earlier work) is dropped, and one that comes while
  // the work runs holds to its end, for every call inside it. Hence:
  // - a front end that chains calls as one piece of work (a session check, then the album list)
  //   holds one WorkScope over them, or an abort that falls between two calls is lost;
  // - an abort for work that was handed to a worker but has not begun yet is dropped too: the
  //   front end notes it and aborts again once the work has begun (UploadRun::CancelTransfer
  //   does this for a run). A WorkScope taken before the hand-over, and moved to the worker,
  //   does the same for any work.
  // One piece of work at a time per hub: a scope begun on another thread meanwhile is nested.
  void AbortTransfer();
  void ClearAbort();
  // Whether an abort holds now.
  bool Aborted() const { return aborted_.load(); }

  class WorkScope {
   public:
    WorkScope(WorkScope&& other) noexcept : hub_(other.hub_) { other.hub_ = nullptr; }
    WorkScope& operator=(WorkScope&&) = delete;
    ~WorkScope() {
      if (hub_) hub_->workDepth_.fetch_sub(1);
    }

   private:
    friend class ServiceHub;
    explicit WorkScope(ServiceHub* hub) : hub_(hub) {}
    ServiceHub* hub_;
  };
  // A piece of work begins (see AbortTransfer) and lasts as long as the scope.
  [[nodiscard]] WorkScope BeginWork();
  std::string AlbumLink(ServiceKind service);

  // How an upload run tries a file again after a passing failure: from the configuration the hub
  // was made with, else the defaults.
  const RetryPolicy& UploadRetries() const { return uploadRetries_; }
  void SetUploadRetries(const RetryPolicy& policy) { uploadRetries_ = policy; }

  AccountList& Accounts() { return accounts_; }
  const AccountList& Accounts() const { return accounts_; }
  std::vector<std::string>& ErrorLog() { return errorLog_; }
  void ClearLog() { errorLog_.clear(); }

  // Percentage of the transfer under way, from the client in use.
  ProgressHandler OnProgress;

  ServiceSession* Session(ServiceKind service);

 private:
  void Wire();
  // The current account's album line matching `albumName` without regard to case: its stored
  // name and id. False when none matches.
  bool FindAlbum(const std::string& albumName, std::string& name, std::string& id) const;
  void AddLogLine(ServiceKind service, const std::string& code, const std::string& msg);
  void BrowserPrompt();

  HubPrompts& prompts_;
  Sessions sessions_;
  AccountList accounts_;
  AccountFileLoad loadResult_;
  bool savedAtEnd_ = false;
  std::vector<std::string> errorLog_;
  // What a session check that failed wrote to the log: it stands only when the fresh log-in
  // that follows fails too.
  std::vector<std::string> checkLines_;
  FailureCause lastFailure_ = FailureCause::SignInRefused;
  std::atomic<bool> aborted_{false};
  std::atomic<int> workDepth_{0};
  RetryPolicy uploadRetries_;
};

// "(Flickr, 98 , message)" / "(FaceBook, message)": one error-log line.
std::string ErrorLogLine(ServiceKind service, const std::string& code, const std::string& msg);
// The browser prompt: "ALS_AUTH_WITH_BROWSER" with every ' "*" ' turned into a line break.
std::string BrowserPromptText(const std::string& languageText);
// The error-log lines joined for a message (a FailureHeadline and a line break go before it).
std::string JoinLog(const std::vector<std::string>& lines);

}  // namespace skylift
