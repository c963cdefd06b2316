// The Flickr client on the OAuth road against the sandbox: checking a stored token, moving a
// frob-road token, and what is told to the error log on the way.
#include <gtest/gtest.h>

#include "Sandbox.h"
#include "TempDir.h"
#include "accounts/ServiceSessions.h"
#include "app/UrlOpener.h"
#include "net/HttpClient.h"
#include "services/flickr/FlickrClient.h"

namespace skylift {
namespace {

UploadRequest InAlbum(std::string path, std::string fileName, std::string albumId) {
  UploadRequest r = FileToSend(std::move(path), std::move(fileName));
  r.albumId = std::move(albumId);
  return r;
}

using test::Sandbox;

// Records the address; no browser comes.
class NoBrowser : public UrlOpener {
 public:
  bool Open(const std::string& url) override {
    urls.push_back(url);
    return true;
  }
  std::vector<std::string> urls;
};

class FlickrOAuthClient : public ::testing::Test {
 protected:
  FlickrOAuthClient() : sb({"--approve-all"}) {}

  std::unique_ptr<FlickrClient> Client(const std::string& auth) {
    ServiceConfig cfg;
    cfg.flickrAuth = auth;
    cfg.flickrHost = cfg.flickrRequestTokenHost = cfg.flickrAuthorizeHost = cfg.flickrAccessTokenHost =
        sb.flickrUrl();
    cfg.flickrUploadHost = sb.flickrUploadUrl();
    auto c = std::make_unique<FlickrClient>("sandbox-flickr-key", "sandbox-flickr-secret", cfg, browser);
    c->OnError = [this](const std::string& code, const std::string& msg) {
      errors.push_back(code + "=" + msg);
    };
    return c;
  }

  // A client on the OAuth road with a good token (a granted frob-road token, moved).
  std::unique_ptr<FlickrClient> SignedIn() {
    const auto granted = test::ParseFlatJson(sb.Control({{"grant", "write"}, {"service", "flickr"}}));
    auto c = Client("oauth");
    c->SetToken(granted.at("token"), "some-frob");
    EXPECT_TRUE(c->CheckToken());
    errors.clear();
    return c;
  }

  void Fail(const std::string& what, const std::string& mode, const test::Fields& more = {}) {
    test::Fields f{{"fail", what}, {"mode", mode}, {"service", "flickr"}};
    f.insert(f.end(), more.begin(), more.end());
    sb.Control(f);
  }

  std::string Photo(const std::string& name) { return dir.write(name, std::string(30000, 'p')); }

  Sandbox sb;
  test::TempDir dir;
  std::shared_ptr<NoBrowser> browser = std::make_shared<NoBrowser>();
  std::vector<std::string> errors;
};

TEST_F(FlickrOAuthClient, AFrobTokenIsExchangedQuietlyAndOnlyOnce) {
  const auto granted = test::ParseFlatJson(sb.Control({{"grant", "write"}, {"service", "flickr"}}));
  auto c = Client("oauth");
  c->SetToken(granted.at("token"), "some-frob");
  ASSERT_TRUE(c->CheckToken());
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(c->TakeSessionMoved());
  EXPECT_FALSE(c->TakeSessionMoved()) << "told once";
  EXPECT_NE(c->Token(), granted.at("token"));
  EXPECT_FALSE(c->SessionKey().empty());
  EXPECT_EQ(c->SessionKey(), c->TokenSecret());
  EXPECT_EQ(c->UserName(), "sandboxuser");
  EXPECT_EQ(c->UserNsid(), granted.at("nsid"));

  // The new pair checks on its own; the old token is gone on the frob road too.
  auto again = Client("oauth");
  again->SetToken(c->Token(), c->SessionKey());
  EXPECT_TRUE(again->CheckToken());
  EXPECT_FALSE(again->TakeSessionMoved());
  auto frob = Client("frob");
  frob->SetToken(granted.at("token"), "some-frob");
  EXPECT_FALSE(frob->CheckToken());
}

TEST_F(FlickrOAuthClient, AnUnknownTokenFailsItsCheckWithOneReport) {
  auto c = Client("oauth");
  c->SetToken("72157-unknown", "secret");
  EXPECT_FALSE(c->CheckToken());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "98=Invalid auth token");
  EXPECT_EQ(c->Token(), "");
  EXPECT_FALSE(c->TakeSessionMoved());

  // No stored token at all: false without asking the service.
  const std::string log = sb.Log();
  c->SetToken("", "");
  EXPECT_FALSE(c->CheckToken());
  EXPECT_EQ(sb.Log(), log);
}

TEST_F(FlickrOAuthClient, ACallerThatCancelsStopsTheWaitForTheBrowser) {
  // Nobody plays the browser here: the wait ends when the transfer is aborted.
  auto c = Client("oauth");
  c->OnAuthWait = [](FlickrClient& self) { self.Http().Abort(); };
  EXPECT_FALSE(c->Authenticate());
  EXPECT_EQ(c->Token(), "");
  ASSERT_EQ(browser->urls.size(), 1u);
  EXPECT_NE(browser->urls[0].find("/services/oauth/authorize?oauth_token="), std::string::npos);
  EXPECT_NE(browser->urls[0].find("&perms=write"), std::string::npos);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("the sign-in was aborted"), std::string::npos) << errors.back();
}

