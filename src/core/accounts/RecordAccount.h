#pragma once
// Which account of the upload record a stored account is: its service and what names the user
// at that service, read from the account alone (no log-in), so that `history --account` and a
// run agree, and renaming the account in Skylift keeps its uploads.
#include "accounts/AccountList.h"
#include "record/RecordEntries.h"

namespace skylift {

// Per service:
// - Flickr: the user name the service gave at sign-in (userName);
// - Facebook: the numeric user id (sessionId, the uid), else the user name;
// - Picasa: the Google address (email, in lower case: Google ignores case), else the user name;
// - Immich: the user's id on the server (sessionId), "@" and the server's address as the Immich
//   client writes it, or nothing while either is missing;
// - any other service: the user name, else the address.
// An empty userId means the account has none yet (never logged in): the record is not used.
AccountKey RecordAccountKey(const Account& account);

}  // namespace skylift
