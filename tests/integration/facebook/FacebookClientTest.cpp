// The Facebook client against the sandbox over real HTTP: browser login, session check,
// albums, uploads, and the ways a call can fail. The sandbox checks signatures, parameter order
// and the upload's body and headers with its own code; a layout fault shows up as its error.
#include <gtest/gtest.h>

#include <fstream>

#include "Sandbox.h"
#include "TempDir.h"
#include "app/UrlOpener.h"
#include "services/ReplyCheck.h"
#include "services/facebook/FacebookClient.h"

namespace skylift {
namespace {

using test::Sandbox;
using Reports = std::vector<std::pair<std::string, std::string>>;

const std::string kJpeg = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + std::string(3000, '\x42') +
                          std::string("\xff\xd9", 2);

// Stands in for the browser: records the address and fetches the page as a browser would.
class FakeBrowser : public UrlOpener {
 public:
  bool Open(const std::string& url) override {
    urls.push_back(url);
    page = test::HttpRequest("GET", url);
    return true;
  }
  std::vector<std::string> urls;
  test::HttpReply page;
};

class FacebookClientTest : public ::testing::Test {
 protected:
  explicit FacebookClientTest(const std::vector<std::string>& args = {}) : sb(args) {}

  std::unique_ptr<FacebookClient> Client(const std::string& secret = "sandbox-facebook-secret") {
    ServiceConfig cfg;
    cfg.facebookApiHost = sb.url("facebook_api");
    cfg.facebookLoginHost = sb.url("facebook_login");
    cfg.stallTimeoutSeconds = 5;
    auto fb = std::make_unique<FacebookClient>("sandbox-facebook-key", secret, cfg, browser);
    fb->OnError = [this](const std::string& code, const std::string& msg) { errors.emplace_back(code, msg); };
    return fb;
  }

  std::map<std::string, std::string> Control(const test::Fields& fields) {
    test::Fields all = fields;
    all.emplace_back("service", "facebook");
    return test::ParseFlatJson(sb.Control(all));
  }

  // A session for the user straight from the sandbox, put into the client.
  void Grant(FacebookClient& fb, const std::string& user = "sandboxuser") {
    const auto g = Control({{"grant", "1"}, {"user", user}});
    fb.SetSession(g.at("uid"), g.at("session_key"));
  }

  // The login page's answer, as the user's click on it sends it.
  test::HttpReply Answer(const std::string& token, const std::string& button,
                         const std::string& user = "sandboxuser", const std::string& fullname = "") {
    test::Fields f{{"auth_token", token}, {"user", user}, {button, "1"}};
    if (!fullname.empty()) f.emplace_back("fullname", fullname);
    return test::HttpRequest("POST", sb.url("facebook_login") + "/login.php",
                             "application/x-www-form-urlencoded", test::FormEncode(f));
  }

  std::string AlbumId(const FacebookClient& fb, const std::string& name) {
    for (const auto& line : fb.Albums())
      if (line.substr(0, line.find('=')) == name) return line.substr(line.find('=') + 1);
    return {};
  }

