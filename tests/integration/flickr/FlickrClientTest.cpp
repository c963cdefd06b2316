// The Flickr client against the sandbox over real HTTP: authorisation, tokens, photosets,
// uploads, and every way a call can fail.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Sandbox.h"
#include "TempDir.h"
#include "app/UrlOpener.h"
#include "services/ReplyCheck.h"
#include "services/flickr/FlickrClient.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using test::Sandbox;

// Stands in for the browser: visits the address as the user's browser would and records it.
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

// A listening socket that never accepts: connections succeed and no byte ever comes back.
class DeadServer {
 public:
  DeadServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("DeadServer: cannot listen");
    url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~DeadServer() { ::close(fd_); }
  std::string url;

 private:
  int fd_ = -1;
};

class FlickrClientTest : public ::testing::Test {
 protected:
  explicit FlickrClientTest(const std::vector<std::string>& args = {"--approve-all"}) : sb(args) {}

  std::unique_ptr<FlickrClient> Client(const std::string& secret = "sandbox-flickr-secret") {
    ServiceConfig cfg;
    cfg.flickrHost = sb.flickrUrl();
    cfg.flickrUploadHost = sb.flickrUploadUrl();
    cfg.stallTimeoutSeconds = 2;
    auto c = std::make_unique<FlickrClient>("sandbox-flickr-key", secret, cfg, browser);
    c->OnError = [this](const std::string& code, const std::string& msg) {
      errors.push_back(code + "=" + msg);
    };
    c->OnAuthWait = [this](FlickrClient&) { ++waits; };
    return c;
  }

  // A client holding a fresh token with the given permission.
  std::unique_ptr<FlickrClient> Authorised(const std::string& perms = "write") {
    const auto reply = test::ParseFlatJson(sb.Control({{"grant", perms}}));
    auto c = Client();
    c->SetToken(reply.at("token"), "");
    EXPECT_TRUE(c->CheckToken());
    return c;
  }

  void Fail(const std::string& what, const std::string& mode, const test::Fields& more = {}) {
    test::Fields f{{"fail", what}, {"mode", mode}};
    f.insert(f.end(), more.begin(), more.end());
    sb.Control(f);
  }

  std::string Photo(const std::string& name, size_t size = 70000) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    return dir.write(name, bytes);
  }

  Sandbox sb;
  test::TempDir dir;
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
  std::vector<std::string> errors;
  int waits = 0;
};

TEST_F(FlickrClientTest, AuthenticateRunsTheFrobFlowAndLoadsPhotosets) {
  auto flickr = Client();
  flickr->SetToken("stale-token", "stale-frob");
  ASSERT_TRUE(flickr->Authenticate());
  ASSERT_EQ(browser->urls.size(), 1u);
  EXPECT_EQ(browser->urls[0], flickr->AuthUrl());
  EXPECT_EQ(browser->urls[0].rfind(
                sb.flickrUrl() + "/services/auth/?api_key=sandbox-flickr-key&perms=write&frob=", 0),
            0u);
  EXPECT_EQ(browser->page.status, 200) << browser->page.body;  // the page accepted the signature
  EXPECT_EQ(waits, 1);
  EXPECT_NE(flickr->Token(), "");
  EXPECT_NE(flickr->Token(), "stale-token");
  EXPECT_NE(flickr->Frob(), "stale-frob");
  EXPECT_EQ(flickr->Perms(), "write");
  EXPECT_EQ(flickr->UserName(), "sandboxuser");
  EXPECT_EQ(flickr->FullName(), "Sandbox User");
  // The second seeded photoset has no title in the list: it comes from getInfo.
  ASSERT_EQ(flickr->Photosets().size(), 2u);
  EXPECT_EQ(flickr->Photosets()[0].rfind("Holidays=72157", 0), 0u);
  EXPECT_EQ(flickr->Photosets()[1].rfind("Family=72157", 0), 0u);
  EXPECT_TRUE(errors.empty());

  // The stored token is accepted at the next start.
  auto later = Client();
  later->SetToken(flickr->Token(), flickr->Frob());
  EXPECT_TRUE(later->CheckToken());
  EXPECT_EQ(later->Token(), flickr->Token());
  EXPECT_EQ(later->UserNsid(), flickr->UserNsid());
}

