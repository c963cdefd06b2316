// The Google/Picasa client against the sandbox over real HTTP and HTTPS: login with its
// failures, the album feed, uploads with theirs, the browser link followed to the photo's page,
// and server certificates the client must refuse.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Sandbox.h"
#include "TempDir.h"
#include "TestCa.h"
#include "services/picasa/GoogleClient.h"
#include "services/picasa/PicasaClient.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using test::Sandbox;

// Every character the login encoding treats specially, and some that are not ASCII.
const std::string kPassword = "p w&=+%?#/:'\"\xC3\xA9\xE2\x82\xAC!$()*-.@_~";
const std::string kEmail = "joe@example.com";

std::vector<std::string> SandboxArgs(const test::IssuedCert& cert, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--tls-cert", cert.certFile,   "--tls-key",
                                   cert.keyFile, "--google-user", kEmail + ":" + kPassword};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// What a browser would see after following every redirect of an address.
struct Visit {
  long status = 0;
  std::string finalUrl;
  std::string body;
  int redirects = 0;
  std::string error;
};

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

Visit FollowLink(const std::string& url, const std::string& caFile) {
  Visit v;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &v.body);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) v.error = curl_easy_strerror(rc);
  char* last = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &last);
  if (last) v.finalUrl = last;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &v.status);
  long redirects = 0;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
  v.redirects = static_cast<int>(redirects);
  curl_easy_cleanup(curl);
  return v;
}

// Runs a program (in a process group of its own) with extra environment entries; returns its exit
// status, or -1 when it had to be killed after `timeoutSeconds`. Standard output is collected.
int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env, int timeoutSeconds,
               std::string* out = nullptr) {
  std::vector<char*> argv;
  std::vector<std::string> a = args;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> e = env;
  for (char** p = environ; *p; ++p) {
    const std::string entry = *p;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(env.begin(), env.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; }))
      e.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);

  int pipeFd[2];
  if (pipe2(pipeFd, O_CLOEXEC) != 0) return -2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pipeFd[1]);
  if (rc != 0) {
    close(pipeFd[0]);
    return -2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool killed = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);  // the group this call started, nothing else
      killed = true;
      break;
    }
    pollfd p{pipeFd[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(pipeFd[0], buf, sizeof buf);
    if (n <= 0) break;
    if (out) out->append(buf, static_cast<size_t>(n));
  }
  close(pipeFd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed) kill(-pid, SIGKILL);  // helpers the program left behind
  return killed ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class GoogleClientTest : public ::testing::Test {
 protected:
  GoogleClientTest() : GoogleClientTest(std::vector<std::string>{}) {}
  explicit GoogleClientTest(std::vector<std::string> more)
      : ca(dir.path()), cert(ca.Issue("sandbox", {"127.0.0.1"})), sb(SandboxArgs(cert, std::move(more))) {}

  ServiceConfig Config() const {
    ServiceConfig cfg;
    cfg.googleAccountsHost = sb.url("google_accounts");
    cfg.picasaHost = sb.url("picasa");
    cfg.caBundle = ca.certFile();
    cfg.stallTimeoutSeconds = 2;
    return cfg;
  }

  std::unique_ptr<GoogleClient> Client(const std::string& email = kEmail,
                                       const std::string& password = kPassword,
                                       const ServiceConfig* cfg = nullptr) {
    auto api = std::make_unique<GoogleClient>(cfg ? *cfg : Config());
    api->OnError = [this](const std::string& code, const std::string& msg) {
      errors.emplace_back(code, msg);
    };
    api->OnMessage = [this](const std::string& caption, const std::string& text) {
      messages.push_back(caption + ": " + text);
    };
    api->OnProgress = [this](int p) { progress.push_back(p); };
    api->SetEmail(email);
    api->SetPassword(password);
    return api;
  }

  std::unique_ptr<GoogleClient> LoggedIn() {
    auto api = Client();
    EXPECT_TRUE(api->Login());
    errors.clear();
    return api;
  }

  // The id of the album with this title in the client's list.
  static std::string AlbumId(const GoogleClient& api, const std::string& title) {
    for (const auto& line : api.Albums())
      if (line.rfind(title + "=", 0) == 0) return line.substr(title.size() + 1);
    return {};
  }

  std::string Photo(const std::string& name, size_t size = 90000) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 37 + 11);
    return dir.write(name, bytes);
  }

  void Fail(const std::string& what, const std::string& mode, const test::Fields& more = {}) {
    test::Fields f{{"service", "picasa"}, {"fail", what}, {"mode", mode}};
    f.insert(f.end(), more.begin(), more.end());
    sb.Control(f);
  }

  size_t LogCount(const std::string& text) const {
    const std::string log = sb.Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  test::TempDir dir;
  test::TestCa ca;
  test::IssuedCert cert;
  Sandbox sb;
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<std::string> messages;
  std::vector<int> progress;
};

