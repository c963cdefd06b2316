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

class TFlickr;
class UrlOpener;

struct TFlickrParam {
  std::string Name;
  std::string Value;
};
using TFlickrParamArray = std::vector<TFlickrParam>;

struct TFlickrError {
  std::string Response;  // the whole failed answer, line breaks as CR LF
  std::string Code;
  std::string Msg;
};

// A failed answer of the service; the message is Code "=" Msg.
class EFlickrError : public std::runtime_error {
 public:
  EFlickrError(const std::string& code, const std::string& msg) : std::runtime_error(code + "=" + msg) {}
};

// Marks a field that no answer has filled yet, so that it differs from one read and found empty.
inline const std::string NotLoadedMark = "\x01\x02\x03\x04\x05";

enum class TFlickrAccessLevel : uint8_t {
  alUnsigned = 0,
  alSigned = 1,
  alSignedIfPerms = 2,
  alRead = 3,
  alDelete = 4,
  alWrite = 5,
};

// Base of every answer object: loads an answer into the XML scanner and reads it.
class TFlickrXml {
 public:
  explicit TFlickrXml(TFlickr* owner) : FOwner(owner) {}
  virtual ~TFlickrXml() = default;
  TFlickrXml(const TFlickrXml&) = delete;
  TFlickrXml& operator=(const TFlickrXml&) = delete;

  // Reads the loaded answer into the object; the base reads nothing.
  virtual void Parse() {}

  void Load(const std::string& xml);
  void FreeParser() { FParser.reset(); }
  // Copies the current tag's attribute when it has one of that name; otherwise leaves `value`.
  void ReadAttrStr(std::string_view name, std::string& value) const;
  // As ReadAttrStr, converted as a decimal integer; a value that does not convert gives -1.
  void ReadAttrInt(std::string_view name, int& value) const;
  void ParseError(const std::string& text, TFlickrError& error);
  void ParseUploadError(const std::string& text, TFlickrError& error);
  void ParsePhotoId(const std::string& text, std::string& photoId);
  void NotifyError(const std::string& code, const std::string& msg) const;

  TFlickr* Owner() const { return FOwner; }

 protected:
  bool AtTag() const;   // a start or empty-element tag
  bool AtText() const;  // text content or CDATA

  std::string FXml;
  std::unique_ptr<XmlScanner> FParser;
  TFlickr* FOwner;
};

// Reads authorisation answers straight into its client.
class TFlickrAuth : public TFlickrXml {
 public:
  using TFlickrXml::TFlickrXml;
  void Parse() override;
};

// flickr.test.login: <user id="..."><username>...</username></user>, into the client.
class TFlickrTestLogin : public TFlickrXml {
 public:
  using TFlickrXml::TFlickrXml;
  void Parse() override;
};

// flickr.auth.oauth.getAccessToken: <access_token oauth_token="..." oauth_token_secret="..."/>.
class TFlickrAccessToken : public TFlickrXml {
 public:
  using TFlickrXml::TFlickrXml;
  void Parse() override;
  std::string FToken, FTokenSecret;
};

class TFlickrPhotoset : public TFlickrXml {
 public:
  explicit TFlickrPhotoset(TFlickr* owner);
  ~TFlickrPhotoset() override { Clear(); }
  void Parse() override;
  void Clear();
  // The title; fetched through the client's GetPhotosetInfo while it is not loaded yet.
  const std::string& GetTitle();

  std::string FId = NotLoadedMark;
  std::string FTitle;
  std::string FDescription;
  std::string FUrl = NotLoadedMark;
  std::string FPrimary;
  std::string FOwnerNsid;
};

class TFlickrPhotosetList : public TFlickrXml {
 public:
  using TFlickrXml::TFlickrXml;
  void Parse() override;
  size_t Count() const { return FItems.size(); }
  TFlickrPhotoset& operator[](size_t i) { return *FItems[i]; }

  std::vector<std::unique_ptr<TFlickrPhotoset>> FItems;
};

