#include "services/flickr/FlickrClient.h"

#include <algorithm>
#include <iostream>
#include <atomic>
#include <future>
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
  FlickrXml& xml;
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

// --- FlickrXml ---

void FlickrXml::Load(const std::string& xml) {
  xml_ = xml;
  parser_ = std::make_unique<XmlScanner>(xml_);
  parser_->SetNormalize(true);
}

void FlickrXml::ReadAttrStr(std::string_view name, std::string& value) const {
  if (!parser_) return;
  if (const std::string* v = parser_->Attr(name)) value = *v;
}

void FlickrXml::ReadAttrInt(std::string_view name, int& value) const {
  if (!parser_) return;
  if (const std::string* v = parser_->Attr(name)) {
    long long n = 0;
    value = TryStrToInt(*v, n) && n >= INT32_MIN && n <= INT32_MAX ? static_cast<int>(n) : -1;
  }
}

bool FlickrXml::AtTag() const {
  const XmlPartType t = parser_->CurPartType();
  return t == XmlPartType::StartTag || t == XmlPartType::EmptyTag;
}

bool FlickrXml::AtText() const {
  const XmlPartType t = parser_->CurPartType();
  return t == XmlPartType::Content || t == XmlPartType::CData;
}

void FlickrXml::ParseError(const std::string& text, FlickrErrorReply& error) {
  error.response = text;
  Load(text);
  ParserGuard guard{*this};
  while (parser_->Scan())
    if (AtTag() && parser_->CurName() == "err" && parser_->AttrCount() > 0) {
      ReadAttrStr("code", error.code);
      ReadAttrStr("msg", error.message);
    }
}

void FlickrXml::ParseUploadError(const std::string& text, FlickrErrorReply& error) {
  error.response = text;
  Load(text);
  ParserGuard guard{*this};
  while (parser_->Scan()) {
    if (!AtText()) continue;
    if (parser_->CurName() == "error") error.code = parser_->CurContent();
    if (parser_->CurName() == "verbose") error.message = parser_->CurContent();
  }
}

void FlickrXml::ParsePhotoId(const std::string& text, std::string& photoId) {
  photoId.clear();
  Load(text);
  ParserGuard guard{*this};
  while (parser_->Scan())
    if (AtText() && parser_->CurName() == "photoid") photoId = parser_->CurContent();
}

void FlickrXml::NotifyError(const std::string& code, const std::string& msg) const {
  if (owner_ && owner_->OnError) owner_->OnError(code, msg);
}

// --- answer classes ---

void FlickrAuthReader::Parse() {
  FlickrClient& c = *owner_;
  while (parser_->Scan()) {
    const std::string& name = parser_->CurName();
    if (AtTag()) {
      if (name == "user" && parser_->AttrCount() > 0) {
        ReadAttrStr("nsid", c.userNsid_);
        ReadAttrStr("username", c.userName_);
        ReadAttrStr("fullname", c.fullName_);
      }
    } else if (AtText()) {
      if (name == "frob" && EmptyOrNotLoaded(c.frob_)) c.frob_ = parser_->CurContent();
      if (name == "token" && EmptyOrNotLoaded(c.token_)) c.token_ = parser_->CurContent();
      if (name == "perms" && EmptyOrNotLoaded(c.perms_)) c.perms_ = parser_->CurContent();
    }
  }
}

void FlickrTestLoginReader::Parse() {
  FlickrClient& c = *owner_;
  while (parser_->Scan()) {
    if (AtTag() && parser_->CurName() == "user") ReadAttrStr("id", c.userNsid_);
    if (AtText() && parser_->CurName() == "username") c.userName_ = parser_->CurContent();
  }
}

void FlickrAccessTokenReader::Parse() {
  while (parser_->Scan())
    if (AtTag() && parser_->CurName() == "access_token") {
      ReadAttrStr("oauth_token", token);
      ReadAttrStr("oauth_token_secret", tokenSecret);
    }
}

FlickrPhotoset::FlickrPhotoset(FlickrClient* owner) : FlickrXml(owner) { Clear(); }

