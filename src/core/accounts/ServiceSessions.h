#pragma once
// The three service clients behind ServiceSession, as the hub drives them.
#include <memory>

#include "accounts/ServiceSession.h"

namespace skylift {

struct ServiceConfig;
class UrlOpener;
class FlickrClient;
class FacebookClient;
class GoogleClient;

// Real clients for the configured hosts and application keys ("cipher:" secrets deciphered).
SessionSet MakeServiceSessions(const ServiceConfig& config, const std::shared_ptr<UrlOpener>& opener);

std::unique_ptr<ServiceSession> MakeFlickrSession(std::unique_ptr<FlickrClient> client);
std::unique_ptr<ServiceSession> MakeFacebookSession(std::unique_ptr<FacebookClient> client);
std::unique_ptr<ServiceSession> MakePicasaSession(std::unique_ptr<GoogleClient> client);

}  // namespace skylift
