// The sandbox's pages for people: what arrived, with every name escaped.
#include <gtest/gtest.h>

#include "FlickrWire.h"

namespace skylift::test {
namespace {

using namespace flickr;

const std::string kNasty = "<script>alert(\"x\")</script> & 'co'";
const std::string kNastyEscaped = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;co&#39;";

TEST(SandboxPages, IndexAndAlbumPagesEscapeNamesAndLinkTheFiles) {
  Sandbox sb;
  const auto set = ParseFlatJson(sb.Control({{"photoset", kNasty}, {"user", "alice"}}));
  const Grant g = GrantToken(sb, "alice");
  UploadForm f;
  f.token = g.token;
  f.bytes = "\xFF\xD8\xFF not really a jpeg";
  f.fileName = "<img src=x onerror=alert(1)>.jpg";
  f.title = kNasty;
  const std::string photo = Text(Upload(sb, f).body, "photoid");
  ASSERT_FALSE(photo.empty());
  ASSERT_TRUE(IsOk(Rest(sb, Signed("flickr.photosets.addPhoto",
                                   {{"photo_id", photo}, {"photoset_id", set.at("id")}}, g.token))));

  const HttpReply index = HttpRequest("GET", sb.pagesUrl());
  ASSERT_EQ(index.status, 200);
  EXPECT_NE(index.body.find(kNastyEscaped), std::string::npos) << index.body;
  EXPECT_EQ(index.body.find("<script>"), std::string::npos);
  const std::string albumPath = "/sandbox/flickr/alice/" + set.at("id") + "/";
  EXPECT_NE(index.body.find("href=\"" + albumPath + "\""), std::string::npos);

  const HttpReply album = HttpRequest("GET", sb.flickrUrl() + albumPath);
  ASSERT_EQ(album.status, 200);
  EXPECT_EQ(album.body.find("<script>"), std::string::npos);
  EXPECT_EQ(album.body.find("<img src=x"), std::string::npos);
  EXPECT_NE(album.body.find("&lt;img src=x onerror=alert(1)&gt;.jpg"), std::string::npos) << album.body;
  EXPECT_NE(album.body.find(std::to_string(f.bytes.size())), std::string::npos);

  // The link serves the stored bytes.
  const std::string href = "href=\"";
  const size_t at = album.body.find(href + photo);
  ASSERT_NE(at, std::string::npos) << album.body;
  const size_t end = album.body.find('"', at + href.size());
  const std::string link = album.body.substr(at + href.size(), end - at - href.size());
  const HttpReply file = HttpRequest("GET", sb.flickrUrl() + albumPath + link);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.header("Content-Type"), "image/jpeg");
  EXPECT_TRUE(file.body == f.bytes);
}

TEST(SandboxPages, UnknownAlbumsAndFilesAreNotFound) {
  Sandbox sb;
  GrantToken(sb, "alice");
  for (const char* path : {"/sandbox/flickr/alice/nope/", "/sandbox/flickr/alice/default/x.jpg",
                           "/sandbox/flickr/..%2F..%2Fetc/passwd/x", "/sandbox/flickr/alice/%2E%2E/x"})
    EXPECT_EQ(HttpRequest("GET", sb.flickrUrl() + path).status, 404) << path;
}

}  // namespace
}  // namespace skylift::test