void FlickrPhotoset::Clear() {
  title = NotLoadedMark;
  description = NotLoadedMark;
  primary = NotLoadedMark;
  ownerNsid = NotLoadedMark;
}

void FlickrPhotoset::Parse() {
  while (parser_->Scan()) {
    const std::string& name = parser_->CurName();
    if (AtTag()) {
      if (name == "photoset" && parser_->AttrCount() > 0) {
        ReadAttrStr("id", id);
        ReadAttrStr("url", url);
        ReadAttrStr("owner", ownerNsid);
        ReadAttrStr("primary", primary);
      } else if (name == "title") {
        title.clear();
      } else if (name == "description") {
        description.clear();
      }
    } else if (AtText()) {
      if (name == "title") title = parser_->CurContent();
      if (name == "description") description = parser_->CurContent();
    }
  }
}

const std::string& FlickrPhotoset::GetTitle() {
  if (title == NotLoadedMark && owner_) owner_->GetPhotosetInfo(*this);
  return title;
}

void FlickrPhotosetList::Parse() {
  FlickrPhotoset* current = nullptr;
  while (parser_->Scan()) {
    const std::string& name = parser_->CurName();
    if (AtTag()) {
      if (name == "photoset" && parser_->AttrCount() > 0) {
        auto set = std::make_unique<FlickrPhotoset>(owner_);
        ReadAttrStr("id", set->id);
        ReadAttrStr("primary", set->primary);
        current = set.get();
        items.push_back(std::move(set));
      } else if (current && name == "title") {
        current->title.clear();
      } else if (current && name == "description") {
        current->description.clear();
      }
    } else if (current && AtText()) {
      if (name == "title") current->title = parser_->CurContent();
      if (name == "description") current->description = parser_->CurContent();
    }
  }
}

