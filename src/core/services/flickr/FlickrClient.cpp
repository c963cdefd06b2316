#include "services/flickr/FlickrClient.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "app/UrlOpener.h"
#include "net/Proxy.h"
#include "net/UrlCode.h"
#include "services/ReplyCheck.h"
#include "net/MultipartFormBody.h"
#include "text/Digest.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

constexpr std::string_view kGetToken = "flickr.auth.getToken";

bool EmptyOrNotLoaded(const std::string& s) { return s.empty() || s == NotLoadedMark; }

// Frees an answer object's scanner however the reading ends.
struct ParserGuard {
  TFlickrXml& xml;
  ~ParserGuard() { xml.FreeParser(); }
};

struct FlagGuard {
  bool& flag;
  ~FlagGuard() { flag = false; }
};

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// --- TFlickrXml ---

void TFlickrXml::Load(const std::string& xml) {
  FXml = xml;
  FParser = std::make_unique<XmlScanner>(FXml);
  FParser->SetNormalize(true);
}

void TFlickrXml::ReadAttrStr(std::string_view name, std::string& value) const {
  if (!FParser) return;
  if (const std::string* v = FParser->Attr(name)) value = *v;
}

void TFlickrXml::ReadAttrInt(std::string_view name, int& value) const {
  if (!FParser) return;
  if (const std::string* v = FParser->Attr(name)) {
    long long n = 0;
    value = TryStrToInt(*v, n) && n >= INT32_MIN && n <= INT32_MAX ? static_cast<int>(n) : -1;
  }
}

bool TFlickrXml::AtTag() const {
  const XmlPartType t = FParser->CurPartType();
  return t == XmlPartType::StartTag || t == XmlPartType::EmptyTag;
}

bool TFlickrXml::AtText() const {
  const XmlPartType t = FParser->CurPartType();
  return t == XmlPartType::Content || t == XmlPartType::CData;
}

void TFlickrXml::ParseError(const std::string& text, TFlickrError& error) {
  error.Response = text;
  Load(text);
  ParserGuard guard{*this};
  while (FParser->Scan())
    if (AtTag() && FParser->CurName() == "err" && FParser->AttrCount() > 0) {
      ReadAttrStr("code", error.Code);
      ReadAttrStr("msg", error.Msg);
    }
}

void TFlickrXml::ParseUploadError(const std::string& text, TFlickrError& error) {
  error.Response = text;
  Load(text);
  ParserGuard guard{*this};
  while (FParser->Scan()) {
    if (!AtText()) continue;
    if (FParser->CurName() == "error") error.Code = FParser->CurContent();
    if (FParser->CurName() == "verbose") error.Msg = FParser->CurContent();
  }
}

void TFlickrXml::ParsePhotoId(const std::string& text, std::string& photoId) {
  photoId.clear();
  Load(text);
  ParserGuard guard{*this};
  while (FParser->Scan())
    if (AtText() && FParser->CurName() == "photoid") photoId = FParser->CurContent();
}

void TFlickrXml::NotifyError(const std::string& code, const std::string& msg) const {
  if (FOwner && FOwner->OnError) FOwner->OnError(code, msg);
}

// --- answer classes ---

void TFlickrAuth::Parse() {
  TFlickr& c = *FOwner;
  while (FParser->Scan()) {
    const std::string& name = FParser->CurName();
    if (AtTag()) {
      if (name == "user" && FParser->AttrCount() > 0) {
        ReadAttrStr("nsid", c.FUserNsid);
        ReadAttrStr("username", c.FUserName);
        ReadAttrStr("fullname", c.FFullName);
      }
    } else if (AtText()) {
      if (name == "frob" && EmptyOrNotLoaded(c.FFrob)) c.FFrob = FParser->CurContent();
      if (name == "token" && EmptyOrNotLoaded(c.FToken)) c.FToken = FParser->CurContent();
      if (name == "perms" && EmptyOrNotLoaded(c.FPerms)) c.FPerms = FParser->CurContent();
    }
  }
}

