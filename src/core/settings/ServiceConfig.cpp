#include "settings/ServiceConfig.h"

#include <sys/stat.h>

#include <cstdlib>

#include "app/Paths.h"
#include "app/ProfileFile.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

std::string StripSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

void Take(const ProfileFile& pf, const char* section, const char* key, std::string& field, bool url = false) {
  if (auto v = pf.Value(section, key)) field = url ? StripSlash(*v) : *v;
}

void TakeNumber(const ProfileFile& pf, const char* section, const char* key, long& field) {
  long long n = 0;
  if (auto v = pf.Value(section, key); v && TryStrToInt(*v, n) && n > 0) field = static_cast<long>(n);
}

}  // namespace

std::string ServiceConfig::DefaultPath() {
  if (const char* env = std::getenv("SKYLIFT_CONFIG"); env && *env) return env;
  return UserConfigHome() + "/Corvane/skylift.conf";
}

ServiceConfig ServiceConfig::Load(const std::string& path, std::string* error) {
  ServiceConfig cfg;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return cfg;
  auto pf = ProfileFile::Load(path);
  if (!pf) {
    if (error) *error = "cannot read the configuration file " + path;
    return cfg;
  }
  cfg.sourcePath = path;
  Take(*pf, "flickr", "host", cfg.flickrHost, true);
  Take(*pf, "flickr", "upload_host", cfg.flickrUploadHost, true);
  Take(*pf, "flickr", "api_key", cfg.flickrApiKey);
  Take(*pf, "flickr", "secret", cfg.flickrSecret);
  Take(*pf, "facebook", "api_host", cfg.facebookApiHost, true);
  Take(*pf, "facebook", "login_host", cfg.facebookLoginHost, true);
  Take(*pf, "facebook", "api_key", cfg.facebookApiKey);
  Take(*pf, "facebook", "secret", cfg.facebookSecret);
  Take(*pf, "google", "accounts_host", cfg.googleAccountsHost, true);
  Take(*pf, "google", "picasa_host", cfg.picasaHost, true);
  Take(*pf, "network", "ca_bundle", cfg.caBundle);
  TakeNumber(*pf, "network", "connect_timeout", cfg.connectTimeoutSeconds);
  TakeNumber(*pf, "network", "stall_timeout", cfg.stallTimeoutSeconds);
  Take(*pf, "security", "pass_phrase", cfg.cipherPassPhrase);
  Take(*pf, "security", "pass_phrase_file", cfg.passPhraseFile);
  return cfg;
}

ServiceConfig ServiceConfig::LoadDefault(std::string* error) { return Load(DefaultPath(), error); }

}  // namespace skylift
