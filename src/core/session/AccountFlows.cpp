#include "session/AccountFlows.h"

#include "accounts/NewAlbum.h"
#include "accounts/ServiceHub.h"
#include "accounts/SessionCheck.h"
#include "app/AtomicFile.h"
#include "accounts/AccountSettings.h"
#include "session/HubJobs.h"
#include "settings/SettingsStore.h"

namespace skylift {

AccountFlows::AccountFlows(ServiceHub& hub, HubJobs& jobs) : hub_(hub), jobs_(jobs) {}

void AccountFlows::Confirm(const AccountForm& form, std::function<bool()> wanted,
                           std::function<void(const ConfirmOutcome&)> ended) {
  ServiceHub* hub = &hub_;
  jobs_.Run([this, hub, form, wanted = std::move(wanted), ended = std::move(ended)] {
    // An abort meant for an abandoned attempt must not fail this one (a new scope drops it);
    // one given during this attempt holds for all of it.
    const ServiceHub::WorkScope work = hub->BeginWork();
    const LogInOutcome login = LogInWithForm(*hub, form);
    return std::function<void()>([this, hub, form, wanted, ended, login] {
      if (wanted && !wanted()) return;  // abandoned: nothing changes
      ConfirmOutcome out;
      if (login.ok) {
        // The list is written here, on its own thread.
        StoreAccount(*hub, form, login.account);
        Account current;
        hub->GetCurrentAccount(current);
        SettingsStore settings;
        AccountConfirmed(settings, current, form.keepInfo);
        Store();
        out.kind = ConfirmOutcome::Kind::Accepted;
      } else {
        out.kind = ConfirmOutcome::Kind::LogInFailed;
        out.message = login.message;
      }
      if (ended) ended(out);
    });
  });
}

void AccountFlows::Delete(int index) {
  DeleteAccount(hub_.Accounts(), index);
  Chosen();
  Store();
}

void AccountFlows::RefreshAlbums(bool checkSession,
                                 std::function<void(bool loggedIn, const std::string& error)> ended) {
  if (!hub_.Accounts().HasCurrent()) return;
  Account rec;
  hub_.GetCurrentAccount(rec);
  ServiceHub* hub = &hub_;
  jobs_.Run([this, hub, rec, checkSession, ended = std::move(ended)] {
    std::string error;
    bool loggedIn = true;
    try {
      // One scope over both calls: a closing window's abort between them must hold.
      const ServiceHub::WorkScope work = hub->BeginWork();
      if (checkSession) loggedIn = hub->CheckAccountSession(rec);
      if (loggedIn) hub->RefreshAlbums();
    } catch (const std::exception& e) {
      error = *e.what() ? e.what() : "error";
    }
    return std::function<void()>([this, loggedIn, error, ended] {
      Store();
      if (ended) ended(loggedIn, error);
    });
  });
}

void AccountFlows::CreateAlbum(
    const std::string& name, std::function<void(const std::string& album, const std::string& error)> ended) {
  if (!hub_.Accounts().HasCurrent()) return;
  ServiceHub* hub = &hub_;
  jobs_.Run([this, hub, name, ended = std::move(ended)] {
    std::string album, error;
    try {
      const ServiceHub::WorkScope work = hub->BeginWork();
      const size_t logged = hub->ErrorLog().size();
      const SessionCheck check = EnsureSession(*hub, nullptr);
      if (check.ok()) {
        album = CreateChosenAlbum(*hub, name).name;
      } else if (check.result == SessionCheck::Result::CheckFailed) {
        error = FailureHeadline(check.cause) + "\r\n" + check.error;
      } else {
        // Only what this attempt wrote: the log of the last run stays as it was.
        const std::vector<std::string> lines(hub->ErrorLog().begin() + static_cast<std::ptrdiff_t>(logged),
                                             hub->ErrorLog().end());
        error = FailureHeadline(hub->LastFailureCause()) + "\r\n" + JoinLog(lines);
      }
    } catch (const std::exception& e) {
      error = FailureHeadline(CauseOf(e)) + "\r\n" + (*e.what() ? e.what() : "error");
    }
    return std::function<void()>([this, album, error, ended] {
      Store();
      if (ended) ended(album, error);
    });
  });
}

void AccountFlows::Chosen() {
  Account current;
  hub_.GetCurrentAccount(current);
  SettingsStore settings;
  AccountChosen(settings, current);
}

void AccountFlows::Store() {
  jobs_.WhenIdle([this] { StoreNow(); });
}

void AccountFlows::StoreNow() {
  const AccountFileSave saved = hub_.SaveAccounts();
  if (!saved.message.empty() && onStoreMessage) onStoreMessage(saved.message);
  if (saved.busy) StoreWhenFree();
}

void AccountFlows::StoreWhenFree() {
  if (savePending_) return;
  savePending_ = true;
  const std::string lockPath = hub_.Accounts().FilePath() + ".lock";
  jobs_.Run([this, lockPath, every = retryEvery] {
    // Only the wait happens here: the save itself stays on the owner's thread, the list's writer.
    LockWait wait;
    wait.timeout = every;
    FileLock lock;
    std::string error;
    const FileLock::Result r = lock.Take(lockPath, FileLock::On::LockFile, wait, error);
    lock.Release();
    return std::function<void()>([this, r] {
      savePending_ = false;
      if (r == FileLock::Result::TimedOut)
        jobs_.WhenIdle([this] { StoreWhenFree(); });
      else
        Store();
    });
  });
}

void AccountFlows::LoadWhenFree(std::function<void(const AccountFileLoad&)> loaded) {
  ServiceHub* hub = &hub_;
  jobs_.Run([this, hub, every = retryEvery, loaded = std::move(loaded)] {
    AccountList& list = hub->Accounts();
    const LockWait before = list.GetLockWait();
    LockWait attempt;
    attempt.timeout = every;
    list.SetLockWait(attempt);
    const AccountFileLoad result = hub->ReloadAccounts();
    list.SetLockWait(before);
    return std::function<void()>([this, result, loaded] {
      // Queued behind what waits for the hub, so a hand-off is not held up by the wait.
      if (result.status == AccountFileLoad::Status::Busy)
        jobs_.WhenIdle([this, loaded] { LoadWhenFree(loaded); });
      else if (loaded)
        loaded(result);
    });
  });
}

}  // namespace skylift