void TFlickrTestLogin::Parse() {
  TFlickr& c = *FOwner;
  while (FParser->Scan()) {
    if (AtTag() && FParser->CurName() == "user") ReadAttrStr("id", c.FUserNsid);
    if (AtText() && FParser->CurName() == "username") c.FUserName = FParser->CurContent();
  }
}

void TFlickrAccessToken::Parse() {
  while (FParser->Scan())
    if (AtTag() && FParser->CurName() == "access_token") {
      ReadAttrStr("oauth_token", FToken);
      ReadAttrStr("oauth_token_secret", FTokenSecret);
    }
}

TFlickrPhotoset::TFlickrPhotoset(TFlickr* owner) : TFlickrXml(owner) { Clear(); }

void TFlickrPhotoset::Clear() {
  FTitle = NotLoadedMark;
  FDescription = NotLoadedMark;
  FPrimary = NotLoadedMark;
  FOwnerNsid = NotLoadedMark;
}

void TFlickrPhotoset::Parse() {
  while (FParser->Scan()) {
    const std::string& name = FParser->CurName();
    if (AtTag()) {
      if (name == "photoset" && FParser->AttrCount() > 0) {
        ReadAttrStr("id", FId);
        ReadAttrStr("url", FUrl);
        ReadAttrStr("owner", FOwnerNsid);
        ReadAttrStr("primary", FPrimary);
      } else if (name == "title") {
        FTitle.clear();
      } else if (name == "description") {
        FDescription.clear();
      }
    } else if (AtText()) {
      if (name == "title") FTitle = FParser->CurContent();
      if (name == "description") FDescription = FParser->CurContent();
    }
  }
}

const std::string& TFlickrPhotoset::GetTitle() {
  if (FTitle == NotLoadedMark && FOwner) FOwner->GetPhotosetInfo(*this);
  return FTitle;
}

void TFlickrPhotosetList::Parse() {
  TFlickrPhotoset* current = nullptr;
  while (FParser->Scan()) {
    const std::string& name = FParser->CurName();
    if (AtTag()) {
      if (name == "photoset" && FParser->AttrCount() > 0) {
        auto set = std::make_unique<TFlickrPhotoset>(FOwner);
        ReadAttrStr("id", set->FId);
        ReadAttrStr("primary", set->FPrimary);
        current = set.get();
        FItems.push_back(std::move(set));
      } else if (current && name == "title") {
        current->FTitle.clear();
      } else if (current && name == "description") {
        current->FDescription.clear();
      }
    } else if (current && AtText()) {
      if (name == "title") current->FTitle = FParser->CurContent();
      if (name == "description") current->FDescription = FParser->CurContent();
    }
  }
}

// --- pure call building ---

std::string FlickrSignature(std::string_view secret, std::vector<std::string> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  std::string text(secret);
  for (const auto& e : entries) text += e;
  return MD5Hex(text);
}

std::string FlickrPermissionRefusal(std::string_view method, TFlickrAccessLevel level,
                                    const std::string& perms) {
  using L = TFlickrAccessLevel;
  const char* need = nullptr;
  if (level == L::alRead && perms.empty()) need = "read";
  if (level == L::alWrite && (perms.empty() || perms == "read")) need = "write";
  if (level == L::alDelete && (perms.empty() || perms == "read" || perms == "write")) need = "delete";
  if (!need) return {};
  return "Not enough permissions to run " + std::string(method) + " (" + need + " required)";
}

