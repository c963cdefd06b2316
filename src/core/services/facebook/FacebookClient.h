#pragma once
// The Facebook client: signed calls to the REST server (version 1.0), the browser login, the
// session check, albums and photo upload. Every call is a POST to one endpoint, signed with an
// MD5 digest over its sorted parameter lines and the application secret; every reply is an XML
// document.
#include <cstdint>
#include <exception>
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
struct FacebookErrorReply {
  std::string code;
  std::string message;
};

// An error answer of a call that has no other way to fail; the message is code "=" message.
class FacebookError : public std::runtime_error {
 public:
  FacebookError(const std::string& code, const std::string& msg) : std::runtime_error(code + "=" + msg) {}
};

// Parameter lines "name=value"; the first "=" separates name and value. Values are raw.
using FacebookParams = std::vector<std::string>;

// --- Pure pieces of a call, kept apart so that they can be checked without a server. ---

// Sorts the lines by their whole text, without regard to case (stable for equal texts).
void SortParamLines(FacebookParams& lines);
// MD5 hex of every line in list order, joined with nothing, followed by the secret.
std::string FacebookSignature(const FacebookParams& lines, std::string_view secret);
// The form body of a call: the lines joined with "&", each value form-encoded, names as they are.
std::string FacebookFormBody(const FacebookParams& lines);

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

class FacebookClient {
 public:
  // Hosts, CA bundle and time-outs come from `config`. `opener` starts the browser for Login;
  // null: xdg-open.
  FacebookClient(std::string apiKey, std::string secret, const ServiceConfig& config = {},
                 std::shared_ptr<UrlOpener> opener = nullptr);
  ~FacebookClient();
  FacebookClient(const FacebookClient&) = delete;
  FacebookClient& operator=(const FacebookClient&) = delete;

  // --- operations of the hub and the upload run ---
  bool UseSystemProxy();
  void SetSession(const std::string& uid, const std::string& sessionKey);
  // False at once without a session key; otherwise whether the service promotes the session.
  // A reply that cannot be read raises UnreadableReplyError: it says nothing about the session.
  bool CheckSession();
  // Browser login; on success the album list is filled too. True when a session key is held.
  bool Login();
  // Refills the album list. An error reply or one that cannot be read is reported and raised
  // (FacebookError, UnreadableReplyError); the list is then empty.
  void GetAlbums();
  // Sends one photo into the album albumId_ (none when empty). True when the service accepted it.
  bool Upload(const std::string& fileName, const std::string& caption);

  // --- the calls (public so that they can be driven one by one) ---
  void CreateToken();
  void OpenLoginPage();
  void GetSession();
  void GetUserInfo();
  bool PromoteSession();
  // Appends the "sig=" line computed over the lines as they stand.
  void SignParams(FacebookParams& lines) const;
  // Posts the lines to the REST endpoint; returns the reply text. Transport failures throw.
  std::string PostForm(const FacebookParams& lines);
  // True when the reply is an error reply; then OnError gets its code and message.
  bool CheckReplyError(std::string_view reply, FacebookErrorReply* error = nullptr) const;
  // The fields of a Photos.upload call with this caption, sorted, with "sig=" last.
  FacebookParams UploadLines(const std::string& caption) const;

  // --- state ---
  const std::string& ApiKey() const { return apiKey_; }
  const std::string& AuthToken() const { return authToken_; }
  const std::string& SessionKey() const { return sessionKey_; }
  const std::string& Uid() const { return uid_; }
  const std::string& Email() const { return email_; }
  const std::string& UserName() const { return userName_; }
  const std::string& AlbumId() const { return albumId_; }
  void SetAlbumId(const std::string& aid) { albumId_ = aid; }
  bool Uploading() const { return uploading_; }
  // The "pid" of the last photo the service accepted; empty before the first.
  const std::string& LastPhotoId() const { return lastPhotoId_; }
  // Why the last Upload's request failed (the HTTP client's error), null when it got an answer:
  // a caller that tries again tells a broken connection from a refusal by it.
  std::exception_ptr LastUploadFailure() const { return lastUploadFailure_; }
  // One line per album: name "=" aid.
  const std::vector<std::string>& Albums() const { return albums_; }
  // The address handed to the browser by the last login.
  const std::string& LoginUrl() const { return loginUrl_; }
  const std::string& RestEndpoint() const { return restUrl_; }
  HttpClient& Http() { return *http_; }

  ProgressHandler OnProgress;
  // Called after the login page was handed to the browser; returns when the user says the
  // login is done.
  std::function<void(FacebookClient&)> OnAuthWait;
  ServiceErrorHandler OnError;

 private:
  void WorkBegin(HttpWorkMode mode, int64_t total);
  void Work(HttpWorkMode mode, int64_t count);
  void HookWork();
  // Reports and raises UnreadableReplyError when the reply to `request` cannot be read.
  void RequireReadable(std::string_view reply, std::string_view request) const;

  std::unique_ptr<HttpClient> http_;
  std::string apiKey_;
  std::string secret_;  // used only inside signatures
  std::string authToken_;
  std::string sessionKey_;
  std::string uid_;
  int64_t bytesTotal_ = 0;
  std::string email_;
  std::string userName_;
  std::string albumId_;
  bool uploading_ = false;
  std::string lastPhotoId_;
  std::exception_ptr lastUploadFailure_;
  std::vector<std::string> albums_;

  std::string restUrl_, loginPageUrl_, loginUrl_;
  std::shared_ptr<UrlOpener> opener_;
};

}  // namespace skylift
