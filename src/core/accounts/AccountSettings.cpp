#include "accounts/AccountSettings.h"

#include "settings/SettingsStore.h"

namespace skylift {

void AccountConfirmed(SettingsStore& settings, const Account& account, bool keepLoginDetails) {
  settings.SetKeepLoginDetails(keepLoginDetails);
  AccountChosen(settings, account);
}

void AccountChosen(SettingsStore& settings, const Account& account) {
  if (account.service == ServiceKind::None) {
    settings.SetLastAccountName("");
    return;
  }
  settings.SetLastAccountName(account.name);
  settings.SetLastService(ServiceNumber(account.service));
}

int LastUsedAccount(const AccountList& accounts, SettingsStore& settings) {
  return accounts.IndexOf(settings.LastAccountName());
}

}  // namespace skylift
