#include "accounts/RecordAccount.h"

#include "text/StrUtil.h"

namespace skylift {

AccountKey RecordAccountKey(const Account& account) {
  AccountKey key;
  key.service = ServiceNumber(account.service);
  const std::string userName = Trim(account.userName);
  switch (account.service) {
    case ServiceKind::Flickr:
      key.userId = userName;
      break;
    case ServiceKind::Facebook:
      key.userId = Trim(account.sessionId).empty() ? userName : Trim(account.sessionId);
      break;
    case ServiceKind::Picasa:
      key.userId = Trim(account.email).empty() ? userName : LowerCase(Trim(account.email));
      break;
    default:
      key.userId = userName.empty() ? Trim(account.email) : userName;
      break;
  }
  return key;
}

}  // namespace skylift