void FlickrRecentPhotos::Parse() {
  while (parser_->Scan()) {
    if (!AtTag() || parser_->CurName() != "photo") continue;
    FlickrRecentPhoto p;
    ReadAttrStr("id", p.id);
    ReadAttrStr("title", p.title);
    std::string date;
    ReadAttrStr("dateupload", date);
    long long at = 0;
    if (!TryStrToInt(date, at)) at = 0;
    p.uploadedAt = at;
    if (!p.id.empty()) items.push_back(std::move(p));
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

std::string FlickrPermissionRefusal(std::string_view method, FlickrAccessLevel level,
                                    const std::string& perms) {
  using L = FlickrAccessLevel;
  const char* need = nullptr;
  if (level == L::Read && perms.empty()) need = "read";
  if (level == L::Write && (perms.empty() || perms == "read")) need = "write";
  if (level == L::Delete && (perms.empty() || perms == "read" || perms == "write")) need = "delete";
  if (!need) return {};
  return "Not enough permissions to run " + std::string(method) + " (" + need + " required)";
}

FlickrCallPlan PlanFlickrCall(std::string_view restEndpoint, const FlickrCallState& s,
                              std::string_view method, const FlickrParams& params, FlickrAccessLevel level) {
  using L = FlickrAccessLevel;
  FlickrCallPlan plan;
  const std::string m(method);
  // Values are encoded only where a character would change the address; the signature covers
  // the plain values.
  plan.address =
      std::string(restEndpoint) + "?method=" + EncodeQueryValue(m) + "&api_key=" + EncodeQueryValue(s.apiKey);
  plan.isSigned = level == L::Signed || level == L::Read || level == L::Delete || level == L::Write ||
                  (level == L::SignedIfPerms && !s.perms.empty());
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
    for (const auto& p : params) entries.push_back(p.name + p.value);
    plan.address += "&api_sig=" + FlickrSignature(s.secret, std::move(entries));
    if (!s.token.empty()) plan.address += "&auth_token=" + EncodeQueryValue(s.token);
    if (withFrob) plan.address += "&frob=" + EncodeQueryValue(s.frob);
  }
  for (const auto& p : params)
    plan.address += "&" + EncodeQueryValue(p.name) + "=" + EncodeQueryValue(p.value);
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

// --- FlickrClient ---

FlickrClient::FlickrClient(std::string apiKey, std::string secret, const ServiceConfig& config,
                           std::shared_ptr<UrlOpener> opener)
    : FlickrXml(this),
      apiKey_(std::move(apiKey)),
      secret_(std::move(secret)),
      http_(std::make_unique<HttpClient>(config.HttpOptions())),
      auth_(std::make_unique<FlickrAuthReader>(this)),
      restUrl_(config.flickrHost + "/services/rest/"),
      authPageUrl_(config.flickrHost + "/services/auth/"),
      uploadUrl_(config.flickrUploadHost + "/services/upload/"),
      opener_(opener ? std::move(opener) : std::make_shared<XdgUrlOpener>()),
      oauth_(config.FlickrOAuth()),
      oobCallback_(config.flickrOAuthCallback == "oob"),
      requestTokenUrl_(config.flickrRequestTokenHost + "/services/oauth/request_token"),
      authorizeUrl_(config.flickrAuthorizeHost + "/services/oauth/authorize"),
      accessTokenUrl_(config.flickrAccessTokenHost + "/services/oauth/access_token") {
  http_->OnWorkBegin = [this](HttpWorkMode mode, int64_t total) { WorkBegin(mode, total); };
  http_->OnWork = [this](HttpWorkMode mode, int64_t count) { Work(mode, count); };
}

FlickrClient::~FlickrClient() = default;

FlickrCallState FlickrClient::CallState() const {
  return FlickrCallState{apiKey_, secret_, token_, frob_, perms_};
}

std::string FlickrClient::CallMethod(const std::string& method, const FlickrParams& params,
                                     FlickrAccessLevel level) {
  if (oauth_) return OAuthCall(method, params, level);
  const FlickrCallPlan plan = PlanFlickrCall(restUrl_, CallState(), method, params, level);
  if (!plan.refusal.empty()) {
    NotifyError("", plan.refusal);
    throw std::runtime_error(plan.refusal);
  }
  lastCall_ = method;
  return http_->PostForm(plan.address);
}

void FlickrClient::CheckAndParse(FlickrXml& answer, const std::string& text, FlickrErrorReply& error) {
  error = FlickrErrorReply{};
  const bool failed = text.find("<rsp stat=\"fail\">") != std::string::npos;
  if (failed || text.find("<status>fail") != std::string::npos) {
    const std::string normalised = CrLfLineBreaks(text);
    if (failed)
      answer.ParseError(normalised, error);
    else
      answer.ParseUploadError(normalised, error);
    NotifyError(error.code, error.message);
    throw FlickrError(error.code, error.message);
  }
  // Not an answer at all (a proxy's page, a cut reply): an error of the call, never an empty
  // list or a good token.
  if (const std::string problem = XmlReplyProblem(text, {"rsp", "uploader"}); !problem.empty()) {
    error.response = CrLfLineBreaks(text);
    error.message = UnreadableReplyText(lastCall_, problem);
    NotifyError("", error.message);
    throw UnreadableReplyError(error.message);
  }
  answer.Load(text);
  ParserGuard guard{answer};
  answer.Parse();
}

bool FlickrClient::UseSystemProxy() {
  ProxySetting proxy;
  if (!GetSystemProxy(proxy)) return false;
  http_->SetProxy(proxy.host, proxy.port, proxy.noProxy);
  return true;
}

void FlickrClient::SetToken(const std::string& token, const std::string& frob) {
  token_ = token;
  frob_ = frob;
  tokenSecret_ = oauth_ ? frob : std::string();
}

std::string FlickrClient::GetAuthUrl(const std::string& perms) {
  try {
    const std::string answer = CallMethod("flickr.auth.getFrob", {}, FlickrAccessLevel::Signed);
    CheckAndParse(*auth_, answer, lastError_);
    const std::string sig = MD5Hex(secret_ + "api_key" + apiKey_ + "frob" + frob_ + "perms" + perms);
    authUrl_ = authPageUrl_ + "?api_key=" + EncodeQueryValue(apiKey_) + "&perms=" + EncodeQueryValue(perms) +
               "&frob=" + EncodeQueryValue(frob_) + "&api_sig=" + sig;
  } catch (...) {
    authUrl_.clear();
    throw;
  }
  return authUrl_;
}

std::string FlickrClient::GetToken() {
  try {
    const std::string answer = CallMethod(std::string(kGetToken), {}, FlickrAccessLevel::Signed);
    CheckAndParse(*auth_, answer, lastError_);
  } catch (const std::exception&) {
    // No token this time: the caller sees an empty one.
    token_.clear();
    perms_.clear();
    userNsid_.clear();
    userName_.clear();
    fullName_.clear();
  }
  return token_;
}

bool FlickrClient::Authenticate() {
  if (oauth_) return OAuthAuthenticate();
  perms_ = "write";
  frob_.clear();
  authUrl_.clear();
  token_.clear();
  GetAuthUrl(perms_);
  opener_->Open(authUrl_);
  if (OnAuthWait) {
    OnAuthWait(*this);
  } else {
    std::cerr << "Starting web browser to authenticate client application...\r\n\r\n"
                 "Please authenticate, then press OK to continue...\n";
    std::string line;
    std::getline(std::cin, line);
  }
  token_ = GetToken();
  if (token_.empty()) return false;
  LoadPhotosets();
  return true;
}

bool FlickrClient::CheckToken() {
  if (oauth_) return OAuthCheckToken();
  const std::string kept = token_;
  token_.clear();
  userNsid_.clear();
  userName_.clear();
  fullName_.clear();
  perms_ = "write";
  const std::string answer =
      CallMethod("flickr.auth.checkToken", {{"auth_token", kept}}, FlickrAccessLevel::SignedIfPerms);
  try {
    CheckAndParse(*auth_, answer, lastError_);
  } catch (const FlickrError&) {
    return false;
  }
  return true;
}

std::unique_ptr<FlickrPhotosetList> FlickrClient::GetPhotosetList(const std::string& userId) {
  const std::string answer =
      CallMethod("flickr.photosets.getList", {{"user_id", userId}}, FlickrAccessLevel::SignedIfPerms);
  auto list = std::make_unique<FlickrPhotosetList>(this);
  CheckAndParse(*list, answer, lastError_);
  return list;
}

bool FlickrClient::GetPhotosetInfo(FlickrPhotoset& photoset) {
  const std::string answer = CallMethod("flickr.photosets.getInfo", {{"photoset_id", photoset.id}},
                                        FlickrAccessLevel::SignedIfPerms);
  CheckAndParse(photoset, answer, lastError_);
  return lastError_.code.empty();
}

void FlickrClient::LoadPhotosets() {
  photosets_.clear();
  auto list = GetPhotosetList(userNsid_);
  for (size_t i = 0; i < list->Count(); ++i) {
    FlickrPhotoset& set = (*list)[i];
    const std::string& title = set.GetTitle();
    photosets_.push_back(title + "=" + set.id);
  }
}

bool FlickrClient::AddPhotoToSet(const std::string& photoId, const std::string& photosetId) {
  const FlickrParams params{{"photo_id", photoId}, {"photoset_id", photosetId}};
  perms_ = "delete";
  const std::string answer = CallMethod("flickr.photosets.addPhoto", params, FlickrAccessLevel::Delete);
  CheckAndParse(*this, answer, lastError_);
  return lastError_.code.empty();
}

std::vector<FlickrRecentPhoto> FlickrClient::RecentUploads(int64_t since) {
  const FlickrParams params{{"user_id", "me"},
                            {"min_upload_date", std::to_string(since)},
                            {"sort", "date-posted-desc"},
                            {"extras", "date_upload"},
                            {"per_page", "500"}};
  const std::string answer = CallMethod("flickr.photos.search", params, FlickrAccessLevel::Read);
  FlickrRecentPhotos list(this);
  CheckAndParse(list, answer, lastError_);
  return std::move(list.items);
}

std::unique_ptr<FlickrPhoto> FlickrClient::UploadFile(const std::string& path, const std::string& title,
                                                      const std::string& description, const std::string& tags,
                                                      const std::string& isPublic,
                                                      const std::string& isFriend,
                                                      const std::string& isFamily) {
  // A file that cannot be opened must not leave the previous file's photo id to be taken
  // for this one's ("uploaded but not added to album" for a file never sent).
  storedPhotoId_.clear();
  // The file is read while the body is sent and closed when the last reference goes.
  std::shared_ptr<ByteSource> file = FileSource::Open(path);
  return UploadStream(std::move(file), FileNamePart(path), title, description, tags, isPublic, isFriend,
                      isFamily);
}

std::unique_ptr<FlickrPhoto> FlickrClient::UploadStream(std::shared_ptr<ByteSource> stream,
                                                        const std::string& fileName, const std::string& title,
                                                        const std::string& description,
                                                        const std::string& tags, const std::string& isPublic,
                                                        const std::string& isFriend,
                                                        const std::string& isFamily) {
  // The two sign-in roads send the same body; only the signature fields differ.
  std::vector<std::pair<std::string, std::string>> fields;
  if (oauth_) {
    // Today's upload takes is_public and friends; empty ones are left out so that the
    // account's own defaults apply. The OAuth fields travel in the body and sign every field
    // but the photo.
    fields = {{"title", title}, {"description", description}, {"tags", tags}};
    if (!isPublic.empty()) fields.emplace_back("is_public", isPublic);
    if (!isFriend.empty()) fields.emplace_back("is_friend", isFriend);
    if (!isFamily.empty()) fields.emplace_back("is_family", isFamily);
    OAuthSign("POST", uploadUrl_, OAuthCredentials{apiKey_, secret_, token_, tokenSecret_}, fields);
  } else {
    const std::string sig = FlickrSignature(
        secret_, {"api_key" + apiKey_, "auth_token" + token_, "title" + title, "description" + description,
                  "tags" + tags, "isfriend" + isFriend, "ispublic" + isPublic, "isfamily" + isFamily});
    fields = {{"api_sig", sig},       {"api_key", apiKey_},         {"auth_token", token_},
              {"title", title},       {"description", description}, {"tags", tags},
              {"isfriend", isFriend}, {"ispublic", isPublic},       {"isfamily", isFamily}};
  }
  std::unique_ptr<FlickrPhoto> photo;
  // Nothing of the file before: a failure below must not be taken for this photo's arrival.
  storedPhotoId_.clear();
  {
    uploading_ = true;
    FlagGuard uploading{uploading_};
    MultipartFormBody body;
    std::ostringstream reply;
    for (const auto& [name, value] : fields) body.AddField(name, value);
    body.AddStream("photo", fileName, "", std::move(stream));
    body.Finish();
    lastCall_ = "the upload";
    try {
      http_->PostStream(uploadUrl_, body, body.ContentType(), reply);
    } catch (const HttpStatusError& e) {
      ThrowIfTokenRefused(e);
      throw;
    }
    const std::string answer = reply.str();
    FlickrXml plain(this);
    CheckAndParse(plain, answer, lastError_);
    photo = std::make_unique<FlickrPhoto>(this);
    photo->ParsePhotoId(answer, photo->id);
    storedPhotoId_ = Trim(photo->id);
  }
  // Without a photo id there is nothing to add; the call could only fail and its "photo not
  // found" would hide why the upload failed.
  if (!photosetId_.empty() && !storedPhotoId_.empty()) AddPhotoToSet(photo->id, photosetId_);
  return photo;
}

// --- OAuth 1.0a road ---

std::string FlickrClient::OAuthCall(const std::string& method, const FlickrParams& params,
                                    FlickrAccessLevel level) {
  using L = FlickrAccessLevel;
  const bool isSigned = level == L::Signed || level == L::Read || level == L::Delete || level == L::Write ||
                        (level == L::SignedIfPerms && !perms_.empty());
  OAuthParams fields{{"method", method}};
  for (const auto& p : params) fields.emplace_back(p.name, p.value);
  if (isSigned) {
    if (const std::string refusal = FlickrPermissionRefusal(method, level, perms_); !refusal.empty()) {
      NotifyError("", refusal);
      throw std::runtime_error(refusal);
    }
    OAuthSign("POST", restUrl_, OAuthCredentials{apiKey_, secret_, token_, tokenSecret_}, fields);
  } else {
    fields.emplace_back("api_key", apiKey_);
  }
  // In the body, not the address: tokens and signatures stay out of proxy and server logs.
  try {
    return http_->PostForm(restUrl_, OAuthQuery(fields));
  } catch (const HttpStatusError& e) {
    ThrowIfTokenRefused(e);
    throw;
  }
}

void FlickrClient::ThrowIfTokenRefused(const HttpStatusError& e) {
  // Flickr may refuse a token with HTTP 401 and "oauth_problem=..." rather than error 98 in its
  // XML. Either way the token is no good and a fresh sign-in is the way out, so both raise the
  // same error.
  if (e.status() != 401) return;
  const std::string problem = OAuthField(ParseOAuthForm(e.body()), "oauth_problem").value_or(std::string());
  static const char* const kTokenProblems[] = {"token_rejected", "token_revoked", "token_expired",
                                               "token_used", "permission_denied"};
  for (const char* p : kTokenProblems) {
    if (problem != p) continue;
    lastError_ = FlickrErrorReply{};
    lastError_.code = kInvalidTokenCode;
    lastError_.message = "Invalid auth token (" + problem + ")";
    lastError_.response = e.body();
    NotifyError(lastError_.code, lastError_.message);
    throw FlickrError(lastError_.code, lastError_.message);
  }
}

OAuthParams FlickrClient::TokenRequest(const std::string& url, OAuthParams params,
                                       const OAuthCredentials& creds, const char* what) {
  OAuthSign("POST", url, creds, params);
  std::string body;
  try {
    body = http_->PostForm(url, OAuthQuery(params));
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

std::string FlickrClient::AskVerifier() {
  if (OnAskVerifier) return Trim(OnAskVerifier(*this));
  std::cerr << "Enter the code the authorisation page shows: " << std::flush;
  std::string line;
  std::getline(std::cin, line);
  return Trim(line);
}

bool FlickrClient::OAuthAuthenticate() {
  perms_ = "write";
  frob_.clear();
  authUrl_.clear();
  token_.clear();
  tokenSecret_.clear();
  userNsid_.clear();
  userName_.clear();
  fullName_.clear();

  std::unique_ptr<OAuthCallbackListener> listener;
  if (!oobCallback_) {
    try {
      listener = std::make_unique<OAuthCallbackListener>();
    } catch (const std::exception&) {
      listener.reset();  // no loopback here: the user types the code instead
    }
  }
  const OAuthCredentials app{apiKey_, secret_, {}, {}};
  const OAuthParams request =
      TokenRequest(requestTokenUrl_, {{"oauth_callback", listener ? listener->CallbackUrl() : "oob"}}, app,
                   "request token");
  const std::string requestToken = *OAuthField(request, "oauth_token");
  const std::string requestSecret = *OAuthField(request, "oauth_token_secret");

  authUrl_ = authorizeUrl_ + "?oauth_token=" + OAuthEncode(requestToken) + "&perms=" + OAuthEncode(perms_);
  opener_->Open(authUrl_);

  std::string verifier;
  if (listener) {
    // The browser's page is answered as soon as the verifier comes back, while the prompt may
    // still be up (a terminal waiting for Enter); the prompt's end only lets the sign-in go on.
    std::atomic<bool> gaveUp{false};
    auto waiting = std::async(std::launch::async, [&] {
      return listener->WaitForVerifier(requestToken, callbackTimeout_,
                                       [&] { return http_->Aborted() || gaveUp.load(); });
    });
    struct GiveUpOnError {
      std::atomic<bool>& flag;
      bool armed = true;
      ~GiveUpOnError() {
        if (armed) flag.store(true);  // before the wait is joined
      }
    } guard{gaveUp};
    if (OnAuthWait) OnAuthWait(*this);
    guard.armed = false;
    verifier = waiting.get().value_or(std::string());
    if (verifier.empty())
      NotifyError("", http_->Aborted() ? "the sign-in was aborted"
                                       : "the browser did not come back with an authorisation");
  } else {
    verifier = AskVerifier();
  }
  if (verifier.empty()) return false;

  OAuthParams access;
  try {
    access = TokenRequest(accessTokenUrl_, {{"oauth_verifier", verifier}},
                          OAuthCredentials{apiKey_, secret_, requestToken, requestSecret}, "access token");
  } catch (const HttpStatusError& e) {
    // A refused verifier (a wrong code typed, say) is no token this time, as on the frob road,
    // and the caller sees false; a server that failed is its own error.
    if (e.status() >= 500) throw;
    return false;
  } catch (const HttpTransportError&) {
    throw;  // the connection, not the sign-in
  } catch (const std::exception&) {
    return false;
  }
  token_ = *OAuthField(access, "oauth_token");
  tokenSecret_ = *OAuthField(access, "oauth_token_secret");
  userNsid_ = OAuthField(access, "user_nsid").value_or(std::string());
  userName_ = OAuthField(access, "username").value_or(std::string());
  fullName_ = OAuthField(access, "fullname").value_or(std::string());
  LoadPhotosets();
  return true;
}

bool FlickrClient::TestLogin() {
  const std::string answer = CallMethod("flickr.test.login", {}, FlickrAccessLevel::SignedIfPerms);
  FlickrTestLoginReader reader(this);
  CheckAndParse(reader, answer, lastError_);
  return true;
}

bool FlickrClient::MoveFrobToken(const std::string& frobToken) {
  // The exchange is a call of the frob road, signed with api_sig and the old token.
  const FlickrCallPlan plan =
      PlanFlickrCall(restUrl_, FlickrCallState{apiKey_, secret_, frobToken, {}, "write"},
                     "flickr.auth.oauth.getAccessToken", {}, FlickrAccessLevel::Signed);
  // The same fields as a form body: the old token and its signature stay out of the address,
  // which proxies and servers log.
  const size_t query = plan.address.find('?');
  lastCall_ = "flickr.auth.oauth.getAccessToken";
  const std::string answer = http_->PostForm(plan.address.substr(0, query), plan.address.substr(query + 1));
  FlickrAccessTokenReader reader(this);
  CheckAndParse(reader, answer, lastError_);
  if (reader.token.empty() || reader.tokenSecret.empty()) return false;
  token_ = reader.token;
  tokenSecret_ = reader.tokenSecret;
  return true;
}

bool FlickrClient::OAuthCheckToken() {
  const std::string kept = token_;
  userNsid_.clear();
  userName_.clear();
  fullName_.clear();
  perms_ = "write";
  if (kept.empty()) {
    token_.clear();
    return false;
  }
  // A refusal is told once, at the end, if neither the token nor its exchange works: an
  // account moved from the frob road should not leave a failure line behind.
  ServiceErrorHandler report = std::exchange(OnError, nullptr);
  struct Restore {
    ServiceErrorHandler& slot;
    ServiceErrorHandler& saved;
    ~Restore() { slot = std::move(saved); }
  } restore{OnError, report};
  FlickrErrorReply first;
  try {
    if (TestLogin()) return true;
  } catch (const FlickrError&) {
    first = lastError_;
  }
  // Perhaps a token of the frob road (its frob stored as the secret): exchange it.
  try {
    if (MoveFrobToken(kept) && TestLogin()) {
      sessionMoved_ = true;
      return true;
    }
  } catch (const FlickrError&) {
  }
  token_.clear();
  tokenSecret_.clear();
  userNsid_.clear();
  userName_.clear();
  lastError_ = first;
  if (report) report(first.code, first.message);
  return false;
}

void FlickrClient::WorkBegin(HttpWorkMode, int64_t total) {
  // The whole count, not its low 32 bits: files past 2 GiB would give wrong percentages.
  bytesTotal_ = total;
}

void FlickrClient::Work(HttpWorkMode, int64_t count) {
  if (!uploading_ || bytesTotal_ <= 0 || !OnProgress) return;
  const int64_t clamped = std::clamp<int64_t>(count, 0, bytesTotal_);
  // count * 100 / total, rounded half up, without overflow for any file size.
  const auto percent =
      static_cast<int>((static_cast<__int128>(clamped) * 200 + bytesTotal_) / (2 * bytesTotal_));
  OnProgress(percent);
}

}  // namespace skylift