FlickrCallPlan PlanFlickrCall(std::string_view restEndpoint, const FlickrCallState& s,
                              std::string_view method, const TFlickrParamArray& params,
                              TFlickrAccessLevel level) {
  using L = TFlickrAccessLevel;
  FlickrCallPlan plan;
  const std::string m(method);
  // Values are encoded only where a character would change the address; the signature covers
  // the plain values.
  plan.address =
      std::string(restEndpoint) + "?method=" + EncodeQueryValue(m) + "&api_key=" + EncodeQueryValue(s.apiKey);
  plan.isSigned = level == L::alSigned || level == L::alRead || level == L::alDelete || level == L::alWrite ||
                  (level == L::alSignedIfPerms && !s.perms.empty());
  if (plan.isSigned) {
    plan.refusal = FlickrPermissionRefusal(method, level, s.perms);
    if (!plan.refusal.empty()) {
      plan.address.clear();
      return plan;
    }
    const bool withFrob = method == kGetToken && !s.frob.empty();
    std::vector<std::string> entries{"method" + m, "api_key" + s.apiKey};
    if (withFrob) entries.push_back("frob" + s.frob);
    if (!s.token.empty()) entries.push_back("auth_token" + s.token);
    for (const auto& p : params) entries.push_back(p.Name + p.Value);
    plan.address += "&api_sig=" + FlickrSignature(s.secret, std::move(entries));
    if (!s.token.empty()) plan.address += "&auth_token=" + EncodeQueryValue(s.token);
    if (withFrob) plan.address += "&frob=" + EncodeQueryValue(s.frob);
  }
  for (const auto& p : params)
    plan.address += "&" + EncodeQueryValue(p.Name) + "=" + EncodeQueryValue(p.Value);
  return plan;
}

std::string CrLfLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// --- TFlickr ---

TFlickr::TFlickr(std::string apiKey, std::string secret, const ServiceConfig& config,
                 std::shared_ptr<UrlOpener> opener)
    : TFlickrXml(this),
      FApiKey(std::move(apiKey)),
      FSecret(std::move(secret)),
      FHttp(std::make_unique<HttpClient>(HttpClientOptions::FromConfig(config))),
      FAuth(std::make_unique<TFlickrAuth>(this)),
      FRestUrl(config.flickrHost + "/services/rest/"),
      FAuthPageUrl(config.flickrHost + "/services/auth/"),
      FUploadUrl(config.flickrUploadHost + "/services/upload/"),
      FOpener(opener ? std::move(opener) : std::make_shared<XdgUrlOpener>()),
      FOAuth(config.FlickrOAuth()),
      FOobCallback(config.flickrOAuthCallback == "oob"),
      FRequestTokenUrl(config.flickrRequestTokenHost + "/services/oauth/request_token"),
      FAuthorizeUrl(config.flickrAuthorizeHost + "/services/oauth/authorize"),
      FAccessTokenUrl(config.flickrAccessTokenHost + "/services/oauth/access_token") {
  FHttp->OnWorkBegin = [this](HttpWorkMode mode, int64_t total) { WorkBegin(mode, total); };
  FHttp->OnWork = [this](HttpWorkMode mode, int64_t count) { Work(mode, count); };
}

TFlickr::~TFlickr() = default;

FlickrCallState TFlickr::CallState() const {
  return FlickrCallState{FApiKey, FSecret, FToken, FFrob, FPerms};
}

std::string TFlickr::CallMethod(const std::string& method, const TFlickrParamArray& params,
                                TFlickrAccessLevel level) {
  if (FOAuth) return OAuthCall(method, params, level);
  const FlickrCallPlan plan = PlanFlickrCall(FRestUrl, CallState(), method, params, level);
  if (!plan.refusal.empty()) {
    NotifyError("", plan.refusal);
    throw std::runtime_error(plan.refusal);
  }
  FLastCall = method;
  return FHttp->PostForm(plan.address);
}

void TFlickr::CheckAndParse(TFlickrXml& answer, const std::string& text, TFlickrError& error) {
  error = TFlickrError{};
  const bool failed = text.find("<rsp stat=\"fail\">") != std::string::npos;
  if (failed || text.find("<status>fail") != std::string::npos) {
    const std::string normalised = CrLfLineBreaks(text);
    if (failed)
      answer.ParseError(normalised, error);
    else
      answer.ParseUploadError(normalised, error);
    NotifyError(error.Code, error.Msg);
    throw EFlickrError(error.Code, error.Msg);
  }
  // Not an answer at all (a proxy's page, a cut reply): an error of the call, never an empty
  // list or a good token.
  if (const std::string problem = XmlReplyProblem(text, {"rsp", "uploader"}); !problem.empty()) {
    error.Response = CrLfLineBreaks(text);
    error.Msg = UnreadableReplyText(FLastCall, problem);
    NotifyError("", error.Msg);
    throw EUnreadableReply(error.Msg);
  }
  answer.Load(text);
  ParserGuard guard{answer};
  answer.Parse();
}