TEST_F(FlickrClientTest, CheckTokenRefusesUnknownTokensAndKeepsValuesIntact) {
  auto flickr = Client();
  for (const std::string token : {"", "no-such-token", "a&b=c #1+%"}) {
    flickr->SetToken(token, "");
    EXPECT_FALSE(flickr->CheckToken()) << token;
    // A refused token, not a broken signature: the value travelled unchanged.
    EXPECT_EQ(flickr->LastError().code, "98") << token;
    EXPECT_EQ(flickr->Token(), "");
  }
  EXPECT_EQ(errors.size(), 3u);
}

TEST_F(FlickrClientTest, WrongSecretFailsBeforeTheBrowserOpens) {
  auto flickr = Client("not-the-secret");
  try {
    flickr->Authenticate();
    FAIL();
  } catch (const FlickrError& e) {
    EXPECT_STREQ(e.what(), "96=Invalid signature");
  }
  EXPECT_TRUE(browser->urls.empty());
  EXPECT_EQ(flickr->AuthUrl(), "");
}

TEST_F(FlickrClientTest, UploadWithoutPhotosetReportsProgress) {
  auto flickr = Authorised();
  std::vector<int> progress;
  flickr->OnProgress = [&](int p) {
    EXPECT_TRUE(flickr->Uploading());
    progress.push_back(p);
  };
  const std::string path = Photo("IMG_0001.jpg", 3 << 20);
  auto photo = flickr->UploadFile(path, "IMG_0001.jpg", "", "", "", "", "");
  ASSERT_TRUE(photo);
  EXPECT_NE(Trim(photo->id), "");
  EXPECT_FALSE(flickr->Uploading());
  EXPECT_EQ(flickr->Perms(), "write");
  ASSERT_FALSE(progress.empty());
  for (int p : progress) EXPECT_TRUE(p >= 0 && p <= 100) << p;
  EXPECT_NE(std::find(progress.begin(), progress.end(), 100), progress.end());
  EXPECT_NE(sb.Log().find("flickr upload ok " + photo->id + " " + std::to_string(3 << 20) + " bytes"),
            std::string::npos)
      << sb.Log();

  // REST calls report no progress.
  progress.clear();
  flickr->LoadPhotosets();
  EXPECT_TRUE(progress.empty());
}

TEST_F(FlickrClientTest, UploadIntoPhotosetAddsThePhotoAndLeavesDeletePermission) {
  auto flickr = Authorised();
  flickr->LoadPhotosets();
  ASSERT_FALSE(flickr->Photosets().empty());
  const std::string line = flickr->Photosets()[0];
  const std::string setId = line.substr(line.find('=') + 1);
  flickr->SetPhotosetId(setId);
  // Field values that would break an address or a header travel intact and signed.
  auto photo = flickr->UploadFile(Photo("x.tmp"), "Caf\xc3\xa9 & co = \"100%\"", "line1\r\nline2", "a b", "1",
                                  "0", "1");
  ASSERT_TRUE(photo);
  EXPECT_NE(photo->id, "");
  EXPECT_EQ(flickr->Perms(), "delete");
  EXPECT_NE(sb.Log().find("flickr rest flickr.photosets.addPhoto ok"), std::string::npos) << sb.Log();
}

TEST_F(FlickrClientTest, FileNamesWithQuotesAndLineBreaksKeepTheBodyWellFormed) {
  auto flickr = Authorised();
  const std::string path = Photo("odd.jpg");
  auto photo =
      flickr->UploadStream(FileSource::Open(path), "my \"best\"\r\nshot.jpg", "t", "", "", "", "", "");
  EXPECT_NE(photo->id, "");
}

