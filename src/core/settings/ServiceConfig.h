#pragma once
// Configuration values of the installation: service base URLs, application keys and secrets,
// TLS and network settings, the cipher pass phrase. Never literals in code.
#include <string>

namespace skylift {

struct ServiceConfig {
  // Base URLs: scheme, host and optional port, no trailing slash. The clients append the fixed paths.
  std::string flickrHost = "http://www.flickr.com";        // REST endpoint and authorisation page
  std::string flickrUploadHost = "http://api.flickr.com";  // upload endpoint
  std::string facebookApiHost = "http://api.facebook.com";
  std::string facebookLoginHost = "http://www.facebook.com";
  std::string googleAccountsHost = "https://www.google.com";
  std::string picasaHost = "http://picasaweb.google.com";

  std::string flickrApiKey;
  std::string flickrSecret;
  std::string facebookApiKey;
  std::string facebookSecret;

  std::string caBundle;           // empty: the system's CA store
  long connectTimeoutSeconds = 30;
  long stallTimeoutSeconds = 120;  // no byte moved for this long ends a transfer

  std::string cipherPassPhrase;      // empty: use (or create) the pass-phrase file
  std::string passPhraseFile;        // empty: <config folder>/passphrase

  std::string sourcePath;  // the file this was read from; empty for defaults

  // The config file: $SKYLIFT_CONFIG when set, else <XDG config>/Corvane/skylift.conf.
  static std::string DefaultPath();
  // Reads a config file over the defaults. A missing file gives the defaults; a file that
  // exists but cannot be read gives the defaults and an error text in `error`.
  static ServiceConfig Load(const std::string& path, std::string* error = nullptr);
  static ServiceConfig LoadDefault(std::string* error = nullptr);
};

}  // namespace skylift
