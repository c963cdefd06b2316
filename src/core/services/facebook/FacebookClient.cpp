#include "services/facebook/FacebookClient.h"

#include <pugixml.hpp>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "app/UrlOpener.h"
#include "net/Proxy.h"
#include "net/UrlCode.h"
#include "services/ReplyCheck.h"
#include "services/facebook/FacebookUploadBody.h"
#include "text/Digest.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

struct FlagGuard {
  bool& flag;
  ~FlagGuard() { flag = false; }
};

// Replies are untrusted: one that does not parse as a whole is treated as empty, so that half a
// document never yields values.
bool LoadReply(pugi::xml_document& doc, std::string_view reply) {
  const pugi::xml_parse_result result =
      doc.load_buffer(reply.data(), reply.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    doc.reset();
    return false;
  }
  return true;
}

// An element's own text: its direct character data (plain text and CDATA) in order, entities
// resolved. pugixml hands it over in UTF-8, the code page of the program.
std::string ElementText(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

bool IsElementNamed(pugi::xml_node node, std::string_view name) {
  return node.type() == pugi::node_element && SameText(node.name(), name);
}

pugi::xml_node FindChildText(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    if (IsElementNamed(child, name)) return child;
  return {};
}

// Visits every node below `doc` depth-first in document order until `visit` returns true.
// Iterative, so that a deeply nested reply cannot exhaust the stack.
template <class Visit>
void WalkDocument(const pugi::xml_document& doc, Visit visit) {
  pugi::xml_node cur = doc.first_child();
  while (cur) {
    if (visit(cur)) return;
    if (cur.first_child()) {
      cur = cur.first_child();
      continue;
    }
    while (cur && !cur.next_sibling()) cur = cur.parent();
    if (cur) cur = cur.next_sibling();
  }
}

}  // namespace

std::string FacebookReplyProblem(std::string_view reply) {
  if (std::string plain = PlainReplyProblem(reply); !plain.empty()) return plain;
  pugi::xml_document doc;
  const pugi::xml_parse_result result =
      doc.load_buffer(reply.data(), reply.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) return std::string("it is not well-formed XML (") + result.description() + ")";
  if (!doc.document_element()) return "it holds no XML element";
  return {};
}

// --- pure pieces ---

void SortParamLines(FacebookParams& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
}

std::string FacebookSignature(const FacebookParams& lines, std::string_view secret) {
  std::string text;
  for (const std::string& line : lines) text += line;
  text += secret;
  return MD5Hex(text);
}

std::string FacebookFormBody(const FacebookParams& lines) {
  std::string body;
  for (const std::string& line : lines) {
    if (!body.empty()) body += '&';
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      body += line;
    } else {
      body.append(line, 0, eq + 1);
      body += FormEncode(std::string_view(line).substr(eq + 1));
    }
  }
  return body;
}

std::string FindReplyValue(std::string_view reply, std::string_view name) {
  pugi::xml_document doc;
  if (!LoadReply(doc, reply)) return {};
  const pugi::xml_node root = doc.document_element();
  if (!root) return {};
  if (std::string_view(root.name()) == name) return ElementText(root);
  if (const pugi::xml_node child = FindChildText(root, name)) return ElementText(child);
  return {};
}

std::string FindDocValue(std::string_view reply, std::string_view name) {
  pugi::xml_document doc;
  if (!LoadReply(doc, reply)) return {};
  std::string value;
  WalkDocument(doc, [&](pugi::xml_node node) {
    if (!IsElementNamed(node, name)) return false;
    value = ElementText(node);
    return true;
  });
  return value;
}

std::vector<std::string> ParseAlbumLines(std::string_view reply) {
  std::vector<std::string> lines;
  pugi::xml_document doc;
  if (!LoadReply(doc, reply)) return lines;
  WalkDocument(doc, [&](pugi::xml_node node) {
    if (!IsElementNamed(node, "album")) return false;
    const pugi::xml_node aid = FindChildText(node, "aid");
    const pugi::xml_node name = FindChildText(node, "name");
    if (!aid || !name) return false;
    const std::string albumName = ElementText(name);
    // Only the service's own profile album is left out; letter case counts.
    if (albumName != "Profile Pictures") lines.push_back(albumName + "=" + ElementText(aid));
    return false;
  });
  return lines;
}

// --- FacebookClient ---

