#pragma once
// What a failed sign-in or service call comes down to, so that the first line of its message
// names it: only a connection that failed is blamed on the connection.
#include <exception>
#include <string>

namespace skylift {

enum class FailureCause {
  Connection,       // no answer: no connection, time-out, TLS, a transfer that stalled
  SignInRefused,    // the service refused the credentials, key, secret or code
  WrongPassword,    // Google refused the e-mail address and password
  ServiceFailed,    // the service answered with a failure of its own (HTTP 5xx, an error code)
  UnreadableReply,  // an answer came but was no reply of the service
};

// The cause of an exception the clients raise; an exception of no known kind is the service's.
FailureCause CauseOf(const std::exception& error);
// The first line of a message about such a failure, from the language tables.
std::string FailureHeadline(FailureCause cause);

}  // namespace skylift
