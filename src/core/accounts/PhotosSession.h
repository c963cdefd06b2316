#pragma once
// A Google account on Google's road of today ([google] api = photos) behind ServiceSession:
// the browser sign-in for installed apps (GoogleSignIn), the albums this app made, uploads
// whose bytes go side by side while the photos are made one batchCreate at a time
// (PhotosUploader), and a photo it uploaded before put into the chosen album afterwards. The account stays a
// Picasa one (ServiceKind::Picasa): its tokens live in the account's existing text fields and its password
// field is left as it was.
#include <memory>

#include "accounts/ServiceSession.h"

namespace skylift {

struct ServiceConfig;
class UrlOpener;

std::unique_ptr<ServiceSession> MakePhotosSession(const ServiceConfig& config,
                                                  std::shared_ptr<UrlOpener> opener);

}  // namespace skylift
