// The sandbox's Flickr authorisation: frob flow, tokens, signature and key checks.
#include <gtest/gtest.h>

#include <filesystem>

#include "FlickrWire.h"

namespace skylift::test {
namespace {

using namespace flickr;

std::string GetFrob(const Sandbox& sb) {
  const HttpReply r = Rest(sb, Signed("flickr.auth.getFrob", {}));
  EXPECT_TRUE(IsOk(r)) << r.body;
  return Text(r.body, "frob");
}

std::string AuthPageUrl(const Sandbox& sb, const std::string& frob, const std::string& perms) {
  const std::string sig = Sig({{"api_key", kKey}, {"frob", frob}, {"perms", perms}});
  return sb.flickrUrl() + "/services/auth/?api_key=" + kKey + "&perms=" + perms + "&frob=" + frob +
         "&api_sig=" + sig;
}

HttpReply GetToken(const Sandbox& sb, const std::string& frob) {
  return Rest(sb, Signed("flickr.auth.getToken", {{"frob", frob}}));
}

TEST(SandboxStart, StartLineNamesEveryAddressAndAFreshDataFolder) {
  Sandbox sb;
  EXPECT_EQ(sb.flickrUrl().rfind("http://127.0.0.1:", 0), 0u) << sb.startLine();
  EXPECT_EQ(sb.flickrUploadUrl().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_NE(sb.flickrUrl(), sb.flickrUploadUrl());
  EXPECT_EQ(sb.controlUrl(), sb.flickrUrl() + "/sandbox/control");
  EXPECT_EQ(sb.pagesUrl(), sb.flickrUrl() + "/sandbox/");
  EXPECT_TRUE(std::filesystem::is_directory(sb.dataDir()));
  const std::string data = sb.dataDir();
  EXPECT_EQ(sb.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(data)) << "a temporary data folder is removed on exit";
}

TEST(SandboxStart, GivenDataFolderIsKept) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("skylift-sb-data-" + std::to_string(getpid()))).string();
  {
    Sandbox sb({"--data", dir});
    EXPECT_EQ(sb.dataDir(), dir);
    EXPECT_EQ(sb.Stop(), 0);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  std::filesystem::remove_all(dir);
}

TEST(SandboxStart, BadCommandLineIsRefused) {
  EXPECT_THROW(Sandbox({"--port", "70000"}), std::runtime_error);
  EXPECT_THROW(Sandbox({"--frobnicate"}), std::runtime_error);
}

TEST(FlickrAuth, FrobApprovedOnTheAuthorisationPageBuysAToken) {
  Sandbox sb;
  const std::string frob = GetFrob(sb);
  ASSERT_FALSE(frob.empty());

  // Not approved yet.
  EXPECT_EQ(ErrCode(GetToken(sb, frob)), "108");

  const HttpReply page = HttpRequest("GET", AuthPageUrl(sb, frob, "write"));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("Approve"), std::string::npos);
  EXPECT_NE(page.body.find("value=\"" + frob + "\""), std::string::npos);

  // The person approves in the browser as "alice".
  const HttpReply approved =
      HttpRequest("POST", sb.flickrUrl() + "/services/auth/", "application/x-www-form-urlencoded",
                  FormEncode({{"frob", frob}, {"perms", "write"}, {"user", "alice"}}));
  ASSERT_EQ(approved.status, 200) << approved.body;

  const HttpReply token = GetToken(sb, frob);
  ASSERT_TRUE(IsOk(token)) << token.body;
  const std::string t = Text(token.body, "token");
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(Text(token.body, "perms"), "write");
  EXPECT_EQ(Attr(token.body, "user", "username"), "alice");
  EXPECT_FALSE(Attr(token.body, "user", "nsid").empty());
  // Asking again gives the same token.
  EXPECT_EQ(Text(GetToken(sb, frob).body, "token"), t);

