#pragma once
// The Google client of the Picasa accounts: logs in with e-mail address and password through
// ClientLogin over TLS, keeps the three tokens of the login, turns failures into a code and a
// message, and hands album list, upload and browser link to the PicasaClient object it owns.
// Every account check is a fresh login; there is no browser step.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpClient.h"
#include "services/ServiceEvents.h"
#include "settings/ServiceConfig.h"

namespace skylift {

class PicasaClient;

// Result of the last login; the order gives the numbers reported with a failure.
enum class GoogleLoginError : uint8_t {
  Ok,
  BadAuthentication,
  NotVerified,
  TermsNotAgreed,
  CaptchaRequired,
  Unknown,
  AccountDeleted,
  AccountDisabled,
  ServiceDisabled,
  ServiceUnavailable,
};

enum class GoogleAccountType : uint8_t { None, Google, Hosted, HostedOrGoogle };

// Google service names, sent as they stand; Picasa Web Albums is lh2.
enum class GoogleService : uint8_t {
  xapi,
  analytics,
  apps,
  gbase,
  jotspot,
  blogger,
  print,
  cl,
  codesearch,
  cp,
  writely,
  finance,
  mail,
  health,
  local,
  lh2,
  annotateweb,
  wise,
  sitemaps,
  youtube,
};

// Names as they go on the wire: the enumeration's name, an account type without "at".
std::string ErrorCodeName(GoogleLoginError code);
std::string AccountTypeName(GoogleAccountType type);
std::string ServiceName(GoogleService service);

// The message of a login result.
std::string ErrorText(GoogleLoginError code);

// The encoding of the login values: letters, digits and ! $ ' ( ) * - . @ _ stay, a blank
// becomes "+", every other byte "%" and two lower-case hex digits.
std::string EncodeLoginValue(std::string_view value);

// What a ClientLogin answer says.
struct GoogleLoginReply {
  GoogleLoginError code = GoogleLoginError::Ok;
  bool knownName = true;  // false: an error line whose name is none of the failures above
  std::string errorName;  // the name on the error line, trimmed
  std::optional<std::string> sid, lsid, auth;  // from the lines of a successful answer
};
// Reads an answer: when a line's name (the text before its first "=") holds "error" in any
// letter case, the first such line names the failure after its "=" (letter case does not
// matter); otherwise it is a success and the lines beginning with SID, LSID and AUTH (any case)
// give the tokens, trimmed.
GoogleLoginReply ParseLoginReply(std::string_view reply);

// Raised by CheckLogin and Login when the service is unavailable or gave no usable answer, and
// by the album list when its feed does not arrive or is refused.
class GoogleError : public std::runtime_error {
 public:
  // What the failure comes down to, so that a message blames the connection only for a request
  // that got no answer.
  enum class Kind { NoAnswer, Refused, ServiceFailed, Unreadable };
  explicit GoogleError(const std::string& what, Kind kind = Kind::ServiceFailed)
      : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class GoogleClient {
 public:
  // Hosts, CA bundle and time-outs come from `config`.
  explicit GoogleClient(const ServiceConfig& config = {});
  ~GoogleClient();
  GoogleClient(const GoogleClient&) = delete;
  GoogleClient& operator=(const GoogleClient&) = delete;

  // --- operations of the hub ---
  bool UseSystemProxy();
  // Store the value; a logged-in client is logged out (even when the value is the same).
  void SetEmail(const std::string& email);
  void SetPassword(const std::string& password);
  // Stores the service; a logged-in client logs in again to it.
  void SetService(GoogleService service);
  // A fresh login to lh2; true when it succeeded, false when the service refused it. On
  // ServiceUnavailable reports ("9", "Login error") and raises GoogleError("Service
  // unavailable"); without an answer (no connection, a refused certificate) or with one that is
  // no login answer, raises GoogleError with the reason (reported once).
  bool CheckLogin();
  // CheckLogin, then the album list; a failed login is reported with its number and text.
  bool Login();
  void GetAlbums();
  void SetAlbumId(const std::string& albumId);
  bool Upload(const std::string& fileName, const std::string& title, const std::string& summary = {});
  std::string GetAlbumLink();

  // --- the steps (public so that they can be driven one by one) ---
  void Reset();
  void ClientLogin();
  // Reads a ClientLogin answer into the state and the tokens.
  GoogleLoginError ParseLoginReply(std::string_view reply);
  // A POST over TLS to the accounts host: the object name is the path (with its query) below
  // the host; no body, agent "GoogleLogin", HTTP/1.0, certificate and host name checked. The
  // reply body, also for an HTTP error status; empty when the exchange failed, with the reason
  // in `error`. `status` gets the error status, 200 for any success, 0 without an answer.
  // Http().Abort() ends it like the uploads: its client shares their abort signal.
  std::string PostAccounts(const std::string& objectName, int* status = nullptr,
                           std::string* error = nullptr);

  // --- state ---
  GoogleAccountType AccountType() const { return accountType_; }
  GoogleLoginError LoginState() const { return loginState_; }
  const std::string& Email() const { return email_; }
  const std::string& Password() const { return password_; }
  const std::string& SID() const { return sid_; }
  const std::string& LSID() const { return lsid_; }
  const std::string& Auth() const { return auth_; }
  GoogleService Service() const { return service_; }
  // One line per album: title "=" album id.
  const std::vector<std::string>& Albums() const { return albums_; }
  PicasaClient& Picasa() { return *picasa_; }
  HttpClient& Http() { return *http_; }
  const std::string& AccountsHost() const { return accountsHost_; }
  const std::string& PicasaHost() const { return picasaHost_; }
  const ServiceConfig& Config() const { return config_; }

  ProgressHandler OnProgress;
  ServiceErrorHandler OnError;
  // A message for the window to show later (caption, text): an album feed address that could
  // not be split.
  std::function<void(const std::string& caption, const std::string& text)> OnMessage;

 private:
  void WorkBegin(int64_t total);
  void Work(int64_t count);

  ServiceConfig config_;
  std::string accountsHost_;
  std::string picasaHost_;
  GoogleAccountType accountType_ = GoogleAccountType::HostedOrGoogle;
  GoogleLoginError loginState_ = GoogleLoginError::BadAuthentication;
  std::string email_;
  std::string password_;  // never logged or put into a message
  std::string sid_, lsid_, auth_;
  GoogleService service_ = GoogleService::lh2;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<PicasaClient> picasa_;
  int64_t bytesTotal_ = 0;
  std::vector<std::string> albums_;
  // The last login failed before an answer arrived (already reported as a transport error),
  // or its error name was none of the known ones (kept for the report).
  bool transportFailed_ = false;
  bool unknownName_ = false;
  std::string unknownErrorName_;
  bool noToken_ = false;
  std::string noAnswerText_;  // why the last login got no answer, or none with a token
};

}  // namespace skylift