bool TFlickr::UseSystemProxy() {
  ProxySetting proxy;
  if (!GetSystemProxy(proxy)) return false;
  FHttp->SetProxy(proxy.host, proxy.port, proxy.noProxy);
  return true;
}

void TFlickr::SetToken(const std::string& token, const std::string& frob) {
  FToken = token;
  FFrob = frob;
  FTokenSecret = FOAuth ? frob : std::string();
}

std::string TFlickr::GetAuthUrl(const std::string& perms) {
  try {
    const std::string answer = CallMethod("flickr.auth.getFrob", {}, TFlickrAccessLevel::alSigned);
    CheckAndParse(*FAuth, answer, FLastError);
    const std::string sig = MD5Hex(FSecret + "api_key" + FApiKey + "frob" + FFrob + "perms" + perms);
    FAuthUrl = FAuthPageUrl + "?api_key=" + EncodeQueryValue(FApiKey) + "&perms=" + EncodeQueryValue(perms) +
               "&frob=" + EncodeQueryValue(FFrob) + "&api_sig=" + sig;
  } catch (...) {
    FAuthUrl.clear();
    throw;
  }
  return FAuthUrl;
}

std::string TFlickr::GetToken() {
  try {
    const std::string answer = CallMethod(std::string(kGetToken), {}, TFlickrAccessLevel::alSigned);
    CheckAndParse(*FAuth, answer, FLastError);
  } catch (const std::exception&) {
    // No token this time: the caller sees an empty one.
    FToken.clear();
    FPerms.clear();
    FUserNsid.clear();
    FUserName.clear();
    FFullName.clear();
  }
  return FToken;
}

bool TFlickr::Authenticate() {
  if (FOAuth) return OAuthAuthenticate();
  FPerms = "write";
  FFrob.clear();
  FAuthUrl.clear();
  FToken.clear();
  GetAuthUrl(FPerms);
  FOpener->Open(FAuthUrl);
  if (OnAuthWait) {
    OnAuthWait(*this);
  } else {
    std::cerr << "Starting web browser to authenticate client application...\r\n\r\n"
                 "Please authenticate, then press OK to continue...\n";
    std::string line;
    std::getline(std::cin, line);
  }
  FToken = GetToken();
  if (FToken.empty()) return false;
  LoadPhotosets();
  return true;
}

bool TFlickr::CheckToken() {
  if (FOAuth) return OAuthCheckToken();
  const std::string kept = FToken;
  FToken.clear();
  FUserNsid.clear();
  FUserName.clear();
  FFullName.clear();
  FPerms = "write";
  const std::string answer =
      CallMethod("flickr.auth.checkToken", {{"auth_token", kept}}, TFlickrAccessLevel::alSignedIfPerms);
  try {
    CheckAndParse(*FAuth, answer, FLastError);
  } catch (const EFlickrError&) {
    return false;
  }
  return true;
}

std::unique_ptr<TFlickrPhotosetList> TFlickr::GetPhotosetList(const std::string& userId) {
  const std::string answer =
      CallMethod("flickr.photosets.getList", {{"user_id", userId}}, TFlickrAccessLevel::alSignedIfPerms);
  auto list = std::make_unique<TFlickrPhotosetList>(this);
  CheckAndParse(*list, answer, FLastError);
  return list;
}

bool TFlickr::GetPhotosetInfo(TFlickrPhotoset& photoset) {
  const std::string answer = CallMethod("flickr.photosets.getInfo", {{"photoset_id", photoset.FId}},
                                        TFlickrAccessLevel::alSignedIfPerms);
  CheckAndParse(photoset, answer, FLastError);
  return FLastError.Code.empty();
}

void TFlickr::LoadPhotosets() {
  FPhotosets.clear();
  auto list = GetPhotosetList(FUserNsid);
  for (size_t i = 0; i < list->Count(); ++i) {
    TFlickrPhotoset& set = (*list)[i];
    const std::string& title = set.GetTitle();
    FPhotosets.push_back(title + "=" + set.FId);
  }
}

