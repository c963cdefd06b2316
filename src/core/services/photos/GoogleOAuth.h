#pragma once
// Google's sign-in for installed apps: OAuth 2.0 with a loopback redirect and PKCE (RFC 7636,
// RFC 8252), the code exchange, refresh, and the tokens kept in the account's text fields.
//
// The road: a fresh code verifier and state; the browser opens the authorization URL; Google
// sends it back to http://127.0.0.1:PORT/ with the code and the state, which must match; the
// code, the verifier, the redirect URI and the client secret go to the token endpoint, which
// answers an access token (about an hour), a refresh token (until revoked) and the granted
// scopes. Tokens travel only in request bodies and the Authorization header, never in a URL.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/AbortSignal.h"
#include "net/HttpClient.h"
#include "net/Retry.h"

namespace skylift {

class UrlOpener;

// What the Library API client needs: to upload (and create albums) and to list the albums this
// app made. "openid email" lets the sign-in name the Google account.
inline constexpr const char* kPhotosAppendScope = "https://www.googleapis.com/auth/photoslibrary.appendonly";
inline constexpr const char* kPhotosReadAppScope =
    "https://www.googleapis.com/auth/photoslibrary.readonly.appcreateddata";
std::vector<std::string> PhotosScopes();  // the two above, "openid", "email"

// A sign-in that did not work out. what() is a sentence for the user.
class GoogleAuthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The refresh token is gone (revoked, expired, never had): only a fresh sign-in in the browser
// helps. The hub answers it by asking the user to sign in again.
class SignInNeededError : public GoogleAuthError {
 public:
  using GoogleAuthError::GoogleAuthError;
};
// The user unticked scopes on the consent screen that Skylift cannot work without.
class MissingScopeError : public GoogleAuthError {
 public:
  using GoogleAuthError::GoogleAuthError;
};

// --- PKCE and state -------------------------------------------------------------------------

// Base64url without padding (RFC 4648 section 5), as PKCE and JWTs write it.
std::string Base64UrlEncode(std::string_view bytes);
// False on a character outside the alphabet or an impossible length; padding is allowed.
bool Base64UrlDecode(std::string_view text, std::string& out);
// 43 characters: 32 bytes of the system's secure random source, base64url. Throws
// GoogleAuthError when there is no such source.
std::string NewCodeVerifier();
// BASE64URL(SHA256(ASCII(verifier))), the S256 method.
std::string CodeChallengeS256(std::string_view verifier);
// A value that cannot be guessed, for `state`.
std::string NewOAuthState();

// Whether tokens and the client secret may go to this base URL: HTTPS, or plain HTTP to this
// machine's loopback address (a local test server). Anything else would send them in the clear.
bool SafeForTokens(std::string_view baseUrl);

struct GoogleOAuthClient {
  std::string clientId;
  std::string clientSecret;  // plain (already revealed)
  std::string authHost;      // base URL of the authorization page
  std::string tokenHost;     // base URL of the token endpoint
};

// The authorization page's URL: response_type=code, client_id, redirect_uri, scope (space
// separated), state, code_challenge, code_challenge_method=S256, and access_type=offline so
// that a refresh token comes back.
std::string AuthorizationUrl(const GoogleOAuthClient& client, const std::string& redirectUri,
                             const std::vector<std::string>& scopes, const std::string& state,
                             const std::string& codeChallenge, const std::string& loginHint = {});

// --- Tokens ---------------------------------------------------------------------------------

struct GoogleTokens {
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresAt = 0;            // Unix seconds; 0: unknown (used until refused)
  std::vector<std::string> scopes;  // granted
  std::string email;                // from the ID token; empty when none came
};

// Reads the token endpoint's JSON answer at time `now` (Unix seconds). An answer without
// access_token, or that is no JSON object, throws GoogleAuthError. The refresh token stays
// empty when the answer has none (a refresh answer usually has none).
GoogleTokens ReadTokenReply(std::string_view json, int64_t now);
// The token endpoint's error answer ({"error": "...", "error_description": "..."}) as an
// exception: invalid_grant is SignInNeededError, the rest GoogleAuthError; nothing when the body
// names no error.
std::exception_ptr TokenErrorOf(int status, std::string_view body);
// The "email" claim of an ID token's payload, read without checking its signature: it names the
// account for the user and is trusted for nothing else. Empty when there is none.
std::string IdTokenEmail(std::string_view idToken);
// The scopes of `wanted` that `granted` lacks, and a sentence saying what that takes away;
// empty when nothing is missing. openid and email are not needed.
std::vector<std::string> MissingScopes(const std::vector<std::string>& granted,
                                       const std::vector<std::string>& wanted);
std::string MissingScopeMessage(const std::vector<std::string>& missing);

// The tokens in the account's existing text fields, so the account file's format stays:
// SessionKey holds "oauth2:" and the refresh token, SessionId the access token's expiry (Unix
// seconds), ":" and the access token; EMail and UserName the account's e-mail (may be empty).
// The account file enciphers these fields. The Password field is never touched, so a Picasa
// account's password stays where it was.
struct AccountTokenTexts {
  std::string userName;
  std::string email;
  std::string sessionId;
  std::string sessionKey;
};
AccountTokenTexts TokensToAccountTexts(const GoogleTokens& tokens);
// Nothing when the texts hold no refresh token of this road (a Picasa account, a new account):
// such an account signs in afresh. A damaged access token part only costs a refresh.
std::optional<GoogleTokens> TokensFromAccountTexts(const AccountTokenTexts& texts);

// --- The session ----------------------------------------------------------------------------

// Holds one account's tokens and hands out a valid access token to any thread, refreshing it
// shortly before it expires or when the Library API refused it (401).
class GoogleSignIn {
 public:
  struct Options {
    GoogleOAuthClient client;
    HttpClientOptions http;
    RetryPolicy retry;
    std::chrono::milliseconds browserTimeout{std::chrono::minutes(5)};
    std::vector<std::string> scopes = PhotosScopes();
    std::function<int64_t()> clock;  // Unix seconds; empty: the system clock
  };