// Plain records a photo's lists would hold; nothing in this program fills them.
struct TFlickrTag {
  std::string FId, FAuthor, FRaw, FText;
};
struct TFlickrUrl {
  std::string FType, FUrl;
};
struct TFlickrNote {
  std::string FId, FAuthor, FAuthorName, FText;
};
class TFlickrTagList : public TFlickrXml {
 public:
  using TFlickrXml::TFlickrXml;
  std::vector<TFlickrTag> FItems;
};
class TFlickrUrlList : public TFlickrXml {
 public:
  using TFlickrXml::TFlickrXml;
  std::vector<TFlickrUrl> FItems;
};
struct TFlickrNoteList {
  std::vector<TFlickrNote> FItems;
};

// The answer of an upload: FId is the new photo's id. The photo-information fields are never
// filled here and keep their initial values.
class TFlickrPhoto : public TFlickrXml {
 public:
  using TFlickrXml::TFlickrXml;

  std::string FId;
  std::string FSecret = NotLoadedMark, FServer = NotLoadedMark;
  std::string FOwnerNsid = NotLoadedMark, FOwnerUserName = NotLoadedMark, FOwnerRealName = NotLoadedMark,
              FOwnerLocation = NotLoadedMark;
  std::string FTitle = NotLoadedMark, FDescription = NotLoadedMark;
  std::string FIsPublic = NotLoadedMark, FIsFriend = NotLoadedMark, FIsFamily = NotLoadedMark,
              FIsFavorite = NotLoadedMark;
  std::string FLicense = NotLoadedMark, FRotation = NotLoadedMark;
  std::string FDatePosted = NotLoadedMark, FDateTaken = NotLoadedMark, FDateTakenGranularity = NotLoadedMark;
  int FLastUpdate = -2;
  std::string FPermComment = NotLoadedMark, FPermAddMeta = NotLoadedMark, FCanComment = NotLoadedMark,
              FCanAddMeta = NotLoadedMark;
  int FComments = -2;
  std::unique_ptr<TFlickrNoteList> FNotes;
  std::unique_ptr<TFlickrTagList> FTags;
  std::unique_ptr<TFlickrUrlList> FUrls;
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
std::string FlickrPermissionRefusal(std::string_view method, TFlickrAccessLevel level,
                                    const std::string& perms);

FlickrCallPlan PlanFlickrCall(std::string_view restEndpoint, const FlickrCallState& state,
                              std::string_view method, const TFlickrParamArray& params,
                              TFlickrAccessLevel level);

// Line breaks of any kind (CR LF, LF, CR) as CR LF.
std::string CrLfLineBreaks(std::string_view text);

class TFlickr : public TFlickrXml {
 public:
  // Hosts, CA bundle and time-outs come from `config`. `opener` starts the browser for
  // Authenticate; null: xdg-open.
  TFlickr(std::string apiKey, std::string secret, const ServiceConfig& config = {},
          std::shared_ptr<UrlOpener> opener = nullptr);
  ~TFlickr() override;

  // --- requests and answers ---
  std::string CallMethod(const std::string& method, const TFlickrParamArray& params,
                         TFlickrAccessLevel level);
  void CheckAndParse(TFlickrXml& answer, const std::string& text, TFlickrError& error);
  bool UseSystemProxy();

  // --- authorisation ---
  // Frob road: the token and the frob. OAuth road: the access token and its secret.
  void SetToken(const std::string& token, const std::string& frob);
  bool CheckToken();
  bool Authenticate();
  std::string GetAuthUrl(const std::string& perms);
  std::string GetToken();
  // Whether the client signs in with OAuth 1.0a (configuration "auth = oauth").
  bool UsesOAuth() const { return FOAuth; }
  // True once after CheckToken moved a frob-road token to an OAuth one, so that the caller
  // stores the new credentials.
  bool TakeSessionMoved() { return std::exchange(FSessionMoved, false); }

  // --- photosets and upload ---
  void LoadPhotosets();
  std::unique_ptr<TFlickrPhotosetList> GetPhotosetList(const std::string& userId);
  bool GetPhotosetInfo(TFlickrPhotoset& photoset);
  bool AddPhotoToSet(const std::string& photoId, const std::string& photosetId);
  std::unique_ptr<TFlickrPhoto> UploadFile(const std::string& path, const std::string& title,
                                           const std::string& description, const std::string& tags,
                                           const std::string& isPublic, const std::string& isFriend,
                                           const std::string& isFamily);
  std::unique_ptr<TFlickrPhoto> UploadStream(std::shared_ptr<ByteSource> stream, const std::string& fileName,
                                             const std::string& title, const std::string& description,
                                             const std::string& tags, const std::string& isPublic,
                                             const std::string& isFriend, const std::string& isFamily);

