#include "services/picasa/GoogleClient.h"

#include <algorithm>

#include "net/Proxy.h"
#include "services/ReplyCheck.h"
#include "services/picasa/PicasaClient.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

constexpr const char* kErrorNames[] = {
    "Ok",      "BadAuthentication", "NotVerified",     "TermsNotAgreed",  "CaptchaRequired",
    "Unknown", "AccountDeleted",    "AccountDisabled", "ServiceDisabled", "ServiceUnavailable",
};

constexpr const char* kAccountTypeNames[] = {"None", "GOOGLE", "HOSTED", "HOSTED_OR_GOOGLE"};

constexpr const char* kServiceNames[] = {
    "xapi",  "analytics",  "apps",        "gbase",   "jotspot",  "blogger", "print",
    "cl",    "codesearch", "cp",          "writely", "finance",  "mail",    "health",
    "local", "lh2",        "annotateweb", "wise",    "sitemaps", "youtube",
};

constexpr const char* kErrorTexts[] = {
    "Authentification successful",
    "The login request used a username or password that is not recognized",
    // A text over several lines stands in parentheses, so that it cannot pass for two.
    ("The account email address has not been verified. The user will need to access their Google account "
     "directly to resolve the issue before logging in using a non-Google application"),
    ("The user has not agreed to terms. The user will need to access their Google account directly to "
     "resolve the issue before logging in using a non-Google application"),
    "A CAPTCHA is required",
    "The error is unknown or unspecified; the request contained invalid input or was malformed",
    "The user account has been deleted",
    "The user account has been disabled",
    "The user's access to the specified service has been disabled",
    "The service is not available; try again later",
};
static_assert(std::size(kErrorTexts) == std::size(kErrorNames), "one text for each error");

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

// The trimmed text after the first "=", empty without one.
std::string ValueAfterEquals(std::string_view line) {
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string() : Trim(line.substr(eq + 1));
}

// A name from an answer, fit to stand in a message: printable ASCII only, not too long.
std::string Printable(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (out.size() >= 64) {
      out += "...";
      break;
    }
    out += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return out;
}

std::string WithoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A line that reports an error: "error" in its name (the text before its first "="). A token
// or an address that happens to hold the word in its value is no error report.
bool IsErrorLine(std::string_view line) {
  return FindText(line.substr(0, line.find('=')), "error") != std::string_view::npos;
}

}  // namespace

std::string ErrorCodeName(GoogleLoginError code) { return kErrorNames[static_cast<size_t>(code)]; }
std::string AccountTypeName(GoogleAccountType type) { return kAccountTypeNames[static_cast<size_t>(type)]; }
std::string ServiceName(GoogleService service) { return kServiceNames[static_cast<size_t>(service)]; }
std::string ErrorText(GoogleLoginError code) { return kErrorTexts[static_cast<size_t>(code)]; }

std::string EncodeLoginValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size() * 3);
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '!' || c == '$' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '-' ||
                      c == '.' || c == '@' || c == '_';
    if (keep) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

GoogleLoginReply ParseLoginReply(std::string_view reply) {
  GoogleLoginReply r;
  const std::vector<std::string_view> lines = SplitLines(reply);
  if (std::any_of(lines.begin(), lines.end(), IsErrorLine)) {
    for (std::string_view line : lines) {
      if (!IsErrorLine(line)) continue;
      r.errorName = ValueAfterEquals(line);
      r.code = GoogleLoginError::Unknown;
      r.knownName = false;
      // An error line never means success, whatever it names.
      for (size_t i = 1; i < std::size(kErrorNames); ++i) {
        if (SameText(r.errorName, kErrorNames[i])) {
          r.code = static_cast<GoogleLoginError>(i);
          r.knownName = true;
          break;
        }
      }
      break;
    }
    return r;
  }
  for (std::string_view line : lines) {
    if (StartsWithText(line, "SID")) r.sid = ValueAfterEquals(line);
    if (StartsWithText(line, "LSID")) r.lsid = ValueAfterEquals(line);
    if (StartsWithText(line, "AUTH")) r.auth = ValueAfterEquals(line);
  }
  return r;
}

