#pragma once
// Making sure the current account's session is good before it is used: the upload run and the
// terminal's commands take this one road.
#include <string>

#include "accounts/Accounts.h"
#include "accounts/FailureCause.h"

namespace skylift {

class PasswordReLogin;
class ServiceHub;

struct SessionCheck {
  enum class Result {
    Good,         // the stored session works
    Renewed,      // a fresh log-in worked; the account holds the new credentials
    CheckFailed,  // the check itself failed (network, service); `error` says why
    LogInFailed,  // the session was not good and the log-in again failed or was given up
  } result = Result::LogInFailed;
  ServiceKind service = ServiceKind::None;
  std::string error;
  FailureCause cause = FailureCause::ServiceFailed;  // of CheckFailed
  bool ok() const { return result == Result::Good || result == Result::Renewed; }
};

// The current account's session is checked; when it is no longer good, the account logs in
// again (a password account through `relogin`, which may be null: then it fails), and keeps its
// name, its place and its "remember" choice with the fresh credentials and albums.
SessionCheck EnsureSession(ServiceHub& hub, PasswordReLogin* relogin);

}  // namespace skylift