FacebookClient::FacebookClient(std::string apiKey, std::string secret, const ServiceConfig& config,
                               std::shared_ptr<UrlOpener> opener)
    : http_(std::make_unique<HttpClient>(config.HttpOptions())),
      apiKey_(std::move(apiKey)),
      secret_(std::move(secret)),
      restUrl_(config.facebookApiHost + "/restserver.php"),
      loginPageUrl_(config.facebookLoginHost + "/login.php"),
      opener_(opener ? std::move(opener) : std::make_shared<XdgUrlOpener>()) {
  http_->options().version = HttpVersion::Http11;
  HookWork();
}

FacebookClient::~FacebookClient() = default;

void FacebookClient::HookWork() {
  http_->OnWorkBegin = [this](HttpWorkMode mode, int64_t total) { WorkBegin(mode, total); };
  http_->OnWork = [this](HttpWorkMode mode, int64_t count) { Work(mode, count); };
}

bool FacebookClient::UseSystemProxy() {
  ProxySetting proxy;
  if (!GetSystemProxy(proxy)) return false;
  http_->SetProxy(proxy.host, proxy.port, proxy.noProxy);
  return true;
}

void FacebookClient::SetSession(const std::string& uid, const std::string& sessionKey) {
  uid_ = uid;
  sessionKey_ = sessionKey;
}

void FacebookClient::SignParams(FacebookParams& lines) const {
  const std::string sig = FacebookSignature(lines, secret_);
  lines.push_back("sig=" + sig);
}

std::string FacebookClient::PostForm(const FacebookParams& lines) {
  return http_->PostForm(restUrl_, FacebookFormBody(lines));
}

bool FacebookClient::CheckReplyError(std::string_view reply, FacebookErrorReply* error) const {
  FacebookErrorReply e{FindReplyValue(reply, "error_code"), FindReplyValue(reply, "error_msg")};
  if (error) *error = e;
  if (e.code.empty()) return false;
  if (OnError) OnError(e.code, e.message);
  return true;
}

void FacebookClient::CreateToken() {
  FacebookParams lines{"api_key=" + apiKey_, "method=auth.createToken", "v=1.0"};
  SignParams(lines);
  const std::string reply = PostForm(lines);
  if (CheckReplyError(reply)) return;
  authToken_ = FindReplyValue(reply, "auth_createToken_response");
}

void FacebookClient::GetSession() {
  FacebookParams lines{"api_key=" + apiKey_, "auth_token=" + authToken_, "method=facebook.auth.getSession"};
  SignParams(lines);
  const std::string reply = PostForm(lines);
  if (CheckReplyError(reply)) return;
  sessionKey_ = FindReplyValue(reply, "session_key");
  uid_ = FindReplyValue(reply, "uid");
  GetUserInfo();
}

void FacebookClient::GetUserInfo() {
  FacebookParams lines{"api_key=" + apiKey_,
                       "call_id=" + uid_,
                       "fields=name, email, email_hashes",
                       "method=facebook.users.getInfo",
                       "session_key=" + sessionKey_,
                       "uids=" + uid_,
                       "v=1.0"};
  SortParamLines(lines);
  SignParams(lines);
  const std::string reply = PostForm(lines);
  if (CheckReplyError(reply)) return;
  email_ = FindDocValue(reply, "email");
  userName_ = FindDocValue(reply, "name");
}

bool FacebookClient::PromoteSession() {
  FacebookParams lines{"api_key=" + apiKey_,         "call_id=" + uid_, "method=auth.promoteSession",
                       "session_key=" + sessionKey_, "uid=" + uid_,     "v=1.0"};
  SortParamLines(lines);
  SignParams(lines);
  const std::string reply = PostForm(lines);
  if (CheckReplyError(reply)) return false;
  // A reply that is no answer says nothing about the session: the check failed, and a new
  // browser log-in would not help.
  RequireReadable(reply, "auth.promoteSession");
  if (FindReplyValue(reply, "auth_promoteSession_response").empty()) return false;
  GetUserInfo();
  return true;
}

bool FacebookClient::CheckSession() {
  if (sessionKey_.empty()) return false;
  return PromoteSession();
}

void FacebookClient::OpenLoginPage() {
  CreateToken();
  // Key and token come from configuration and from a reply: encoded where a character would
  // change the address, so that neither can add or replace a query part.
  loginUrl_ = loginPageUrl_ + "?return_session=0&api_key=" + EncodeQueryValue(apiKey_) +
              "&auth_token=" + EncodeQueryValue(authToken_);
  opener_->Open(loginUrl_);
  if (OnAuthWait) {
    OnAuthWait(*this);
  } else {
    std::cerr << "Starting web browser to authenticate client application...\n\n"
                 "Please authenticate, then press OK to continue...\n";
    std::string line;
    std::getline(std::cin, line);
  }
}