  // --- state ---
  const std::string& ApiKey() const { return FApiKey; }
  const std::string& Frob() const { return FFrob; }
  const std::string& AuthUrl() const { return FAuthUrl; }
  const std::string& Token() const { return FToken; }
  const std::string& TokenSecret() const { return FTokenSecret; }
  // What the account keeps beside the token: the frob, or on the OAuth road the token's secret.
  const std::string& SessionKey() const { return FOAuth ? FTokenSecret : FFrob; }
  // How long the loopback listener waits for the browser.
  void SetCallbackTimeout(std::chrono::milliseconds t) { FCallbackTimeout = t; }
  const std::string& Perms() const { return FPerms; }
  const std::string& UserNsid() const { return FUserNsid; }
  const std::string& UserName() const { return FUserName; }
  const std::string& FullName() const { return FFullName; }
  // One line per photoset: title "=" id.
  const std::vector<std::string>& Photosets() const { return FPhotosets; }
  const std::string& PhotosetId() const { return FPhotosetId; }
  void SetPhotosetId(const std::string& id) { FPhotosetId = id; }
  bool Uploading() const { return FUploading; }
  // The id of the photo the last upload stored, also when adding it to the photoset failed
  // afterwards; empty when that upload stored none.
  const std::string& StoredPhotoId() const { return FStoredPhotoId; }
  const TFlickrError& LastError() const { return FLastError; }
  HttpClient& Http() { return *FHttp; }
  const std::string& RestEndpoint() const { return FRestUrl; }
  const std::string& UploadEndpoint() const { return FUploadUrl; }

  TPercentEvent OnProgress;
  // Called after the browser was started; returns when the user says the authorisation is done.
  std::function<void(TFlickr&)> OnAuthWait;
  TServiceErrorEvent OnError;
  // OAuth road without a loopback callback: asks the user for the code the authorisation page
  // shows; an empty answer gives up. Unset: asked on the terminal.
  std::function<std::string(TFlickr&)> OnAskVerifier;

 private:
  friend class TFlickrAuth;
  friend class TFlickrTestLogin;
  std::string OAuthCall(const std::string& method, const TFlickrParamArray& params, TFlickrAccessLevel level);
  bool OAuthAuthenticate();
  bool OAuthCheckToken();
  bool TestLogin();
  bool MoveFrobToken(const std::string& frobToken);
  // A token endpoint's form answer; a refusal is reported and raised.
  OAuthParams TokenRequest(const std::string& url, OAuthParams params, const OAuthCredentials& creds,
                           const char* what);
  std::string AskVerifier();
  FlickrCallState CallState() const;
  void WorkBegin(HttpWorkMode mode, int64_t total);
  void Work(HttpWorkMode mode, int64_t count);

  std::string FApiKey;
  std::string FSecret;
  std::unique_ptr<HttpClient> FHttp;
  std::string FFrob;
  std::string FAuthUrl;
  std::string FToken;
  std::string FPerms;
  std::string FUserNsid, FUserName, FFullName;
  std::unique_ptr<TFlickrAuth> FAuth;
  int64_t FBytesTotal = 0;
  std::string FPhotosetId;
  bool FUploading = false;
  std::vector<std::string> FPhotosets;
  TFlickrError FLastError;
  std::string FLastCall = "a request";  // the call whose answer is read next, for messages
  std::string FStoredPhotoId;

  std::string FRestUrl, FAuthPageUrl, FUploadUrl;
  std::shared_ptr<UrlOpener> FOpener;

  bool FOAuth = false;
  bool FOobCallback = false;
  bool FSessionMoved = false;
  std::string FTokenSecret;
  std::string FRequestTokenUrl, FAuthorizeUrl, FAccessTokenUrl;
  std::chrono::milliseconds FCallbackTimeout{std::chrono::minutes(5)};
};

}  // namespace skylift
