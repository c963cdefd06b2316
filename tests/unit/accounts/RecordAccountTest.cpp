// Which account of the upload record a stored account is. The historical services keep the keys
// their uploads are stored under; an Immich account is its user on its server, so that two
// servers (or two users of one name) never share what was uploaded.
#include <gtest/gtest.h>

#include "accounts/RecordAccount.h"

namespace skylift {
namespace {

Account Make(ServiceKind service, std::string userName, std::string email, std::string sessionId,
             std::string server = {}) {
  Account a;
  a.service = service;
  a.name = "Some name";
  a.userName = std::move(userName);
  a.email = std::move(email);
  a.sessionId = std::move(sessionId);
  a.server = std::move(server);
  return a;
}

TEST(RecordAccount, EachServiceNamesItsUserItsOwnWay) {
  struct Case {
    const char* what;
    Account account;
    const char* userId;
  };
  const Case cases[] = {
      {"Flickr: the user name", Make(ServiceKind::Flickr, " alice ", "a@example.org", "x"), "alice"},
      {"Facebook: the uid", Make(ServiceKind::Facebook, "Alice", "", " 1000042 "), "1000042"},
      {"Facebook without a uid", Make(ServiceKind::Facebook, "Alice", "", ""), "Alice"},
      {"Picasa: the address in lower case", Make(ServiceKind::Picasa, "Bob", "Bob@Gmail.com", ""),
       "bob@gmail.com"},
      {"Picasa without an address", Make(ServiceKind::Picasa, "Bob", "", ""), "Bob"},
      {"Immich: the user's id on the server",
       Make(ServiceKind::Immich, "Sandbox User", "u@nas.lan", "0b6c-11", "http://192.168.1.20:2283"),
       "0b6c-11@http://192.168.1.20:2283"},
      {"Immich: the address as the client writes it",
       Make(ServiceKind::Immich, "Sandbox User", "", "0b6c-11", " HTTP://192.168.1.20:2283/api/ "),
       "0b6c-11@http://192.168.1.20:2283"},
      {"Immich behind a path", Make(ServiceKind::Immich, "Ann", "", "0b6c-11", "https://Example.org/immich/"),
       "0b6c-11@https://example.org/immich"},
      {"Immich never logged in", Make(ServiceKind::Immich, "Ann", "", "", "https://example.org"), ""},
      {"Immich without a server", Make(ServiceKind::Immich, "Ann", "", "0b6c-11", ""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AccountKey key = RecordAccountKey(c.account);
    EXPECT_EQ(key.service, ServiceNumber(c.account.service));
    EXPECT_EQ(key.userId, c.userId);
  }
}

TEST(RecordAccount, ImmichAccountsOfOneNameOnTwoServersAreTwoAccounts) {
  const Account home = Make(ServiceKind::Immich, "Sandbox User", "", "0b6c-11", "http://192.168.1.20:2283");
  Account other = home;
  other.server = "http://192.168.1.21:2283";
  EXPECT_NE(RecordAccountKey(home), RecordAccountKey(other));
  // One server, two users who happen to have one name.
  other = home;
  other.sessionId = "77aa-12";
  EXPECT_NE(RecordAccountKey(home), RecordAccountKey(other));
  // Renamed in Skylift, or its user renamed on the server: still the same account.
  other = home;
  other.name = "Renamed";
  other.userName = "Someone Else";
  EXPECT_EQ(RecordAccountKey(home), RecordAccountKey(other));
}

}  // namespace
}  // namespace skylift