TEST_F(FlickrClientTest, ServiceFailuresRaiseFlickrErrors) {
  auto flickr = Authorised();
  const std::string photo = Photo("a.jpg");

  Fail("flickr.photosets.getList", "error", {{"code", "1"}, {"msg", "User not found"}});
  try {
    flickr->LoadPhotosets();
    FAIL();
  } catch (const FlickrError& e) {
    EXPECT_STREQ(e.what(), "1=User not found");
  }
  EXPECT_TRUE(flickr->Photosets().empty());
  EXPECT_EQ(flickr->LastError().code, "1");
  EXPECT_NE(flickr->LastError().response.find("\r\n"), std::string::npos);

  for (const char* style : {"uploader", "rsp"}) {
    Fail("upload", "error", {{"code", "5"}, {"msg", "Filetype was not recognised"}, {"style", style}});
    try {
      flickr->UploadFile(photo, "a.jpg", "", "", "", "", "");
      ADD_FAILURE() << style;
    } catch (const FlickrError& e) {
      EXPECT_STREQ(e.what(), "5=Filetype was not recognised") << style;
    }
    EXPECT_FALSE(flickr->Uploading());
  }

  // The photo is stored, but adding it to the set fails: the upload fails.
  flickr->SetPhotosetId("72157600000000001");
  Fail("flickr.photosets.addPhoto", "error", {{"code", "3"}, {"msg", "Photo already in set"}});
  EXPECT_THROW(flickr->UploadFile(photo, "a.jpg", "", "", "", "", ""), FlickrError);
  EXPECT_NE(sb.Log().find("flickr upload ok"), std::string::npos);
  EXPECT_NE(flickr->StoredPhotoId(), "");  // the caller can tell where the photo went
  EXPECT_EQ(errors, (std::vector<std::string>{"1=User not found", "5=Filetype was not recognised",
                                              "5=Filetype was not recognised", "3=Photo already in set"}));
}

// A reply that is no answer (bytes that are no XML, a proxy's page) is an error of its call,
// reported with the call's name: never an empty list, a good token or a photo without id.
// The photo id of an upload belongs to that file only: a next file that cannot even be opened
// must not find the previous file's id and be reported "uploaded but not added to album".
TEST_F(FlickrClientTest, AFileThatCannotBeOpenedLeavesNoPhotoIdOfThePreviousOne) {
  auto flickr = Authorised();
  ASSERT_TRUE(flickr->UploadFile(Photo("a.jpg"), "a.jpg", "", "", "", "", ""));
  ASSERT_FALSE(flickr->StoredPhotoId().empty());
  EXPECT_ANY_THROW(flickr->UploadFile(Photo("a.jpg") + ".gone", "gone.jpg", "", "", "", "", ""));
  EXPECT_TRUE(flickr->StoredPhotoId().empty());
}

TEST_F(FlickrClientTest, BrokenRepliesAreErrorsOfTheirCall) {
  auto flickr = Authorised();
  const std::string token = flickr->Token();
  for (const char* mode : {"garbage", "html"}) {
    SCOPED_TRACE(mode);
    errors.clear();
    Fail("flickr.photosets.getList", mode);
    EXPECT_THROW(flickr->LoadPhotosets(), UnreadableReplyError);
    EXPECT_TRUE(flickr->Photosets().empty());
    Fail("upload", mode);
    EXPECT_THROW(flickr->UploadFile(Photo("b.jpg"), "b.jpg", "", "", "", "", ""), UnreadableReplyError);
    EXPECT_FALSE(flickr->Uploading());
    // Not a refused token: a new authorisation would not help.
    Fail("flickr.auth.checkToken", mode);
    EXPECT_THROW(flickr->CheckToken(), UnreadableReplyError);
    flickr->SetToken(token, "");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].rfind("=The reply to flickr.photosets.getList could not be read: ", 0), 0u)
        << errors[0];
    EXPECT_EQ(errors[1].rfind("=The reply to the upload could not be read: ", 0), 0u) << errors[1];
    EXPECT_EQ(errors[2].rfind("=The reply to flickr.auth.checkToken could not be read: ", 0), 0u)
        << errors[2];
  }

  // An answer without a photo id is not added to the photoset: that call could only fail.
  errors.clear();
  flickr->SetPhotosetId("72157600000000001");
  Fail("upload", "raw", {{"body", "<?xml version=\"1.0\"?>\n<rsp stat=\"ok\"></rsp>\n"}});
  auto photo = flickr->UploadFile(Photo("c.jpg"), "c.jpg", "", "", "", "", "");
  EXPECT_EQ(photo->id, "");
  EXPECT_EQ(flickr->StoredPhotoId(), "");
  EXPECT_EQ(sb.Log().find("addPhoto"), std::string::npos) << sb.Log();
  EXPECT_TRUE(errors.empty());
}

