#pragma once
// What the accounts dialog and the account properties dialog do, without drawing: the entries
// of the account lists, deletion with its neighbour rule, and confirming a new or edited account
// (name check, fresh log-in, then add or replace). The window and the terminal share it.
#include <string>
#include <vector>

#include "accounts/Accounts.h"

namespace skylift {

class ServiceHub;

// "Name (Service)" for each account, then "ALS_CREATE_NEW_ACCNT".
std::vector<std::string> AccountSelectorEntries(const TAccntList& list);
// The list row to select when the accounts dialog opens: the current account's, else 0; -1 when empty.
int InitialAccountRow(const TAccntList& list);
// Deletes account `index`; the one before it becomes current (the first when index is 0).
void DeleteAccount(TAccntList& list, int index);

struct AccountForm {
  bool editMode = false;
  std::string name;
  int32_t service = skFlickr;
  std::string email;     // Picasa only
  std::string password;  // Picasa only
  bool keepInfo = true;
};

// The form as the dialog shows it: edit mode from the current account, new mode with a fresh
// name; keepInfo from the "SaveRegInfo" setting.
AccountForm StartAccountForm(const ServiceHub& hub, bool editMode, bool saveRegInfo);

struct ConfirmOutcome {
  enum class Kind { Accepted, NameRefused, LogInFailed } kind = Kind::LogInFailed;
  std::string message;  // the text to show for a refusal or failure
};

// Confirms the form: a name used by another account is refused ("ALS_NEED_ACC_NAME"); then the
// hub's log clears and a fresh log-in runs; on success the account is added (new mode) or
// replaces the current one (edit mode) and becomes current; on failure the message is
// "ALS_CANT_CON_SERVICE", a line break and the log.
ConfirmOutcome ConfirmAccount(ServiceHub& hub, const AccountForm& form);

}  // namespace skylift