bool TFlickr::AddPhotoToSet(const std::string& photoId, const std::string& photosetId) {
  const TFlickrParamArray params{{"photo_id", photoId}, {"photoset_id", photosetId}};
  FPerms = "delete";
  const std::string answer = CallMethod("flickr.photosets.addPhoto", params, TFlickrAccessLevel::alDelete);
  CheckAndParse(*this, answer, FLastError);
  return FLastError.Code.empty();
}

std::unique_ptr<TFlickrPhoto> TFlickr::UploadFile(const std::string& path, const std::string& title,
                                                  const std::string& description, const std::string& tags,
                                                  const std::string& isPublic, const std::string& isFriend,
                                                  const std::string& isFamily) {
  // The file is read while the body is sent and closed when the last reference goes.
  std::shared_ptr<ByteSource> file = FileSource::Open(path);
  return UploadStream(std::move(file), FileNamePart(path), title, description, tags, isPublic, isFriend,
                      isFamily);
}

std::unique_ptr<TFlickrPhoto> TFlickr::UploadStream(std::shared_ptr<ByteSource> stream,
                                                    const std::string& fileName, const std::string& title,
                                                    const std::string& description, const std::string& tags,
                                                    const std::string& isPublic, const std::string& isFriend,
                                                    const std::string& isFamily) {
  if (FOAuth) {
    // Today's upload takes is_public and friends; empty ones are left out so that the
    // account's own defaults apply. The OAuth fields travel in the body and sign every field
    // but the photo.
    OAuthParams fields{{"title", title}, {"description", description}, {"tags", tags}};
    if (!isPublic.empty()) fields.emplace_back("is_public", isPublic);
    if (!isFriend.empty()) fields.emplace_back("is_friend", isFriend);
    if (!isFamily.empty()) fields.emplace_back("is_family", isFamily);
    OAuthSign("POST", FUploadUrl, OAuthCredentials{FApiKey, FSecret, FToken, FTokenSecret}, fields);
    std::unique_ptr<TFlickrPhoto> photo;
    {
      FUploading = true;
      FlagGuard uploading{FUploading};
      MultipartFormBody body;
      std::ostringstream reply;
      for (const auto& [name, value] : fields) body.AddField(name, value);
      body.AddStream("photo", fileName, "", std::move(stream));
      body.Finish();
      FHttp->PostStream(FUploadUrl, body, body.ContentType(), reply);
      const std::string answer = reply.str();
      TFlickrXml plain(this);
      CheckAndParse(plain, answer, FLastError);
      photo = std::make_unique<TFlickrPhoto>(this);
      photo->ParsePhotoId(answer, photo->FId);
    }
    if (!FPhotosetId.empty()) AddPhotoToSet(photo->FId, FPhotosetId);
    return photo;
  }
  const std::string sig = FlickrSignature(
      FSecret, {"api_key" + FApiKey, "auth_token" + FToken, "title" + title, "description" + description,
                "tags" + tags, "isfriend" + isFriend, "ispublic" + isPublic, "isfamily" + isFamily});
  std::unique_ptr<TFlickrPhoto> photo;
  FStoredPhotoId.clear();
  {
    FUploading = true;
    FlagGuard uploading{FUploading};
    MultipartFormBody body;
    std::ostringstream reply;
    body.AddField("api_sig", sig);
    body.AddField("api_key", FApiKey);
    body.AddField("auth_token", FToken);
    body.AddField("title", title);
    body.AddField("description", description);
    body.AddField("tags", tags);
    body.AddField("isfriend", isFriend);
    body.AddField("ispublic", isPublic);
    body.AddField("isfamily", isFamily);
    body.AddStream("photo", fileName, "", std::move(stream));
    body.Finish();
    FLastCall = "the upload";
    FHttp->PostStream(FUploadUrl, body, body.ContentType(), reply);
    const std::string answer = reply.str();
    TFlickrXml plain(this);
    CheckAndParse(plain, answer, FLastError);
    photo = std::make_unique<TFlickrPhoto>(this);
    photo->ParsePhotoId(answer, photo->FId);
    FStoredPhotoId = Trim(photo->FId);
  }
  // Without a photo id there is nothing to add; the call could only fail and its "photo not
  // found" would hide why the upload failed.
  if (!FPhotosetId.empty() && !FStoredPhotoId.empty()) AddPhotoToSet(photo->FId, FPhotosetId);
  return photo;
}