// A photo that Flickr stored but could not put into the album is "uploaded but not added", so
// that nobody sends it again and makes a duplicate; an answer without a photo id adds nothing.
TEST_F(FlickrOAuthClient, APhotoStoredOutsideItsAlbumIsNotAPlainFailure) {
  auto client = SignedIn();
  FlickrClient& c = *client;
  c.LoadPhotosets();
  ASSERT_FALSE(c.Photosets().empty());
  const std::string albumId(AlbumLineId(c.Photosets().front()));
  auto session = MakeFlickrSession(std::move(client));

  Fail("flickr.photosets.addPhoto", "error", {{"code", "3"}, {"msg", "Photo already in set"}});
  EXPECT_THROW(session->Upload(InAlbum(Photo("a.jpg"), "a.jpg", albumId)), NotAddedToAlbumError);
  EXPECT_NE(c.StoredPhotoId(), "");

  // The next file fails before anything is stored (the service fails, or the file cannot even
  // be opened): a plain failure, not the photo before.
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "service fails" : "file gone");
    Fail("flickr.photosets.addPhoto", "error", {{"code", "3"}, {"msg", "Photo already in set"}});
    EXPECT_THROW(session->Upload(InAlbum(Photo("a.jpg"), "a.jpg", albumId)), NotAddedToAlbumError);
    if (opens) Fail("upload", "http500");
    try {
      session->Upload(InAlbum(opens ? Photo("b.jpg") : dir.file("gone.jpg"), "b.jpg", albumId));
      ADD_FAILURE() << "no error";
    } catch (const NotAddedToAlbumError& e) {
      ADD_FAILURE() << "taken for the photo before: " << e.what();
    } catch (const std::exception&) {
    }
    EXPECT_EQ(c.StoredPhotoId(), "");
  }

  const std::string before = sb.Log();
  Fail("upload", "raw", {{"body", "<?xml version=\"1.0\"?>\n<rsp stat=\"ok\"></rsp>\n"}});
  EXPECT_FALSE(session->Upload(InAlbum(Photo("c.jpg"), "c.jpg", albumId)).stored);
  EXPECT_EQ(sb.Log().substr(before.size()).find("addPhoto"), std::string::npos) << sb.Log();
}

// However Flickr refuses a token (error 98 in its XML, or a 401 that says oauth_problem), the
// check fails and the caller signs in afresh, rather than reporting a connection problem.
TEST_F(FlickrOAuthClient, ATokenRefusedWithA401LeadsToAFreshSignIn) {
  for (const char* problem : {"token_rejected", "token_revoked"}) {
    SCOPED_TRACE(problem);
    auto c = SignedIn();
    Fail("flickr.test.login", "raw",
         {{"status", "401"}, {"type", "text/plain"}, {"body", std::string("oauth_problem=") + problem}});
    EXPECT_FALSE(c->CheckToken());
    EXPECT_EQ(c->Token(), "");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("98=Invalid auth token", 0), 0u) << errors[0];
  }
  // Another 401 is no verdict on the token: it passes through as it came.
  auto c = SignedIn();
  Fail("flickr.photosets.getList", "raw", {{"status", "401"}, {"type", "text/plain"}, {"body", "nope"}});
  EXPECT_THROW(c->LoadPhotosets(), HttpStatusError);
}

// Fields holding "~" and a space are signed as RFC 5849 says: the sandbox checks the signature
// with its own code, and takes the upload.
TEST_F(FlickrOAuthClient, FieldsWithATildeAndASpaceAreSignedRight) {
  auto c = SignedIn();
  const size_t logged = sb.Log().size();
  auto photo =
      c->UploadFile(Photo("d.jpg"), "Holiday ~ at sea", "a ~tilde and spaces", "tag~1 tag 2", "", "", "");
  ASSERT_TRUE(photo);
  EXPECT_NE(photo->id, "");
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(sb.Log().find("refused", logged), std::string::npos) << sb.Log();
  EXPECT_NE(sb.Log().find("flickr upload ok", logged), std::string::npos) << sb.Log();
}

