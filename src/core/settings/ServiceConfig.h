#pragma once
// Configuration values of the installation: service base URLs, application keys and secrets,
// TLS and network settings, the cipher pass phrase. Never literals in code.
#include <string>
#include <string_view>

#include "net/HttpClient.h"

namespace skylift {

struct ServiceConfig {
  // Base URLs: scheme, host and optional port, no trailing slash. The clients append the fixed paths.
  std::string flickrHost = "http://www.flickr.com";        // REST endpoint and authorisation page
  std::string flickrUploadHost = "http://api.flickr.com";  // upload endpoint
  // Flickr's sign-in: "frob" (the historical one) or "oauth" (OAuth 1.0a, what Flickr takes
  // today). With "oauth", host and upload_host default to today's HTTPS hosts.
  std::string flickrAuth = "frob";
  std::string flickrRequestTokenHost = "https://www.flickr.com";  // /services/oauth/request_token
  std::string flickrAuthorizeHost = "https://www.flickr.com";     // /services/oauth/authorize
  std::string flickrAccessTokenHost = "https://www.flickr.com";   // /services/oauth/access_token
  // How the verifier comes back: "loopback" (a one-shot listener on 127.0.0.1) or "oob" (the
  // user types the code the authorisation page shows).
  std::string flickrOAuthCallback = "loopback";
  bool FlickrOAuth() const { return flickrAuth == "oauth"; }
  std::string facebookApiHost = "http://api.facebook.com";
  std::string facebookLoginHost = "http://www.facebook.com";
  std::string googleAccountsHost = "https://www.google.com";
  std::string picasaHost = "http://picasaweb.google.com";
  // Google's road: "picasa" (ClientLogin and Picasa Web Albums, the historical one) or "photos"
  // (OAuth 2.0 for installed apps and the Photos Library API, what Google takes today).
  std::string googleApi = "picasa";
  bool GooglePhotos() const { return googleApi == "photos"; }
  std::string googleAuthHost = "https://accounts.google.com";              // /o/oauth2/v2/auth
  std::string googleTokenHost = "https://oauth2.googleapis.com";           // /token, /revoke
  std::string googleLibraryHost = "https://photoslibrary.googleapis.com";  // /v1/...
  // A Desktop OAuth client of the Google Cloud console. Its secret is not confidential for an
  // installed app, but is sent at the code exchange and may be sealed like the others.
  std::string googleClientId;
  std::string googleClientSecret;
  long googleUploadWorkers = 3;  // byte uploads at once (1 to 8)

  std::string flickrApiKey;
  std::string flickrSecret;
  std::string facebookApiKey;
  std::string facebookSecret;

  std::string caBundle;  // empty: the system's CA store
  long connectTimeoutSeconds = 30;
  long stallTimeoutSeconds = 120;  // no byte moved for this long ends a transfer
  // Fewer bytes a second than this for lowSpeedSeconds ends a transfer (0: no such limit).
  long lowSpeedLimit = 1000;
  long lowSpeedSeconds = 120;
  // A file of an upload run that fails for a passing reason (a broken connection, a busy
  // service) is tried again: this many attempts in all, the first wait this long and doubled
  // each time, all the waits of one file together at most retryWaitSeconds.
  long uploadTries = 5;
  long retryDelayMs = 1000;
  long retryWaitSeconds = 300;

  std::string cipherPassPhrase;  // empty: use (or create) the pass-phrase file
  std::string passPhraseFile;    // empty: <config folder>/passphrase
  // Key-derivation rounds of the pass phrase given above ([security] kdf_rounds), a cost kept
  // with the phrase it applies to; 0: TextCipher::kKdfIterations. A generated pass-phrase file,
  // which keeps the user's own files, always takes the default.
  int kdfRounds = 0;
  static constexpr int kMinKdfRounds = 1000;

  std::string sourcePath;  // the file this was read from; empty for defaults

  // The HTTP client options the network settings give (CA bundle, time-outs).
  HttpClientOptions HttpOptions() const;

  // The config file: $SKYLIFT_CONFIG when set, else <XDG config>/Corvane/skylift.conf.
  static std::string DefaultPath();
  // Reads a config file over the defaults. A missing file gives the defaults; a file that
  // exists but cannot be read gives the defaults and an error text in `error`. A value that is
  // not valid (a base URL that is not http/https with a host, a timeout that is not a positive
  // number, kdf_rounds below kMinKdfRounds or without a pass_phrase in the same file) keeps its
  // default and is named in `error`. A ";" at the start of a value or after a
  // space starts a comment.
  static ServiceConfig Load(const std::string& path, std::string* error = nullptr);
  static ServiceConfig LoadDefault(std::string* error = nullptr);

  static constexpr const char* kFlickrOAuthRestHost = "https://api.flickr.com";
  static constexpr const char* kFlickrOAuthUploadHost = "https://up.flickr.com";

  // A base URL: "http" or "https", "://", a host name, IPv4 address or [IPv6] address, an
  // optional ":port" (1-65535), and nothing else (no user, path, query or fragment).
  static bool ValidBaseUrl(std::string_view url);
  // True when every base URL is valid; otherwise false with the config keys that are not.
  bool Validate(std::string* error = nullptr) const;
};

}  // namespace skylift
