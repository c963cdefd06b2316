#include <gtest/gtest.h>

#include <cstdlib>

#include "TempDir.h"
#include "settings/ServiceConfig.h"

namespace skylift {
namespace {

using test::TempDir;

TEST(ServiceConfig, MissingFileGivesTheDefaults) {
  TempDir dir;
  std::string error;
  const ServiceConfig cfg = ServiceConfig::Load(dir.file("none.conf"), &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(cfg.sourcePath, "");
  EXPECT_EQ(cfg.flickrHost, "http://www.flickr.com");
  EXPECT_EQ(cfg.flickrUploadHost, "http://api.flickr.com");
  EXPECT_EQ(cfg.facebookApiHost, "http://api.facebook.com");
  EXPECT_EQ(cfg.facebookLoginHost, "http://www.facebook.com");
  EXPECT_EQ(cfg.googleAccountsHost, "https://www.google.com");
  EXPECT_EQ(cfg.picasaHost, "http://picasaweb.google.com");
  EXPECT_EQ(cfg.flickrApiKey + cfg.flickrSecret + cfg.facebookApiKey + cfg.facebookSecret, "");
  EXPECT_EQ(cfg.connectTimeoutSeconds, 30);
  EXPECT_EQ(cfg.stallTimeoutSeconds, 120);
  EXPECT_EQ(cfg.cipherPassPhrase + cfg.passPhraseFile + cfg.caBundle, "");
  EXPECT_TRUE(cfg.Validate());
}

TEST(ServiceConfig, FullFile) {
  TempDir dir;
  const std::string path = dir.write("skylift.conf", R"([flickr]
host = http://127.0.0.1:8080/
upload_host = http://127.0.0.1:8081
api_key = fkey
secret = fsecret
[Facebook]
API_HOST = https://[::1]:9443
login_host = http://localhost:9000   ; the sandbox
api_key = cipher:AbC+/=
secret = fb secret with spaces
[google]
accounts_host = https://accounts.example.test
picasa_host = http://picasa.example.test:81
[network]
ca_bundle = /etc/ssl/test.pem
connect_timeout = 5
stall_timeout = 7
low_speed_limit = 300
low_speed_time = 45
[security]
pass_phrase = phrase;with;semicolons
pass_phrase_file = /tmp/pp
kdf_rounds = 20000
)");
  std::string error;
  const ServiceConfig cfg = ServiceConfig::Load(path, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(cfg.sourcePath, path);
  EXPECT_EQ(cfg.flickrHost, "http://127.0.0.1:8080");
  EXPECT_EQ(cfg.flickrUploadHost, "http://127.0.0.1:8081");
  EXPECT_EQ(cfg.flickrApiKey, "fkey");
  EXPECT_EQ(cfg.flickrSecret, "fsecret");
  EXPECT_EQ(cfg.facebookApiHost, "https://[::1]:9443");
  EXPECT_EQ(cfg.facebookLoginHost, "http://localhost:9000");
  EXPECT_EQ(cfg.facebookApiKey, "cipher:AbC+/=");
  EXPECT_EQ(cfg.facebookSecret, "fb secret with spaces");
  EXPECT_EQ(cfg.googleAccountsHost, "https://accounts.example.test");
  EXPECT_EQ(cfg.picasaHost, "http://picasa.example.test:81");
  EXPECT_EQ(cfg.caBundle, "/etc/ssl/test.pem");
  EXPECT_EQ(cfg.connectTimeoutSeconds, 5);
  EXPECT_EQ(cfg.stallTimeoutSeconds, 7);
  EXPECT_EQ(cfg.HttpOptions().lowSpeedBytesPerSecond, 300);
  EXPECT_EQ(cfg.HttpOptions().lowSpeedTime, std::chrono::seconds(45));
  EXPECT_EQ(cfg.cipherPassPhrase, "phrase;with;semicolons");
  EXPECT_EQ(cfg.passPhraseFile, "/tmp/pp");
  EXPECT_EQ(cfg.kdfRounds, 20000);
  EXPECT_TRUE(cfg.Validate());
}

TEST(ServiceConfig, CommentedTemplateKeepsDefaultsAndEmptyKeys) {
  // Empty keys followed by a comment, as a commented template writes them.
  TempDir dir;
  const std::string path =
      dir.write("skylift.conf",
                "[flickr]\nhost        = http://www.flickr.com      ; REST endpoint\n"
                "api_key     =                            ; your Flickr application key\n"
                "[network]\nconnect_timeout = 30    ; seconds\n");
  std::string error;
  const ServiceConfig cfg = ServiceConfig::Load(path, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(cfg.flickrHost, "http://www.flickr.com");
  EXPECT_EQ(cfg.flickrApiKey, "");
  EXPECT_EQ(cfg.connectTimeoutSeconds, 30);
}

TEST(ServiceConfig, SkyliftConfigNamesTheFile) {
  TempDir dir;
  const std::string path = dir.write("elsewhere.conf", "[flickr]\napi_key = from-env\n");
  const char* old = std::getenv("SKYLIFT_CONFIG");
  const std::string kept = old ? old : "";
  setenv("SKYLIFT_CONFIG", path.c_str(), 1);
  EXPECT_EQ(ServiceConfig::DefaultPath(), path);
  EXPECT_EQ(ServiceConfig::LoadDefault().flickrApiKey, "from-env");
  if (old)
    setenv("SKYLIFT_CONFIG", kept.c_str(), 1);
  else
    unsetenv("SKYLIFT_CONFIG");
}

TEST(ServiceConfig, BadFileGivesDefaultsAndAClearError) {
  TempDir dir;
  std::string error;
  const ServiceConfig cfg = ServiceConfig::Load(dir.path(), &error);
  EXPECT_NE(error.find("cannot read the configuration file"), std::string::npos) << error;
  EXPECT_EQ(cfg.flickrHost, "http://www.flickr.com");
  EXPECT_EQ(cfg.sourcePath, "");
}

TEST(ServiceConfig, BadValuesKeepTheirDefaultsAndAreNamed) {
  const struct {
    const char* line;
    const char* key;
  } cases[] = {
      {"[flickr]\nhost = ftp://www.flickr.com", "[flickr] host"},
      {"[flickr]\nupload_host = www.flickr.com", "[flickr] upload_host"},
      {"[facebook]\napi_host = http://", "[facebook] api_host"},
      {"[facebook]\nlogin_host = http://user@evil.test", "[facebook] login_host"},
      {"[google]\naccounts_host = https://www.google.com/accounts", "[google] accounts_host"},
      {"[google]\npicasa_host = http://picasa:99999", "[google] picasa_host"},
      {"[google]\npicasa_host = http://picasa:", "[google] picasa_host"},
      {"[google]\npicasa_host = http://pic asa", "[google] picasa_host"},
      {"[google]\npicasa_host = http://picasa?x=1", "[google] picasa_host"},
      {"[network]\nconnect_timeout = soon", "[network] connect_timeout"},
      {"[network]\nstall_timeout = -4", "[network] stall_timeout"},
      {"[flickr]\nauth = token", "[flickr] auth"},
      {"[flickr]\nrequest_token_host = https://www.flickr.com/services", "[flickr] request_token_host"},
      {"[flickr]\noauth_callback = browser", "[flickr] oauth_callback"},
      {"[google]\napi = oauth", "[google] api"},
      {"[google]\ntoken_host = https://oauth2.googleapis.com/token", "[google] token_host"},
      {"[google]\nlibrary_host = photoslibrary.googleapis.com", "[google] library_host"},
      {"[google]\nupload_workers = 0", "[google] upload_workers"},
      {"[google]\nupload_workers = 9", "[google] upload_workers"},
      // The rounds belong to a pass phrase written beside them, never to the generated one.
      {"[security]\nkdf_rounds = 1000", "[security] kdf_rounds"},
      {"[security]\npass_phrase_file = /tmp/pp\nkdf_rounds = 1000", "[security] kdf_rounds"},
      {"[security]\npass_phrase = p\nkdf_rounds = 999", "[security] kdf_rounds"},
      {"[security]\npass_phrase = p\nkdf_rounds = many", "[security] kdf_rounds"},
      {"[security]\npass_phrase = p\nkdf_rounds = 99999999999", "[security] kdf_rounds"},
  };
  const ServiceConfig defaults;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    std::string error;
    const ServiceConfig cfg = ServiceConfig::Load(dir.write("c.conf", c.line), &error);
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
    EXPECT_EQ(cfg.flickrHost, defaults.flickrHost);
    EXPECT_EQ(cfg.flickrUploadHost, defaults.flickrUploadHost);
    EXPECT_EQ(cfg.facebookApiHost, defaults.facebookApiHost);
    EXPECT_EQ(cfg.facebookLoginHost, defaults.facebookLoginHost);
    EXPECT_EQ(cfg.googleAccountsHost, defaults.googleAccountsHost);
    EXPECT_EQ(cfg.picasaHost, defaults.picasaHost);
    EXPECT_EQ(cfg.connectTimeoutSeconds, defaults.connectTimeoutSeconds);
    EXPECT_EQ(cfg.stallTimeoutSeconds, defaults.stallTimeoutSeconds);
    EXPECT_EQ(cfg.googleApi, defaults.googleApi);
    EXPECT_EQ(cfg.googleTokenHost, defaults.googleTokenHost);
    EXPECT_EQ(cfg.googleLibraryHost, defaults.googleLibraryHost);
    EXPECT_EQ(cfg.googleUploadWorkers, defaults.googleUploadWorkers);
    EXPECT_EQ(cfg.kdfRounds, 0);
  }

  ServiceConfig set;
  set.picasaHost = "picasaweb.google.com";
  std::string error;
  EXPECT_FALSE(set.Validate(&error));
  EXPECT_NE(error.find("[google] picasa_host"), std::string::npos) << error;
}

TEST(ServiceConfig, FlickrSignInRoad) {
  const struct {
    const char* text;
    const char* auth;
    const char* host;
    const char* uploadHost;
    const char* authorizeHost;
    const char* callback;
  } cases[] = {
      // The historical road stays the default, on its plain-HTTP hosts.
      {"", "frob", "http://www.flickr.com", "http://api.flickr.com", "https://www.flickr.com", "loopback"},
      {"[flickr]\nauth = frob", "frob", "http://www.flickr.com", "http://api.flickr.com",
       "https://www.flickr.com", "loopback"},
      // OAuth moves the defaults to today's HTTPS hosts.
      {"[flickr]\nauth = OAuth  ; today's", "oauth", "https://api.flickr.com", "https://up.flickr.com",
       "https://www.flickr.com", "loopback"},
      // Hosts given in the file win, in either order of the lines.
      {"[flickr]\nhost = http://127.0.0.1:81\nauth = oauth\nauthorize_host = http://127.0.0.1:82\n"
       "oauth_callback = oob",
       "oauth", "http://127.0.0.1:81", "https://up.flickr.com", "http://127.0.0.1:82", "oob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    std::string error;
    const ServiceConfig cfg = ServiceConfig::Load(dir.write("c.conf", c.text), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(cfg.flickrAuth, c.auth);
    EXPECT_EQ(cfg.flickrHost, c.host);
    EXPECT_EQ(cfg.flickrUploadHost, c.uploadHost);
    EXPECT_EQ(cfg.flickrAuthorizeHost, c.authorizeHost);
    EXPECT_EQ(cfg.flickrRequestTokenHost, "https://www.flickr.com");
    EXPECT_EQ(cfg.flickrOAuthCallback, c.callback);
    EXPECT_TRUE(cfg.Validate());
  }
}

TEST(ServiceConfig, GoogleRoad) {
  const struct {
    const char* text;
    const char* api;
    const char* authHost;
    const char* tokenHost;
    const char* libraryHost;
    long workers;
  } cases[] = {
      // Picasa stays the default; today's hosts are Google's HTTPS ones.
      {"", "picasa", "https://accounts.google.com", "https://oauth2.googleapis.com",
       "https://photoslibrary.googleapis.com", 3},
      {"[google]\napi = Photos   ; today's\nupload_workers = 8", "photos", "https://accounts.google.com",
       "https://oauth2.googleapis.com", "https://photoslibrary.googleapis.com", 8},
      {"[google]\napi = photos\nauth_host = http://127.0.0.1:81/\ntoken_host = http://127.0.0.1:81\n"
       "library_host = http://127.0.0.1:82",
       "photos", "http://127.0.0.1:81", "http://127.0.0.1:81", "http://127.0.0.1:82", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    std::string error;
    const ServiceConfig cfg = ServiceConfig::Load(dir.write("c.conf", c.text), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(cfg.googleApi, c.api);
    EXPECT_EQ(cfg.GooglePhotos(), std::string(c.api) == "photos");
    EXPECT_EQ(cfg.googleAuthHost, c.authHost);
    EXPECT_EQ(cfg.googleTokenHost, c.tokenHost);
    EXPECT_EQ(cfg.googleLibraryHost, c.libraryHost);
    EXPECT_EQ(cfg.googleUploadWorkers, c.workers);
    // The Picasa road's hosts are not touched by the choice.
    EXPECT_EQ(cfg.googleAccountsHost, "https://www.google.com");
    EXPECT_TRUE(cfg.Validate());
  }

  TempDir dir;
  const ServiceConfig cfg = ServiceConfig::Load(dir.write(
      "c.conf", "[google]\nclient_id = 123-abc.apps.googleusercontent.com\nclient_secret = cipher:AbC+/=\n"));
  EXPECT_EQ(cfg.googleClientId, "123-abc.apps.googleusercontent.com");
  EXPECT_EQ(cfg.googleClientSecret, "cipher:AbC+/=");
}

TEST(ServiceConfig, BaseUrlForms) {
  for (const char* good : {"http://a", "HTTPS://Example.COM", "http://127.0.0.1:1", "http://h:65535",
                           "http://[::1]", "https://[2001:db8::1]:443", "http://my_host-1.test"})
    EXPECT_TRUE(ServiceConfig::ValidBaseUrl(good)) << good;
  for (const char* bad : {"", "http:/a", "file:///etc/passwd", "http://a:0", "http://a:b", "http://a/",
                          "http://[::1", "http://-a", "http://a#x", " http://a", "http://a\r\n"})
    EXPECT_FALSE(ServiceConfig::ValidBaseUrl(bad)) << bad;
}

}  // namespace
}  // namespace skylift
