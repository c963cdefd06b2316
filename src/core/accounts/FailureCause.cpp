#include "accounts/FailureCause.h"

#include "net/HttpClient.h"
#include "services/ReplyCheck.h"
#include "services/flickr/FlickrClient.h"
#include "services/immich/ImmichAddress.h"
#include "services/immich/ImmichReplies.h"
#include "services/photos/GoogleOAuth.h"
#include "services/photos/PhotosLibrary.h"
#include "services/picasa/GoogleClient.h"
#include "settings/LanguageTables.h"

namespace skylift {

FailureCause CauseOf(const std::exception& error) {
  if (const auto* transport = dynamic_cast<const HttpTransportError*>(&error)) {
    using Kind = HttpTransportError::Kind;
    switch (transport->kind()) {
      case Kind::TooLarge:
        return FailureCause::UnreadableReply;
      case Kind::Body:
      case Kind::Other:
        return FailureCause::ServiceFailed;
      default:
        return FailureCause::Connection;
    }
  }
  if (const auto* status = dynamic_cast<const HttpStatusError*>(&error))
    return status->status() == 401 || status->status() == 403 ? FailureCause::SignInRefused
                                                              : FailureCause::ServiceFailed;
  if (dynamic_cast<const UnreadableReplyError*>(&error)) return FailureCause::UnreadableReply;
  if (const auto* google = dynamic_cast<const GoogleError*>(&error)) {
    switch (google->kind()) {
      case GoogleError::Kind::NoAnswer:
        return FailureCause::Connection;
      case GoogleError::Kind::Refused:
        return FailureCause::SignInRefused;
      case GoogleError::Kind::Unreadable:
        return FailureCause::UnreadableReply;
      case GoogleError::Kind::ServiceFailed:
        return FailureCause::ServiceFailed;
    }
  }
  // An address Skylift will not send the key to: what the user gave is refused.
  if (dynamic_cast<const ImmichAddressError*>(&error)) return FailureCause::SignInRefused;
  if (const auto* immich = dynamic_cast<const ImmichError*>(&error)) {
    switch (immich->kind()) {
      case ImmichError::Kind::KeyRefused:
      case ImmichError::Kind::PermissionMissing:
        return FailureCause::SignInRefused;
      case ImmichError::Kind::BadReply:
      case ImmichError::Kind::ProxyPage:
        return FailureCause::UnreadableReply;
      default:
        return FailureCause::ServiceFailed;
    }
  }
  // Google's road of today: a sign-in Google no longer accepts, or one that was refused or narrowed.
  if (dynamic_cast<const GoogleAuthError*>(&error)) return FailureCause::SignInRefused;
  if (const auto* photos = dynamic_cast<const PhotosApiError*>(&error))
    return photos->status() == 401 || photos->status() == 403 ? FailureCause::SignInRefused
           : photos->status() == 200                          ? FailureCause::UnreadableReply
                                                              : FailureCause::ServiceFailed;
  if (const auto* flickr = dynamic_cast<const FlickrError*>(&error)) {
    // 96 invalid signature, 97 missing signature, 98 invalid token, 99 no permission, 100
    // invalid key: the credentials, not the service.
    const std::string& code = flickr->code();
    if (code == "96" || code == "97" || code == "98" || code == "99" || code == "100")
      return FailureCause::SignInRefused;
  }
  return FailureCause::ServiceFailed;
}

std::string FailureHeadline(FailureCause cause) {
  switch (cause) {
    case FailureCause::Connection:
      return Lang("ALS_MESSAGE_00");
    case FailureCause::SignInRefused:
      return Lang("ALS_SIGN_IN_REFUSED");
    case FailureCause::WrongPassword:
      return Lang("ALS_WRONG_PASSWORD");
    case FailureCause::ServiceFailed:
      return Lang("ALS_SERVICE_FAILED");
    case FailureCause::UnreadableReply:
      return Lang("ALS_REPLY_UNREADABLE");
  }
  return Lang("ALS_SERVICE_FAILED");
}

}  // namespace skylift
