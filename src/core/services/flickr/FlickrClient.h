#pragma once
// The Flickr client: signed REST calls, browser authorisation (frob flow), photosets and upload.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/ByteSource.h"
#include "net/HttpClient.h"
#include "net/XmlScanner.h"
#include "services/ServiceEvents.h"
#include "services/flickr/OAuth1.h"
#include "settings/ServiceConfig.h"

namespace skylift {

class FlickrClient;
class UrlOpener;

struct FlickrParam {
  std::string name;
  std::string value;
};
using FlickrParams = std::vector<FlickrParam>;

struct FlickrErrorReply {
  std::string response;  // the whole failed answer, line breaks as CR LF
  std::string code;
  std::string message;
};

// A failed answer of the service; the message is Code "=" Msg.
class FlickrError : public std::runtime_error {
 public:
  FlickrError(const std::string& code, const std::string& msg)
      : std::runtime_error(code + "=" + msg), code_(code) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// Marks a field that no answer has filled yet, so that it differs from one read and found empty.
inline const std::string NotLoadedMark = "\x01\x02\x03\x04\x05";

enum class FlickrAccessLevel : uint8_t {
  Unsigned = 0,
  Signed = 1,
  SignedIfPerms = 2,
  Read = 3,
  Delete = 4,
  Write = 5,
};

// Base of every answer object: loads an answer into the XML scanner and reads it.
class FlickrXml {
 public:
  explicit FlickrXml(FlickrClient* owner) : owner_(owner) {}
  virtual ~FlickrXml() = default;
  FlickrXml(const FlickrXml&) = delete;
  FlickrXml& operator=(const FlickrXml&) = delete;

  // Reads the loaded answer into the object; the base reads nothing.
  virtual void Parse() {}

  void Load(const std::string& xml);
  void FreeParser() { parser_.reset(); }
  // Copies the current tag's attribute when it has one of that name; otherwise leaves `value`.
  void ReadAttrStr(std::string_view name, std::string& value) const;
  // As ReadAttrStr, converted as a decimal integer; a value that does not convert gives -1.
  void ReadAttrInt(std::string_view name, int& value) const;
  void ParseError(const std::string& text, FlickrErrorReply& error);
  void ParseUploadError(const std::string& text, FlickrErrorReply& error);
  void ParsePhotoId(const std::string& text, std::string& photoId);
  void NotifyError(const std::string& code, const std::string& msg) const;

  FlickrClient* Owner() const { return owner_; }

 protected:
  bool AtTag() const;   // a start or empty-element tag
  bool AtText() const;  // text content or CDATA

  std::string xml_;
  std::unique_ptr<XmlScanner> parser_;
  FlickrClient* owner_;
};

// Reads authorisation answers straight into its client.
class FlickrAuthReader : public FlickrXml {
 public:
  using FlickrXml::FlickrXml;
  void Parse() override;
};

// flickr.test.login: <user id="..."><username>...</username></user>, into the client.
class FlickrTestLoginReader : public FlickrXml {
 public:
  using FlickrXml::FlickrXml;
  void Parse() override;
};

// flickr.auth.oauth.getAccessToken: <access_token oauth_token="..." oauth_token_secret="..."/>.
class FlickrAccessTokenReader : public FlickrXml {
 public:
  using FlickrXml::FlickrXml;
  void Parse() override;
  std::string token, tokenSecret;
};

class FlickrPhotoset : public FlickrXml {
 public:
  explicit FlickrPhotoset(FlickrClient* owner);
  ~FlickrPhotoset() override { Clear(); }
  void Parse() override;
  void Clear();
  // The title; fetched through the client's GetPhotosetInfo while it is not loaded yet.
  const std::string& GetTitle();

  std::string id = NotLoadedMark;
  std::string title;
  std::string description;
  std::string url = NotLoadedMark;
  std::string primary;
  std::string ownerNsid;
};

class FlickrPhotosetList : public FlickrXml {
 public:
  using FlickrXml::FlickrXml;
  void Parse() override;
  size_t Count() const { return items.size(); }
  FlickrPhotoset& operator[](size_t i) { return *items[i]; }