  // checkToken as the client sends it: the token only as the method's parameter.
  const HttpReply check = Rest(sb, Signed("flickr.auth.checkToken", {{"auth_token", t}}));
  ASSERT_TRUE(IsOk(check)) << check.body;
  EXPECT_EQ(Text(check.body, "token"), t);
  EXPECT_EQ(Attr(check.body, "user", "username"), "alice");
  EXPECT_EQ(Attr(check.body, "user", "nsid"), Attr(token.body, "user", "nsid"));

  EXPECT_EQ(ErrCode(Rest(sb, Signed("flickr.auth.checkToken", {{"auth_token", "nope"}}))), "98");
  EXPECT_EQ(ErrCode(Rest(sb, Signed("flickr.auth.checkToken", {{"auth_token", ""}}))), "98");
}

TEST(FlickrAuth, ApproveAllLetsGetTokenFollowGetFrob) {
  Sandbox sb({"--approve-all"});
  const HttpReply token = GetToken(sb, GetFrob(sb));
  ASSERT_TRUE(IsOk(token)) << token.body;
  EXPECT_EQ(Text(token.body, "perms"), "write");
  EXPECT_EQ(Attr(token.body, "user", "username"), "sandboxuser");
}

TEST(FlickrAuth, ControlApprovesWithTheRequestedPermission) {
  Sandbox sb;
  const std::string frob = GetFrob(sb);
  ASSERT_EQ(HttpRequest("GET", AuthPageUrl(sb, frob, "delete")).status, 200);
  sb.Control({{"approve", frob}, {"user", "bob"}});
  const HttpReply token = GetToken(sb, frob);
  EXPECT_EQ(Text(token.body, "perms"), "delete");
  EXPECT_EQ(Attr(token.body, "user", "username"), "bob");

  EXPECT_THROW(sb.Control({{"approve", "no-such-frob"}}), std::runtime_error);
  EXPECT_THROW(sb.Control({{"approve", frob}, {"user", "../evil"}}), std::runtime_error);
}

TEST(FlickrAuth, CommandLineKeyAndSecretAreTheOnesChecked) {
  Sandbox sb({"--flickr-key", "k1", "--flickr-secret", "s1"});
  EXPECT_TRUE(IsOk(Rest(sb, Signed("flickr.auth.getFrob", {}, "", "k1", "s1"))));
  EXPECT_EQ(ErrCode(Rest(sb, Signed("flickr.auth.getFrob", {}))), "100");
  EXPECT_EQ(ErrCode(Rest(sb, Signed("flickr.auth.getFrob", {}, "", "k1", kSecret))), "96");
}

struct RestCase {
  const char* what;
  Fields wire;
  const char* code;
};

TEST(FlickrAuth, SignatureKeyAndLayoutChecks) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "carol");
  const Fields getFrob = {{"method", "flickr.auth.getFrob"}, {"api_key", kKey}};
  const std::string goodSig = Sig(getFrob);
  // Signature over the entries in sending order instead of sorted order.
  const std::string unsortedSig = MD5Hex(kSecret + "methodflickr.auth.getFrobapi_key" + kKey);
  const std::vector<RestCase> cases = {
      {"wrong signature", {getFrob[0], getFrob[1], {"api_sig", std::string(32, '0')}}, "96"},
      {"missing signature", getFrob, "96"},
      {"unsorted signature", {getFrob[0], getFrob[1], {"api_sig", unsortedSig}}, "96"},
      {"upper-case signature",
       {getFrob[0],
        getFrob[1],
        {"api_sig",
         [&] {
           std::string s = goodSig;
           for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
           return s;
         }()}},
       "96"},
      {"unknown api key", Signed("flickr.auth.getFrob", {}, "", "other-key"), "100"},
      {"unknown method", Signed("flickr.photos.delete", {}), "112"},
      {"token without signature",
       {{"method", "flickr.photosets.getList"},
        {"api_key", kKey},
        {"auth_token", g.token},
        {"user_id", g.nsid}},
       "96"},
      {"invalid caller token", Signed("flickr.photosets.getList", {{"user_id", g.nsid}}, "bad"), "98"},
      {"api_key before method",
       {{"api_key", kKey}, {"method", "flickr.auth.getFrob"}, {"api_sig", goodSig}},
       "400"},
      {"own parameters out of order",
       [&] {
         Fields w = Signed("flickr.photosets.addPhoto", {{"photo_id", "1"}, {"photoset_id", "2"}}, g.token);
         std::swap(w[w.size() - 1], w[w.size() - 2]);
         return w;
       }(),
       "400"},
      {"token after own parameter",
       {{"method", "flickr.photosets.getList"},
        {"api_key", kKey},
        {"api_sig", Sig({{"method", "flickr.photosets.getList"},
                         {"api_key", kKey},
                         {"user_id", g.nsid},
                         {"auth_token", g.token}})},
        {"user_id", g.nsid},
        {"auth_token", g.token}},
       "400"},
      {"parameter twice", {getFrob[0], getFrob[1], {"api_sig", goodSig}, {"api_sig", goodSig}}, "400"},
      {"unknown parameter", Signed("flickr.auth.getFrob", {{"format", "json"}}), "400"},
  };
  for (const auto& c : cases) {
    const HttpReply r = Rest(sb, c.wire);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_NE(r.body.find("<rsp stat=\"fail\">"), std::string::npos) << c.what << ": " << r.body;
    EXPECT_EQ(ErrCode(r), c.code) << c.what << ": " << r.body;
  }
  // The good one passes, so the cases above fail for their own reason.
  EXPECT_TRUE(IsOk(Rest(sb, {getFrob[0], getFrob[1], {"api_sig", goodSig}})));
}