TEST_F(GoogleClientTest, LoginWithAwkwardPasswordFillsTokensAndAlbums) {
  auto api = Client();
  ASSERT_TRUE(api->Login()) << (errors.empty() ? "" : errors[0].second) << "\n" << sb.Log();
  EXPECT_EQ(api->LoginState(), GoogleLoginError::Ok);
  EXPECT_FALSE(api->SID().empty());
  EXPECT_FALSE(api->LSID().empty());
  EXPECT_FALSE(api->Auth().empty());
  EXPECT_EQ(api->Email(), kEmail);
  EXPECT_EQ(api->Password(), kPassword);
  // The drop box is not an album to choose; the feed's own title is none either.
  ASSERT_EQ(api->Albums().size(), 2u);
  EXPECT_EQ(api->Albums()[0].rfind("Holidays=54", 0), 0u) << api->Albums()[0];
  EXPECT_EQ(api->Albums()[1].rfind("Family & Friends <2009>=54", 0), 0u) << api->Albums()[1];
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(messages.empty());
  // The password appears nowhere in the server's log.
  EXPECT_EQ(sb.Log().find("p w"), std::string::npos);

  // An address written in other letter case is the same account; a plain one works too.
  auto other = Client("JOE@Example.com");
  EXPECT_TRUE(other->CheckLogin());
  auto plain = Client("sandboxuser@gmail.com", "sandbox-password");
  EXPECT_TRUE(plain->Login());
  EXPECT_EQ(plain->Albums().size(), 2u);
}

TEST_F(GoogleClientTest, AddressesAndPasswordsWithAnyCharacterArriveIntact) {
  for (const std::string email :
       {"a&b=c+d@example.com", "o'neil.x_y-z@example.com", "plus+tag@example.org"}) {
    for (const std::string& password :
         {std::string(" lead and trail "), std::string("100%&Passwd=x"),
          std::string("\xE6\x97\xA5\xE6\x9C\xAC"), std::string(1, '\x7F') + "\t"}) {
      sb.Control({{"service", "picasa"}, {"user", email}, {"password", password}});
      auto api = Client(email, password);
      EXPECT_TRUE(api->CheckLogin()) << email << " / " << password << "\n" << sb.Log();
      auto wrong = Client(email, password + "x");
      EXPECT_FALSE(wrong->CheckLogin());
    }
  }
}

TEST_F(GoogleClientTest, WrongPasswordAndUnknownAccount) {
  for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>>{
           {kEmail, "wrong"}, {kEmail, kPassword.substr(1)}, {"nobody@example.com", kPassword}, {"", ""}}) {
    errors.clear();
    auto api = Client(email, password);
    EXPECT_FALSE(api->Login()) << email;
    EXPECT_EQ(api->LoginState(), GoogleLoginError::BadAuthentication);
    EXPECT_EQ(api->Auth(), "");
    EXPECT_TRUE(api->Albums().empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::make_pair(std::string("1"), ErrorText(GoogleLoginError::BadAuthentication)));
  }
}