  size_t CountInLog(const std::string& text) {
    const std::string log = sb.Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  Sandbox sb;
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
  Reports errors;
  test::TempDir dir;
};

const std::string kEte = "\xc3\x89t\xc3\xa9 \xc3\xa0 Z\xc3\xbcrich";

TEST_F(FacebookClientTest, BrowserLoginApprovedOnThePage) {
  auto fb = Client();
  int waits = 0;
  fb->OnAuthWait = [&](FacebookClient& c) {
    ++waits;
    EXPECT_EQ(browser->page.status, 200) << browser->page.body;
    EXPECT_NE(browser->page.body.find("Allow"), std::string::npos);
    const std::string fullname = "Zo\xc3\xab \xc3\x86r\xc3\xb8";
    EXPECT_EQ(Answer(c.AuthToken(), "approve", "anna", fullname).status, 200);
  };
  ASSERT_TRUE(fb->Login()) << (errors.empty() ? "" : errors[0].second);
  EXPECT_EQ(waits, 1);
  ASSERT_EQ(browser->urls.size(), 1u);
  EXPECT_EQ(browser->urls[0], sb.url("facebook_login") +
                                  "/login.php?return_session=0&api_key=sandbox-facebook-key"
                                  "&auth_token=" +
                                  fb->AuthToken());
  EXPECT_FALSE(fb->SessionKey().empty());
  EXPECT_FALSE(fb->Uid().empty());
  // A name outside ASCII arrives as text of the program's code page, not as escaped bytes.
  EXPECT_EQ(fb->UserName(), "Zo\xc3\xab \xc3\x86r\xc3\xb8");
  EXPECT_EQ(fb->Email(), "anna@sandbox.invalid");
  // The profile album is left out; the others keep the service's order.
  ASSERT_EQ(fb->Albums().size(), 2u);
  EXPECT_EQ(fb->Albums()[0], "Holidays=" + AlbumId(*fb, "Holidays"));
  EXPECT_EQ(fb->Albums()[1], kEte + "=" + AlbumId(*fb, kEte));
  EXPECT_TRUE(errors.empty());
}

TEST_F(FacebookClientTest, ARefusedLoginFailsEvenWithASavedSession) {
  auto fb = Client();
  fb->SetSession("123", "saved-key");
  fb->OnAuthWait = [&](FacebookClient& c) { EXPECT_EQ(Answer(c.AuthToken(), "refuse").status, 200); };
  // A stale key loaded from the account does not make a refused log-in a success.
  EXPECT_FALSE(fb->Login());
  EXPECT_EQ(fb->SessionKey(), "");
  ASSERT_GE(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "100");

  errors.clear();
  fb->SetSession("", "");
  EXPECT_FALSE(fb->Login());
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(FacebookClientTest, FailedCreateTokenStillOpensThePageWithTheOldToken) {
  auto fb = Client();
  fb->OnAuthWait = [](FacebookClient&) {};
  Control({{"fail", "auth.createToken"},
           {"mode", "error"},
           {"code", "2"},
           {"msg", "Service temporarily unavailable"}});
  EXPECT_FALSE(fb->Login());
  ASSERT_EQ(browser->urls.size(), 1u);
  EXPECT_EQ(browser->urls[0], sb.url("facebook_login") +
                                  "/login.php?return_session=0&api_key=sandbox-facebook-key&auth_token=");
  // One report for the token, one for the session asked with an empty token.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], (Reports::value_type{"2", "Service temporarily unavailable"}));
  EXPECT_EQ(errors[1].first, "100");
}

TEST_F(FacebookClientTest, SessionCheck) {
  auto fb = Client();
  {
    SCOPED_TRACE("no session key: false without a request");
    const size_t before = CountInLog("facebook rest");
    fb->SetSession("100000000000001", "");
    EXPECT_FALSE(fb->CheckSession());
    EXPECT_EQ(CountInLog("facebook rest"), before);
  }
  Grant(*fb, "sandboxuser");
  const std::string key = fb->SessionKey();
  {
    SCOPED_TRACE("promoted: the user's name is read again");
    EXPECT_TRUE(fb->CheckSession());
    EXPECT_EQ(fb->UserName(), "Sandbox User");
    EXPECT_EQ(fb->Email(), "sandboxuser@sandbox.invalid");
    EXPECT_EQ(CountInLog("auth.promoteSession ok"), 1u);
    EXPECT_EQ(CountInLog("facebook.users.getInfo ok"), 1u);
  }
  {
    SCOPED_TRACE("promotion refused with an empty answer: false, nothing reported");
    Control({{"session", key}, {"state", "unpromotable"}});
    EXPECT_FALSE(fb->CheckSession());
    EXPECT_TRUE(errors.empty());
  }
  {
    SCOPED_TRACE("expired session: the service's error is reported");
    Control({{"session", key}, {"state", "expired"}});
    EXPECT_FALSE(fb->CheckSession());
    EXPECT_EQ(errors, (Reports{{"102", "Session key invalid or no longer valid"}}));
  }
  {
    SCOPED_TRACE("a wrong secret is refused by its signature");
    errors.clear();
    auto other = Client("not-the-secret");
    other->SetSession(fb->Uid(), key);
    EXPECT_FALSE(other->CheckSession());
    EXPECT_EQ(errors, (Reports{{"104", "Incorrect signature"}}));
  }
  {
    SCOPED_TRACE("a reply that is no answer: raised, since it says nothing about the session");
    errors.clear();
    Control({{"fail", "auth.promoteSession"}, {"mode", "html"}});
    EXPECT_THROW(fb->CheckSession(), UnreadableReplyError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "");
    EXPECT_EQ(
        errors[0].second.rfind("The reply to auth.promoteSession could not be read: it is a web page", 0),
        0u);
  }
}

TEST_F(FacebookClientTest, AlbumList) {
  auto fb = Client();
  Grant(*fb);
  Control({{"album", "profile pictures"}});
  Control({{"album", "Profile Pictures"}});
  Control({{"album", "A & B = <C>"}});
  fb->GetAlbums();
  std::vector<std::string> names;
  for (const auto& line : fb->Albums()) names.push_back(line.substr(0, line.find('=')));
  EXPECT_EQ(names, (std::vector<std::string>{"Holidays", kEte, "profile pictures", "A & B "}));
  EXPECT_EQ(fb->Albums().back().substr(0, 12), "A & B = <C>=");

  // An error reply, or one that is no answer, empties the list, is reported and raised: no
  // caller may take it for an account without albums.
  Control({{"fail", "Photos.getAlbums"}, {"mode", "error"}, {"code", "102"}, {"msg", "Session key invalid"}});
  EXPECT_THROW(fb->GetAlbums(), FacebookError);
  EXPECT_TRUE(fb->Albums().empty());
  EXPECT_EQ(errors, (Reports{{"102", "Session key invalid"}}));
  for (const char* mode : {"garbage", "html"}) {
    SCOPED_TRACE(mode);
    errors.clear();
    fb->GetAlbums();
    ASSERT_FALSE(fb->Albums().empty());
    Control({{"fail", "Photos.getAlbums"}, {"mode", mode}});
    EXPECT_THROW(fb->GetAlbums(), UnreadableReplyError);
    EXPECT_TRUE(fb->Albums().empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "");
    EXPECT_EQ(errors[0].second.rfind("The reply to Photos.getAlbums could not be read: ", 0), 0u)
        << errors[0].second;
  }
  // Transport failures go to the caller.
  Control({{"fail", "Photos.getAlbums"}, {"mode", "http500"}});
  EXPECT_THROW(fb->GetAlbums(), HttpStatusError);
}

TEST_F(FacebookClientTest, UploadIntoAlbumAndDefaultAlbum) {
  auto fb = Client();
  Grant(*fb);
  fb->GetAlbums();
  const std::string holidays = AlbumId(*fb, "Holidays");
  ASSERT_FALSE(holidays.empty());
  std::vector<int> progress;
  fb->OnProgress = [&](int p) {
    EXPECT_TRUE(fb->Uploading());
    progress.push_back(p);
  };
  const std::string big = kJpeg + std::string(2 << 20, '\x33');
  struct Case {
    const char* title;
    std::string albumId;
    std::string caption;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"into an album", holidays, "IMG_0001.JPG", kJpeg},
      {"default album, caption with & = and non-ASCII", "",
       "Strand & Meer = Gl\xc3\xbc"
       "ck \xe6\x9d\xb1.jpg",
       big},
      {"caption with quote, percent and line break", holidays, "50% \"off\"\r\n%s.jpg", kJpeg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    progress.clear();
    fb->SetAlbumId(c.albumId);
    const std::string path = dir.write("sent.jpg", c.bytes);
    ASSERT_TRUE(fb->Upload(path, c.caption)) << (errors.empty() ? "" : errors.back().second);
    EXPECT_FALSE(fb->Uploading());
    const auto last = Control({{"last_upload", "1"}});
    EXPECT_EQ(last.at("caption"), c.caption);
    EXPECT_EQ(last.at("filename"), "sent.jpg");
    EXPECT_EQ(last.at("size"), std::to_string(c.bytes.size()));
    const std::string aid = last.at("aid");
    if (!c.albumId.empty()) {
      EXPECT_EQ(aid, c.albumId);
    }
    EXPECT_EQ(test::TempDir::read(sb.dataDir() + "/facebook/sandboxuser/" + aid + "/" + last.at("stored")),
              c.bytes);
    const test::HttpReply page =
        test::HttpRequest("GET", sb.pagesUrl() + "facebook/sandboxuser/" + aid + "/");
    EXPECT_NE(page.body.find(last.at("stored")), std::string::npos);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    for (int p : progress) EXPECT_TRUE(p >= 0 && p <= 100) << p;
  }
  EXPECT_TRUE(errors.empty());

  // The upload without an album went to the application's album, which now shows in the list;
  // the calls after the uploads carry the client's usual headers again (the sandbox checks).
  progress.clear();
  fb->GetAlbums();
  EXPECT_FALSE(AlbumId(*fb, "Sandbox Photos").empty());
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(FacebookClientTest, UploadFailures) {
  auto fb = Client();
  Grant(*fb);
  const std::string path = dir.write("p.jpg", kJpeg);
  struct Case {
    const char* title;
    test::Fields rule;
    Reports expected;
  };
  const std::vector<Case> cases = {
      {"error reply with a message",
       {{"mode", "error"}, {"code", "324"}, {"msg", "Missing or invalid image file"}},
       {{"324", "Missing or invalid image file"}}},
      {"error reply without a message",
       {{"mode", "error"}, {"code", "321"}, {"style", "nomsg"}},
       {{"321", ""}}},
      {"reply without src",
       {{"mode", "error"}, {"style", "nosrc"}},
       {{"", "The service answered the upload without a photo"}}},
      {"HTTP error status", {{"mode", "http500"}}, {{"", "Error loading photos"}}},
      {"connection reset mid-body", {{"mode", "reset"}}, {{"", "Error loading photos"}}},
      {"not XML",
       {{"mode", "garbage"}},
       {{"",
         "The reply to the upload could not be read: it is not well-formed XML (Could not determine tag "
         "type)"}}},
      {"an HTML page",
       {{"mode", "html"}},
       {{"",
         "The reply to the upload could not be read: it is a web page, not the service's answer (a proxy or "
         "a "
         "network sign-in page may stand in between)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    errors.clear();
    test::Fields rule = c.rule;
    rule.emplace_back("fail", "Photos.upload");
    Control(rule);
    EXPECT_FALSE(fb->Upload(path, "p.jpg"));
    EXPECT_FALSE(fb->Uploading());
    EXPECT_EQ(errors, c.expected);
    // The next call goes out with the client's usual settings and works.
    fb->GetAlbums();
    EXPECT_EQ(errors, c.expected);
  }
  {
    SCOPED_TRACE("an album of another user");
    errors.clear();
    const auto other = Control({{"album", "Theirs"}, {"user", "someoneelse"}});
    fb->SetAlbumId(other.at("aid"));
    EXPECT_FALSE(fb->Upload(path, "p.jpg"));
    EXPECT_EQ(errors, (Reports{{"120", "Invalid album id"}}));
  }
  {
    SCOPED_TRACE("a file that is no picture");
    errors.clear();
    fb->SetAlbumId("");
    EXPECT_FALSE(fb->Upload(dir.write("notes.txt", "just text"), "notes.txt"));
    EXPECT_EQ(errors, (Reports{{"324", "Missing or invalid image file"}}));
  }
}

TEST_F(FacebookClientTest, AnUploadWhoseAnswerIsLostIsStoredAllTheSame) {
  auto fb = Client();
  Grant(*fb);
  Control({{"fail", "Photos.upload"}, {"mode", "lost"}});
  EXPECT_FALSE(fb->Upload(dir.write("p.jpg", kJpeg), "p.jpg"));
  EXPECT_FALSE(errors.empty());
  ASSERT_EQ(sb.Store().size(), 1u) << sb.Log();  // the photo arrived though its answer did not
}

TEST_F(FacebookClientTest, UploadWithoutSessionAsksForOneFirst) {
  auto fb = Client();
  // No token is held: the session request fails, and the upload still goes out with an empty
  // session key, which the service refuses.
  EXPECT_FALSE(fb->Upload(dir.write("p.jpg", kJpeg), "p.jpg"));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].first, "100");
  EXPECT_EQ(errors[1].first, "102");

  // With an approved token held, the session comes first and the upload succeeds.
  errors.clear();
  fb->OnAuthWait = [&](FacebookClient& c) { Answer(c.AuthToken(), "approve"); };
  fb->OpenLoginPage();
  ASSERT_TRUE(fb->SessionKey().empty());
  EXPECT_TRUE(fb->Upload(dir.write("q.jpg", kJpeg), "q.jpg"));
  EXPECT_FALSE(fb->SessionKey().empty());
  EXPECT_EQ(fb->UserName(), "Sandbox User");
  EXPECT_TRUE(errors.empty());
}

class FacebookApproveAll : public FacebookClientTest {
 protected:
  FacebookApproveAll() : FacebookClientTest({"--approve-all"}) {}
};

TEST_F(FacebookApproveAll, LoginWithoutAnyAnswer) {
  auto fb = Client();
  fb->OnAuthWait = [](FacebookClient&) {};
  EXPECT_TRUE(fb->Login());
  EXPECT_EQ(fb->UserName(), "Sandbox User");
  EXPECT_EQ(fb->Albums().size(), 2u);
  // The page the browser was shown says the token is already allowed.
  EXPECT_EQ(browser->page.status, 200);
  EXPECT_NE(browser->page.body.find("already allowed"), std::string::npos);
}

}  // namespace
}  // namespace skylift
