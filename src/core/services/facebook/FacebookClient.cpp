#include "services/facebook/FacebookClient.h"

#include <pugixml.hpp>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "app/UrlOpener.h"
#include "net/Proxy.h"
#include "net/UrlCode.h"
#include "services/ReplyCheck.h"
#include "services/facebook/FaceFormDataStream.h"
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

void SortParamLines(TFacebookParams& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
}

std::string FacebookSignature(const TFacebookParams& lines, std::string_view secret) {
  std::string text;
  for (const std::string& line : lines) text += line;
  text += secret;
  return MD5Hex(text);
}

std::string FacebookFormBody(const TFacebookParams& lines) {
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

// --- TFacebook ---

TFacebook::TFacebook(std::string apiKey, std::string secret, const ServiceConfig& config,
                     std::shared_ptr<UrlOpener> opener)
    : FHttp(std::make_unique<HttpClient>(HttpClientOptions::FromConfig(config))),
      FApiKey(std::move(apiKey)),
      FSecret(std::move(secret)),
      FRestUrl(config.facebookApiHost + "/restserver.php"),
      FLoginPageUrl(config.facebookLoginHost + "/login.php"),
      FOpener(opener ? std::move(opener) : std::make_shared<XdgUrlOpener>()) {
  FHttp->options().version = HttpVersion::Http11;
  HookWork();
}

TFacebook::~TFacebook() = default;

void TFacebook::HookWork() {
  FHttp->OnWorkBegin = [this](HttpWorkMode mode, int64_t total) { WorkBegin(mode, total); };
  FHttp->OnWork = [this](HttpWorkMode mode, int64_t count) { Work(mode, count); };
}

bool TFacebook::UseSystemProxy() {
  ProxySetting proxy;
  if (!GetSystemProxy(proxy)) return false;
  FHttp->SetProxy(proxy.host, proxy.port, proxy.noProxy);
  return true;
}

void TFacebook::SetSession(const std::string& uid, const std::string& sessionKey) {
  FUid = uid;
  FSessionKey = sessionKey;
}

void TFacebook::SignParams(TFacebookParams& lines) const {
  const std::string sig = FacebookSignature(lines, FSecret);
  lines.push_back("sig=" + sig);
}

std::string TFacebook::PostForm(const TFacebookParams& lines) {
  return FHttp->PostForm(FRestUrl, FacebookFormBody(lines));
}

bool TFacebook::CheckReplyError(std::string_view reply, TFaceBookError* error) const {
  TFaceBookError e{FindReplyValue(reply, "error_code"), FindReplyValue(reply, "error_msg")};
  if (error) *error = e;
  if (e.ErrorCode.empty()) return false;
  if (OnError) OnError(e.ErrorCode, e.ErrorMsg);
  return true;
}

void TFacebook::CreateToken() {
  TFacebookParams lines{"api_key=" + FApiKey, "method=auth.createToken", "v=1.0"};
  SignParams(lines);
  const std::string reply = PostForm(lines);
  if (CheckReplyError(reply)) return;
  FAuthToken = FindReplyValue(reply, "auth_createToken_response");
}

void TFacebook::GetSession() {
  TFacebookParams lines{"api_key=" + FApiKey, "auth_token=" + FAuthToken, "method=facebook.auth.getSession"};
  SignParams(lines);
  const std::string reply = PostForm(lines);
  if (CheckReplyError(reply)) return;
  FSessionKey = FindReplyValue(reply, "session_key");
  FUid = FindReplyValue(reply, "uid");
  GetUserInfo();
}

void TFacebook::GetUserInfo() {
  TFacebookParams lines{"api_key=" + FApiKey,
                        "call_id=" + FUid,
                        "fields=name, email, email_hashes",
                        "method=facebook.users.getInfo",
                        "session_key=" + FSessionKey,
                        "uids=" + FUid,
                        "v=1.0"};
  SortParamLines(lines);
  SignParams(lines);
  const std::string reply = PostForm(lines);
  if (CheckReplyError(reply)) return;
  FEmail = FindDocValue(reply, "email");
  FUserName = FindDocValue(reply, "name");
}

bool TFacebook::PromoteSession() {
  TFacebookParams lines{"api_key=" + FApiKey,         "call_id=" + FUid, "method=auth.promoteSession",
                        "session_key=" + FSessionKey, "uid=" + FUid,     "v=1.0"};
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

bool TFacebook::CheckSession() {
  if (FSessionKey.empty()) return false;
  return PromoteSession();
}

void TFacebook::OpenLoginPage() {
  CreateToken();
  // Key and token come from configuration and from a reply: encoded where a character would
  // change the address, so that neither can add or replace a query part.
  FLoginUrl = FLoginPageUrl + "?return_session=0&api_key=" + EncodeQueryValue(FApiKey) +
              "&auth_token=" + EncodeQueryValue(FAuthToken);
  FOpener->Open(FLoginUrl);
  if (OnAuthWait) {
    OnAuthWait(*this);
  } else {
    std::cerr << "Starting web browser to authenticate client application...\n\n"
                 "Please authenticate, then press OK to continue...\n";
    std::string line;
    std::getline(std::cin, line);
  }
}

bool TFacebook::Login() {
  // Only the session this log-in produces counts: a stale key loaded from the account would
  // otherwise make a refused log-in look like a success.
  FSessionKey.clear();
  OpenLoginPage();
  GetSession();
  if (!FSessionKey.empty()) GetAlbums();
  return !FSessionKey.empty();
}

void TFacebook::GetAlbums() {
  TFacebookParams lines{"api_key=" + FApiKey,         "call_id=1",   "method=Photos.getAlbums",
                        "session_key=" + FSessionKey, "uid=" + FUid, "v=1.0"};
  SignParams(lines);
  const std::string reply = PostForm(lines);
  FAlbums.clear();
  // A failed list is an error of the call, so that no caller takes it for an account without
  // albums.
  TFaceBookError error;
  if (CheckReplyError(reply, &error)) throw EFacebookError(error.ErrorCode, error.ErrorMsg);
  RequireReadable(reply, "Photos.getAlbums");
  FAlbums = ParseAlbumLines(reply);
}

void TFacebook::RequireReadable(std::string_view reply, std::string_view request) const {
  const std::string problem = FacebookReplyProblem(reply);
  if (problem.empty()) return;
  const std::string text = UnreadableReplyText(request, problem);
  if (OnError) OnError("", text);
  throw EUnreadableReply(text);
}

TFacebookParams TFacebook::UploadLines(const std::string& caption) const {
  TFacebookParams lines{"api_key=" + FApiKey,         "call_id=" + FUid,    "method=Photos.upload",
                        "session_key=" + FSessionKey, "caption=" + caption, "uid=" + FUid};
  if (!FAlbumId.empty()) lines.push_back("aid=" + FAlbumId);
  lines.push_back("v=1.0");
  SortParamLines(lines);
  SignParams(lines);
  return lines;
}

bool TFacebook::Upload(const std::string& fileName, const std::string& caption) {
  HookWork();
  if (FSessionKey.empty()) GetSession();

  FUploading = true;
  FlagGuard uploading{FUploading};
  const TFacebookParams lines = UploadLines(caption);

  // These settings belong to this request only; the next call finds the client's defaults.
  HttpRequestOptions request;
  request.extraHeaders = {"MIME-Version: 1.0"};
  request.connection = "Close";
  request.userAgent = std::string();
  request.accept = std::string();
  request.version = HttpVersion::Http11;

  TFaceMultiPartFormDataStream body;
  std::ostringstream reply;
  body.AddFields(lines);
  body.AddFile(fileName, "image/jpeg");  // a file that cannot be opened goes to the caller
  body.Finish();
  try {
    FHttp->PostStream(FRestUrl, body, body.ContentType(), reply, request);
  } catch (...) {
    // A cancelled transfer is no failure of the service: say so.
    if (OnError)
      OnError("",
              FHttp->Aborted() ? "Error loading photos: the transfer was aborted" : "Error loading photos");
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
  return true;
}

void TFacebook::WorkBegin(HttpWorkMode, int64_t total) {
  // The whole count: files past 2 GiB would give wrong percentages in 32 bits.
  FBytesTotal = total;
}

void TFacebook::Work(HttpWorkMode, int64_t count) {
  if (!FUploading || FBytesTotal <= 0 || !OnProgress) return;
  const int64_t clamped = std::clamp<int64_t>(count, 0, FBytesTotal);
  // count * 100 / total, rounded half up, without overflow for any size.
  const auto percent =
      static_cast<int>((static_cast<__int128>(clamped) * 200 + FBytesTotal) / (2 * FBytesTotal));
  OnProgress(percent);
}

}  // namespace skylift
