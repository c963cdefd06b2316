// Picasa answers read without a server: album ids and the album feed, the upload answer, the
// status split of a failed upload, the addresses of feed and upload, and the browser link.
#include <gtest/gtest.h>

#include "services/picasa/GoogleClient.h"
#include "services/picasa/PicasaClient.h"

namespace skylift {
namespace {

TEST(PicasaFeed, AlbumIdFromEntryId) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://picasaweb.google.com/data/entry/api/user/joe/albumid/5112345", "5112345"},
      {"https://h/data/entry/user/joe/albumid/5112345?v=2", "5112345?v=2"},
      {"http://h/data/entry/api/user/joe/albumid/default", ""},
      {"http://h/data/entry/api/user/joe/albumid/defaults", "defaults"},
      {"http://h/data/feed/api/user/joe", ""},
      {"albumid", ""},
      {"albumid/", ""},
      {"albumid:7", "7"},
      {"http://h/user/albumid/1/albumid/2", "1/albumid/2"},
      {"ALBUMID/3", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(AlbumIdFromEntryId(in), out) << in;
}

constexpr const char* kFeedHead =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:gphoto='http://schemas.google.com/photos/2007'>\n"
    "<id>http://h/data/feed/api/user/joe</id>\n<title>joe</title>\n";

TEST(PicasaFeed, AlbumLines) {
  struct Case {
    const char* name;
    std::string entries;
    std::vector<std::string> lines;
  } cases[] = {
      {"no albums: the feed's own title is no album", "", {}},
      {"two albums in feed order",
       "<entry><id>http://h/data/entry/api/user/joe/albumid/1</id><title type='text'>Holidays</title>"
       "<gphoto:id>1</gphoto:id></entry>\n"
       "<entry><id>http://h/data/entry/api/user/joe/albumid/2</id><title>Family &amp; Friends "
       "&lt;2009&gt;</title>"
       "</entry>\n",
       {"Holidays=1", "Family & Friends <2009>=2"}},
      {"the drop box gives no line",
       "<entry><id>http://h/data/entry/api/user/joe/albumid/default</id><title>Drop Box</title></entry>"
       "<entry><id>http://h/data/entry/api/user/joe/albumid/3</id><title>Trip</title></entry>",
       {"Trip=3"}},
      {"white space around a title is dropped, runs inside collapse",
       "<entry><id>\n http://h/data/entry/api/user/joe/albumid/4 \n</id><title>\n  A \n  B  </title></entry>",
       {"A B=4"}},
      {"an album with an empty title gives no line; its id gives way to the next one",
       "<entry><id>http://h/x/albumid/5</id><title></title></entry>"
       "<entry><id>http://h/x/albumid/6</id><title>Six</title></entry>",
       {"Six=6"}},
      {"a title before any album id gives no line",
       "<entry><title>Lost</title><id>http://h/x/albumid/7</id></entry>",
       {}},
      {"element names match exactly: prefixed or capitalised ones are not read",
       "<entry><gphoto:id>8</gphoto:id><ID>http://h/x/albumid/8</ID><atom:title>No</atom:title></entry>"
       "<entry><id>http://h/x/albumid/9</id><TITLE>No</TITLE><title>Nine</title></entry>",
       {"Nine=9"}},
      {"CDATA titles are read as written",
       "<entry><id>http://h/x/albumid/10</id><title><![CDATA[  Ten <&> ]]></title></entry>",
       {"  Ten <&> =10"}},
      {"a title holding \"=\" stays whole in the line",
       "<entry><id>http://h/x/albumid/11</id><title>a=b</title></entry>",
       {"a=b=11"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAlbumFeed(std::string(kFeedHead) + c.entries + "</feed>\n"), c.lines) << c.name;
  }
}

TEST(PicasaFeed, BrokenFeeds) {
  EXPECT_TRUE(ParseAlbumFeed("").empty());
  EXPECT_TRUE(ParseAlbumFeed("<html><body>Sign in</body></html>").empty());
  EXPECT_TRUE(ParseAlbumFeed("Token invalid\n").empty());
  // The albums before a fault are kept.
  EXPECT_EQ(ParseAlbumFeed(std::string(kFeedHead) +
                           "<entry><id>x/albumid/1</id><title>One</title></entry><entry><id>"),
            std::vector<std::string>{"One=1"});
  // Entity declarations are refused outright.
  EXPECT_TRUE(
      ParseAlbumFeed("<!DOCTYPE f [<!ENTITY e \"x\">]><feed><entry><id>a/albumid/1</id><title>&e;</title>"
                     "</entry></feed>")
          .empty());
}

TEST(PicasaFeed, SplitStatus) {
  struct Case {
    std::string message, status, reason;
  } cases[] = {
      {"HTTP/1.1 403 Forbidden", "403", "Forbidden"},
      {"HTTP/1.1 404 No album found.", "404", "No album found."},
      {"HTTP/1.1 201 Created", "201", "Created"},
      {"HTTP/1.0 500", "500", ""},
      {"Single", "", ""},
      {"", "", ""},
      {"a  b", "", "b"},
  };
  for (const auto& c : cases) {
    std::string status = "old", reason = "old";
    SplitStatus(c.message, status, reason);
    EXPECT_EQ(status, c.status) << c.message;
    EXPECT_EQ(reason, c.reason) << c.message;
  }
  EXPECT_TRUE(UploadFailureIsSuccess("HTTP/1.1 201 Created"));
  EXPECT_TRUE(UploadFailureIsSuccess("Connection Closed Gracefully."));
  EXPECT_FALSE(UploadFailureIsSuccess("HTTP/1.1 200 OK"));
  EXPECT_FALSE(UploadFailureIsSuccess("HTTP/1.1 400 201"));
  EXPECT_FALSE(UploadFailureIsSuccess("201"));  // one word: no status at all
  EXPECT_FALSE(UploadFailureIsSuccess("closed gracefully"));
}

class PicasaClientTest : public ::testing::Test {
 protected:
  PicasaClientTest() {
    cfg.googleAccountsHost = "https://127.0.0.1:1";
    cfg.picasaHost = "http://picasa.test:8080";
    cfg.connectTimeoutSeconds = 5;
    api = std::make_unique<GoogleClient>(cfg);
  }
  ServiceConfig cfg;
  std::unique_ptr<GoogleClient> api;
};

TEST_F(PicasaClientTest, UploadAnswer) {
  PicasaClient& p = api->Picasa();
  p.ParseUploadReply(
      "<?xml version='1.0'?><entry xmlns='http://www.w3.org/2005/Atom'>"
      "<id>http://h/data/entry/api/user/joe/albumid/51/photoid/5501</id><gphoto:id>5501</gphoto:id></entry>");
  EXPECT_EQ(p.UserName(), "joe");
  EXPECT_EQ(p.PhotoId(), "5501");
  // A later id overwrites; what it lacks keeps the earlier value.
  p.ParseUploadReply(
      "<feed><id>http://h/data/feed/api/user/ann</id><entry><id>x/photoid/77</id></entry>"
      "<entry><id>x/photoid/78/extra</id></entry></feed>");
  EXPECT_EQ(p.UserName(), "ann");
  EXPECT_EQ(p.PhotoId(), "78");
  p.ParseUploadReply("");
  p.ParseUploadReply("garbage <<");
  p.ParseUploadReply("<entry><id>http://h/userless</id><title>photoid</title></entry>");
  EXPECT_EQ(p.UserName(), "ann");
  EXPECT_EQ(p.PhotoId(), "78");
}

TEST_F(PicasaClientTest, Addresses) {
  PicasaClient& p = api->Picasa();
  EXPECT_EQ(p.AlbumId(), "default");
  EXPECT_EQ(p.UploadUrl(), "http://picasa.test:8080/data/feed/api/user/default/albumid/default");
  api->SetAlbumId("5400000000000000003");
  EXPECT_EQ(p.UploadUrl(), "http://picasa.test:8080/data/feed/api/user/default/albumid/5400000000000000003");
  api->SetAlbumId("");
  EXPECT_EQ(p.UploadUrl(), "http://picasa.test:8080/data/feed/api/user/default/albumid/default");
  // Values from elsewhere stay inside their path segment.
  api->SetAlbumId("1/../../x?y#z");
  EXPECT_EQ(p.UploadUrl(),
            "http://picasa.test:8080/data/feed/api/user/default/albumid/1%2F..%2F..%2Fx%3Fy%23z");
  api->SetEmail("joe.smith+photos@example.com");
  EXPECT_EQ(p.AlbumFeedUrl(), "http://picasa.test:8080/data/feed/api/user/joe.smith+photos@example.com");
  api->SetEmail("a/b?c#d e@x.com");
  EXPECT_EQ(p.AlbumFeedUrl(), "http://picasa.test:8080/data/feed/api/user/a%2Fb%3Fc%23d%20e@x.com");
}

// Without a token (the accounts host does not answer) the link carries an empty auth value and
// is built all the same.
TEST_F(PicasaClientTest, LinkLayout) {
  PicasaClient& p = api->Picasa();
  EXPECT_EQ(p.GetAlbumLink(),
            "https://127.0.0.1:1/accounts/TokenAuth?auth=&service=lh2&source=CorvaneLumivault&continue="
            "http://picasa.test:8080/lh/sredir%3Funame%3D%26target%3DPHOTO%26id%3D");
  p.ParseUploadReply("<entry><id>http://h/data/entry/api/user/joe/albumid/1/photoid/5501</id></entry>");
  EXPECT_EQ(p.GetAlbumLink(),
            "https://127.0.0.1:1/accounts/TokenAuth?auth=&service=lh2&source=CorvaneLumivault&continue="
            "http://picasa.test:8080/lh/sredir%3Funame%3Djoe%26target%3DPHOTO%26id%3D5501");
  // An answer's user name cannot add parameters to either address.
  p.ParseUploadReply("<entry><id>http://h/data/entry/api/user/a&amp;b=c/albumid/1/photoid/9%</id></entry>");
  EXPECT_EQ(p.GetAlbumLink(),
            "https://127.0.0.1:1/accounts/TokenAuth?auth=&service=lh2&source=CorvaneLumivault&continue="
            "http://picasa.test:8080/lh/sredir%3Funame%3Da%2526b%253Dc%26target%3DPHOTO%26id%3D9%2525");
}

}  // namespace
}  // namespace skylift