  explicit GoogleSignIn(Options options);

  // The browser road: opens the authorization URL through `opener`, waits for the return on a
  // loopback listener, exchanges the code. `onWaiting` is told the URL once the browser is asked;
  // the listener answers the browser meanwhile, so `onWaiting` may wait for the user (a prompt
  // to confirm) without holding the browser's page up. `loginHint` (an e-mail address) preselects
  // the account on Google's page. Throws GoogleAuthError (refused, timed out, state or scopes
  // wrong), MissingScopeError, HttpError on transport failures.
  GoogleTokens SignIn(UrlOpener& opener, const std::function<void(const std::string& url)>& onWaiting = {},
                      const std::string& loginHint = {});

  // Uses stored tokens (TokensFromAccountTexts) instead of a sign-in.
  void SetTokens(GoogleTokens tokens);
  GoogleTokens Tokens() const;
  bool HasRefreshToken() const;

  // A valid access token, refreshed when it expires within a minute. Throws SignInNeededError
  // when the refresh token is refused or missing.
  std::string AccessToken();
  // The API refused `token` (401): refresh unless another thread already did; returns the token
  // to try with.
  std::string RefreshAfterRefusal(const std::string& token);

  // Told after every refresh, so that the account's texts can be stored anew.
  std::function<void(const GoogleTokens&)> OnTokensChanged;

  const std::shared_ptr<AbortSignal>& abortSignal() const { return abort_; }

 private:
  std::string Refresh();  // lock held
  std::string PostToken(const std::string& form);
  int64_t Now() const;

  Options options_;
  std::shared_ptr<AbortSignal> abort_ = std::make_shared<AbortSignal>();
  mutable std::mutex mutex_;
  GoogleTokens tokens_;
};

}  // namespace skylift