// --- GoogleClient ---

GoogleClient::GoogleClient(const ServiceConfig& config)
    : config_(config),
      accountsHost_(WithoutTrailingSlash(config.googleAccountsHost)),
      picasaHost_(WithoutTrailingSlash(config.picasaHost)),
      http_(std::make_unique<HttpClient>(config.HttpOptions())) {
  http_->OnWorkBegin = [this](HttpWorkMode, int64_t total) { WorkBegin(total); };
  http_->OnWork = [this](HttpWorkMode, int64_t count) { Work(count); };
  picasa_ = std::make_unique<PicasaClient>(*this, *http_);
  picasa_->Sender().OnError = [this](const std::string& caption, const std::string& text) {
    if (OnMessage) OnMessage(caption, text);
  };
}

GoogleClient::~GoogleClient() = default;

bool GoogleClient::UseSystemProxy() {
  ProxySetting proxy;
  if (!GetSystemProxy(proxy)) return false;
  http_->SetProxy(proxy.host, proxy.port, proxy.noProxy);
  return true;
}

void GoogleClient::Reset() {
  accountType_ = GoogleAccountType::HostedOrGoogle;
  loginState_ = GoogleLoginError::BadAuthentication;
  sid_.clear();
  lsid_.clear();
  auth_.clear();
}

void GoogleClient::SetEmail(const std::string& email) {
  email_ = email;
  if (loginState_ == GoogleLoginError::Ok) Reset();
}

void GoogleClient::SetPassword(const std::string& password) {
  password_ = password;
  if (loginState_ == GoogleLoginError::Ok) Reset();
}

void GoogleClient::SetService(GoogleService service) {
  service_ = service;
  if (loginState_ == GoogleLoginError::Ok) {
    Reset();
    ClientLogin();
  }
}

bool GoogleClient::CheckLogin() {
  loginState_ = GoogleLoginError::Ok;
  SetService(GoogleService::lh2);
  if (loginState_ == GoogleLoginError::ServiceUnavailable) {
    if (OnError) OnError("9", "Login error");
    throw GoogleError("Service unavailable");
  }
  // No answer, or one that is no login answer, says nothing about the password: the check
  // failed, and asking the user for the password again would mislead.
  if (transportFailed_) throw GoogleError(noAnswerText_, GoogleError::Kind::NoAnswer);
  if (noToken_) {
    if (OnError) OnError(std::to_string(static_cast<int>(loginState_)), noAnswerText_);
    throw GoogleError(noAnswerText_, GoogleError::Kind::Unreadable);
  }
  return loginState_ == GoogleLoginError::Ok;
}

bool GoogleClient::Login() {
  const bool ok = CheckLogin();
  if (ok) {
    GetAlbums();
  } else if (!transportFailed_ && OnError) {
    std::string text = ErrorText(loginState_);
    if (unknownName_)
      text = unknownErrorName_.empty() ? std::string("Unrecognised login answer")
                                       : "Unrecognised login error \"" + unknownErrorName_ + "\"";
    OnError(std::to_string(static_cast<int>(loginState_)), text);
  }
  return ok;
}