// --- OAuth 1.0a road ---

std::string TFlickr::OAuthCall(const std::string& method, const TFlickrParamArray& params,
                               TFlickrAccessLevel level) {
  using L = TFlickrAccessLevel;
  const bool isSigned = level == L::alSigned || level == L::alRead || level == L::alDelete ||
                        level == L::alWrite || (level == L::alSignedIfPerms && !FPerms.empty());
  OAuthParams fields{{"method", method}};
  for (const auto& p : params) fields.emplace_back(p.Name, p.Value);
  if (isSigned) {
    if (const std::string refusal = FlickrPermissionRefusal(method, level, FPerms); !refusal.empty()) {
      NotifyError("", refusal);
      throw std::runtime_error(refusal);
    }
    OAuthSign("POST", FRestUrl, OAuthCredentials{FApiKey, FSecret, FToken, FTokenSecret}, fields);
  } else {
    fields.emplace_back("api_key", FApiKey);
  }
  // In the body, not the address: tokens and signatures stay out of proxy and server logs.
  return FHttp->PostForm(FRestUrl, OAuthQuery(fields));
}

OAuthParams TFlickr::TokenRequest(const std::string& url, OAuthParams params, const OAuthCredentials& creds,
                                  const char* what) {
  OAuthSign("POST", url, creds, params);
  std::string body;
  try {
    body = FHttp->PostForm(url, OAuthQuery(params));
  } catch (const HttpStatusError& e) {
    // The endpoints refuse with a 401 and "oauth_problem=..." in the body.
    const OAuthParams answer = ParseOAuthForm(e.body());
    const std::string problem = OAuthField(answer, "oauth_problem").value_or(Trim(e.body()).substr(0, 200));
    NotifyError("", std::string(what) + ": " + (problem.empty() ? std::string(e.what()) : problem));
    throw;
  }
  OAuthParams answer = ParseOAuthForm(body);
  if (!OAuthField(answer, "oauth_token") || !OAuthField(answer, "oauth_token_secret")) {
    const std::string msg = std::string(what) + ": the answer holds no token";
    NotifyError("", msg);
    throw std::runtime_error(msg);
  }
  return answer;
}

std::string TFlickr::AskVerifier() {
  if (OnAskVerifier) return Trim(OnAskVerifier(*this));
  std::cerr << "Enter the code the authorisation page shows: " << std::flush;
  std::string line;
  std::getline(std::cin, line);
  return Trim(line);
}

bool TFlickr::OAuthAuthenticate() {
  FPerms = "write";
  FFrob.clear();
  FAuthUrl.clear();
  FToken.clear();
  FTokenSecret.clear();
  FUserNsid.clear();
  FUserName.clear();
  FFullName.clear();

  std::unique_ptr<OAuthCallbackListener> listener;
  if (!FOobCallback) {
    try {
      listener = std::make_unique<OAuthCallbackListener>();
    } catch (const std::exception&) {
      listener.reset();  // no loopback here: the user types the code instead
    }
  }
  const OAuthCredentials app{FApiKey, FSecret, {}, {}};
  const OAuthParams request =
      TokenRequest(FRequestTokenUrl, {{"oauth_callback", listener ? listener->CallbackUrl() : "oob"}}, app,
                   "request token");
  const std::string requestToken = *OAuthField(request, "oauth_token");
  const std::string requestSecret = *OAuthField(request, "oauth_token_secret");

  FAuthUrl = FAuthorizeUrl + "?oauth_token=" + OAuthEncode(requestToken) + "&perms=" + OAuthEncode(FPerms);
  FOpener->Open(FAuthUrl);

  std::string verifier;
  if (listener) {
    if (OnAuthWait) OnAuthWait(*this);
    verifier = listener->WaitForVerifier(requestToken, FCallbackTimeout, [this] { return FHttp->Aborted(); })
                   .value_or(std::string());
    if (verifier.empty())
      NotifyError("", FHttp->Aborted() ? "the sign-in was aborted"
                                       : "the browser did not come back with an authorisation");
  } else {
    verifier = AskVerifier();
  }
  if (verifier.empty()) return false;

  OAuthParams access;
  try {
    access = TokenRequest(FAccessTokenUrl, {{"oauth_verifier", verifier}},
                          OAuthCredentials{FApiKey, FSecret, requestToken, requestSecret}, "access token");
  } catch (const std::exception&) {
    // As with the frob road: no token this time, and the caller sees false.
    return false;
  }
  FToken = *OAuthField(access, "oauth_token");
  FTokenSecret = *OAuthField(access, "oauth_token_secret");
  FUserNsid = OAuthField(access, "user_nsid").value_or(std::string());
  FUserName = OAuthField(access, "username").value_or(std::string());
  FFullName = OAuthField(access, "fullname").value_or(std::string());
  LoadPhotosets();
  return true;
}

