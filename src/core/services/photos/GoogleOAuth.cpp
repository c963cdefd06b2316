#include "services/photos/GoogleOAuth.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <future>
#include <nlohmann/json.hpp>

#include "app/UrlOpener.h"
#include "net/LoopbackListener.h"
#include "net/UrlCode.h"
#include "text/Digest.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using Json = nlohmann::json;

constexpr const char* kAccountMark = "oauth2:";
// An access token this close to its end is refreshed before use.
constexpr int64_t kRefreshMargin = 60;

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += FormEncode(name) + "=" + FormEncode(value);
  }
  return out;
}

std::vector<std::string> SplitScopes(std::string_view text) {
  std::vector<std::string> out;
  for (auto& s : SplitString(text, ' '))
    if (!Trim(s).empty()) out.push_back(Trim(s));
  return out;
}

std::string JsonString(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool SafeForTokens(std::string_view baseUrl) {
  if (StartsWithText(baseUrl, "https://")) return true;
  if (!StartsWithText(baseUrl, "http://")) return false;
  std::string_view host = baseUrl.substr(7);
  host = host.substr(0, host.find('/'));
  if (host.rfind("[::1]", 0) == 0) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  return host == "127.0.0.1" || SameText(host, "localhost");
}

std::vector<std::string> PhotosScopes() {
  return {kPhotosAppendScope, kPhotosReadAppScope, "openid", "email"};
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string s = Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (auto& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

bool Base64UrlDecode(std::string_view text, std::string& out) {
  if (text.size() % 4 == 1) return false;  // no number of bytes gives that
  std::string s(text);
  for (auto& c : s) {
    if (c == '+' || c == '/') return false;
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  while (s.size() % 4) s += '=';
  return Base64Decode(s, out);
}

std::string NewCodeVerifier() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw GoogleAuthError("no secure random source for the sign-in");
  return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string CodeChallengeS256(std::string_view verifier) {
  Digest sha(DigestAlgorithm::Sha256);
  sha.Update(verifier);
  return Base64UrlEncode(sha.Finish());
}

std::string NewOAuthState() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw GoogleAuthError("no secure random source for the sign-in");
  return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string AuthorizationUrl(const GoogleOAuthClient& client, const std::string& redirectUri,
                             const std::vector<std::string>& scopes, const std::string& state,
                             const std::string& codeChallenge, const std::string& loginHint) {
  std::string scope;
  for (const auto& s : scopes) scope += (scope.empty() ? "" : " ") + s;
  std::vector<std::pair<std::string, std::string>> fields = {
      {"response_type", "code"},
      {"client_id", client.clientId},
      {"redirect_uri", redirectUri},
      {"scope", scope},
      {"state", state},
      {"code_challenge", codeChallenge},
      {"code_challenge_method", "S256"},
      {"access_type", "offline"},
  };
  if (!loginHint.empty()) fields.emplace_back("login_hint", loginHint);
  return client.authHost + "/o/oauth2/v2/auth?" + Form(fields);
}

GoogleTokens ReadTokenReply(std::string_view json, int64_t now) {
  const Json j = Json::parse(json.begin(), json.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw GoogleAuthError("Google's token answer is not readable");
  GoogleTokens t;
  t.accessToken = JsonString(j, "access_token");
  if (t.accessToken.empty()) throw GoogleAuthError("Google's token answer holds no access token");
  const std::string type = JsonString(j, "token_type");
  if (!type.empty() && !SameText(type, "Bearer"))
    throw GoogleAuthError("Google answered a token of an unknown type: " + type);
  t.refreshToken = JsonString(j, "refresh_token");
  if (auto it = j.find("expires_in"); it != j.end() && it->is_number_integer() && it->get<int64_t>() > 0)
    t.expiresAt = now + std::min<int64_t>(it->get<int64_t>(), 365LL * 24 * 3600);
  t.scopes = SplitScopes(JsonString(j, "scope"));
  t.email = IdTokenEmail(JsonString(j, "id_token"));
  return t;
}

std::exception_ptr TokenErrorOf(int status, std::string_view body) {
  const Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return nullptr;
  const std::string error = JsonString(j, "error");
  if (error.empty()) return nullptr;
  const std::string description = JsonString(j, "error_description");
  const std::string detail = description.empty() ? error : error + ": " + description;
  if (error == "invalid_grant")
    return std::make_exception_ptr(
        SignInNeededError("Google no longer accepts this account's sign-in (" + detail + "); sign in again"));
  if (error == "invalid_client" || error == "unauthorized_client")
    return std::make_exception_ptr(GoogleAuthError("Google refused the OAuth client (" + detail +
                                                   "); check [google] client_id and client_secret"));
  return std::make_exception_ptr(GoogleAuthError("Google's token endpoint refused (HTTP " +
                                                 std::to_string(status) + ", " + detail + ")"));
}

std::string IdTokenEmail(std::string_view idToken) {
  const size_t dot1 = idToken.find('.');
  if (dot1 == std::string_view::npos) return {};
  const size_t dot2 = idToken.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return {};
  std::string payload;
  if (!Base64UrlDecode(idToken.substr(dot1 + 1, dot2 - dot1 - 1), payload)) return {};
  const Json j = Json::parse(payload, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  std::string email = JsonString(j, "email");
  // Only as a name: anything odd is dropped rather than shown.
  if (email.size() > 254 || email.find('@') == std::string::npos) return {};
  for (unsigned char c : email)
    if (c < 0x21 || c == 0x7f) return {};
  return email;
}

std::vector<std::string> MissingScopes(const std::vector<std::string>& granted,
                                       const std::vector<std::string>& wanted) {
  std::vector<std::string> missing;
  for (const auto& w : wanted) {
    if (w == "openid" || w == "email") continue;
    if (std::find(granted.begin(), granted.end(), w) == granted.end()) missing.push_back(w);
  }
  return missing;
}

std::string MissingScopeMessage(const std::vector<std::string>& missing) {
  if (missing.empty()) return {};
  std::string text =
      "The sign-in did not allow everything Skylift needs. Sign in again and leave these ticked: ";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i) text += "; ";
    if (missing[i] == kPhotosAppendScope)
      text += "\"Add to your Google Photos library\" (without it nothing can be uploaded or albums made)";
    else if (missing[i] == kPhotosReadAppScope)
      text +=
          "\"View and manage photos and albums added by this app\" (without it Skylift cannot list its "
          "albums)";
    else
      text += missing[i];
  }
  return text + ".";
}

AccountTokenTexts TokensToAccountTexts(const GoogleTokens& tokens) {
  AccountTokenTexts t;
  t.userName = tokens.email;
  t.email = tokens.email;
  t.sessionKey = tokens.refreshToken.empty() ? std::string() : kAccountMark + tokens.refreshToken;
  t.sessionId = tokens.accessToken.empty() ? std::string()
                                           : std::to_string(tokens.expiresAt) + ":" + tokens.accessToken;
  return t;
}

std::optional<GoogleTokens> TokensFromAccountTexts(const AccountTokenTexts& texts) {
  if (texts.sessionKey.rfind(kAccountMark, 0) != 0) return std::nullopt;
  GoogleTokens t;
  t.refreshToken = texts.sessionKey.substr(std::string_view(kAccountMark).size());
  if (t.refreshToken.empty()) return std::nullopt;
  t.email = texts.email;
  const size_t colon = texts.sessionId.find(':');
  long long expiry = 0;
  if (colon != std::string::npos && colon > 0 && TryStrToInt(texts.sessionId.substr(0, colon), expiry) &&
      expiry > 0 && colon + 1 < texts.sessionId.size()) {
    t.expiresAt = expiry;
    t.accessToken = texts.sessionId.substr(colon + 1);
  }
  return t;
}

// --- GoogleSignIn ---

GoogleSignIn::GoogleSignIn(Options options) : options_(std::move(options)) {}

int64_t GoogleSignIn::Now() const {
  return options_.clock ? options_.clock() : static_cast<int64_t>(std::time(nullptr));
}

void GoogleSignIn::SetTokens(GoogleTokens tokens) {
  std::lock_guard lock(mutex_);
  tokens_ = std::move(tokens);
}

GoogleTokens GoogleSignIn::Tokens() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

bool GoogleSignIn::HasRefreshToken() const {
  std::lock_guard lock(mutex_);
  return !tokens_.refreshToken.empty();
}

std::string GoogleSignIn::PostToken(const std::string& form) {
  if (!SafeForTokens(options_.client.tokenHost))
    throw GoogleAuthError(
        "[google] token_host must be an https:// address; tokens never travel in the clear");
  HttpClient http(options_.http);
  http.SetAbortSignal(abort_);
  HttpRequestOptions request;
  request.accept = "application/json";
  return WithRetries(options_.retry, abort_.get(), [&] {
    try {
      return http.PostForm(options_.client.tokenHost + "/token", form, request);
    } catch (const HttpStatusError& e) {
      // 4xx answers name their error; 5xx and 429 go back to the retries.
      if (e.status() >= 400 && e.status() < 500 && e.status() != 429 && e.status() != 408)
        if (auto error = TokenErrorOf(e.status(), e.body())) std::rethrow_exception(error);
      throw;
    }
  });
}

GoogleTokens GoogleSignIn::SignIn(UrlOpener& opener, const std::function<void(const std::string&)>& onWaiting,
                                  const std::string& loginHint) {
  if (options_.client.clientId.empty())
    throw GoogleAuthError("no Google OAuth client is configured ([google] client_id and client_secret)");
  LoopbackListener listener;
  const std::string redirectUri = listener.BaseUrl();
  const std::string verifier = NewCodeVerifier();
  const std::string state = NewOAuthState();
  const std::string url = AuthorizationUrl(options_.client, redirectUri, options_.scopes, state,
                                           CodeChallengeS256(verifier), loginHint);
  // The browser's return is answered as soon as it comes, while the prompt may still be up (a
  // terminal waiting for Enter); the prompt's end only lets the sign-in go on.
  std::atomic<bool> gaveUp{false};
  auto waiting = std::async(std::launch::async, [&] {
    return listener.Wait(
        [&](const std::string&, const QueryPairs& query) {
          // Only our own request's return counts: anything with another state is a stray.
          if (QueryValue(query, "state") != state) return LoopbackListener::Verdict::NotOurs;
          return QueryValue(query, "code").value_or(std::string()).empty()
                     ? LoopbackListener::Verdict::Refuse
                     : LoopbackListener::Verdict::Accept;
        },
        options_.browserTimeout, [&] { return abort_->Aborted() || gaveUp.load(); });
  });
  struct GiveUpOnError {
    std::atomic<bool>& flag;
    bool armed = true;
    ~GiveUpOnError() {
      if (armed) flag.store(true);  // before the wait is joined by the future's destructor
    }
  } guard{gaveUp};
  // A browser that does not start is no failure: the address is shown through onWaiting.
  opener.Open(url);
  if (onWaiting) onWaiting(url);
  guard.armed = false;
  const LoopbackListener::Outcome outcome = waiting.get();
  using Kind = LoopbackListener::Outcome::Kind;
  switch (outcome.kind) {
    case Kind::Cancelled:
      throw HttpTransportError(HttpTransportError::Kind::Aborted, "the sign-in was aborted");
    case Kind::TimedOut:
      throw GoogleAuthError("the browser did not come back from Google's sign-in in time");
    case Kind::Refused: {
      const std::string error = QueryValue(outcome.query, "error").value_or("no code");
      throw GoogleAuthError(error == "access_denied"
                                ? std::string("the sign-in was not allowed in the browser")
                                : "Google's sign-in ended without a code (" + error + ")");
    }
    case Kind::Accepted:
      break;
  }
  const std::string code = QueryValue(outcome.query, "code").value_or(std::string());
  const std::string reply = PostToken(Form({{"code", code},
                                            {"client_id", options_.client.clientId},
                                            {"client_secret", options_.client.clientSecret},
                                            {"redirect_uri", redirectUri},
                                            {"grant_type", "authorization_code"},
                                            {"code_verifier", verifier}}));
  GoogleTokens tokens = ReadTokenReply(reply, Now());
  if (tokens.refreshToken.empty())
    throw GoogleAuthError("Google's sign-in gave no refresh token, so Skylift could not stay signed in");
  const auto missing = MissingScopes(tokens.scopes, options_.scopes);
  if (!missing.empty()) throw MissingScopeError(MissingScopeMessage(missing));
  SetTokens(tokens);
  return tokens;
}

std::string GoogleSignIn::Refresh() {
  if (tokens_.refreshToken.empty()) throw SignInNeededError("this Google account has not signed in yet");
  const std::string reply = PostToken(Form({{"client_id", options_.client.clientId},
                                            {"client_secret", options_.client.clientSecret},
                                            {"grant_type", "refresh_token"},
                                            {"refresh_token", tokens_.refreshToken}}));
  GoogleTokens fresh = ReadTokenReply(reply, Now());
  tokens_.accessToken = fresh.accessToken;
  tokens_.expiresAt = fresh.expiresAt;
  if (!fresh.refreshToken.empty()) tokens_.refreshToken = fresh.refreshToken;
  if (!fresh.scopes.empty()) tokens_.scopes = fresh.scopes;
  if (!fresh.email.empty()) tokens_.email = fresh.email;
  if (OnTokensChanged) OnTokensChanged(tokens_);
  return tokens_.accessToken;
}

std::string GoogleSignIn::AccessToken() {
  std::lock_guard lock(mutex_);
  if (!tokens_.accessToken.empty() && (tokens_.expiresAt == 0 || tokens_.expiresAt - kRefreshMargin > Now()))
    return tokens_.accessToken;
  return Refresh();
}

std::string GoogleSignIn::RefreshAfterRefusal(const std::string& token) {
  std::lock_guard lock(mutex_);
  if (!tokens_.accessToken.empty() && tokens_.accessToken != token) return tokens_.accessToken;
  return Refresh();
}

}  // namespace skylift
