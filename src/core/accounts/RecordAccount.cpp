#include "accounts/RecordAccount.h"

#include "services/immich/ImmichAddress.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

// One server is one text however its address was typed; an address that cannot be read stays
// as it was (such an account never gets as far as the record).
std::string ServerOf(const Account& account) {
  try {
    return ImmichBaseUrl(account.server);
  } catch (const ImmichAddressError&) {
    return Trim(account.server);
  }
}

}  // namespace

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
    case ServiceKind::Immich: {
      // A user id is unique on its server only, and one name may have accounts on two servers.
      const std::string server = ServerOf(account);
      const std::string user = Trim(account.sessionId);
      if (!server.empty() && !user.empty()) key.userId = user + "@" + server;
      break;
    }
    default:
      key.userId = userName.empty() ? Trim(account.email) : userName;
      break;
  }
  return key;
}

}  // namespace skylift