bool FacebookClient::Login() {
  // Only the session this log-in produces counts: a stale key loaded from the account would
  // otherwise make a refused log-in look like a success.
  sessionKey_.clear();
  OpenLoginPage();
  GetSession();
  if (!sessionKey_.empty()) GetAlbums();
  return !sessionKey_.empty();
}

void FacebookClient::GetAlbums() {
  FacebookParams lines{"api_key=" + apiKey_,         "call_id=1",   "method=Photos.getAlbums",
                       "session_key=" + sessionKey_, "uid=" + uid_, "v=1.0"};
  SignParams(lines);
  const std::string reply = PostForm(lines);
  albums_.clear();
  // A failed list is an error of the call, so that no caller takes it for an account without
  // albums.
  FacebookErrorReply error;
  if (CheckReplyError(reply, &error)) throw FacebookError(error.code, error.message);
  RequireReadable(reply, "Photos.getAlbums");
  albums_ = ParseAlbumLines(reply);
}

void FacebookClient::RequireReadable(std::string_view reply, std::string_view request) const {
  const std::string problem = FacebookReplyProblem(reply);
  if (problem.empty()) return;
  const std::string text = UnreadableReplyText(request, problem);
  if (OnError) OnError("", text);
  throw UnreadableReplyError(text);
}

FacebookParams FacebookClient::UploadLines(const std::string& caption) const {
  FacebookParams lines{"api_key=" + apiKey_,         "call_id=" + uid_,    "method=Photos.upload",
                       "session_key=" + sessionKey_, "caption=" + caption, "uid=" + uid_};
  if (!albumId_.empty()) lines.push_back("aid=" + albumId_);
  lines.push_back("v=1.0");
  SortParamLines(lines);
  SignParams(lines);
  return lines;
}

bool FacebookClient::Upload(const std::string& fileName, const std::string& caption) {
  HookWork();
  if (sessionKey_.empty()) GetSession();

  uploading_ = true;
  FlagGuard uploading{uploading_};
  lastPhotoId_.clear();
  lastUploadFailure_ = nullptr;
  const FacebookParams lines = UploadLines(caption);

  // These settings belong to this request only; the next call finds the client's defaults.
  HttpRequestOptions request;
  request.extraHeaders = {"MIME-Version: 1.0"};
  request.connection = "Close";
  request.userAgent = std::string();
  request.accept = std::string();
  request.version = HttpVersion::Http11;

  FacebookUploadBody body;
  std::ostringstream reply;
  body.AddFields(lines);
  body.AddFile(fileName, "image/jpeg");  // a file that cannot be opened goes to the caller
  body.Finish();
  try {
    http_->PostStream(restUrl_, body, body.ContentType(), reply, request);
  } catch (...) {
    lastUploadFailure_ = std::current_exception();
    // A cancelled transfer is no failure of the service: say so.
    if (OnError)
      OnError("",
              http_->Aborted() ? "Error loading photos: the transfer was aborted" : "Error loading photos");
    return false;
  }
  const std::string answer = reply.str();
  if (CheckReplyError(answer)) return false;
  // Every failure carries its reason, so that the user learns why the file did not arrive.
  if (const std::string problem = FacebookReplyProblem(answer); !problem.empty()) {
    if (OnError) OnError("", UnreadableReplyText("the upload", problem));
    return false;
  }
  if (FindReplyValue(answer, "src").empty()) {
    if (OnError) OnError("", "The service answered the upload without a photo");
    return false;
  }
  lastPhotoId_ = FindReplyValue(answer, "pid");
  return true;
}

void FacebookClient::WorkBegin(HttpWorkMode, int64_t total) {
  // The whole count: files past 2 GiB would give wrong percentages in 32 bits.
  bytesTotal_ = total;
}

void FacebookClient::Work(HttpWorkMode, int64_t count) {
  if (!uploading_ || bytesTotal_ <= 0 || !OnProgress) return;
  const int64_t clamped = std::clamp<int64_t>(count, 0, bytesTotal_);
  // count * 100 / total, rounded half up, without overflow for any size.
  const auto percent =
      static_cast<int>((static_cast<__int128>(clamped) * 200 + bytesTotal_) / (2 * bytesTotal_));
  OnProgress(percent);
}

}  // namespace skylift