  std::vector<std::unique_ptr<FlickrPhotoset>> items;
};

// The account's photos uploaded since a time (flickr.photos.search by upload date): enough to
// find a photo whose upload answer was lost.
struct FlickrRecentPhoto {
  std::string id, title;
  int64_t uploadedAt = 0;  // seconds since 1970
};
class FlickrRecentPhotos : public FlickrXml {
 public:
  using FlickrXml::FlickrXml;
  void Parse() override;
  std::vector<FlickrRecentPhoto> items;
};

// Plain records a photo's lists would hold; nothing in this program fills them.
struct FlickrTag {
  std::string id, author, raw, text;
};
struct FlickrUrl {
  std::string type, url;
};
struct FlickrNote {
  std::string id, author, authorName, text;
};
class FlickrTagList : public FlickrXml {
 public:
  using FlickrXml::FlickrXml;
  std::vector<FlickrTag> items;
};
class FlickrUrlList : public FlickrXml {
 public:
  using FlickrXml::FlickrXml;
  std::vector<FlickrUrl> items;
};
struct FlickrNoteList {
  std::vector<FlickrNote> items;
};

// The answer of an upload: id is the new photo's id. The photo-information fields are never
// filled here and keep their initial values.
class FlickrPhoto : public FlickrXml {
 public:
  using FlickrXml::FlickrXml;

  std::string id;
  std::string secret = NotLoadedMark, server = NotLoadedMark;
  std::string ownerNsid = NotLoadedMark, ownerUserName = NotLoadedMark, ownerRealName = NotLoadedMark,
              ownerLocation = NotLoadedMark;
  std::string title = NotLoadedMark, description = NotLoadedMark;
  std::string isPublic = NotLoadedMark, isFriend = NotLoadedMark, isFamily = NotLoadedMark,
              isFavorite = NotLoadedMark;
  std::string license = NotLoadedMark, rotation = NotLoadedMark;
  std::string datePosted = NotLoadedMark, dateTaken = NotLoadedMark, dateTakenGranularity = NotLoadedMark;
  int lastUpdate = -2;
  std::string permComment = NotLoadedMark, permAddMeta = NotLoadedMark, canComment = NotLoadedMark,
              canAddMeta = NotLoadedMark;
  int comments = -2;
  std::unique_ptr<FlickrNoteList> notes;
  std::unique_ptr<FlickrTagList> tags;
  std::unique_ptr<FlickrUrlList> urls;
};

// --- Pure pieces of a REST call, kept apart so that they can be checked without a server. ---

// The authorisation state a call is built from.
struct FlickrCallState {
  std::string apiKey, secret, token, frob, perms;
};

// One REST call: its address, or the refusal message when the level needs more permission.
struct FlickrCallPlan {
  std::string address;
  std::string refusal;
  bool isSigned = false;
};

// MD5 of the secret followed by the entries sorted without regard to case.
std::string FlickrSignature(std::string_view secret, std::vector<std::string> entries);

// The refusal message when `level` needs more than `perms`; empty when the call may go.
std::string FlickrPermissionRefusal(std::string_view method, FlickrAccessLevel level,
                                    const std::string& perms);

FlickrCallPlan PlanFlickrCall(std::string_view restEndpoint, const FlickrCallState& state,
                              std::string_view method, const FlickrParams& params, FlickrAccessLevel level);

// Line breaks of any kind (CR LF, LF, CR) as CR LF.
std::string CrLfLineBreaks(std::string_view text);

class FlickrClient : public FlickrXml {
 public:
  // Hosts, CA bundle and time-outs come from `config`. `opener` starts the browser for
  // Authenticate; null: xdg-open.
  FlickrClient(std::string apiKey, std::string secret, const ServiceConfig& config = {},
               std::shared_ptr<UrlOpener> opener = nullptr);
  ~FlickrClient() override;

  // --- requests and answers ---
  std::string CallMethod(const std::string& method, const FlickrParams& params, FlickrAccessLevel level);
  void CheckAndParse(FlickrXml& answer, const std::string& text, FlickrErrorReply& error);
  bool UseSystemProxy();

  // --- authorisation ---
  // Frob road: the token and the frob. OAuth road: the access token and its secret.
  void SetToken(const std::string& token, const std::string& frob);
  bool CheckToken();
  bool Authenticate();
  std::string GetAuthUrl(const std::string& perms);
  std::string GetToken();
  // Whether the client signs in with OAuth 1.0a (configuration "auth = oauth").
  bool UsesOAuth() const { return oauth_; }
  // True once after CheckToken moved a frob-road token to an OAuth one, so that the caller
  // stores the new credentials.
  bool TakeSessionMoved() { return std::exchange(sessionMoved_, false); }

