// The Google login without a server: the encoding of the login values, the reading of
// ClientLogin answers, the texts of the results, the state rules of the client, and what happens
// when no answer comes.
#include <gtest/gtest.h>

#include "services/picasa/GoogleClient.h"

namespace skylift {
namespace {

TEST(GoogleLogin, LoginValueEncoding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Abc019", "Abc019"},
      {"!$'()*-.@_", "!$'()*-.@_"},
      {"a b", "a+b"},
      {"&=+%", "%26%3d%2b%25"},
      {"/?#:;,~\"<>", "%2f%3f%23%3a%3b%2c%7e%22%3c%3e"},
      {"\xC3\xA9\xE2\x82\xAC", "%c3%a9%e2%82%ac"},  // é and € as their UTF-8 bytes
      {std::string("a\0b\r\n", 5), "a%00b%0d%0a"},
      {"joe+tag@example.com", "joe%2btag@example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeLoginValue(c.in), c.out) << c.in;
}

TEST(GoogleLogin, ErrorAnswers) {
  struct Case {
    std::string reply;
    GoogleLoginError code;
    bool known;
    std::string name;
  } cases[] = {
      {"Error=BadAuthentication\n", GoogleLoginError::BadAuthentication, true, "BadAuthentication"},
      {"Error=badauthentication\n", GoogleLoginError::BadAuthentication, true, "badauthentication"},
      {"error= NotVerified \r\nUrl=x\r\n", GoogleLoginError::NotVerified, true, "NotVerified"},
      {"ERROR=TermsNotAgreed", GoogleLoginError::TermsNotAgreed, true, "TermsNotAgreed"},
      {"Error=CaptchaRequired\nUrl=u\nCaptchaToken=t\nCaptchaUrl=Captcha?ctoken=c\n",
       GoogleLoginError::CaptchaRequired, true, "CaptchaRequired"},
      {"Error=Unknown\n", GoogleLoginError::Unknown, true, "Unknown"},
      {"Error=AccountDeleted\n", GoogleLoginError::AccountDeleted, true, "AccountDeleted"},
      {"Error=AccountDisabled\n", GoogleLoginError::AccountDisabled, true, "AccountDisabled"},
      {"Error=ServiceDisabled\n", GoogleLoginError::ServiceDisabled, true, "ServiceDisabled"},
      {"Error=ServiceUnavailable\n", GoogleLoginError::ServiceUnavailable, true, "ServiceUnavailable"},
      // The first line whose name mentions an error names it, wherever it stands; an address
      // that holds the word in its value does not.
      {"Url=http://x/\nInfo=a\nSomeError=AccountDisabled\nError=NotVerified\n",
       GoogleLoginError::AccountDisabled, true, "AccountDisabled"},
      {"Url=https://x/accounts/ErrorMsg?id=unverified\nError=NotVerified\n", GoogleLoginError::NotVerified,
       true, "NotVerified"},
      // Names outside the enumeration, and "Ok" on an error line, are failed logins.
      {"Error=BadRequest\n", GoogleLoginError::Unknown, false, "BadRequest"},
      {"Error=Ok\n", GoogleLoginError::Unknown, false, "Ok"},
      {"Error=\n", GoogleLoginError::Unknown, false, ""},
      {"error\n", GoogleLoginError::Unknown, false, ""},
  };
  for (const auto& c : cases) {
    const GoogleLoginReply r = ParseLoginReply(c.reply);
    EXPECT_EQ(r.code, c.code) << c.reply;
    EXPECT_EQ(r.knownName, c.known) << c.reply;
    EXPECT_EQ(r.errorName, c.name) << c.reply;
    EXPECT_FALSE(r.auth) << c.reply;
  }
}

TEST(GoogleLogin, TokenAnswers) {
  struct Case {
    std::string reply;
    std::optional<std::string> sid, lsid, auth;
  } cases[] = {
      {"SID=s1\nLSID=l1\nAuth=a1\n", "s1", "l1", "a1"},
      {"Auth=a1\r\nsid=s1\r\nlsid=l1\r\n", "s1", "l1", "a1"},
      {"AUTH = a b \nLsId=  l1\t\nSid=s=1\n", "s=1", "l1", "a b"},
      {"Auth=a1", std::nullopt, std::nullopt, "a1"},
      // Tokens are random text: one that happens to hold "error" is still a token.
      {"SID=xERRORx\nLSID=error\nAuth=terror\n", "xERRORx", "error", "terror"},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"<html>portal</html>", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const GoogleLoginReply r = ParseLoginReply(c.reply);
    EXPECT_EQ(r.code, GoogleLoginError::Ok) << c.reply;
    EXPECT_EQ(r.sid, c.sid) << c.reply;
    EXPECT_EQ(r.lsid, c.lsid) << c.reply;
    EXPECT_EQ(r.auth, c.auth) << c.reply;
  }
}

TEST(GoogleLogin, ResultTextsAndNames) {
  const std::pair<GoogleLoginError, const char*> texts[] = {
      {GoogleLoginError::Ok, "Authentification successful"},
      {GoogleLoginError::BadAuthentication,
       "The login request used a username or password that is not recognized"},
      {GoogleLoginError::NotVerified,
       "The account email address has not been verified. The user will need to access their Google account "
       "directly to resolve the issue before logging in using a non-Google application"},
      {GoogleLoginError::TermsNotAgreed,
       "The user has not agreed to terms. The user will need to access their Google account directly to "
       "resolve "
       "the issue before logging in using a non-Google application"},
      {GoogleLoginError::CaptchaRequired, "A CAPTCHA is required"},
      {GoogleLoginError::Unknown,
       "The error is unknown or unspecified; the request contained invalid input or was malformed"},
      {GoogleLoginError::AccountDeleted, "The user account has been deleted"},
      {GoogleLoginError::AccountDisabled, "The user account has been disabled"},
      {GoogleLoginError::ServiceDisabled, "The user's access to the specified service has been disabled"},
      {GoogleLoginError::ServiceUnavailable, "The service is not available; try again later"},
  };
  int number = 0;
  for (const auto& [code, text] : texts) {
    EXPECT_EQ(static_cast<int>(code), number++);
    EXPECT_EQ(ErrorText(code), text);
  }
  EXPECT_EQ(ErrorCodeName(GoogleLoginError::ServiceUnavailable), "ServiceUnavailable");
  EXPECT_EQ(AccountTypeName(GoogleAccountType::HostedOrGoogle), "HOSTED_OR_GOOGLE");
  EXPECT_EQ(AccountTypeName(GoogleAccountType::Google), "GOOGLE");
  EXPECT_EQ(ServiceName(GoogleService::lh2), "lh2");
  EXPECT_EQ(ServiceName(GoogleService::youtube), "youtube");
  EXPECT_EQ(static_cast<int>(GoogleService::lh2), 15);
}

// The client's own reading keeps tokens a line does not give, and remembers an unknown name.
TEST(GoogleLogin, ClientReadsAnswersIntoItsState) {
  GoogleClient api;
  EXPECT_EQ(api.ParseLoginReply("SID=s\nLSID=l\nAuth=a\n"), GoogleLoginError::Ok);
  EXPECT_EQ(api.SID(), "s");
  EXPECT_EQ(api.ParseLoginReply("Auth=b\n"), GoogleLoginError::Ok);
  EXPECT_EQ(api.SID(), "s");
  EXPECT_EQ(api.Auth(), "b");
  api.Reset();
  EXPECT_EQ(api.LoginState(), GoogleLoginError::BadAuthentication);
  EXPECT_EQ(api.AccountType(), GoogleAccountType::HostedOrGoogle);
  EXPECT_EQ(api.SID(), "");
  EXPECT_EQ(api.LSID(), "");
  EXPECT_EQ(api.Auth(), "");
}

class GoogleNoAnswer : public ::testing::Test {
 protected:
  GoogleNoAnswer() {
    cfg.connectTimeoutSeconds = 5;
    cfg.picasaHost = "http://127.0.0.1:1";
  }
  std::unique_ptr<GoogleClient> Client(const std::string& accountsHost) {
    cfg.googleAccountsHost = accountsHost;
    auto api = std::make_unique<GoogleClient>(cfg);
    api->OnError = [this](const std::string& code, const std::string& msg) {
      errors.emplace_back(code, msg);
    };
    api->SetEmail("joe@example.com");
    api->SetPassword(kPassword);
    return api;
  }
  static constexpr const char* kPassword = "s3cret pass&word";
  ServiceConfig cfg;
  std::vector<std::pair<std::string, std::string>> errors;
};

// Nothing listens on port 1: the login gets no answer, which is a failure reported once as a
// transport error and raised, since it says nothing about the password; the password appears
// in no message.
TEST_F(GoogleNoAnswer, NoAnswerIsAFailedLoginReportedAsTransportError) {
  auto api = Client("https://127.0.0.1:1");
  EXPECT_THROW(api->Login(), GoogleError);
  EXPECT_NE(api->LoginState(), GoogleLoginError::Ok);
  EXPECT_EQ(api->Auth(), "");
  EXPECT_TRUE(api->Albums().empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "");
  EXPECT_NE(errors[0].second.find("did not answer"), std::string::npos) << errors[0].second;
  for (const auto& [code, msg] : errors) {
    EXPECT_EQ(msg.find("s3cret"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("pass"), std::string::npos) << msg;
  }
  errors.clear();
  EXPECT_THROW(api->CheckLogin(), GoogleError);
  EXPECT_EQ(errors.size(), 1u);
}

// The password is never sent without TLS: an http accounts host is refused before any request.
TEST_F(GoogleNoAnswer, PlainHttpAccountsHostIsRefused) {
  auto api = Client("http://127.0.0.1:1");
  std::string error;
  int status = -1;
  EXPECT_EQ(api->PostAccounts("accounts/ClientLogin?Passwd=x", &status, &error), "");
  EXPECT_EQ(status, 0);
  EXPECT_NE(error.find("https"), std::string::npos) << error;
  EXPECT_THROW(api->CheckLogin(), GoogleError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "");
}

TEST_F(GoogleNoAnswer, SettersOfALoggedOutClientKeepItsState) {
  auto api = Client("https://127.0.0.1:1");
  api->SetEmail("other@example.com");
  api->SetPassword("x");
  EXPECT_EQ(api->Email(), "other@example.com");
  EXPECT_EQ(api->Password(), "x");
  EXPECT_EQ(api->LoginState(), GoogleLoginError::BadAuthentication);
  // Not logged in: a new service is only stored, no login is tried.
  api->SetService(GoogleService::mail);
  EXPECT_EQ(api->Service(), GoogleService::mail);
  EXPECT_TRUE(errors.empty());
}

TEST(GoogleProgress, PercentOfTheAnnouncedSize) {
  GoogleClient api;
  std::vector<int> seen;
  api.OnProgress = [&](int p) { seen.push_back(p); };
  HttpClient& http = api.Http();
  http.OnWorkBegin(HttpWorkMode::Write, 0);
  http.OnWork(HttpWorkMode::Write, 10);  // nothing announced: no report
  EXPECT_TRUE(seen.empty());
  http.OnWorkBegin(HttpWorkMode::Write, 400);
  for (int64_t pos : {0, 1, 2, 200, 398, 400, 500}) http.OnWork(HttpWorkMode::Write, pos);
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 50, 100, 100, 100}));
  seen.clear();
  http.OnWorkBegin(HttpWorkMode::Write, 3);
  http.OnWork(HttpWorkMode::Write, 1);
  http.OnWork(HttpWorkMode::Write, 2);
  EXPECT_EQ(seen, (std::vector<int>{33, 67}));
  seen.clear();
  const int64_t big = int64_t{5} << 32;  // past 32 bits
  http.OnWorkBegin(HttpWorkMode::Write, big);
  http.OnWork(HttpWorkMode::Write, big / 4);
  EXPECT_EQ(seen, (std::vector<int>{25}));
}

}  // namespace
}  // namespace skylift
