#include "settings/ServiceConfig.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <initializer_list>

#include "app/Paths.h"
#include "app/ProfileFile.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

std::string StripSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// "value   ; comment" and "   ; comment" (as the README's example writes them).
std::string StripComment(const std::string& value) {
  for (size_t i = 0; i < value.size(); ++i)
    if (value[i] == ';' && (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t'))
      return Trim(value.substr(0, i));
  return value;
}

void AddError(std::string& errors, const std::string& text) {
  if (!errors.empty()) errors += "; ";
  errors += text;
}

void Take(const ProfileFile& pf, const char* section, const char* key, std::string& field) {
  if (auto v = pf.Value(section, key)) field = StripComment(*v);
}

void TakeUrl(const ProfileFile& pf, const char* section, const char* key, std::string& field,
             std::string& errors) {
  auto v = pf.Value(section, key);
  if (!v) return;
  std::string url = StripSlash(StripComment(*v));
  if (url.empty()) return;  // "key =" keeps the default
  if (!ServiceConfig::ValidBaseUrl(url)) {
    AddError(errors, std::string("[") + section + "] " + key + " = \"" + url +
                         "\" is not a base URL (http:// or https://, a host, an optional port)");
    return;
  }
  field = std::move(url);
}

void TakeNumber(const ProfileFile& pf, const char* section, const char* key, long& field, std::string& errors,
                long long most = 86400, const char* what = "a number of seconds") {
  auto v = pf.Value(section, key);
  if (!v) return;
  const std::string text = StripComment(*v);
  if (text.empty()) return;
  long long n = 0;
  if (!TryStrToInt(text, n) || n <= 0 || n > most) {
    AddError(errors, std::string("[") + section + "] " + key + " = \"" + text + "\" is not " + what +
                         " (1 to " + std::to_string(most) + ")");
    return;
  }
  field = static_cast<long>(n);
}

// One of a few words, compared without regard to case; anything else keeps the default.
// The rounds apply to the pass phrase written beside them only: a user's own generated phrase
// never gets fewer than the default.
void TakeKdfRounds(const ProfileFile& pf, ServiceConfig& cfg, std::string& errors) {
  auto v = pf.Value("security", "kdf_rounds");
  if (!v) return;
  const std::string text = StripComment(*v);
  if (text.empty()) return;
  if (cfg.cipherPassPhrase.empty()) {
    AddError(errors, "[security] kdf_rounds = \"" + text +
                         "\" applies only to a pass_phrase given in the same file; the default is kept");
    return;
  }
  long long n = 0;
  if (!TryStrToInt(text, n) || n < ServiceConfig::kMinKdfRounds || n > INT_MAX) {
    AddError(errors, "[security] kdf_rounds = \"" + text + "\" is not a number of rounds (" +
                         std::to_string(ServiceConfig::kMinKdfRounds) + " or more)");
    return;
  }
  cfg.kdfRounds = static_cast<int>(n);
}

void TakeChoice(const ProfileFile& pf, const char* section, const char* key,
                std::initializer_list<const char*> words, std::string& field, std::string& errors) {
  auto v = pf.Value(section, key);
  if (!v) return;
  const std::string text = StripComment(*v);
  if (text.empty()) return;
  std::string allowed;
  for (const char* w : words) {
    if (SameText(text, w)) {
      field = w;
      return;
    }
    allowed += std::string(allowed.empty() ? "" : " or ") + w;
  }
  AddError(errors, std::string("[") + section + "] " + key + " = \"" + text + "\" is not " + allowed);
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 4 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!(IsAlnum(c) || c == ':' || c == '.')) return false;
    return true;
  }
  if (host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
  for (char c : host)
    if (!(IsAlnum(c) || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

}  // namespace

std::string ServiceConfig::DefaultPath() {
  if (const char* env = std::getenv("SKYLIFT_CONFIG"); env && *env) return env;
  return UserConfigHome() + "/Corvane/skylift.conf";
}

bool ServiceConfig::ValidBaseUrl(std::string_view url) {
  std::string_view rest;
  if (StartsWithText(url, "http://"))
    rest = url.substr(7);
  else if (StartsWithText(url, "https://"))
    rest = url.substr(8);
  else
    return false;
  std::string_view host = rest;
  const size_t close = rest.rfind(']');
  const size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    host = rest.substr(0, colon);
    const std::string_view port = rest.substr(colon + 1);
    long long n = 0;
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        !TryStrToInt(port, n) || n < 1 || n > 65535)
      return false;
  }
  return ValidHost(host);
}

bool ServiceConfig::Validate(std::string* error) const {
  const struct {
    const char* key;
    const std::string& url;
  } urls[] = {
      {"[flickr] host", flickrHost},
      {"[flickr] upload_host", flickrUploadHost},
      {"[flickr] request_token_host", flickrRequestTokenHost},
      {"[flickr] authorize_host", flickrAuthorizeHost},
      {"[flickr] access_token_host", flickrAccessTokenHost},
      {"[facebook] api_host", facebookApiHost},
      {"[facebook] login_host", facebookLoginHost},
      {"[google] accounts_host", googleAccountsHost},
      {"[google] picasa_host", picasaHost},
      {"[google] auth_host", googleAuthHost},
      {"[google] token_host", googleTokenHost},
      {"[google] library_host", googleLibraryHost},
  };
  std::string errors;
  for (const auto& u : urls)
    if (!ValidBaseUrl(u.url)) AddError(errors, std::string(u.key) + " = \"" + u.url + "\" is not a base URL");
  if (errors.empty()) return true;
  if (error) *error = errors;
  return false;
}

ServiceConfig ServiceConfig::Load(const std::string& path, std::string* error) {
  ServiceConfig cfg;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return cfg;
  auto pf = S_ISREG(st.st_mode) ? ProfileFile::Load(path) : std::nullopt;
  if (!pf) {
    if (error) *error = "cannot read the configuration file " + path;
    return cfg;
  }
  cfg.sourcePath = path;
  std::string errors;
  TakeChoice(*pf, "flickr", "auth", {"frob", "oauth"}, cfg.flickrAuth, errors);
  if (cfg.FlickrOAuth()) {
    // Today's Flickr answers on other hosts, and over HTTPS only.
    cfg.flickrHost = kFlickrOAuthRestHost;
    cfg.flickrUploadHost = kFlickrOAuthUploadHost;
  }
  TakeUrl(*pf, "flickr", "host", cfg.flickrHost, errors);
  TakeUrl(*pf, "flickr", "upload_host", cfg.flickrUploadHost, errors);
  TakeUrl(*pf, "flickr", "request_token_host", cfg.flickrRequestTokenHost, errors);
  TakeUrl(*pf, "flickr", "authorize_host", cfg.flickrAuthorizeHost, errors);
  TakeUrl(*pf, "flickr", "access_token_host", cfg.flickrAccessTokenHost, errors);
  TakeChoice(*pf, "flickr", "oauth_callback", {"loopback", "oob"}, cfg.flickrOAuthCallback, errors);
  Take(*pf, "flickr", "api_key", cfg.flickrApiKey);
  Take(*pf, "flickr", "secret", cfg.flickrSecret);
  TakeUrl(*pf, "facebook", "api_host", cfg.facebookApiHost, errors);
  TakeUrl(*pf, "facebook", "login_host", cfg.facebookLoginHost, errors);
  Take(*pf, "facebook", "api_key", cfg.facebookApiKey);
  Take(*pf, "facebook", "secret", cfg.facebookSecret);
  TakeUrl(*pf, "google", "accounts_host", cfg.googleAccountsHost, errors);
  TakeUrl(*pf, "google", "picasa_host", cfg.picasaHost, errors);
  TakeChoice(*pf, "google", "api", {"picasa", "photos"}, cfg.googleApi, errors);
  TakeUrl(*pf, "google", "auth_host", cfg.googleAuthHost, errors);
  TakeUrl(*pf, "google", "token_host", cfg.googleTokenHost, errors);
  TakeUrl(*pf, "google", "library_host", cfg.googleLibraryHost, errors);
  Take(*pf, "google", "client_id", cfg.googleClientId);
  Take(*pf, "google", "client_secret", cfg.googleClientSecret);
  TakeNumber(*pf, "google", "upload_workers", cfg.googleUploadWorkers, errors, 8,
             "a number of uploads at once");
  Take(*pf, "network", "ca_bundle", cfg.caBundle);
  TakeNumber(*pf, "network", "connect_timeout", cfg.connectTimeoutSeconds, errors);
  TakeNumber(*pf, "network", "stall_timeout", cfg.stallTimeoutSeconds, errors);
  TakeNumber(*pf, "network", "low_speed_limit", cfg.lowSpeedLimit, errors);
  TakeNumber(*pf, "network", "low_speed_time", cfg.lowSpeedSeconds, errors);
  TakeNumber(*pf, "network", "upload_tries", cfg.uploadTries, errors, 20, "a number of attempts");
  TakeNumber(*pf, "network", "retry_delay_ms", cfg.retryDelayMs, errors, 600000, "a number of milliseconds");
  TakeNumber(*pf, "network", "retry_wait", cfg.retryWaitSeconds, errors);
  Take(*pf, "security", "pass_phrase", cfg.cipherPassPhrase);
  Take(*pf, "security", "pass_phrase_file", cfg.passPhraseFile);
  TakeKdfRounds(*pf, cfg, errors);
  if (!errors.empty() && error) *error = path + ": " + errors;
  return cfg;
}

ServiceConfig ServiceConfig::LoadDefault(std::string* error) { return Load(DefaultPath(), error); }

HttpClientOptions ServiceConfig::HttpOptions() const {
  HttpClientOptions o;
  o.caBundle = caBundle;
  if (connectTimeoutSeconds > 0) o.connectTimeout = std::chrono::seconds(connectTimeoutSeconds);
  if (stallTimeoutSeconds > 0) o.stallTimeout = std::chrono::seconds(stallTimeoutSeconds);
  if (lowSpeedLimit > 0) o.lowSpeedBytesPerSecond = lowSpeedLimit;
  if (lowSpeedSeconds > 0) o.lowSpeedTime = std::chrono::seconds(lowSpeedSeconds);
  return o;
}

}  // namespace skylift