  // --- photosets and upload ---
  void LoadPhotosets();
  std::unique_ptr<FlickrPhotosetList> GetPhotosetList(const std::string& userId);
  bool GetPhotosetInfo(FlickrPhotoset& photoset);
  bool AddPhotoToSet(const std::string& photoId, const std::string& photosetId);
  // The signed-in user's photos uploaded at `since` (seconds since 1970) or later, newest first,
  // at most 500.
  std::vector<FlickrRecentPhoto> RecentUploads(int64_t since);
  std::unique_ptr<FlickrPhoto> UploadFile(const std::string& path, const std::string& title,
                                          const std::string& description, const std::string& tags,
                                          const std::string& isPublic, const std::string& isFriend,
                                          const std::string& isFamily);
  std::unique_ptr<FlickrPhoto> UploadStream(std::shared_ptr<ByteSource> stream, const std::string& fileName,
                                            const std::string& title, const std::string& description,
                                            const std::string& tags, const std::string& isPublic,
                                            const std::string& isFriend, const std::string& isFamily);

  // --- state ---
  const std::string& ApiKey() const { return apiKey_; }
  const std::string& Frob() const { return frob_; }
  const std::string& AuthUrl() const { return authUrl_; }
  const std::string& Token() const { return token_; }
  const std::string& TokenSecret() const { return tokenSecret_; }
  // What the account keeps beside the token: the frob, or on the OAuth road the token's secret.
  const std::string& SessionKey() const { return oauth_ ? tokenSecret_ : frob_; }
  // How long the loopback listener waits for the browser.
  void SetCallbackTimeout(std::chrono::milliseconds t) { callbackTimeout_ = t; }
  const std::string& Perms() const { return perms_; }
  const std::string& UserNsid() const { return userNsid_; }
  const std::string& UserName() const { return userName_; }
  const std::string& FullName() const { return fullName_; }
  // One line per photoset: title "=" id.
  const std::vector<std::string>& Photosets() const { return photosets_; }
  const std::string& PhotosetId() const { return photosetId_; }
  void SetPhotosetId(const std::string& id) { photosetId_ = id; }
  bool Uploading() const { return uploading_; }
  // The id of the photo the last upload stored, also when adding it to the photoset failed
  // afterwards; empty when that upload stored none.
  const std::string& StoredPhotoId() const { return storedPhotoId_; }
  const FlickrErrorReply& LastError() const { return lastError_; }
  HttpClient& Http() { return *http_; }
  const std::string& RestEndpoint() const { return restUrl_; }
  const std::string& UploadEndpoint() const { return uploadUrl_; }

  ProgressHandler OnProgress;
  // Called after the browser was started; returns when the user says the authorisation is done.
  std::function<void(FlickrClient&)> OnAuthWait;
  ServiceErrorHandler OnError;
  // OAuth road without a loopback callback: asks the user for the code the authorisation page
  // shows; an empty answer gives up. Unset: asked on the terminal.
  std::function<std::string(FlickrClient&)> OnAskVerifier;

 private:
  friend class FlickrAuthReader;
  friend class FlickrTestLoginReader;
  std::string OAuthCall(const std::string& method, const FlickrParams& params, FlickrAccessLevel level);
  bool OAuthAuthenticate();
  bool OAuthCheckToken();
  bool TestLogin();
  bool MoveFrobToken(const std::string& frobToken);
  // A 401 that refuses the token ("oauth_problem=token_rejected" and its kin) raises the
  // FlickrError of error 98, as the XML refusal does; any other status returns.
  void ThrowIfTokenRefused(const HttpStatusError& e);
  static constexpr const char* kInvalidTokenCode = "98";
  // A token endpoint's form answer; a refusal is reported and raised.
  OAuthParams TokenRequest(const std::string& url, OAuthParams params, const OAuthCredentials& creds,
                           const char* what);
  std::string AskVerifier();
  FlickrCallState CallState() const;
  void WorkBegin(HttpWorkMode mode, int64_t total);
  void Work(HttpWorkMode mode, int64_t count);

  std::string apiKey_;
  std::string secret_;
  std::unique_ptr<HttpClient> http_;
  std::string frob_;
  std::string authUrl_;
  std::string token_;
  std::string perms_;
  std::string userNsid_, userName_, fullName_;
  std::unique_ptr<FlickrAuthReader> auth_;
  int64_t bytesTotal_ = 0;
  std::string photosetId_;
  bool uploading_ = false;
  std::vector<std::string> photosets_;
  FlickrErrorReply lastError_;
  std::string lastCall_ = "a request";  // the call whose answer is read next, for messages
  std::string storedPhotoId_;

  std::string restUrl_, authPageUrl_, uploadUrl_;
  std::shared_ptr<UrlOpener> opener_;

  bool oauth_ = false;
  bool oobCallback_ = false;
  bool sessionMoved_ = false;
  std::string tokenSecret_;
  std::string requestTokenUrl_, authorizeUrl_, accessTokenUrl_;
  std::chrono::milliseconds callbackTimeout_{std::chrono::minutes(5)};
};

}  // namespace skylift
