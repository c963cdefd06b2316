#include "accounts/AccountEditor.h"

#include "accounts/ServiceHub.h"
#include "settings/LanguageTables.h"

namespace skylift {

std::vector<std::string> AccountSelectorEntries(const AccountList& list) {
  return AccountSelectorEntries(list, [](ServiceKind s) { return std::string(ServiceName(s)); });
}

std::vector<std::string> AccountSelectorEntries(const AccountList& list, const ServiceTitles& titles) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) {
    const Account& a = list.At(i);
    out.push_back(a.name + " (" + titles(a.service) + ")");
  }
  out.push_back(Lang("ALS_CREATE_NEW_ACCNT"));
  return out;
}

std::vector<ServiceLook> ServiceLooks(const ServiceHub& hub) {
  std::vector<ServiceLook> out;
  out.reserve(kServiceKinds.size());
  for (const ServiceKind s : kServiceKinds)
    out.push_back({s, hub.ServiceTitle(s), hub.SignsInWithPassword(s)});
  return out;
}

int InitialAccountRow(const AccountList& list) {
  if (list.Count() == 0) return -1;
  if (list.HasCurrent()) {
    const std::string& name = list.At(list.CurrentIndex()).name;
    for (int i = 0; i < list.Count(); ++i)
      if (list.At(i).name == name) return i;
  }
  return 0;
}

void DeleteAccount(AccountList& list, int index) {
  if (index < 0 || index >= list.Count()) return;
  list.SetCurrentIndex(index == 0 ? 0 : index - 1);
  list.Delete(index);
}

AccountForm StartAccountForm(const ServiceHub& hub, bool editMode, bool saveRegInfo) {
  AccountForm form;
  form.editMode = editMode;
  form.keepInfo = saveRegInfo;
  if (editMode) {
    Account cur;
    hub.GetCurrentAccount(cur);
    if (cur.service != ServiceKind::None) {
      form.name = cur.name;
      form.service = cur.service;
      if (cur.service == ServiceKind::Immich) {
        form.server = cur.server;
        form.apiKey = cur.password;
      } else {
        form.email = cur.email;
        form.password = cur.password;
      }
    }
  } else {
    form.name = hub.NewAccountName();
  }
  return form;
}

ConfirmOutcome CheckAccountName(const ServiceHub& hub, const AccountForm& form) {
  ConfirmOutcome out;
  const int existing = hub.Accounts().IndexOf(form.name);
  bool refused = existing != -1;
  if (form.editMode && refused) {
    Account cur;
    hub.GetCurrentAccount(cur);
    refused = cur.service == ServiceKind::None || cur.name != form.name;
  }
  if (refused) {
    out.kind = ConfirmOutcome::Kind::NameRefused;
    out.message = Lang("ALS_NEED_ACC_NAME");
    return out;
  }
  out.kind = ConfirmOutcome::Kind::Accepted;
  return out;
}

LogInOutcome LogInWithForm(ServiceHub& hub, const AccountForm& form) {
  LogInOutcome out;
  hub.ClearLog();
  Account rec;
  rec.service = form.service;
  // The e-mail and password boxes exist for Picasa only; what they hold is not kept for others.
  if (form.service == ServiceKind::Picasa) {
    rec.email = form.email;
    rec.password = form.password;
  } else if (form.service == ServiceKind::Immich) {
    rec.server = form.server;
    rec.password = form.apiKey;
  }
  if (!hub.LoginAccount(rec)) {
    out.message = FailureHeadline(hub.LastFailureCause()) + "\r\n" + JoinLog(hub.ErrorLog());
    return out;
  }
  out.account.albumIndex = 0;
  // A session that signs in otherwise (Google's road of today) leaves the password as it was.
  if (form.service == ServiceKind::Picasa) out.account.password = form.password;
  hub.CollectSession(form.service, out.account);
  out.account.name = form.name;
  out.account.keepInfo = form.keepInfo;
  out.ok = true;
  return out;
}

void StoreAccount(ServiceHub& hub, const AccountForm& form, const Account& account) {
  if (form.editMode)
    hub.StoreCurrent(account);
  else
    hub.Accounts().Add(account);
}

ConfirmOutcome ConfirmAccount(ServiceHub& hub, const AccountForm& form) {
  ConfirmOutcome out = CheckAccountName(hub, form);
  if (out.kind != ConfirmOutcome::Kind::Accepted) return out;
  const LogInOutcome login = LogInWithForm(hub, form);
  if (!login.ok) {
    out.kind = ConfirmOutcome::Kind::LogInFailed;
    out.message = login.message;
    return out;
  }
  StoreAccount(hub, form, login.account);
  return out;
}

bool ReLogInWithPassword(ServiceHub& hub, PasswordReLogin& relogin) {
  AccountForm stored = StartAccountForm(hub, true, true);
  Account cur;
  hub.GetCurrentAccount(cur);
  if (cur.service == ServiceKind::None) return false;
  stored.keepInfo = cur.keepInfo;
  std::optional<ConfirmOutcome> failure;
  for (;;) {
    std::optional<AccountForm> form = relogin.Ask(stored, failure ? &*failure : nullptr);
    if (!form) return false;
    form->editMode = true;
    const ConfirmOutcome out = ConfirmAccount(hub, *form);
    if (out.kind == ConfirmOutcome::Kind::Accepted) {
      relogin.Accepted();
      return true;
    }
    failure = out;
    stored = *form;
  }
}

}  // namespace skylift
