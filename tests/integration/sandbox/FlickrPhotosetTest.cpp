// The sandbox's Flickr photosets: seeded sets, getList/getInfo and addPhoto with its folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "FlickrWire.h"

namespace skylift::test {
namespace {

using namespace flickr;

int CountOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Ids of the photosets of a getList answer, in order.
std::vector<std::string> PhotosetIds(const std::string& list) {
  std::vector<std::string> ids;
  const std::regex re("<photoset\\s[^>]*\\bid=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), re); it != std::sregex_iterator(); ++it)
    ids.push_back((*it)[1].str());
  return ids;
}

std::string UploadAs(const Sandbox& sb, const Grant& g, const std::string& bytes) {
  UploadForm f;
  f.token = g.token;
  f.bytes = bytes;
  const HttpReply r = Upload(sb, f);
  return Text(r.body, "photoid");
}

TEST(FlickrPhotosets, NewUserHasTwoSetsAndOneNeedsGetInfoForItsTitle) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  const HttpReply list = Rest(sb, Signed("flickr.photosets.getList", {{"user_id", g.nsid}}, g.token));
  ASSERT_TRUE(IsOk(list)) << list.body;
  EXPECT_EQ(CountOf(list.body, "<photoset "), 2);
  EXPECT_EQ(CountOf(list.body, "<title>"), 1) << "one set comes without a title element";
  EXPECT_EQ(Text(list.body, "title"), "Holidays");

  // The second photoset is the one without a title.
  const auto ids = PhotosetIds(list.body);
  ASSERT_EQ(ids.size(), 2u);
  const std::string& secondId = ids[1];
  const HttpReply info = Rest(sb, Signed("flickr.photosets.getInfo", {{"photoset_id", secondId}}, g.token));
  ASSERT_TRUE(IsOk(info)) << info.body;
  EXPECT_EQ(Text(info.body, "title"), "Family");
  EXPECT_EQ(Attr(info.body, "photoset", "owner"), g.nsid);
  EXPECT_EQ(Attr(info.body, "photoset", "id"), secondId);

  // Unsigned calls read public data too; unknown ids are errors.
  EXPECT_TRUE(
      IsOk(Rest(sb, {{"method", "flickr.photosets.getList"}, {"api_key", kKey}, {"user_id", g.nsid}})));
  EXPECT_EQ(ErrCode(Rest(sb, Signed("flickr.photosets.getList", {{"user_id", "0@N00"}}))), "1");
  EXPECT_EQ(ErrCode(Rest(sb, Signed("flickr.photosets.getInfo", {{"photoset_id", "42"}}))), "1");
}

TEST(FlickrPhotosets, ControlMakesSetsWithAndWithoutListedTitle) {
  Sandbox sb;
  const auto made = ParseFlatJson(sb.Control({{"photoset", "A=B"}, {"user", "dora"}, {"untitled", "1"}}));
  const HttpReply list = Rest(sb, Signed("flickr.photosets.getList", {{"user_id", made.at("nsid")}}));
  EXPECT_EQ(CountOf(list.body, "<photoset "), 3);
  EXPECT_EQ(CountOf(list.body, "<title>"), 1);
  const HttpReply info = Rest(sb, Signed("flickr.photosets.getInfo", {{"photoset_id", made.at("id")}}));
  EXPECT_EQ(Text(info.body, "title"), "A=B");
}

TEST(FlickrPhotosets, UserMadeWithoutSamplesHasNoSets) {
  Sandbox sb;
  const auto made = ParseFlatJson(sb.Control({{"grant", "write"}, {"user", "empty"}, {"seed", "0"}}));
  const HttpReply list =
      Rest(sb, Signed("flickr.photosets.getList", {{"user_id", made.at("nsid")}}, made.at("token")));
  ASSERT_TRUE(IsOk(list)) << list.body;
  EXPECT_EQ(CountOf(list.body, "<photoset "), 0);
  EXPECT_NE(list.body.find("<photosets"), std::string::npos);
}

TEST(FlickrPhotosets, AddPhotoMovesTheFileIntoTheSetAndLinksItIntoMore) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  const auto ids =
      PhotosetIds(Rest(sb, Signed("flickr.photosets.getList", {{"user_id", g.nsid}}, g.token)).body);
  ASSERT_EQ(ids.size(), 2u);
  const std::string& first = ids[0];
  const std::string& second = ids[1];

  const std::string photo = UploadAs(sb, g, "picture bytes");
  ASSERT_FALSE(photo.empty());
  const std::string name = photo + "-IMG_0001.jpg";
  auto addPhoto = [&](const std::string& set, const std::string& token) {
    return Rest(sb, Signed("flickr.photosets.addPhoto", {{"photo_id", photo}, {"photoset_id", set}}, token));
  };
  ASSERT_TRUE(IsOk(addPhoto(first, g.token)));
  EXPECT_EQ(FilesUnder(sb.dataDir() + "/flickr/alice"), std::vector<std::string>{first + "/" + name});
  const HttpReply info = Rest(sb, Signed("flickr.photosets.getInfo", {{"photoset_id", first}}, g.token));
  EXPECT_EQ(Attr(info.body, "photoset", "photos"), "1");
  EXPECT_EQ(Attr(info.body, "photoset", "primary"), photo);

  EXPECT_EQ(ErrCode(addPhoto(first, g.token)), "3");
  ASSERT_TRUE(IsOk(addPhoto(second, g.token)));
  EXPECT_EQ(FilesUnder(sb.dataDir() + "/flickr/alice"),
            (std::vector<std::string>{first + "/" + name, second + "/" + name}));
}

TEST(FlickrPhotosets, AddPhotoChecksRightsAndIds) {
  Sandbox sb;
  const Grant alice = GrantToken(sb, "alice");
  const Grant reader = GrantToken(sb, "alice", "read");
  const Grant bob = GrantToken(sb, "bob");
  const std::string photo = UploadAs(sb, alice, "x");
  const std::string aliceSet =
      Attr(Rest(sb, Signed("flickr.photosets.getList", {{"user_id", alice.nsid}})).body, "photoset", "id");
  const std::string bobSet =
      Attr(Rest(sb, Signed("flickr.photosets.getList", {{"user_id", bob.nsid}})).body, "photoset", "id");
  struct Case {
    const char* what;
    Fields wire;
    const char* code;
  };
  auto add = [](const std::string& p, const std::string& s, const std::string& token) {
    return Signed("flickr.photosets.addPhoto", {{"photo_id", p}, {"photoset_id", s}}, token);
  };
  const std::vector<Case> cases = {
      {"read permission only", add(photo, aliceSet, reader.token), "99"},
      {"no token", add(photo, aliceSet, ""), "99"},
      {"someone else's set", add(photo, bobSet, alice.token), "1"},
      {"someone else's photo", add(photo, bobSet, bob.token), "2"},
      {"unknown photo", add("999", aliceSet, alice.token), "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrCode(Rest(sb, c.wire)), c.code) << c.what;
  EXPECT_TRUE(IsOk(Rest(sb, add(photo, aliceSet, alice.token))));
}

}  // namespace
}  // namespace skylift::test
