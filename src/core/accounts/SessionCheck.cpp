#include "accounts/SessionCheck.h"

#include "accounts/AccountEditor.h"
#include "accounts/ServiceHub.h"

namespace skylift {

SessionCheck EnsureSession(ServiceHub& hub, PasswordReLogin* relogin) {
  SessionCheck out;
  Account rec;
  hub.GetCurrentAccount(rec);
  out.service = rec.service;
  bool good = false;
  try {
    good = hub.CheckAccountSession(rec);
  } catch (const std::exception& e) {
    out.result = SessionCheck::Result::CheckFailed;
    out.error = e.what();
    out.cause = CauseOf(e);
    return out;
  }
  if (good) {
    out.result = SessionCheck::Result::Good;
    return out;
  }
  const bool relogged = hub.SignsInWithPassword(rec.service) ? (relogin && ReLogInWithPassword(hub, *relogin))
                                                             : hub.LoginAccount(rec);
  if (!relogged) {
    out.result = SessionCheck::Result::LogInFailed;
    return out;
  }
  // The account keeps its name and place and takes the fresh credentials and albums.
  Account current;
  hub.GetCurrentAccount(current);
  Account fresh;
  // A password the session does not use stays: a Picasa account signed in on Google's road of
  // today keeps it for the old road.
  fresh.password = current.password;
  hub.CollectSession(current.service, fresh);
  fresh.name = current.name;
  fresh.keepInfo = current.keepInfo;
  hub.StoreCurrent(fresh);
  out.result = SessionCheck::Result::Renewed;
  return out;
}

}  // namespace skylift