TEST_F(FlickrClientTest, HttpAndTransportFailuresPassThrough) {
  auto flickr = Authorised();
  const std::string photo = Photo("c.jpg", 4 << 20);

  const std::string token = flickr->Token();
  Fail("flickr.auth.checkToken", "http500");
  try {
    flickr->CheckToken();
    FAIL();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 500);
  }
  // The check cleared the token; the caller hands the stored one back before the next call.
  flickr->SetToken(token, "");

  Fail("upload", "http500");
  EXPECT_THROW(flickr->UploadFile(photo, "c.jpg", "", "", "", "", ""), HttpStatusError);
  EXPECT_FALSE(flickr->Uploading());

  Fail("upload", "reset");
  try {
    flickr->UploadFile(photo, "c.jpg", "", "", "", "", "");
    FAIL();
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind(), HttpTransportError::Kind::Reset) << e.what();
  }
  EXPECT_FALSE(flickr->Uploading());

  // The server takes the body and never answers: the stall limit (2 s here) ends the wait.
  Fail("upload", "hang");
  try {
    flickr->UploadFile(photo, "c.jpg", "", "", "", "", "");
    FAIL();
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind(), HttpTransportError::Kind::Stalled) << e.what();
  }
  EXPECT_FALSE(flickr->Uploading());
  EXPECT_TRUE(errors.empty());
}

TEST_F(FlickrClientTest, DeadUploadServerFailsAfterTheStallTimeout) {
  DeadServer dead;
  ServiceConfig cfg;
  cfg.flickrHost = sb.flickrUrl();
  cfg.flickrUploadHost = dead.url;
  cfg.stallTimeoutSeconds = 2;
  FlickrClient flickr("sandbox-flickr-key", "sandbox-flickr-secret", cfg, browser);
  try {
    flickr.UploadFile(Photo("d.jpg", 16 << 20), "d.jpg", "", "", "", "", "");
    FAIL();
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind(), HttpTransportError::Kind::Stalled) << e.what();
    EXPECT_NE(std::string(e.what()).find(dead.url), std::string::npos) << e.what();
  }
  EXPECT_FALSE(flickr.Uploading());
}

TEST_F(FlickrClientTest, MissingFileRaisesBeforeAnythingIsSent) {
  auto flickr = Authorised();
  EXPECT_THROW(flickr->UploadFile(dir.file("missing.jpg"), "m", "", "", "", "", ""), ByteSourceError);
  EXPECT_FALSE(flickr->Uploading());
  EXPECT_EQ(sb.Log().find("upload"), std::string::npos);
}

class FlickrClientManual : public FlickrClientTest {
 protected:
  FlickrClientManual() : FlickrClientTest({}) {}
};

TEST_F(FlickrClientManual, UserApprovesInTheBrowserOrWalksAway) {
  auto flickr = Client();
  flickr->OnAuthWait = [this](FlickrClient& c) {
    ++waits;
    const auto r =
        test::HttpRequest("POST", sb.flickrUrl() + "/services/auth/", "application/x-www-form-urlencoded",
                          test::FormEncode({{"frob", c.Frob()}, {"user", "alice"}, {"approve", "1"}}));
    EXPECT_EQ(r.status, 200) << r.body;
  };
  ASSERT_TRUE(flickr->Authenticate());
  EXPECT_EQ(flickr->UserName(), "alice");

  // Closing the browser without approving: no token, no exception.
  auto other = Client();
  EXPECT_FALSE(other->Authenticate());
  EXPECT_EQ(other->Token(), "");
  EXPECT_EQ(other->UserName(), "");
  EXPECT_EQ(errors, std::vector<std::string>{"108=Invalid frob"});
}

}  // namespace
}  // namespace skylift
