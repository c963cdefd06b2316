#include "accounts/AccountSettings.h"

#include "imaging/Conversion.h"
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

SizeFor SizeChoiceOf(ServiceKind service) {
  return service == ServiceKind::Immich ? SizeFor::OwnServer : SizeFor::Services;
}

int32_t RunSizeFor(ServiceKind service, int32_t chosen) {
  return service == ServiceKind::Immich && chosen == kSizeOriginal ? kSizeAsItIs : chosen;
}

int32_t StoredSizeFor(SettingsStore& settings, ServiceKind service) {
  SizeChoice choice;
  choice.Load(settings, SizeChoiceOf(service));
  return choice.GetFileSize();
}

}  // namespace skylift
