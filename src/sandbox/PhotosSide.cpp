#include "PhotosSide.h"

#include <httplib.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "Server.h"
#include "SidePlumbing.h"
#include "text/Digest.h"

namespace skylift::sandbox {
namespace {

using Json = nlohmann::json;

constexpr const char* kService = "photos";
constexpr const char* kOAuthListener = "google_oauth";
constexpr const char* kLibraryListener = "photos_library";
constexpr const char* kAppendScope = "https://www.googleapis.com/auth/photoslibrary.appendonly";
constexpr const char* kReadAppScope = "https://www.googleapis.com/auth/photoslibrary.readonly.appcreateddata";
constexpr const char* kEditAppScope = "https://www.googleapis.com/auth/photoslibrary.edit.appcreateddata";
constexpr const char* kLibraryAlbum = "library";
constexpr int64_t kCodeLife = 600;
constexpr int64_t kUploadTokenLife = 24 * 3600;
constexpr uint64_t kChunkGranularity = 262144;
constexpr uint64_t kMaxPhotoBytes = 200ull * 1024 * 1024;
constexpr int64_t kMaxAlbumItems = 20000;
constexpr const char* kPhoneItem = "AF1QipSandboxPhonePhoto";

std::string Header(const httplib::Request& req, const char* name) { return req.get_header_value(name); }

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t j = text.find(' ', i);
    const std::string w = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!w.empty()) out.push_back(w);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// RFC 4648 section 5, no padding: written here from the RFC, not taken from the client.
std::string Base64Url(const std::string& bytes) {
  std::string s = Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (auto& c : s) c = c == '+' ? '-' : (c == '/' ? '_' : c);
  return s;
}

// RFC 7636 section 4.1: 43 to 128 characters of [A-Z a-z 0-9 - . _ ~].
bool ValidVerifier(const std::string& v) {
  if (v.size() < 43 || v.size() > 128) return false;
  for (char c : v)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~')
      return false;
  return true;
}

std::string S256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64Url(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// A loopback redirect of an installed app: http, 127.0.0.1, [::1] or localhost, a port.
bool LoopbackRedirect(const std::string& uri) {
  for (const char* host : {"http://127.0.0.1:", "http://[::1]:", "http://localhost:"}) {
    const std::string h = host;
    if (uri.rfind(h, 0) != 0) continue;
    const size_t end = uri.find_first_of("/?#", h.size());
    const std::string port =
        uri.substr(h.size(), end == std::string::npos ? std::string::npos : end - h.size());
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return false;
    return end == std::string::npos || uri[end] == '/';
  }
  return false;
}

// Characters, not bytes, as Google counts a description.
size_t CharCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

PhotosSide::PhotosSide(Server& server, PhotosOptions options)
    : server_(server), options_(std::move(options)), approveAll_(options_.approveAll) {
  Reset();
}

int64_t PhotosSide::Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string PhotosSide::UserOf(const std::string& email) const { return email.substr(0, email.find('@')); }

std::string PhotosSide::LibraryUrl() const { return server_.ListenerUrl(kLibraryListener); }

void PhotosSide::Reset() {
  std::lock_guard lock(mutex_);
  approver_ = kDefaultEmail;
  grantOnly_.clear();
  denyNext_ = 0;
  requests_.clear();
  codes_.clear();
  grants_.clear();
  access_.clear();
  for (auto& [id, u] : uploads_) std::remove(u.path.c_str());
  for (auto& [id, s] : sessions_) std::remove(s.path.c_str());
  uploads_.clear();
  sessions_.clear();
  albums_.clear();
  // An album the user made elsewhere: no app may add to it or even list it.
  albums_[kDefaultEmail].push_back(
      Album{"AF1QipSandboxFamilyAlbum", "Family (made in Google Photos)", "", 3});
  // And a photo from the user's phone: no app may put it into an album.
  items_.clear();
  items_[kPhoneItem] = MediaItem{kDefaultEmail, "", "", {"AF1QipSandboxFamilyAlbum"}};
  batchBusy_.clear();
  rejectFiles_.clear();
  quota_ = -1;
  busy_ = 0;
  retryAfter_ = -1;
  dropUploads_ = 0;
  batchHoldMs_ = 0;
  accessLifetime_ = 3599;
  expireAfter_ = -1;
  notBefore_.clear();
}

void PhotosSide::Mount(httplib::Server&, httplib::Server&) {
  httplib::Server& oauth = server_.AddListener(kOAuthListener, options_.oauthPort);
  oauth.Get("/o/oauth2/v2/auth",
            [this](const httplib::Request& req, httplib::Response& res) { HandleAuthorize(req, res); });
  oauth.Get("/o/oauth2/approve",
            [this](const httplib::Request& req, httplib::Response& res) { HandleApprove(req, res); });
  oauth.Post("/token",
             [this](const httplib::Request& req, httplib::Response& res) { HandleToken(req, res); });
  oauth.Post("/revoke",
             [this](const httplib::Request& req, httplib::Response& res) { HandleRevoke(req, res); });

  httplib::Server& library = server_.AddListener(kLibraryListener, options_.libraryPort);
  library.Get("/v1/albums",
              [this](const httplib::Request& req, httplib::Response& res) { HandleAlbumList(req, res); });
  library.Post("/v1/albums",
               [this](const httplib::Request& req, httplib::Response& res) { HandleAlbumCreate(req, res); });
  library.Post("/v1/uploads",
               [this](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) { HandleUploads(req, res, reader); });
  library.Post(R"(/v1/mediaItems:batchCreate)",
               [this](const httplib::Request& req, httplib::Response& res) { HandleBatchCreate(req, res); });
  library.Post(R"(/v1/albums/([^/]+):batchAddMediaItems)",
               [this](const httplib::Request& req, httplib::Response& res) {
                 HandleBatchAdd(req, res, req.matches[1].str());
               });
}

std::vector<std::pair<std::string, std::string>> PhotosSide::StartLineFields() const {
  return {{"google_oauth", server_.ListenerUrl(kOAuthListener)}, {"photos_library", LibraryUrl()}};
}

// ---------------------------------------------------------------------------------------------
// Sign-in

void PhotosSide::HandleAuthorize(const httplib::Request& req, httplib::Response& res) {
  const Pairs q = ParseQuery(QueryOf(req.target));
  const std::string title = "Sign in with Google";
  auto refuse = [&](const std::string& why) {
    server_.Log("photos authorize refused: " + why, true);
    RefuseSignInPage(res, title, why);
  };
  // Faults of the request itself are shown on the page: an address that is not the app's own
  // never gets the code.
  if (ValueOf(q, "client_id") != options_.clientId)
    return refuse("Error 401: invalid_client. The OAuth client was not found.");
  const std::string redirect = ValueOf(q, "redirect_uri");
  if (!LoopbackRedirect(redirect))
    return refuse("Error 400: redirect_uri_mismatch. A desktop app returns to http://127.0.0.1:PORT, not \"" +
                  redirect + "\".");
  if (ValueOf(q, "response_type") != "code") return refuse("Error 400: unsupported_response_type");
  if (FindValue(q, "access_token") || FindValue(q, "client_secret"))
    return refuse("Error 400: invalid_request. Secrets never go into the address.");
  if (ValueOf(q, "code_challenge_method") != "S256")
    return refuse("Error 400: invalid_request. The sandbox takes PKCE with code_challenge_method=S256 only.");
  const std::string challenge = ValueOf(q, "code_challenge");
  if (challenge.size() != 43 ||
      challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789-_") != std::string::npos)
    return refuse("Error 400: invalid_request. code_challenge is not a SHA-256 in base64url.");
  const std::string state = ValueOf(q, "state");
  if (state.empty()) return refuse("Error 400: invalid_request. The sandbox wants a state value.");
  const std::vector<std::string> scopes = Words(ValueOf(q, "scope"));
  if (scopes.empty()) return refuse("Error 400: invalid_request. Missing required parameter: scope");
  for (const auto& s : scopes)
    if (s != "openid" && s != "email" && s != "profile" &&
        s.rfind("https://www.googleapis.com/auth/", 0) != 0)
      return refuse("Error 400: invalid_scope. Some requested scopes were invalid: " + s);

  Request request{options_.clientId, redirect, state, challenge, scopes};
  std::lock_guard lock(mutex_);
  if (approveAll_) return Redirect(res, request, true);
  const std::string id = RandomHex(24);
  requests_[id] = request;
  std::string list;
  for (const auto& s : scopes) list += "<li>" + EscapeHtml(s) + "</li>\n";
  SendSignInPage(res, title,
                 "<p>Skylift wants to use the Google account " + EscapeHtml(approver_) + ":</p>\n<ul>\n" +
                     list + "</ul>\n<p><a id=\"allow\" href=\"/o/oauth2/approve?request=" + id +
                     "&amp;choice=allow\">Allow</a> <a id=\"deny\" href=\"/o/oauth2/approve?request=" + id +
                     "&amp;choice=deny\">Deny</a></p>\n");
}

void PhotosSide::HandleApprove(const httplib::Request& req, httplib::Response& res) {
  const Pairs q = ParseQuery(QueryOf(req.target));
  std::lock_guard lock(mutex_);
  auto it = requests_.find(ValueOf(q, "request"));
  if (it == requests_.end())
    return RefuseSignInPage(res, "Sign in with Google", "This sign-in is over or unknown.");
  const Request request = it->second;
  requests_.erase(it);
  Redirect(res, request, ValueOf(q, "choice") == "allow");
}

void PhotosSide::Redirect(httplib::Response& res, const Request& request, bool allow) {
  if (denyNext_ > 0) {
    --denyNext_;
    allow = false;
  }
  std::string to = request.redirectUri + (request.redirectUri.find('?') == std::string::npos ? "?" : "&");
  if (!allow) {
    to += "error=access_denied&state=" + PercentEncode(request.state);
    server_.Log("photos authorize: denied");
  } else {
    std::vector<std::string> granted;
    for (const auto& s : request.scopes)
      if (grantOnly_.empty() || Has(grantOnly_, s)) granted.push_back(s);
    const std::string code = "4/0A" + RandomHex(40);
    codes_[code] =
        Code{approver_, request.clientId, request.redirectUri, request.challenge, granted, Now() + kCodeLife};
    to += "state=" + PercentEncode(request.state) + "&code=" + PercentEncode(code) +
          "&scope=" + PercentEncode(Join(granted, " "));
    server_.Log("photos authorize: code for " + approver_);
  }
  res.status = 302;
  res.set_header("Location", to);
  res.set_content("", "text/html");
}

void PhotosSide::TokenError(httplib::Response& res, int status, const std::string& error,
                            const std::string& description) {
  server_.Log("photos token refused: " + error + " " + description, true);
  res.status = status;
  Json j{{"error", error}};
  if (!description.empty()) j["error_description"] = description;
  res.set_content(j.dump(), "application/json; charset=utf-8");
}

std::string PhotosSide::IdToken(const std::string& email, const std::string& clientId) const {
  const Json header{{"alg", "RS256"}, {"kid", "sandbox"}, {"typ", "JWT"}};
  const Json payload{{"iss", "https://accounts.google.com"},
                     {"aud", clientId},
                     {"sub", RandomDigits(21)},
                     {"email", email},
                     {"email_verified", true},
                     {"iat", Now()},
                     {"exp", Now() + 3600}};
  // The signature is noise: a client that trusted it for anything would be wrong anyway.
  return Base64Url(header.dump()) + "." + Base64Url(payload.dump()) + "." + Base64Url(RandomHex(64));
}

std::string PhotosSide::NewAccessToken(const std::string& refreshToken) {
  const Grant& g = grants_.at(refreshToken);
  std::string token = "ya29.sandbox-" + RandomHex(40);
  access_[token] = Access{g.email, g.clientId, refreshToken, g.scopes, Now() + accessLifetime_};
  return token;
}

void PhotosSide::HandleToken(const httplib::Request& req, httplib::Response& res) {
  if (auto rule = server_.failures().Take(kService, "token")) {
    if (server_.ApplyTransportFailure(*rule, req, res)) return;
    return TokenError(res, rule->code.empty() ? 503 : std::atoi(rule->code.c_str()),
                      "temporarily_unavailable", rule->msg);
  }
  if (!QueryOf(req.target).empty())
    return TokenError(res, 400, "invalid_request",
                      "the token endpoint takes its fields in the body, not the address");
  if (Header(req, "Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
    return TokenError(res, 400, "invalid_request", "the body must be application/x-www-form-urlencoded");
  if (!Header(req, "Authorization").empty())
    return TokenError(res, 400, "invalid_request", "an installed app sends its client secret in the body");
  const Pairs f = ParseQuery(req.body);
  if (ValueOf(f, "client_id") != options_.clientId)
    return TokenError(res, 401, "invalid_client", "The OAuth client was not found.");
  if (ValueOf(f, "client_secret") != options_.clientSecret)
    return TokenError(res, 401, "invalid_client", "Unauthorized");
  const std::string grantType = ValueOf(f, "grant_type");

  std::lock_guard lock(mutex_);
  Json reply;
  if (grantType == "authorization_code") {
    auto it = codes_.find(ValueOf(f, "code"));
    if (it == codes_.end()) return TokenError(res, 400, "invalid_grant", "Malformed auth code.");
    const Code code = it->second;
    codes_.erase(it);  // one use, whatever follows
    if (code.expiresAt < Now()) return TokenError(res, 400, "invalid_grant", "Bad Request");
    if (ValueOf(f, "redirect_uri") != code.redirectUri)
      return TokenError(res, 400, "redirect_uri_mismatch", "Bad Request");
    const std::string verifier = ValueOf(f, "code_verifier");
    if (!ValidVerifier(verifier) || S256(verifier) != code.challenge)
      return TokenError(res, 400, "invalid_grant", "Invalid code verifier.");
    const std::string refresh = "1//sandbox-" + RandomHex(40);
    grants_[refresh] = Grant{code.email, code.clientId, code.scopes, false};
    reply = {{"access_token", NewAccessToken(refresh)},
             {"expires_in", accessLifetime_},
             {"refresh_token", refresh},
             {"scope", Join(code.scopes, " ")},
             {"token_type", "Bearer"}};
    if (Has(code.scopes, "openid") && Has(code.scopes, "email"))
      reply["id_token"] = IdToken(code.email, code.clientId);
    server_.Log("photos token: signed in " + code.email);
  } else if (grantType == "refresh_token") {
    auto it = grants_.find(ValueOf(f, "refresh_token"));
    if (it == grants_.end() || it->second.revoked || it->second.clientId != options_.clientId)
      return TokenError(res, 400, "invalid_grant", "Token has been expired or revoked.");
    reply = {{"access_token", NewAccessToken(it->first)},
             {"expires_in", accessLifetime_},
             {"scope", Join(it->second.scopes, " ")},
             {"token_type", "Bearer"}};
    server_.Log("photos token: refreshed for " + it->second.email);
  } else {
    return TokenError(res, 400, "unsupported_grant_type", "Invalid grant_type: " + grantType);
  }
  res.set_header("Cache-Control", "no-store");
  res.set_content(reply.dump(), "application/json; charset=utf-8");
}

void PhotosSide::HandleRevoke(const httplib::Request& req, httplib::Response& res) {
  const Pairs f = ParseQuery(req.body);
  const std::string token = ValueOf(f, "token");
  std::lock_guard lock(mutex_);
  std::string refresh = token;
  if (auto a = access_.find(token); a != access_.end()) refresh = a->second.refreshToken;
  auto g = grants_.find(refresh);
  if (g == grants_.end()) return TokenError(res, 400, "invalid_token", "Token expired or revoked");
  g->second.revoked = true;
  for (auto it = access_.begin(); it != access_.end();)
    it = it->second.refreshToken == refresh ? access_.erase(it) : std::next(it);
  res.set_content("{}", "application/json");
}

// ---------------------------------------------------------------------------------------------
// Library API

void PhotosSide::ApiError(httplib::Response& res, int status, const std::string& grpcStatus,
                          const std::string& message, const std::string& where) {
  server_.Log("photos " + where + " refused: " + std::to_string(status) + " " + message, status != 429);
  res.status = status;
  const Json j{{"error", {{"code", status}, {"message", message}, {"status", grpcStatus}}}};
  res.set_content(j.dump(), "application/json; charset=UTF-8");
}

bool PhotosSide::Admit(const std::string& operation, const httplib::Request& req, httplib::Response& res,
                       const char* scope, Caller& caller, const httplib::ContentReader* reader,
                       const char* otherScope) {
  auto answered = [&] {
    if (reader) DrainBody(*reader);
    return false;
  };
  const std::string auth = Header(req, "Authorization");
  {
    std::lock_guard lock(mutex_);
    // A client told to wait (429 with Retry-After) must not call again before the time is up.
    if (auto early = notBefore_.find(auth); early != notBefore_.end()) {
      if (std::chrono::steady_clock::now() < early->second) {
        server_.Log("photos " + operation + " came back before its Retry-After", true);
        res.set_header("Retry-After", std::to_string(std::max<int64_t>(retryAfter_, 1)));
        ApiError(res, 429, "RESOURCE_EXHAUSTED", "Retry-After was not honoured", operation);
        return answered();
      }
      notBefore_.erase(early);
    }
    if (quota_ == 0) {
      ApiError(res, 429, "RESOURCE_EXHAUSTED",
               "Quota exceeded for quota metric 'All requests' and limit 'All requests per day' of service "
               "'photoslibrary.googleapis.com' for consumer 'project_number:0'.",
               operation);
      return answered();
    }
    if (quota_ > 0) --quota_;
    if (busy_ > 0) {
      --busy_;
      if (retryAfter_ >= 0) {
        res.set_header("Retry-After", std::to_string(retryAfter_));
        notBefore_[auth] = std::chrono::steady_clock::now() + std::chrono::seconds(retryAfter_);
      }
      ApiError(
          res, 429, "RESOURCE_EXHAUSTED",
          "Quota exceeded for quota metric 'Write requests' and limit 'Write requests per minute per user' "
          "of service 'photoslibrary.googleapis.com'.",
          operation);
      return answered();
    }
  }
  if (auto rule = server_.failures().Take(kService, operation)) {
    server_.Log("photos " + operation + " injected " + FailModeName(rule->mode));
    if (rule->mode == FailMode::Reset && reader) {
      ResetUpload(server_, req, res, *reader);
      return false;
    }
    if (reader) DrainBody(*reader);
    if (server_.ApplyTransportFailure(*rule, req, res)) return false;
    const int status = rule->code.empty() ? 503 : std::atoi(rule->code.c_str());
    ApiError(res, status, status == 503 ? "UNAVAILABLE" : "INTERNAL",
             rule->msg.empty() ? "The service is currently unavailable." : rule->msg, operation);
    return false;
  }
  for (const auto& [name, value] : ParseQuery(QueryOf(req.target))) {
    if (name == "access_token" || name == "key") {
      ApiError(res, 400, "INVALID_ARGUMENT", "Tokens go in the Authorization header, never in the address.",
               operation);
      return answered();
    }
  }
  std::lock_guard lock(mutex_);
  // An hour passing in the middle of a run: every access token ends after so many calls.
  if (expireAfter_ == 0)
    for (auto& [t, a] : access_) a.expiresAt = 0;
  if (expireAfter_ >= 0) --expireAfter_;
  auto it = auth.rfind("Bearer ", 0) == 0 ? access_.find(auth.substr(7)) : access_.end();
  if (it == access_.end() || it->second.expiresAt <= Now()) {
    res.set_header("WWW-Authenticate",
                   "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
    ApiError(res, 401, "UNAUTHENTICATED",
             "Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or "
             "other "
             "valid authentication credential.",
             operation);
    return answered();
  }
  if (!Has(it->second.scopes, scope) && !(otherScope && Has(it->second.scopes, otherScope))) {
    ApiError(res, 403, "PERMISSION_DENIED", "Request had insufficient authentication scopes.", operation);
    return answered();
  }
  caller = Caller{it->second.email, UserOf(it->second.email), it->second.clientId};
  // One line per call that passed every check, so that a test can read the exact sequence.
  server_.Log("photos call " + operation);
  return true;
}

std::string PhotosSide::AlbumJson(const Album& a) const {
  return Json{{"id", a.id},
              {"title", a.title},
              {"productUrl", server_.BaseUrl(Server::Listener::Main) + "/sandbox/photos/" +
                                 UserOf(approver_) + "/" + a.id + "/"},
              {"mediaItemsCount", std::to_string(a.items)},
              {"isWriteable", !a.clientId.empty()}}
      .dump();
}

void PhotosSide::HandleAlbumList(const httplib::Request& req, httplib::Response& res) {
  Caller caller;
  if (!Admit("albums.list", req, res, kReadAppScope, caller)) return;
  const Pairs q = ParseQuery(QueryOf(req.target));
  int pageSize = 20;
  if (const std::string* v = FindValue(q, "pageSize")) {
    pageSize = std::atoi(v->c_str());
    if (pageSize < 1 || pageSize > 50)
      return ApiError(res, 400, "INVALID_ARGUMENT", "pageSize must be between 1 and 50", "albums.list");
  }
  size_t from = 0;
  if (const std::string* t = FindValue(q, "pageToken")) {
    if (t->rfind("sbx-", 0) != 0)
      return ApiError(res, 400, "INVALID_ARGUMENT", "Invalid page token", "albums.list");
    from = static_cast<size_t>(std::atoll(t->c_str() + 4));
  }
  std::lock_guard lock(mutex_);
  // Only what this app made: the appcreateddata scope sees nothing else.
  std::vector<const Album*> mine;
  for (const auto& a : albums_[caller.email])
    if (a.clientId == caller.clientId) mine.push_back(&a);
  std::string list;
  for (size_t i = from; i < mine.size() && i < from + static_cast<size_t>(pageSize); ++i)
    list += (list.empty() ? "" : ",") + AlbumJson(*mine[i]);
  std::string body = "{";
  if (!list.empty()) body += "\"albums\":[" + list + "]";
  if (from + static_cast<size_t>(pageSize) < mine.size())
    body += std::string(list.empty() ? "" : ",") + "\"nextPageToken\":\"sbx-" +
            std::to_string(from + pageSize) + "\"";
  res.set_content(body + "}", "application/json; charset=UTF-8");
}

void PhotosSide::HandleAlbumCreate(const httplib::Request& req, httplib::Response& res) {
  Caller caller;
  if (!Admit("albums.create", req, res, kAppendScope, caller)) return;
  const Json j = Json::parse(req.body, nullptr, false);
  const Json* album = j.is_object() && j.contains("album") && j["album"].is_object() ? &j["album"] : nullptr;
  if (!album || !album->contains("title") || !(*album)["title"].is_string())
    return ApiError(res, 400, "INVALID_ARGUMENT", "Invalid JSON payload: an album with a title is required",
                    "albums.create");
  const std::string title = (*album)["title"].get<std::string>();
  if (title.empty() || CharCount(title) > 500)
    return ApiError(res, 400, "INVALID_ARGUMENT", "The album title must have 1 to 500 characters",
                    "albums.create");
  std::lock_guard lock(mutex_);
  Album a{"AF1QipSbx" + RandomHex(24), title, caller.clientId, 0};
  albums_[caller.email].push_back(a);
  std::string why;
  server_.storage().SetAlbum(kService, caller.user, a.id, a.title, why);
  server_.Log("photos album created " + a.id + " for " + caller.email);
  res.set_content(AlbumJson(a), "application/json; charset=UTF-8");
}

std::string PhotosSide::IncomingPath(const std::string& user, std::string& why) {
  return server_.storage().IncomingPath(kService, user, kLibraryAlbum, why);
}

void PhotosSide::HandleUploads(const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
  const Pairs q = ParseQuery(QueryOf(req.target));
  // The bytes are the file itself: the library must not decode them as a form.
  const std::string type = Header(req, "Content-Type");
  const_cast<httplib::Request&>(req).headers.erase("Content-Type");
  if (const std::string* id = FindValue(q, "upload_id")) return HandleSession(req, res, reader, *id, type);
  Caller caller;
  if (!Admit("uploads", req, res, kAppendScope, caller, &reader)) return;
  const std::string protocol = Header(req, "X-Goog-Upload-Protocol");
  const std::string mime = Header(req, "X-Goog-Upload-Content-Type");
  auto refuse = [&](const std::string& why) {
    DrainBody(reader);
    ApiError(res, 400, "INVALID_ARGUMENT", why, "uploads");
  };
  if (mime.rfind("image/", 0) != 0)
    return refuse("X-Goog-Upload-Content-Type must name the file's image type");

  if (protocol == "resumable") {
    if (Header(req, "X-Goog-Upload-Command") != "start")
      return refuse("a resumable upload begins with X-Goog-Upload-Command: start");
    if (Header(req, "Content-Length") != "0")
      return refuse("the start request has an empty body (Content-Length: 0)");
    const long long size = std::atoll(Header(req, "X-Goog-Upload-Raw-Size").c_str());
    if (size <= 0) return refuse("X-Goog-Upload-Raw-Size must give the file's size");
    if (static_cast<uint64_t>(size) > kMaxPhotoBytes)
      return refuse("The file is too large for a photo (200 MB at most)");
    DrainBody(reader);
    std::string why;
    const std::string path = IncomingPath(caller.user, why);
    if (path.empty()) return ApiError(res, 500, "INTERNAL", why, "uploads");
    std::lock_guard lock(mutex_);
    const std::string id = "sbx" + RandomHex(32);
    sessions_[id] = Session{caller.email, path, mime, static_cast<uint64_t>(size), 0, {}};
    res.set_header("X-Goog-Upload-Status", "active");
    res.set_header("X-Goog-Upload-URL",
                   LibraryUrl() + "/v1/uploads?upload_id=" + id + "&upload_protocol=resumable");
    res.set_header("X-Goog-Upload-Chunk-Granularity", std::to_string(kChunkGranularity));
    server_.Log("photos upload start " + std::to_string(size) + " bytes");
    return;
  }
  if (protocol != "raw") return refuse("X-Goog-Upload-Protocol must be raw or resumable");
  if (Header(req, "X-Goog-Upload-Command") != "") return refuse("a raw upload has no X-Goog-Upload-Command");
  if (type != "application/octet-stream")
    return refuse("the bytes go as Content-Type: application/octet-stream, found \"" + type + "\"");
  // (Content-Type was taken off above; the raw protocol sends application/octet-stream.)
  std::string why;
  IncomingFile file;
  file.Open(server_, IncomingPath(caller.user, why), why, "photos upload");
  bool drop = false;
  {
    std::lock_guard lock(mutex_);
    if (dropUploads_ > 0) drop = (--dropUploads_, true);
  }
  if (drop) {
    server_.Log("photos upload dropped midway (raw)");
    return ResetUpload(server_, req, res, reader);
  }
  if (!ReceiveBody(
          server_, reader, res,
          [&](const char* d, size_t n) {
            file.Write({d, n});
          },
          "photos upload"))
    return;
  file.Flush();
  if (file.failed()) return ApiError(res, 500, "INTERNAL", "the bytes could not be stored", "uploads");
  if (file.size() == 0) return ApiError(res, 400, "INVALID_ARGUMENT", "The upload is empty", "uploads");
  if (file.size() > kMaxPhotoBytes)
    return ApiError(res, 400, "INVALID_ARGUMENT", "The file is too large for a photo (200 MB at most)",
                    "uploads");
  const uint64_t size = file.size();
  std::lock_guard lock(mutex_);
  const std::string token = "CAIS" + RandomHex(48);
  uploads_[token] = Upload{caller.email, file.Take(), mime, size, Now() + kUploadTokenLife};
  server_.Log("photos upload raw " + std::to_string(size) + " bytes");
  res.set_content(token, "text/plain; charset=UTF-8");
}

void PhotosSide::HandleSession(const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader, const std::string& id,
                               const std::string& type) {
  Caller caller;
  if (!Admit("uploads", req, res, kAppendScope, caller, &reader)) return;
  const std::string command = Header(req, "X-Goog-Upload-Command");
  auto refuse = [&](int status, const std::string& why) {
    DrainBody(reader);
    ApiError(res, status, "INVALID_ARGUMENT", why, "upload session");
  };
  std::unique_lock lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.email != caller.email) {
    lock.unlock();
    return refuse(404, "No such upload session");
  }
  Session& s = it->second;
  auto status = [&] {
    res.set_header("X-Goog-Upload-Status", s.token.empty() ? "active" : "final");
    res.set_header("X-Goog-Upload-Size-Received", std::to_string(s.received));
  };
  if (command == "query") {
    status();
    if (!s.token.empty()) res.set_content(s.token, "text/plain; charset=UTF-8");
    server_.Log("photos upload query: " + std::to_string(s.received) + " of " + std::to_string(s.rawSize));
    lock.unlock();
    DrainBody(reader);
    return;
  }
  const bool upload = command == "upload" || command == "upload, finalize";
  const bool finalize = command == "finalize" || command == "upload, finalize";
  if (!upload && !finalize) {
    lock.unlock();
    return refuse(400, "X-Goog-Upload-Command must be upload, finalize, \"upload, finalize\" or query");
  }
  if (!s.token.empty()) {
    lock.unlock();
    return refuse(400, "The upload is already finalized");
  }
  if (upload && type != "application/octet-stream") {
    lock.unlock();
    return refuse(400, "the bytes go as Content-Type: application/octet-stream, found \"" + type + "\"");
  }
  const std::string offsetText = Header(req, "X-Goog-Upload-Offset");
  const long long offset = offsetText.empty() ? -1 : std::atoll(offsetText.c_str());
  const uint64_t length = std::strtoull(Header(req, "Content-Length").c_str(), nullptr, 10);
  if (offset < 0 || static_cast<uint64_t>(offset) != s.received) {
    status();
    const std::string why = "X-Goog-Upload-Offset must be " + std::to_string(s.received) +
                            " (what has arrived), found \"" + offsetText + "\"";
    lock.unlock();
    return refuse(400, why);
  }
  if (s.received + length > s.rawSize) {
    lock.unlock();
    return refuse(400, "The bytes go past X-Goog-Upload-Raw-Size");
  }
  const std::string path = s.path;
  const bool drop = upload && length > 1 && dropUploads_ > 0 && (--dropUploads_, true);
  lock.unlock();

  // The bytes are appended to what arrived; a connection lost midway keeps what came.
  std::FILE* out = std::fopen(path.c_str(), offset == 0 ? "wb" : "ab");
  uint64_t got = 0;
  const uint64_t cut = drop ? length / 2 : length;
  bool complete = true;
  if (length > 0) {
    complete = reader([&](const char* d, size_t n) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, cut - got));
      if (out && take) std::fwrite(d, 1, take, out);
      got += take;
      return got < cut || !drop ? true : false;
    });
  }
  if (out) std::fclose(out);
  lock.lock();
  auto again = sessions_.find(id);
  if (again == sessions_.end()) return;
  Session& now = again->second;
  now.received += got;
  if (drop) {
    lock.unlock();
    server_.Log("photos upload dropped midway after " + std::to_string(got) + " of " +
                std::to_string(length) + " bytes");
    server_.ResetConnection(req);
    res.status = 500;
    return;
  }
  server_.Log("photos upload bytes at offset " + std::to_string(offset) + ": " + std::to_string(got) +
              " bytes");
  if (!complete) {
    res.status = 400;
    return;
  }
  if (finalize) {
    if (now.received != now.rawSize) {
      status();
      lock.unlock();
      return ApiError(res, 400, "INVALID_ARGUMENT", "finalize before all bytes arrived", "upload session");
    }
    now.token = "CAIS" + RandomHex(48);
    uploads_[now.token] = Upload{now.email, now.path, now.mime, now.rawSize, Now() + kUploadTokenLife};
    res.set_header("X-Goog-Upload-Status", "final");
    res.set_content(now.token, "text/plain; charset=UTF-8");
    server_.Log("photos upload finalized " + std::to_string(now.rawSize) + " bytes");
    return;
  }
  res.set_header("X-Goog-Upload-Status", "active");
  res.set_header("X-Goog-Upload-Size-Received", std::to_string(now.received));
}

void PhotosSide::HandleBatchCreate(const httplib::Request& req, httplib::Response& res) {
  Caller caller;
  if (!Admit("batchCreate", req, res, kAppendScope, caller)) return;
  const Json j = Json::parse(req.body, nullptr, false);
  if (!j.is_object() || !j.contains("newMediaItems") || !j["newMediaItems"].is_array())
    return ApiError(res, 400, "INVALID_ARGUMENT", "Invalid JSON payload: newMediaItems is required",
                    "batchCreate");
  const Json& items = j["newMediaItems"];
  if (items.empty() || items.size() > 50)
    return ApiError(res, 400, "INVALID_ARGUMENT",
                    "newMediaItems must hold 1 to 50 items, found " + std::to_string(items.size()),
                    "batchCreate");
  std::string albumId;
  if (j.contains("albumId")) {
    if (!j["albumId"].is_string())
      return ApiError(res, 400, "INVALID_ARGUMENT", "albumId must be a string", "batchCreate");
    albumId = j["albumId"].get<std::string>();
  }
  {
    std::lock_guard lock(mutex_);
    if (!albumId.empty()) {
      const Album* album = nullptr;
      for (const auto& a : albums_[caller.email])
        if (a.id == albumId) album = &a;
      if (!album)
        return ApiError(res, 400, "INVALID_ARGUMENT", "Request contains an invalid album id.", "batchCreate");
      if (album->clientId != caller.clientId)
        return ApiError(res, 403, "PERMISSION_DENIED", "No permission to add media items to this album.",
                        "batchCreate");
    }
    // One write of this kind per user at a time.
    if (!batchBusy_.insert(caller.email).second)
      return ApiError(res, 429, "RESOURCE_EXHAUSTED", "Too many concurrent write requests for this user.",
                      "batchCreate");
  }
  struct Release {
    PhotosSide& side;
    std::string email;
    ~Release() {
      std::lock_guard lock(side.mutex_);
      side.batchBusy_.erase(email);
    }
  } release{*this, caller.email};
  int64_t hold;
  {
    std::lock_guard lock(mutex_);
    hold = batchHoldMs_;
  }
  if (hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));

  const std::string folder = albumId.empty() ? std::string(kLibraryAlbum) : albumId;
  std::error_code ec;
  std::filesystem::create_directories(
      server_.storage().root() + "/" + kService + "/" + caller.user + "/" + folder, ec);
  Json results = Json::array();
  bool allOk = true;
  for (const auto& item : items) {
    Json r = Json::object();
    auto fail = [&](const std::string& message) {
      r["status"] = {{"code", 3}, {"message", message}};
      allOk = false;
    };
    const Json* simple =
        item.is_object() && item.contains("simpleMediaItem") && item["simpleMediaItem"].is_object()
            ? &item["simpleMediaItem"]
            : nullptr;
    const std::string token =
        simple && simple->contains("uploadToken") && (*simple)["uploadToken"].is_string()
            ? (*simple)["uploadToken"].get<std::string>()
            : std::string();
    const std::string fileName = simple && simple->contains("fileName") && (*simple)["fileName"].is_string()
                                     ? (*simple)["fileName"].get<std::string>()
                                     : std::string();
    const std::string description =
        item.is_object() && item.contains("description") && item["description"].is_string()
            ? item["description"].get<std::string>()
            : std::string();
    r["uploadToken"] = token;
    std::unique_lock lock(mutex_);
    auto up = uploads_.find(token);
    if (!simple || token.empty()) {
      fail("Failed: simpleMediaItem with an uploadToken is required");
    } else if (up == uploads_.end() || up->second.email != caller.email || up->second.expiresAt < Now()) {
      fail("Failed: There was an error while trying to create this media item.");
    } else if (CharCount(description) >= 1000) {
      fail("Failed: The description must have fewer than 1000 characters.");
    } else if (rejectFiles_.count(fileName)) {
      fail("Failed: The file " + fileName + " could not be processed (sandbox refusal).");
    } else {
      StoredFile file;
      file.id = "AF1QipSbxItem" + std::to_string(++nextId_);
      file.name = fileName.empty() ? "photo" : fileName;
      file.title = description;
      file.size = up->second.size;
      const std::string incoming = up->second.path;
      const std::string mime = up->second.mime;
      uploads_.erase(up);  // an upload token makes one photo
      for (auto& a : albums_[caller.email])
        if (a.id == albumId) ++a.items;
      lock.unlock();
      std::string why;
      if (!server_.storage().AddFile(kService, caller.user, folder, file, incoming, why)) {
        std::remove(incoming.c_str());
        fail("Failed: " + why);
      } else {
        lock.lock();
        items_[file.id] = MediaItem{caller.email, caller.clientId, folder, {}};
        if (!albumId.empty()) items_[file.id].albums.insert(albumId);
        lock.unlock();
        r["status"] = {{"message", "Success"}};
        r["mediaItem"] = {{"id", file.id},
                          {"description", description},
                          {"productUrl", server_.BaseUrl(Server::Listener::Main) + "/sandbox/photos/" +
                                             caller.user + "/" + folder + "/"},
                          {"mimeType", mime},
                          {"filename", file.name}};
      }
    }
    results.push_back(std::move(r));
  }
  server_.Log("photos batchCreate " + std::to_string(items.size()) + " items" +
              (allOk ? "" : ", some failed"));
  res.status = allOk ? 200 : 207;
  res.set_content(Json{{"newMediaItemResults", results}}.dump(), "application/json; charset=UTF-8");
}

void PhotosSide::HandleBatchAdd(const httplib::Request& req, httplib::Response& res,
                                const std::string& albumId) {
  const char* where = "albums.batchAddMediaItems";
  Caller caller;
  if (!Admit(where, req, res, kAppendScope, caller, nullptr, kEditAppScope)) return;
  const Json j = Json::parse(req.body, nullptr, false);
  if (!j.is_object() || !j.contains("mediaItemIds") || !j["mediaItemIds"].is_array())
    return ApiError(res, 400, "INVALID_ARGUMENT", "Invalid JSON payload: mediaItemIds is required", where);
  std::vector<std::string> ids;
  for (const auto& id : j["mediaItemIds"]) {
    if (!id.is_string())
      return ApiError(res, 400, "INVALID_ARGUMENT", "Invalid JSON payload: mediaItemIds holds strings",
                      where);
    ids.push_back(id.get<std::string>());
  }
  if (ids.empty() || ids.size() > 50)
    return ApiError(res, 400, "INVALID_ARGUMENT",
                    "mediaItemIds must hold 1 to 50 ids, found " + std::to_string(ids.size()), where);

  std::lock_guard lock(mutex_);
  Album* album = nullptr;
  for (auto& a : albums_[caller.email])
    if (a.id == albumId) album = &a;
  if (!album) return ApiError(res, 400, "INVALID_ARGUMENT", "Request contains an invalid album id.", where);
  if (album->clientId != caller.clientId)
    return ApiError(res, 403, "PERMISSION_DENIED", "No permission to add media items to this album.", where);
  // The whole call or nothing: every id is checked before one goes in.
  std::vector<std::string> fresh;
  for (const auto& id : ids) {
    auto item = items_.find(id);
    if (item == items_.end() || item->second.email != caller.email ||
        item->second.clientId != caller.clientId)
      return ApiError(res, 400, "INVALID_ARGUMENT", "Request contains an invalid media item id.", where);
    if (!item->second.albums.count(albumId) && std::find(fresh.begin(), fresh.end(), id) == fresh.end())
      fresh.push_back(id);
  }
  if (album->items + static_cast<int64_t>(fresh.size()) > kMaxAlbumItems)
    return ApiError(res, 400, "INVALID_ARGUMENT", "An album holds at most 20000 media items.", where);
  for (const auto& id : fresh) {
    MediaItem& item = items_[id];
    std::string why;
    if (!server_.storage().PlaceFile(kService, caller.user, id, item.folder, albumId, false, why))
      return ApiError(res, 500, "INTERNAL", "the photo could not be placed: " + why, where);
    item.albums.insert(albumId);
    ++album->items;
  }
  server_.Log("photos batchAddMediaItems " + std::to_string(ids.size()) + " items, " +
              std::to_string(fresh.size()) + " new in " + albumId);
  res.set_content("{}", "application/json; charset=UTF-8");
}

// ---------------------------------------------------------------------------------------------
// Control

bool PhotosSide::Control(const Pairs& fields, std::string& json, std::string& error) {
  bool mine = TakeApproveAll(fields, approveAll_, json);
  auto number = [&](const char* name, int64_t& out, int64_t least) {
    const std::string* v = FindValue(fields, name);
    if (!v) return;
    mine = true;
    char* end = nullptr;
    const long long n = std::strtoll(v->c_str(), &end, 10);
    if (v->empty() || *end || n < least) {
      error = std::string(name) + " takes a number from " + std::to_string(least) + ": " + *v;
      return;
    }
    out = n;
  };
  std::lock_guard lock(mutex_);
  int64_t deny = denyNext_, busy = busy_, drop = dropUploads_;
  number("quota", quota_, -1);
  number("busy", busy, 0);
  number("retry_after", retryAfter_, -1);
  number("drop", drop, 0);
  number("deny", deny, 0);
  number("hold_batch", batchHoldMs_, 0);
  number("access_lifetime", accessLifetime_, 1);
  number("expire_after", expireAfter_, -1);
  denyNext_ = static_cast<int>(deny);
  busy_ = static_cast<int>(busy);
  dropUploads_ = static_cast<int>(drop);
  if (const std::string* v = FindValue(fields, "grant_scopes")) {
    mine = true;
    grantOnly_ = Words(*v);
  }
  if (const std::string* v = FindValue(fields, "account")) {
    mine = true;
    if (v->find('@') == std::string::npos || !IsValidUserName(UserOf(*v)))
      error = "account takes an e-mail address";
    else
      approver_ = *v;
  }
  if (const std::string* v = FindValue(fields, "reject_file")) {
    mine = true;
    rejectFiles_.insert(*v);
  }
  if (const std::string* v = FindValue(fields, "expire"); v && *v != "0") {
    mine = true;  // every access token ends now, as an hour passing would
    for (auto& [t, a] : access_) a.expiresAt = 0;
  }
  if (const std::string* v = FindValue(fields, "revoke")) {
    mine = true;  // the user removes the app's access in the account settings
    for (auto& [t, g] : grants_)
      if (g.email == *v) g.revoked = true;
    for (auto it = access_.begin(); it != access_.end();)
      it = it->second.email == *v ? access_.erase(it) : std::next(it);
  }
  if (mine && error.empty() && json.empty())
    json = "{\"ok\":true,\"quota\":" + std::to_string(quota_) + ",\"busy\":" + std::to_string(busy_) + "}";
  return mine;
}

}  // namespace skylift::sandbox
