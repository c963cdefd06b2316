#pragma once
// What the accounts dialog and the account properties dialog do, without drawing: the entries
// of the account lists, deletion with its neighbour rule, and confirming a new or edited account
// (name check, fresh log-in, then add or replace). The window and the terminal share it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountList.h"

namespace skylift {

class ServiceHub;

// The name the user sees for each service (ServiceHub::ServiceTitle).
using ServiceTitles = std::function<std::string(ServiceKind)>;
// "Name (Service)" for each account, then "ALS_CREATE_NEW_ACCNT"; the services' own names
// unless `titles` names them.
std::vector<std::string> AccountSelectorEntries(const AccountList& list);
std::vector<std::string> AccountSelectorEntries(const AccountList& list, const ServiceTitles& titles);

// How the account properties dialog offers a service: its name as the user sees it, and whether
// it signs in with an e-mail address and a password (else through the browser).
struct ServiceLook {
  ServiceKind service = ServiceKind::Flickr;
  std::string title;
  bool password = false;
};
std::vector<ServiceLook> ServiceLooks(const ServiceHub& hub);
// The list row to select when the accounts dialog opens: the current account's, else 0; -1 when empty.
int InitialAccountRow(const AccountList& list);
// Deletes account `index`; the one before it becomes current (the first when index is 0).
void DeleteAccount(AccountList& list, int index);

struct AccountForm {
  bool editMode = false;
  std::string name;
  ServiceKind service = ServiceKind::Flickr;
  std::string email;     // Picasa only
  std::string password;  // Picasa only
  std::string server;    // Immich only: the server's address as typed
  std::string apiKey;    // Immich only
  bool keepInfo = true;
};

// The form as the dialog shows it: edit mode from the current account, new mode with a fresh
// name; keepInfo from the "SaveRegInfo" setting.
AccountForm StartAccountForm(const ServiceHub& hub, bool editMode, bool saveRegInfo);

struct ConfirmOutcome {
  enum class Kind { Accepted, NameRefused, LogInFailed } kind = Kind::LogInFailed;
  std::string message;  // the text to show for a refusal or failure
};

// Confirming a form is three steps, so that a window can run the middle one on a worker while
// the account list stays with its own thread:
//  1. CheckAccountName (reads the list): a name another account uses is refused
//     ("ALS_NEED_ACC_NAME"); Accepted means go on.
//  2. LogInWithForm (talks to the service, never touches the list): the hub's log clears and a
//     fresh log-in runs; on success `account` holds what the account will keep; on failure the
//     message is a first line that names the cause (FailureHeadline), a line break and the log.
//  3. StoreAccount (writes the list): added (new mode) or in place of the current one (edit
//     mode); it becomes current and the list's OnChange fires.
ConfirmOutcome CheckAccountName(const ServiceHub& hub, const AccountForm& form);
struct LogInOutcome {
  bool ok = false;
  Account account;
  std::string message;  // on failure
};
LogInOutcome LogInWithForm(ServiceHub& hub, const AccountForm& form);
void StoreAccount(ServiceHub& hub, const AccountForm& form, const Account& account);

// The three steps on one thread.
ConfirmOutcome ConfirmAccount(ServiceHub& hub, const AccountForm& form);

// An account that logs in with a password (Picasa) must be given it again during a run: the
// window shows the account properties dialog in edit mode, the terminal asks. Called on the
// run's thread, which waits for the answer.
class PasswordReLogin {
 public:
  virtual ~PasswordReLogin() = default;
  // The form to try: `form` is the account as stored; `failure` is null for the first question
  // and then the outcome of the attempt that did not work (the user may correct and try again).
  // No value: the user gave up.
  virtual std::optional<AccountForm> Ask(const AccountForm& form, const ConfirmOutcome* failure) = 0;
  // The last form logged in and the account holds the fresh credentials: the question ends.
  virtual void Accepted() {}
};

// Asks for the current account's password until a log-in with it works (true; the account then
// holds the fresh credentials) or the user gives up (false).
bool ReLogInWithPassword(ServiceHub& hub, PasswordReLogin& relogin);

}  // namespace skylift