TEST_F(GoogleClientTest, AccountStatesGiveTheirErrorCodes) {
  const GoogleLoginError codes[] = {GoogleLoginError::NotVerified,     GoogleLoginError::TermsNotAgreed,
                                    GoogleLoginError::CaptchaRequired, GoogleLoginError::Unknown,
                                    GoogleLoginError::AccountDeleted,  GoogleLoginError::AccountDisabled,
                                    GoogleLoginError::ServiceDisabled};
  for (GoogleLoginError code : codes) {
    sb.Control({{"service", "picasa"}, {"user", kEmail}, {"login_error", ErrorCodeName(code)}});
    errors.clear();
    auto api = Client();
    EXPECT_FALSE(api->Login()) << ErrorCodeName(code);
    EXPECT_EQ(api->LoginState(), code);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::make_pair(std::to_string(static_cast<int>(code)), ErrorText(code)));
  }
  // A name the program does not know is a failed login with a clear report.
  sb.Control({{"service", "picasa"}, {"user", kEmail}, {"login_error", "AccountSuspended"}});
  errors.clear();
  auto api = Client();
  EXPECT_FALSE(api->Login());
  EXPECT_EQ(api->LoginState(), GoogleLoginError::Unknown);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            std::make_pair(std::string("5"), std::string("Unrecognised login error \"AccountSuspended\"")));
  // Cleared again, the account logs in.
  sb.Control({{"service", "picasa"}, {"user", kEmail}, {"login_error", ""}});
  EXPECT_TRUE(Client()->Login());
}

TEST_F(GoogleClientTest, ServiceUnavailableRaisesAfterReportingLoginError) {
  sb.Control({{"service", "picasa"}, {"user", kEmail}, {"login_error", "ServiceUnavailable"}});
  auto api = Client();
  try {
    api->Login();
    FAIL() << "no exception";
  } catch (const GoogleError& e) {
    EXPECT_STREQ(e.what(), "Service unavailable");
  }
  EXPECT_EQ(api->LoginState(), GoogleLoginError::ServiceUnavailable);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::make_pair(std::string("9"), std::string("Login error")));
  // The same from an injected failure, through the hub's account check.
  sb.Control({{"service", "picasa"}, {"user", kEmail}, {"login_error", ""}});
  Fail("ClientLogin", "error");
  errors.clear();
  EXPECT_THROW(api->CheckLogin(), GoogleError);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(api->CheckLogin());
}

TEST_F(GoogleClientTest, EveryCheckLogsInAfreshAndChangesLogOut) {
  auto api = Client();
  ASSERT_TRUE(api->CheckLogin());
  const std::string firstAuth = api->Auth();
  ASSERT_TRUE(api->CheckLogin());
  EXPECT_NE(api->Auth(), firstAuth);
  EXPECT_EQ(LogCount("picasa ClientLogin ok"), 2u);

  // The same address again still logs out; so does a password.
  api->SetEmail(kEmail);
  EXPECT_EQ(api->LoginState(), GoogleLoginError::BadAuthentication);
  EXPECT_EQ(api->Auth(), "");
  EXPECT_EQ(api->SID(), "");
  ASSERT_TRUE(api->CheckLogin());
  api->SetPassword(kPassword);
  EXPECT_EQ(api->LoginState(), GoogleLoginError::BadAuthentication);
  EXPECT_EQ(api->LSID(), "");

  // A new service on a logged-in client logs in again at once.
  ASSERT_TRUE(api->CheckLogin());
  const std::string before = api->Auth();
  api->SetService(GoogleService::lh2);
  EXPECT_EQ(api->LoginState(), GoogleLoginError::Ok);
  EXPECT_NE(api->Auth(), before);
  EXPECT_EQ(LogCount("picasa ClientLogin ok"), 5u);
}

