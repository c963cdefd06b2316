#include "queue/UploadRetry.h"

#include "accounts/ServiceSession.h"
#include "net/HttpClient.h"
#include "queue/TransferMeter.h"
#include "settings/LanguageTables.h"
#include "text/SafeFormat.h"

namespace skylift {

UploadFailure ClassifyUploadFailure(const std::exception& error) {
  // The photo is on the service, only not in its album: sending it again would make two.
  if (dynamic_cast<const NotAddedToAlbumError*>(&error)) return UploadFailure::Lasting;
  if (!IsTransient(error)) return UploadFailure::Lasting;
  if (const auto* transport = dynamic_cast<const HttpTransportError*>(&error)) {
    using Kind = HttpTransportError::Kind;
    if (transport->kind() != Kind::Connect) return UploadFailure::MaybeArrived;
  }
  return UploadFailure::Passing;
}

UploadFailure ClassifyUploadFailure(const std::exception_ptr& error) {
  if (!error) return UploadFailure::Lasting;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return ClassifyUploadFailure(e);
  } catch (...) {
  }
  return UploadFailure::Lasting;
}

std::string RetryReasonText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpTransportError& e) {
    using Kind = HttpTransportError::Kind;
    switch (e.kind()) {
      case Kind::Connect:
        return Lang("ALS_RETRY_UNREACHABLE");
      case Kind::Timeout:
        return Lang("ALS_RETRY_NO_ANSWER");
      case Kind::TooSlow:
        return Lang("ALS_RETRY_TOO_SLOW");
      default:
        return Lang("ALS_RETRY_BROKE_OFF");
    }
  } catch (const HttpStatusError& e) {
    if (e.status() == 429 || e.status() == 503) return Lang("ALS_RETRY_BUSY");
    if (e.status() == 408 || e.status() == 504) return Lang("ALS_RETRY_NO_ANSWER");
    return Lang("ALS_RETRY_SERVICE_ERROR");
  } catch (const TransientError&) {
    return Lang("ALS_RETRY_BUSY");
  } catch (...) {
  }
  return Lang("ALS_RETRY_SERVICE_ERROR");
}

std::string RetryLine(const std::string& fileName, Millis wait, int nextAttempt, int tries,
                      const std::string& reason) {
  // TimeLeftText rounds up to whole seconds; a wait under one second still reads "in 1 s":
  // "in 0 s" would read as no wait at all.
  const double seconds = static_cast<double>(wait.count()) / 1000;
  return SafeFormat(Lang("ALS_RETRYING_FILE"), {fileName, TimeLeftText(seconds < 1 ? 1 : seconds),
                                                int64_t{nextAttempt}, int64_t{tries}, reason});
}

}  // namespace skylift