TEST(FlickrAuth, RestTakesAnEmptyPost) {
  Sandbox sb;
  const std::string url = sb.flickrUrl() + "/services/rest/?" + Query(Signed("flickr.auth.getFrob", {}));
  EXPECT_EQ(ErrCode(HttpRequest("GET", url)), "400");
  EXPECT_EQ(ErrCode(HttpRequest("POST", url, "application/x-www-form-urlencoded", "a=b")), "400");
  // A POST without any Content-Length has no body and is answered at once.
  RawConnection conn(sb.flickrUrl());
  std::string host, target;
  int port = 0;
  ASSERT_TRUE(SplitUrl(url, host, port, target));
  ASSERT_TRUE(conn.Send("POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  bool timedOut = false;
  const std::string raw = conn.ReadAll(30000, nullptr, &timedOut);
  EXPECT_FALSE(timedOut);
  EXPECT_NE(raw.find("<rsp stat=\"ok\">"), std::string::npos) << raw;
}

TEST(FlickrAuth, AuthorisationPageChecksItsAddress) {
  Sandbox sb;
  const std::string frob = GetFrob(sb);
  const std::string base = sb.flickrUrl() + "/services/auth/?";
  const std::string sig = Sig({{"api_key", kKey}, {"frob", frob}, {"perms", "write"}});
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"wrong signature",
       "api_key=" + kKey + "&perms=write&frob=" + frob + "&api_sig=" + std::string(32, 'a')},
      {"frob call's signature instead", "api_key=" + kKey + "&perms=write&frob=" + frob + "&api_sig=" +
                                            Sig({{"method", "flickr.auth.getFrob"}, {"api_key", kKey}})},
      {"order", "perms=write&api_key=" + kKey + "&frob=" + frob + "&api_sig=" + sig},
      {"unknown frob", "api_key=" + kKey + "&perms=write&frob=1-2-3&api_sig=" +
                           Sig({{"api_key", kKey}, {"frob", "1-2-3"}, {"perms", "write"}})},
      {"bad perms", "api_key=" + kKey + "&perms=all&frob=" + frob +
                        "&api_sig=" + Sig({{"api_key", kKey}, {"frob", frob}, {"perms", "all"}})},
  };
  for (const auto& [what, query] : bad) {
    const HttpReply r = HttpRequest("GET", base + query);
    EXPECT_EQ(r.status, 400) << what;
    EXPECT_EQ(r.body.find("<form"), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace skylift::test