bool TFlickr::TestLogin() {
  const std::string answer = CallMethod("flickr.test.login", {}, TFlickrAccessLevel::alSignedIfPerms);
  TFlickrTestLogin reader(this);
  CheckAndParse(reader, answer, FLastError);
  return true;
}

bool TFlickr::MoveFrobToken(const std::string& frobToken) {
  // The exchange is a call of the frob road, signed with api_sig and the old token.
  const FlickrCallPlan plan =
      PlanFlickrCall(FRestUrl, FlickrCallState{FApiKey, FSecret, frobToken, {}, "write"},
                     "flickr.auth.oauth.getAccessToken", {}, TFlickrAccessLevel::alSigned);
  const std::string answer = FHttp->PostForm(plan.address);
  TFlickrAccessToken reader(this);
  CheckAndParse(reader, answer, FLastError);
  if (reader.FToken.empty() || reader.FTokenSecret.empty()) return false;
  FToken = reader.FToken;
  FTokenSecret = reader.FTokenSecret;
  return true;
}

bool TFlickr::OAuthCheckToken() {
  const std::string kept = FToken;
  FUserNsid.clear();
  FUserName.clear();
  FFullName.clear();
  FPerms = "write";
  if (kept.empty()) {
    FToken.clear();
    return false;
  }
  // A refusal is told once, at the end, if neither the token nor its exchange works: an
  // account moved from the frob road should not leave a failure line behind.
  TServiceErrorEvent report = std::exchange(OnError, nullptr);
  struct Restore {
    TServiceErrorEvent& slot;
    TServiceErrorEvent& saved;
    ~Restore() { slot = std::move(saved); }
  } restore{OnError, report};
  TFlickrError first;
  try {
    if (TestLogin()) return true;
  } catch (const EFlickrError&) {
    first = FLastError;
  }
  // Perhaps a token of the frob road (its frob stored as the secret): exchange it.
  try {
    if (MoveFrobToken(kept) && TestLogin()) {
      FSessionMoved = true;
      return true;
    }
  } catch (const EFlickrError&) {
  }
  FToken.clear();
  FTokenSecret.clear();
  FUserNsid.clear();
  FUserName.clear();
  FLastError = first;
  if (report) report(first.Code, first.Msg);
  return false;
}

void TFlickr::WorkBegin(HttpWorkMode, int64_t total) {
  // The whole count, not its low 32 bits: files past 2 GiB would give wrong percentages.
  FBytesTotal = total;
}

void TFlickr::Work(HttpWorkMode, int64_t count) {
  if (!FUploading || FBytesTotal <= 0 || !OnProgress) return;
  const int64_t clamped = std::clamp<int64_t>(count, 0, FBytesTotal);
  // count * 100 / total, rounded half up, without overflow for any file size.
  const auto percent =
      static_cast<int>((static_cast<__int128>(clamped) * 200 + FBytesTotal) / (2 * FBytesTotal));
  OnProgress(percent);
}

}  // namespace skylift