void GoogleClient::ClientLogin() {
  transportFailed_ = false;
  noToken_ = false;
  noAnswerText_.clear();
  unknownName_ = false;
  unknownErrorName_.clear();
  // The address travels in the query like the password: encoded alike, so that "&" or "="
  // in it cannot add or change a parameter.
  const std::string query = "accountType=" + AccountTypeName(accountType_) +
                            "&Email=" + EncodeLoginValue(email_) + "&Passwd=" + EncodeLoginValue(password_) +
                            "&service=" + ServiceName(service_) + "&source=";
  std::string error;
  int status = 0;
  const std::string reply = PostAccounts("accounts/ClientLogin?" + query, &status, &error);
  if (reply.empty()) {
    // No answer is no login: report it as the transport failure it is.
    loginState_ = GoogleLoginError::Unknown;
    transportFailed_ = true;
    if (http_->Aborted())
      noAnswerText_ = "The login was aborted";
    else
      noAnswerText_ = error.empty() ? "The Google accounts host gave an empty answer to the login"
                                    : "The Google accounts host did not answer the login: " + error;
    if (OnError) OnError("", noAnswerText_);
    return;
  }
  // A web page (a proxy's, a network's sign-in) is no login answer, whatever words it holds.
  if (const std::string problem = PlainReplyProblem(reply); !problem.empty()) {
    loginState_ = GoogleLoginError::Unknown;
    noToken_ = true;
    noAnswerText_ = UnreadableReplyText("the login", problem);
    return;
  }
  loginState_ = ParseLoginReply(reply);
  // An error status whose text names no login failure at all is the server's trouble (a 500
  // page), not the account's; so is a success without a token.
  const bool errorStatus = status < 200 || status > 299;
  if ((loginState_ == GoogleLoginError::Ok && auth_.empty()) ||
      (errorStatus && unknownName_ && unknownErrorName_.empty())) {
    loginState_ = GoogleLoginError::Unknown;
    noToken_ = true;
    noAnswerText_ =
        errorStatus ? "The Google accounts host refused the login with HTTP status " + std::to_string(status)
                    : std::string("The login answer holds no Auth token");
  }
}

GoogleLoginError GoogleClient::ParseLoginReply(std::string_view reply) {
  const GoogleLoginReply r = skylift::ParseLoginReply(reply);
  if (r.code == GoogleLoginError::Ok) {
    if (r.sid) sid_ = *r.sid;
    if (r.lsid) lsid_ = *r.lsid;
    if (r.auth) auth_ = *r.auth;
  } else if (!r.knownName) {
    unknownName_ = true;
    unknownErrorName_ = Printable(r.errorName);
  }
  return r.code;
}

std::string GoogleClient::PostAccounts(const std::string& objectName, int* status, std::string* error) {
  if (status) *status = 0;
  if (error) error->clear();
  // The password travels in this request: never without TLS.
  if (!StartsWithText(accountsHost_, "https://")) {
    if (error) *error = "The Google accounts host is not an https address";
    return {};
  }
  try {
    HttpClient http(config_.HttpOptions());
    // Aborted with the session, like every request of this client.
    http.SetAbortSignal(http_->abortSignal());
    ProxySetting proxy;
    if (GetSystemProxy(proxy)) http.SetProxy(proxy.host, proxy.port, proxy.noProxy);
    HttpRequestOptions request;
    request.userAgent = std::string("GoogleLogin");
    request.accept = std::string();
    request.version = HttpVersion::Http10;
    try {
      std::string reply = http.Send("POST", accountsHost_ + "/" + objectName, {}, {}, request);
      if (status) *status = 200;
      return reply;
    } catch (const HttpStatusError& e) {
      if (status) *status = e.status();
      return e.body();
    }
  } catch (const std::exception& e) {
    // The messages name the host only, never the query with its password.
    if (error) *error = e.what();
  }
  return {};
}

void GoogleClient::GetAlbums() { albums_ = picasa_->GetAlbums(); }

void GoogleClient::SetAlbumId(const std::string& albumId) { picasa_->SetAlbumId(albumId); }

bool GoogleClient::Upload(const std::string& fileName, const std::string& title, const std::string& summary) {
  return picasa_->Upload(fileName, title, summary);
}

std::string GoogleClient::GetAlbumLink() { return picasa_->GetAlbumLink(); }

void GoogleClient::WorkBegin(int64_t total) { bytesTotal_ = total; }

void GoogleClient::Work(int64_t count) {
  if (bytesTotal_ <= 0 || !OnProgress) return;
  const int64_t clamped = std::clamp<int64_t>(count, 0, bytesTotal_);
  // count * 100 / total, rounded half up, without overflow for any size.
  const auto percent =
      static_cast<int>((static_cast<__int128>(clamped) * 200 + bytesTotal_) / (2 * bytesTotal_));
  OnProgress(percent);
}

}  // namespace skylift