// No answer, or one that is no login answer, is no login; nor does it say the password is
// wrong: the check raises with the reason, reported once, so that no caller asks for the
// password again.
TEST_F(GoogleClientTest, LoginTransportFailures) {
  struct Case {
    const char* mode;
    std::string code;
    std::string says;
  } cases[] = {
      {"reset", "", "The Google accounts host did not answer the login: "},
      {"hang", "", "The Google accounts host did not answer the login: "},
      {"http500", "5", "The Google accounts host refused the login with HTTP status 500"},
      {"garbage", "5", "The login answer holds no Auth token"},
      {"html", "5", "The reply to the login could not be read: it is a web page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    for (bool check : {true, false}) {
      Fail("ClientLogin", c.mode);
      errors.clear();
      auto api = Client();
      if (check)
        EXPECT_THROW(api->CheckLogin(), GoogleError);
      else
        EXPECT_THROW(api->Login(), GoogleError);
      EXPECT_NE(api->LoginState(), GoogleLoginError::Ok);
      EXPECT_EQ(api->Auth(), "");
      EXPECT_TRUE(api->Albums().empty());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].first, c.code) << errors[0].second;
      EXPECT_EQ(errors[0].second.rfind(c.says, 0), 0u) << errors[0].second;
      EXPECT_EQ(errors[0].second.find("p w"), std::string::npos);
    }
  }
  EXPECT_TRUE(Client()->Login());
}