// On the loopback road the browser's page is answered as soon as the browser comes back, while
// the prompt (a terminal waiting for Enter, a dialog waiting for OK) is still up.
TEST_F(FlickrOAuthClient, TheBrowsersPageIsAnsweredWhileThePromptIsUp) {
  auto c = Client("oauth");
  std::string page;
  c->OnAuthWait = [&](FlickrClient&) {
    // The browser's part, played inside the prompt: --approve-all sends it back at once.
    HttpClientOptions o;
    o.stallTimeout = std::chrono::seconds(10);
    HttpClient browserHttp(o);
    HttpRequestOptions follow;
    follow.followRedirects = true;
    try {
      page = browserHttp.Get(browser->urls.back(), follow);
    } catch (const std::exception& e) {
      page = std::string("no answer: ") + e.what();
    }
  };
  EXPECT_TRUE(c->Authenticate()) << (errors.empty() ? "" : errors.back());
  EXPECT_NE(page.find("signed in"), std::string::npos) << page;
  EXPECT_FALSE(c->Token().empty());
}

// The last step of the sign-in: a refused code is a sign-in that did not work (false), while a
// server that fails or cannot be reached is an error of its own, so that the message can say so.
TEST_F(FlickrOAuthClient, TheTokenExchangeTellsARefusalFromAFailure) {
  const auto playBrowser = [this](FlickrClient&) {
    HttpClient browserHttp;
    HttpRequestOptions follow;
    follow.followRedirects = true;
    try {
      browserHttp.Get(browser->urls.back(), follow);
    } catch (const std::exception&) {
    }
  };
  auto refused = Client("oauth");
  refused->OnAuthWait = playBrowser;
  Fail("oauth.access_token", "raw",
       {{"status", "401"}, {"type", "text/plain"}, {"body", "oauth_problem=verifier_invalid"}});
  EXPECT_FALSE(refused->Authenticate());
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("verifier_invalid"), std::string::npos) << errors.back();

  auto failed = Client("oauth");
  failed->OnAuthWait = playBrowser;
  Fail("oauth.access_token", "http500");
  try {
    failed->Authenticate();
    ADD_FAILURE() << "no error";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 500);
  }
}

// What travels with a photo reaches Flickr as its fields, on either road: today's takes the
// privacy and the further choices only when set, the frob road its fixed nine.
TEST(FlickrPhotoFields, EachRoadSendsThePhotosFieldsAsFlickrNamesThem) {
  Sandbox sb({"--approve-all"});
  test::TempDir dir;
  const std::string photo = dir.write("IMG_0001.jpg", std::string(30000, 'p'));
  // A fresh token each time: moving one to the OAuth road ends it on the frob road.
  auto client = [&](const std::string& auth) {
    const auto granted = test::ParseFlatJson(sb.Control({{"grant", "write"}, {"service", "flickr"}}));
    ServiceConfig cfg;
    cfg.flickrAuth = auth;
    cfg.flickrHost = cfg.flickrRequestTokenHost = cfg.flickrAuthorizeHost = cfg.flickrAccessTokenHost =
        sb.flickrUrl();
    cfg.flickrUploadHost = sb.flickrUploadUrl();
    auto c = std::make_unique<FlickrClient>("sandbox-flickr-key", "sandbox-flickr-secret", cfg,
                                            std::make_shared<NoBrowser>());
    c->SetToken(granted.at("token"), "some-frob");
    return c;
  };
  UploadRequest full = FileToSend(photo, "IMG_0001.jpg");
  full.fields.title = "Harbour at dawn";
  full.fields.description = "Boats & \"tide\"";
  full.fields.tags = {"harbour", "blue hour", "say \"cheese\""};
  full.fields.isPublic = false;
  full.fields.isFriend = true;
  full.fields.isFamily = false;
  full.fields.safetyLevel = 2;
  full.fields.contentType = 3;
  full.fields.hidden = true;
  const UploadRequest bare = FileToSend(photo, "IMG_0001.jpg");

  using Fields = std::map<std::string, std::string>;
  struct Case {
    const char* auth;
    const UploadRequest& request;
    Fields expected;
  } cases[] = {
      {"oauth",
       full,
       {{"title", "Harbour at dawn"},
        {"description", "Boats & \"tide\""},
        {"tags", "harbour \"blue hour\" \"say cheese\""},
        {"is_public", "0"},
        {"is_friend", "1"},
        {"is_family", "0"},
        {"safety_level", "2"},
        {"content_type", "3"},
        {"hidden", "2"}}},
      {"oauth", bare, {{"title", "IMG_0001.jpg"}, {"description", ""}, {"tags", ""}}},
      {"frob",
       full,
       {{"title", "Harbour at dawn"},
        {"description", "Boats & \"tide\""},
        {"tags", "harbour \"blue hour\" \"say cheese\""},
        {"isfriend", "1"},
        {"ispublic", "0"},
        {"isfamily", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.auth);
    auto cl = client(c.auth);
    ASSERT_TRUE(cl->CheckToken());
    const std::string id = MakeFlickrSession(std::move(cl))->Upload(c.request).photoId;
    ASSERT_FALSE(id.empty());
    Fields got;
    for (const auto& p : sb.Store())
      if (p.id == id) got = p.fields;
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace skylift
