#include "session/AccountFlows.h"

#include "accounts/ServiceHub.h"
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
}

}  // namespace skylift