TEST_F(GoogleClientTest, AlbumFeed) {
  auto api = LoggedIn();
  const std::string id = test::ParseFlatJson(
      sb.Control({{"service", "picasa"}, {"user", kEmail}, {"album", "Trip \"2010\" & more"}}))["id"];
  api->GetAlbums();
  ASSERT_EQ(api->Albums().size(), 3u);
  EXPECT_EQ(api->Albums()[2], "Trip \"2010\" & more=" + id);

  // A feed that does not come, is refused or is no feed is an error of the request, reported and
  // raised; the list the client held is left alone.
  struct Case {
    const char* mode;
    test::Fields more;
    std::string code, says;
  } cases[] = {
      {"http500", {}, "500", "Internal Server Error"},
      {"error", {{"code", "403"}, {"msg", "Forbidden"}}, "403", "Forbidden"},
      {"reset", {}, "", "The album list could not be fetched: "},
      {"garbage", {}, "", "The reply to the album list request could not be read: it is not well-formed XML"},
      {"html", {}, "", "The reply to the album list request could not be read: it is a web page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Fail("feed", c.mode, c.more);
    errors.clear();
    EXPECT_THROW(api->GetAlbums(), std::runtime_error);  // GoogleError or UnreadableReplyError
    EXPECT_EQ(api->Albums().size(), 3u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, c.code);
    EXPECT_EQ(errors[0].second.rfind(c.says, 0), 0u) << errors[0].second;
  }
  EXPECT_TRUE(messages.empty());

  // Without a valid token the service refuses the feed.
  api->Reset();
  errors.clear();
  EXPECT_THROW(api->GetAlbums(), GoogleError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "401");
}

// The sender itself: explicit ports are used, the query goes out in the address and as the
// body, HTTP error bodies come back like any other, and HTTPS works with the trusted CA.
TEST_F(GoogleClientTest, SenderAgainstTheSandbox) {
  const auto tokens =
      test::ParseFlatJson(sb.Control({{"service", "picasa"}, {"user", kEmail}, {"tokens", "1"}}));
  HttpSender sender(Config().HttpOptions());
  sender.method = "GET";
  sender.headers = {"GData-Version: 2", "Authorization: GoogleLogin auth=" + tokens.at("auth")};
  const std::string feed = sender.Request(sb.url("picasa") + "/data/feed/api/user/" + kEmail + "?kind=album");
  EXPECT_NE(feed.find("<title>joe</title>"), std::string::npos) << feed << sb.Log();
  EXPECT_EQ(sender.extraInfo, "?kind=album");
  EXPECT_TRUE(sender.LastError().empty());

  // Without the version header the sandbox refuses; its refusal text is the reply.
  sender.headers = {"Authorization: GoogleLogin auth=" + tokens.at("auth")};
  EXPECT_NE(sender.Request(sb.url("picasa") + "/data/feed/api/user/" + kEmail).find("GData-Version"),
            std::string::npos);

  // An HTTPS address; the 403 page is returned as it is.
  sender.headers.clear();
  const std::string page = sender.Request(sb.url("google_accounts") +
                                          "/accounts/TokenAuth?auth=none&service=lh2&source=CorvaneLumivault&"
                                          "continue=" +
                                          sb.url("picasa") + "/lh/sredir%3Fx");
  EXPECT_NE(page.find("Sign-in failed"), std::string::npos) << page;
  EXPECT_EQ(sender.scheme, "HTTPS");

  // A URL that cannot be split reaches the window's message, not the service.
  ServiceConfig broken = Config();
  broken.picasaHost = "http://127.0.0.1:99999";
  auto bad = Client(kEmail, kPassword, &broken);
  ASSERT_TRUE(bad->CheckLogin());
  EXPECT_THROW(bad->GetAlbums(), GoogleError);
  EXPECT_TRUE(bad->Albums().empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Ошибка: Ошибка WinInet #12005");
}

TEST_F(GoogleClientTest, UploadIntoAnAlbumAndTheDropBox) {
  auto api = LoggedIn();
  const std::string holidays = AlbumId(*api, "Holidays");
  ASSERT_FALSE(holidays.empty());
  const std::string file = Photo("a.jpg");
  api->SetAlbumId(holidays);
  ASSERT_TRUE(api->Upload(file, "Tom & Jerry <3> \xC3\xA9t\xC3\xA9.jpg")) << sb.Log();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(api->Picasa().UserName(), "joe");
  const std::string firstId = api->Picasa().PhotoId();
  EXPECT_EQ(firstId.rfind("55", 0), 0u) << firstId;
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  for (int p : progress) EXPECT_TRUE(p >= 0 && p <= 100) << p;

  // Stored under DATA/picasa/<user>/<album>/ with the same bytes, and listed on the album page.
  const std::string folder = sb.dataDir() + "/picasa/joe/" + holidays;
  std::vector<std::string> stored;
  for (const auto& e : std::filesystem::directory_iterator(folder)) stored.push_back(e.path().string());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(ReadFile(stored[0]), ReadFile(file));
  const auto page = test::HttpRequest("GET", sb.pagesUrl() + "picasa/joe/" + holidays + "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Tom &amp; Jerry &lt;3&gt; \xC3\xA9t\xC3\xA9.jpg"), std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find(firstId), std::string::npos);

  // No album id: the drop box.
  api->SetAlbumId("");
  ASSERT_TRUE(api->Upload(Photo("b.jpg", 10), "b.jpg"));
  EXPECT_NE(api->Picasa().PhotoId(), firstId);
  const std::string stored2 = api->Picasa().PhotoId() + "-b.jpg";
  EXPECT_TRUE(std::filesystem::exists(sb.dataDir() + "/picasa/joe/default/" + stored2));
  const auto log = sb.Log();
  EXPECT_NE(log.find("upload ok " + api->Picasa().PhotoId() + " 10 bytes as joe/default/" + stored2),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

TEST_F(GoogleClientTest, AnUploadWhoseAnswerIsLostIsStoredAllTheSame) {
  auto api = LoggedIn();
  Fail("upload", "lost");
  EXPECT_THROW(api->Upload(Photo("c.jpg", 5000), "c.jpg"), HttpTransportError);
  // Sent again, it is there twice: what a run must look up before it sends again.
  EXPECT_TRUE(api->Upload(Photo("c.jpg", 5000), "c.jpg"));
  const auto store = sb.Store();
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store[0].sha256, store[1].sha256);
}

TEST_F(GoogleClientTest, UploadFailures) {
  auto api = LoggedIn();
  const std::string file = Photo("c.jpg", 5000);

  struct Case {
    const char* mode;
    test::Fields more;
    std::string code, msg;  // empty msg: any text
    bool transport;
  } cases[] = {
      {"error", {{"code", "403"}, {"msg", "Not yours"}}, "403", "Forbidden", false},
      {"http500", {}, "500", "Internal Server Error", false},
      {"error", {}, "503", "Service Unavailable", false},
      {"reset", {}, "", "", true},
      {"hang", {}, "", "", true},
  };
  for (const auto& c : cases) {
    Fail("upload", c.mode, c.more);
    errors.clear();
    if (c.transport)
      EXPECT_THROW(api->Upload(file, "c.jpg"), HttpTransportError) << c.mode;
    else
      EXPECT_THROW(api->Upload(file, "c.jpg"), HttpStatusError) << c.mode;
    ASSERT_EQ(errors.size(), 1u) << c.mode;
    EXPECT_EQ(errors[0].first, c.code) << c.mode;
    if (!c.msg.empty()) {
      EXPECT_EQ(errors[0].second, c.msg) << c.mode;
    }
    EXPECT_FALSE(errors[0].second.empty());
    // The next upload goes out with the upload's own settings again and succeeds.
    EXPECT_TRUE(api->Upload(file, "c.jpg")) << c.mode << "\n" << sb.Log();
  }

  // An album the account does not have; an upload without a login.
  errors.clear();
  api->SetAlbumId("123");
  EXPECT_THROW(api->Upload(file, "c.jpg"), HttpStatusError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::make_pair(std::string("404"), std::string("Not Found")));
  api->SetAlbumId("");
  api->Reset();
  errors.clear();
  EXPECT_THROW(api->Upload(file, "c.jpg"), HttpStatusError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "401");

  // A file that cannot be read never leaves the machine.
  const size_t uploads = LogCount("picasa upload");
  EXPECT_THROW(api->Upload(dir.file("missing.jpg"), "missing.jpg"), ByteSourceError);
  EXPECT_EQ(LogCount("picasa upload"), uploads);
}

TEST_F(GoogleClientTest, AlbumLinkLeadsTheBrowserToThePhotoPage) {
  auto api = LoggedIn();
  api->SetAlbumId(AlbumId(*api, "Family & Friends <2009>"));
  ASSERT_TRUE(api->Upload(Photo("d.jpg"), "Sunset & sea.jpg"));
  const std::string photo = api->Picasa().PhotoId();

  const std::string link = api->GetAlbumLink();
  const std::string head = sb.url("google_accounts") + "/accounts/TokenAuth?auth=";
  ASSERT_EQ(link.rfind(head, 0), 0u) << link;
  EXPECT_NE(link.find("&service=lh2&source=CorvaneLumivault&continue=" + sb.url("picasa") +
                      "/lh/sredir%3Funame%3Djoe%26target%3DPHOTO%26id%3D" + photo),
            std::string::npos)
      << link;
  const Visit visit = FollowLink(link, ca.certFile());
  EXPECT_EQ(visit.error, "");
  EXPECT_EQ(visit.status, 200) << visit.body;
  EXPECT_EQ(visit.redirects, 2);
  EXPECT_EQ(visit.finalUrl, sb.url("picasa") + "/lh/photo/joe/" + photo);
  EXPECT_NE(visit.body.find("<h1 id=\"photo-title\">Sunset &amp; sea.jpg</h1>"), std::string::npos)
      << visit.body;
  EXPECT_NE(visit.body.find("<span id=\"photo-id\">" + photo + "</span>"), std::string::npos);

  // The sign-in token is good once.
  const Visit again = FollowLink(link, ca.certFile());
  EXPECT_EQ(again.status, 403);
  EXPECT_NE(again.body.find("Sign-in failed"), std::string::npos);

  // A failed token request gives a link with an empty auth value, which the service refuses.
  Fail("IssueAuthToken", "error", {{"code", "BadAuthentication"}});
  const std::string empty = api->GetAlbumLink();
  EXPECT_EQ(empty.rfind(head + "&service=lh2", 0), 0u) << empty;
  EXPECT_EQ(FollowLink(empty, ca.certFile()).status, 403);
  Fail("IssueAuthToken", "reset");
  EXPECT_EQ(api->GetAlbumLink().rfind(head + "&service=lh2", 0), 0u);
  // After a new login the old tokens are gone but fresh ones work.
  ASSERT_TRUE(api->CheckLogin());
  EXPECT_EQ(FollowLink(api->GetAlbumLink(), ca.certFile()).finalUrl,
            sb.url("picasa") + "/lh/photo/joe/" + photo);
}

// The same link opened in a real browser: headless Chromium, trusting the test CA through its
// own certificate store in a scratch home folder, resolving no host name (all traffic stays on
// 127.0.0.1). Skipped where Chromium or the NSS tools are not installed.
TEST_F(GoogleClientTest, AlbumLinkInAHeadlessBrowser) {
  const std::string chromium = "/usr/bin/chromium", certutil = "/usr/bin/certutil";
  if (!std::filesystem::exists(chromium) || !std::filesystem::exists(certutil))
    GTEST_SKIP() << "chromium or certutil is not installed";
  auto api = LoggedIn();
  api->SetAlbumId(AlbumId(*api, "Holidays"));
  ASSERT_TRUE(api->Upload(Photo("e.jpg"), "Browser & \xC3\xA9t\xC3\xA9.jpg"));
  const std::string photo = api->Picasa().PhotoId();
  const std::string link = api->GetAlbumLink();

  test::TempDir home;
  const std::string db = "sql:" + home.path() + "/.pki/nssdb";
  std::filesystem::create_directories(home.path() + "/.pki/nssdb");
  ASSERT_EQ(RunProgram({certutil, "-N", "-d", db, "--empty-password"}, {}, 60), 0);
  ASSERT_EQ(RunProgram({certutil, "-A", "-d", db, "-n", "Skylift Test CA", "-t", "C,,", "-i", ca.certFile()},
                       {}, 60),
            0);

  std::string dom;
  const int status = RunProgram(
      {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
       "--no-first-run", "--user-data-dir=" + home.path() + "/profile", "--disable-dev-shm-usage",
       "--disable-component-update", "--disable-sync", "--no-default-browser-check", "--no-proxy-server",
       "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--dump-dom", link},
      {"HOME=" + home.path()}, 180, &dom);
  EXPECT_EQ(status, 0);
  EXPECT_NE(dom.find("<h1 id=\"photo-title\">Browser &amp; \xC3\xA9t\xC3\xA9.jpg</h1>"), std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<span id=\"photo-id\">" + photo + "</span>"), std::string::npos) << dom;
  const std::string log = sb.Log();
  EXPECT_NE(log.find("picasa TokenAuth ok " + kEmail), std::string::npos) << log;
}

// Certificates the client must refuse: each is a transport failure of the login, reported once,
// and the password never travels.
class GoogleTlsRefusal : public ::testing::Test {
 protected:
  void Check(const test::IssuedCert& serverCert, const std::string& trust, const char* why) {
    Sandbox sb(SandboxArgs(serverCert));
    ServiceConfig cfg;
    cfg.googleAccountsHost = sb.url("google_accounts");
    cfg.picasaHost = sb.url("picasa");
    cfg.caBundle = trust;
    GoogleClient api(cfg);
    std::vector<std::pair<std::string, std::string>> errors;
    api.OnError = [&](const std::string& code, const std::string& msg) { errors.emplace_back(code, msg); };
    api.SetEmail(kEmail);
    api.SetPassword(kPassword);
    // A connection error, not a refused password.
    EXPECT_THROW(api.CheckLogin(), GoogleError) << why;
    EXPECT_EQ(api.Auth(), "") << why;
    ASSERT_EQ(errors.size(), 1u) << why;
    EXPECT_EQ(errors[0].first, "") << why;
    EXPECT_NE(errors[0].second.find("Secure connection"), std::string::npos)
        << why << ": " << errors[0].second;
    EXPECT_EQ(sb.Log().find("ClientLogin"), std::string::npos) << why;
    // The link's token request is refused the same way.
    EXPECT_EQ(api.Picasa().IssueAuthToken(), "") << why;
  }
  test::TempDir dir;
};

TEST_F(GoogleTlsRefusal, WrongHostNameUnknownCaAndSystemStore) {
  test::TestCa trusted(dir.path(), "Trusted Test CA");
  test::TempDir otherDir;
  test::TestCa stranger(otherDir.path(), "Unknown Test CA");
  Check(trusted.Issue("wrong-name", {"other.test", "10.9.8.7"}), trusted.certFile(),
        "certificate for another host");
  Check(stranger.Issue("stranger", {"127.0.0.1"}), trusted.certFile(), "certificate from an unknown CA");
  Check(trusted.Issue("right", {"127.0.0.1"}), "", "the system's store does not know the test CA");
}

}  // namespace
}  // namespace skylift
