#pragma once
// The Facebook client: signed calls to the REST server (version 1.0), the browser login, the
// session check, albums and photo upload. Every call is a POST to one endpoint, signed with an
// MD5 digest over its sorted parameter lines and the application secret; every reply is an XML
// document.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpClient.h"
#include "services/ServiceEvents.h"
#include "settings/ServiceConfig.h"

namespace skylift {

class UrlOpener;

// The error fields of a reply.
struct TFaceBookError {
  std::string ErrorCode;
  std::string ErrorMsg;
};

// An error answer of a call that has no other way to fail; the message is code "=" message.
class EFacebookError : public std::runtime_error {
 public:
  EFacebookError(const std::string& code, const std::string& msg) : std::runtime_error(code + "=" + msg) {}
};

// Parameter lines "name=value"; the first "=" separates name and value. Values are raw.
using TFacebookParams = std::vector<std::string>;

// --- Pure pieces of a call, kept apart so that they can be checked without a server. ---

// Sorts the lines by their whole text, without regard to case (stable for equal texts).
void SortParamLines(TFacebookParams& lines);
// MD5 hex of every line in list order, joined with nothing, followed by the secret.
std::string FacebookSignature(const TFacebookParams& lines, std::string_view secret);
// The form body of a call: the lines joined with "&", each value form-encoded, names as they are.
std::string FacebookFormBody(const TFacebookParams& lines);

// Reply lookups. A reply that is not a well-formed XML document has nothing in it.
// The root's own text when the root element is named exactly `name`; otherwise the text of the
// first direct child of the root whose name matches without regard to case; otherwise empty.
std::string FindReplyValue(std::string_view reply, std::string_view name);
// The text of the first element anywhere (document order) whose name matches without regard to
// case; empty when there is none.
std::string FindDocValue(std::string_view reply, std::string_view name);
// The album lines of a Photos.getAlbums reply: name "=" aid for every "album" element (any
// depth, document order) with both direct children "aid" and "name", except albums named
// exactly "Profile Pictures".
std::vector<std::string> ParseAlbumLines(std::string_view reply);
// Why a reply cannot be read as an answer (empty, a web page, no well-formed XML); empty when it
// can.
std::string FacebookReplyProblem(std::string_view reply);

class TFacebook {
 public:
  // Hosts, CA bundle and time-outs come from `config`. `opener` starts the browser for Login;
  // null: xdg-open.
  TFacebook(std::string apiKey, std::string secret, const ServiceConfig& config = {},
            std::shared_ptr<UrlOpener> opener = nullptr);
  ~TFacebook();
  TFacebook(const TFacebook&) = delete;
  TFacebook& operator=(const TFacebook&) = delete;

  // --- operations of the hub and the upload run ---
  bool UseSystemProxy();
  void SetSession(const std::string& uid, const std::string& sessionKey);
  // False at once without a session key; otherwise whether the service promotes the session.
  // A reply that cannot be read raises EUnreadableReply: it says nothing about the session.
  bool CheckSession();
  // Browser login; on success the album list is filled too. True when a session key is held.
  bool Login();
  // Refills the album list. An error reply or one that cannot be read is reported and raised
  // (EFacebookError, EUnreadableReply); the list is then empty.
  void GetAlbums();
  // Sends one photo into the album FAlbumId (none when empty). True when the service accepted it.
  bool Upload(const std::string& fileName, const std::string& caption);

  // --- the calls (public so that they can be driven one by one) ---
  void CreateToken();
  void OpenLoginPage();
  void GetSession();
  void GetUserInfo();
  bool PromoteSession();
  // Appends the "sig=" line computed over the lines as they stand.
  void SignParams(TFacebookParams& lines) const;
  // Posts the lines to the REST endpoint; returns the reply text. Transport failures throw.
  std::string PostForm(const TFacebookParams& lines);
  // True when the reply is an error reply; then OnError gets its code and message.
  bool CheckReplyError(std::string_view reply, TFaceBookError* error = nullptr) const;
  // The fields of a Photos.upload call with this caption, sorted, with "sig=" last.
  TFacebookParams UploadLines(const std::string& caption) const;

  // --- state ---
  const std::string& ApiKey() const { return FApiKey; }
  const std::string& AuthToken() const { return FAuthToken; }
  const std::string& SessionKey() const { return FSessionKey; }
  const std::string& Uid() const { return FUid; }
  const std::string& Email() const { return FEmail; }
  const std::string& UserName() const { return FUserName; }
  const std::string& AlbumId() const { return FAlbumId; }
  void SetAlbumId(const std::string& aid) { FAlbumId = aid; }
  bool Uploading() const { return FUploading; }
  // One line per album: name "=" aid.
  const std::vector<std::string>& Albums() const { return FAlbums; }
  // The address handed to the browser by the last login.
  const std::string& LoginUrl() const { return FLoginUrl; }
  const std::string& RestEndpoint() const { return FRestUrl; }
  HttpClient& Http() { return *FHttp; }

  TPercentEvent OnProgress;
  // Called after the login page was handed to the browser; returns when the user says the
  // login is done.
  std::function<void(TFacebook&)> OnAuthWait;
  TServiceErrorEvent OnError;

 private:
  void WorkBegin(HttpWorkMode mode, int64_t total);
  void Work(HttpWorkMode mode, int64_t count);
  void HookWork();
  // Reports and raises EUnreadableReply when the reply to `request` cannot be read.
  void RequireReadable(std::string_view reply, std::string_view request) const;

  std::unique_ptr<HttpClient> FHttp;
  std::string FApiKey;
  std::string FSecret;  // used only inside signatures
  std::string FAuthToken;
  std::string FSessionKey;
  std::string FUid;
  int64_t FBytesTotal = 0;
  std::string FEmail;
  std::string FUserName;
  std::string FAlbumId;
  bool FUploading = false;
  std::vector<std::string> FAlbums;

  std::string FRestUrl, FLoginPageUrl, FLoginUrl;
  std::shared_ptr<UrlOpener> FOpener;
};

}  // namespace skylift
