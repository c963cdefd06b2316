#include "accounts/AccountEditor.h"

#include "accounts/ServiceHub.h"
#include "settings/LangTables.h"

namespace skylift {

std::vector<std::string> AccountSelectorEntries(const TAccntList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) {
    const TAccnt& a = list.Accnt(i);
    out.push_back(a.AccntName + " (" + std::string(ServiceName(a.Service)) + ")");
  }
  out.push_back(Lang("ALS_CREATE_NEW_ACCNT"));
  return out;
}

int InitialAccountRow(const TAccntList& list) {
  if (list.Count() == 0) return -1;
  if (list.HasCurrent()) {
    const std::string& name = list.Accnt(list.AccntIndex()).AccntName;
    for (int i = 0; i < list.Count(); ++i)
      if (list.Accnt(i).AccntName == name) return i;
  }
  return 0;
}

void DeleteAccount(TAccntList& list, int index) {
  if (index < 0 || index >= list.Count()) return;
  list.SetAccntIndex(index == 0 ? 0 : index - 1);
  list.Delete(index);
}

AccountForm StartAccountForm(const ServiceHub& hub, bool editMode, bool saveRegInfo) {
  AccountForm form;
  form.editMode = editMode;
  form.keepInfo = saveRegInfo;
  if (editMode) {
    TAccnt cur;
    hub.GetCurrentAccnt(cur);
    if (cur.Service >= 0) {
      form.name = cur.AccntName;
      form.email = cur.EMail;
      form.password = cur.Password;
      form.service = cur.Service;
    }
  } else {
    form.name = hub.NewAccntName();
  }
  return form;
}

ConfirmOutcome ConfirmAccount(ServiceHub& hub, const AccountForm& form) {
  ConfirmOutcome out;
  const TAccntList& list = hub.AccntList();
  const int existing = list.IndexOfAccnt(form.name);
  bool refused = existing != -1;
  if (form.editMode && refused) {
    TAccnt cur;
    hub.GetCurrentAccnt(cur);
    refused = cur.Service < 0 || cur.AccntName != form.name;
  }
  if (refused) {
    out.kind = ConfirmOutcome::Kind::NameRefused;
    out.message = Lang("ALS_NEED_ACC_NAME");
    return out;
  }

  hub.ClearLog();
  TAccnt rec;
  rec.Service = form.service;
  // The e-mail and password boxes exist for Picasa only; what they hold is not kept for others.
  if (form.service == skPicasa) {
    rec.EMail = form.email;
    rec.Password = form.password;
  }
  if (!hub.LoginAccount(rec)) {
    out.kind = ConfirmOutcome::Kind::LogInFailed;
    out.message = Lang("ALS_CANT_CON_SERVICE") + "\r\n" + JoinLog(hub.ErrorLog());
    return out;
  }
  TAccnt fresh;
  fresh.AlbumIndex = 0;
  hub.CollectSession(static_cast<TServiceKind>(form.service), fresh);
  fresh.AccntName = form.name;
  fresh.KeepInfo = form.keepInfo;
  if (form.editMode)
    hub.StoreCurrent(fresh);
  else
    hub.AccntList().Add(fresh);
  out.kind = ConfirmOutcome::Kind::Accepted;
  return out;
}

}  // namespace skylift
