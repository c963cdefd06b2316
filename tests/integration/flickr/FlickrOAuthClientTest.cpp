// The Flickr client on the OAuth road against the sandbox: checking a stored token, moving a
// frob-road token, and what is told to the error log on the way.
#include <gtest/gtest.h>

#include "Sandbox.h"
#include "app/UrlOpener.h"
#include "services/flickr/FlickrClient.h"

namespace skylift {
namespace {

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

  Sandbox sb;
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

}  // namespace
}  // namespace skylift
