#pragma once
// Whether an upload that failed is tried again, and the words for it. A failure is passing when
// the service surely did not take the file (it answered 429 or 5xx, no connection was made, the
// service said it is unavailable) and may have arrived when the connection broke off or went
// quiet once the bytes were going out: such a file is looked for at the service first, where it
// can be, before it goes again. Everything else (a refused file, quota, a wrong password, an
// unknown album, an abort) is lasting.
#include <exception>
#include <string>

#include "net/Retry.h"

namespace skylift {

enum class UploadFailure { Lasting, Passing, MaybeArrived };

UploadFailure ClassifyUploadFailure(const std::exception& error);
UploadFailure ClassifyUploadFailure(const std::exception_ptr& error);

// The reason of a passing failure in the user's language ("the service is busy").
std::string RetryReasonText(const std::exception_ptr& error);
// "retrying harbour.jpg in 4 s (2 of 5): the service is busy".
std::string RetryLine(const std::string& fileName, Millis wait, int nextAttempt, int tries,
                      const std::string& reason);

}  // namespace skylift
