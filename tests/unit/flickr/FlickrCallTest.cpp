#include <gtest/gtest.h>

#include "services/ReplyCheck.h"
#include "services/flickr/FlickrClient.h"
#include "text/Digest.h"

namespace skylift {
namespace {

using L = FlickrAccessLevel;
const std::string kRest = "http://flickr.test:8080/services/rest/";

FlickrCallState State(std::string token = "", std::string perms = "", std::string frob = "") {
  return FlickrCallState{"KEY", "SECRET", std::move(token), std::move(frob), std::move(perms)};
}

TEST(FlickrCall, SignedCallWithTokenListsAddressInOrderAndSignsSorted) {
  const auto plan = PlanFlickrCall(kRest, State("TOK", "write"), "flickr.photosets.getInfo",
                                   {{"photoset_id", "72157"}}, L::SignedIfPerms);
  const std::string sig =
      MD5Hex("SECRETapi_keyKEYauth_tokenTOKmethodflickr.photosets.getInfophotoset_id72157");
  EXPECT_TRUE(plan.isSigned);
  EXPECT_EQ(plan.refusal, "");
  EXPECT_EQ(plan.address, kRest + "?method=flickr.photosets.getInfo&api_key=KEY&api_sig=" + sig +
                              "&auth_token=TOK&photoset_id=72157");
}

TEST(FlickrCall, AddressKeepsArrayOrderWhileSignatureSorts) {
  const auto plan = PlanFlickrCall(kRest, State("TOK", "delete"), "flickr.photosets.addPhoto",
                                   {{"photoset_id", "S1"}, {"photo_id", "P1"}}, L::Delete);
  const std::string sig =
      MD5Hex("SECRETapi_keyKEYauth_tokenTOKmethodflickr.photosets.addPhotophoto_idP1photoset_idS1");
  EXPECT_EQ(plan.address, kRest + "?method=flickr.photosets.addPhoto&api_key=KEY&api_sig=" + sig +
                              "&auth_token=TOK&photoset_id=S1&photo_id=P1");
}

TEST(FlickrCall, SigningByLevelAndPermission) {
  struct Case {
    L level;
    const char* perms;
    bool isSigned;
    const char* refusal;
  } cases[] = {
      {L::Unsigned, "delete", false, ""},
      {L::Signed, "", true, ""},
      {L::SignedIfPerms, "", false, ""},
      {L::SignedIfPerms, "read", true, ""},
      {L::Read, "", false, " (read required)"},
      {L::Read, "read", true, ""},
      {L::Write, "", false, " (write required)"},
      {L::Write, "read", false, " (write required)"},
      {L::Write, "write", true, ""},
      {L::Write, "Read", true, ""},  // compared with letter case
      {L::Delete, "", false, " (delete required)"},
      {L::Delete, "read", false, " (delete required)"},
      {L::Delete, "write", false, " (delete required)"},
      {L::Delete, "delete", true, ""},
  };
  for (const auto& c : cases) {
    const auto plan = PlanFlickrCall(kRest, State("TOK", c.perms), "flickr.test.x", {}, c.level);
    const std::string what = std::to_string(static_cast<int>(c.level)) + "/" + c.perms;
    if (*c.refusal) {
      EXPECT_EQ(plan.refusal, std::string("Not enough permissions to run flickr.test.x") + c.refusal) << what;
      EXPECT_EQ(plan.address, "") << what;
      continue;
    }
    EXPECT_EQ(plan.refusal, "") << what;
    EXPECT_EQ(plan.isSigned, c.isSigned) << what;
    // Unsigned calls carry neither signature nor token, even when a token is held.
    EXPECT_EQ(plan.address.find("api_sig") != std::string::npos, c.isSigned) << what;
    EXPECT_EQ(plan.address.find("auth_token") != std::string::npos, c.isSigned) << what;
  }
}

TEST(FlickrCall, GetTokenCarriesTheFrob) {
  const auto plan =
      PlanFlickrCall(kRest, State("", "write", "FROB-1"), "flickr.auth.getToken", {}, L::Signed);
  EXPECT_EQ(plan.address, kRest + "?method=flickr.auth.getToken&api_key=KEY&api_sig=" +
                              MD5Hex("SECRETapi_keyKEYfrobFROB-1methodflickr.auth.getToken") +
                              "&frob=FROB-1");
  // Other methods leave the frob out.
  const auto other =
      PlanFlickrCall(kRest, State("", "write", "FROB-1"), "flickr.auth.getFrob", {}, L::Signed);
  EXPECT_EQ(other.address.find("frob=FROB"), std::string::npos);
}

TEST(FlickrCall, CheckTokenSendsTheTokenAsParameterOnly) {
  const auto plan = PlanFlickrCall(kRest, State("", "write"), "flickr.auth.checkToken",
                                   {{"auth_token", "OLD"}}, L::SignedIfPerms);
  EXPECT_EQ(plan.address, kRest + "?method=flickr.auth.checkToken&api_key=KEY&api_sig=" +
                              MD5Hex("SECRETapi_keyKEYauth_tokenOLDmethodflickr.auth.checkToken") +
                              "&auth_token=OLD");
}

TEST(FlickrCall, ValuesThatWouldChangeTheAddressAreEncodedButSignedPlain) {
  const auto plan = PlanFlickrCall(kRest, State("T&k=1", "write"), "flickr.photosets.getList",
                                   {{"user_id", "a b#c+d%e"}}, L::SignedIfPerms);
  const std::string sig =
      MD5Hex("SECRETapi_keyKEYauth_tokenT&k=1methodflickr.photosets.getListuser_ida b#c+d%e");
  EXPECT_EQ(plan.address, kRest + "?method=flickr.photosets.getList&api_key=KEY&api_sig=" + sig +
                              "&auth_token=T%26k%3D1&user_id=a%20b%23c%2Bd%25e");
}

TEST(FlickrCall, SignatureSortsWholeEntriesWithoutRegardToCase) {
  EXPECT_EQ(FlickrSignature("S", {"title", "tags", "isfriend", "ispublic", "isfamily", "description",
                                  "auth_token", "api_key"}),
            MD5Hex("Sapi_keyauth_tokendescriptionisfamilyisfriendispublictagstitle"));
  EXPECT_EQ(FlickrSignature("S", {"b1", "A2", "a1"}), MD5Hex("Sa1A2b1"));
}

// --- answers ---

class FlickrAnswers : public ::testing::Test {
 protected:
  FlickrAnswers() : flickr("KEY", "SECRET", DeadHosts()) {
    flickr.OnError = [this](const std::string& code, const std::string& msg) {
      errors.push_back(code + "|" + msg);
    };
  }
  // Nothing listens there: a call that reaches the network fails as a transport error.
  static ServiceConfig DeadHosts() {
    ServiceConfig c;
    c.flickrHost = c.flickrUploadHost = "http://127.0.0.1:9";
    return c;
  }
  FlickrClient flickr;
  std::vector<std::string> errors;
};

TEST_F(FlickrAnswers, FailAnswerRaisesCodeAndMessage) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"fail\">\n\t<err code=\"96\" msg=\"Invalid "
      "signature\" />\n</rsp>\n";
  FlickrXml x(&flickr);
  FlickrErrorReply e;
  e.code = "old";
  try {
    flickr.CheckAndParse(x, text, e);
    FAIL();
  } catch (const FlickrError& err) {
    EXPECT_STREQ(err.what(), "96=Invalid signature");
  }
  EXPECT_EQ(e.code, "96");
  EXPECT_EQ(e.message, "Invalid signature");
  EXPECT_EQ(e.response,
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<rsp stat=\"fail\">\r\n\t<err code=\"96\" "
            "msg=\"Invalid signature\" />\r\n</rsp>\r\n");
  EXPECT_EQ(errors, std::vector<std::string>{"96|Invalid signature"});
}

TEST_F(FlickrAnswers, FailureForms) {
  struct Case {
    std::string text;
    const char* message;  // nullptr: no failure; "?": a reply that cannot be read
  } cases[] = {
      {"<rsp stat=\"fail\"></rsp>", "="},
      {"<rsp stat=\"fail\"><err/></rsp>", "="},
      {"<rsp stat=\"fail\"><err code=\"98\" msg=\"Invalid auth token\"/><oops", "98=Invalid auth token"},
      {"<upload><status>fail</status><error>4</error><verbose>Filesize was zero</verbose></upload>",
       "4=Filesize was zero"},
      {"<upload><status>fail</status><error><![CDATA[5]]></error></upload>", "5="},
      {"<rsp stat=\"ok\"><photoid>123</photoid></rsp>", nullptr},
      {"<uploader><status>ok</status><photoid>123</photoid></uploader>", nullptr},
      {"<RSP STAT=\"FAIL\"></RSP>", "?"},  // the marker is matched with letter case, and so is the root
      {"<html><body><h1>502 Bad Gateway</h1></body></html>", "?"},
      {"<rsp stat=\"ok\"><photoid>123</photoid>", "?"},
      {"", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FlickrXml x(&flickr);
    FlickrErrorReply e;
    errors.clear();
    if (!c.message) {
      EXPECT_NO_THROW(flickr.CheckAndParse(x, c.text, e));
      EXPECT_EQ(e.response, "");
      EXPECT_TRUE(errors.empty());
    } else if (std::string(c.message) == "?") {
      EXPECT_THROW(flickr.CheckAndParse(x, c.text, e), UnreadableReplyError);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].rfind("|The reply to a request could not be read: ", 0), 0u) << errors[0];
    } else {
      try {
        flickr.CheckAndParse(x, c.text, e);
        ADD_FAILURE();
      } catch (const FlickrError& err) {
        EXPECT_EQ(std::string(err.what()), c.message);
      }
    }
  }
}

TEST_F(FlickrAnswers, AuthAnswerFillsOnlyEmptyFields) {
  flickr.SetToken("", "");
  FlickrAuthReader auth(&flickr);
  flickr.CheckAndParse(
      auth,
      "<rsp stat=\"ok\"><auth><token>T-1</token><perms>read</perms>"
      "<user nsid=\"12@N01\" username=\"bob\" fullname=\"Bob B\"/></auth><frob>F-1</frob></rsp>",
      const_cast<FlickrErrorReply&>(flickr.LastError()));
  EXPECT_EQ(flickr.Token(), "T-1");
  EXPECT_EQ(flickr.Frob(), "F-1");
  EXPECT_EQ(flickr.Perms(), "read");
  EXPECT_EQ(flickr.UserNsid(), "12@N01");
  EXPECT_EQ(flickr.UserName(), "bob");
  EXPECT_EQ(flickr.FullName(), "Bob B");
  // A second answer does not replace what is held; a user without the attribute keeps the old value.
  flickr.CheckAndParse(auth, "<rsp><token>T-2</token><frob>F-2</frob><user username=\"eve\"/></rsp>",
                       const_cast<FlickrErrorReply&>(flickr.LastError()));
  EXPECT_EQ(flickr.Token(), "T-1");
  EXPECT_EQ(flickr.Frob(), "F-1");
  EXPECT_EQ(flickr.UserName(), "eve");
  EXPECT_EQ(flickr.UserNsid(), "12@N01");
}

TEST_F(FlickrAnswers, PhotosetListReadsIdsTitlesAndLeavesTheRestNotLoaded) {
  FlickrPhotosetList list(&flickr);
  FlickrErrorReply e;
  flickr.CheckAndParse(list,
                       "<rsp stat=\"ok\"><photosets cancreate=\"1\">"
                       "<photoset id=\"1\" primary=\"11\" secret=\"s\" photos=\"3\"><title>A=B</title>"
                       "<description>first  set</description></photoset>"
                       "<photoset id=\"2\" primary=\"22\"><title></title></photoset>"
                       "<photoset id=\"3\"/>"
                       "</photosets></rsp>",
                       e);
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list[0].id, "1");
  EXPECT_EQ(list[0].primary, "11");
  EXPECT_EQ(list[0].title, "A=B");
  EXPECT_EQ(list[0].description, "first set");
  EXPECT_EQ(list[0].url, NotLoadedMark);
  EXPECT_EQ(list[0].ownerNsid, NotLoadedMark);
  EXPECT_EQ(list[1].title, "");
  EXPECT_EQ(list[1].description, NotLoadedMark);
  EXPECT_EQ(list[2].title, NotLoadedMark);
  EXPECT_EQ(list[2].primary, NotLoadedMark);
}

TEST_F(FlickrAnswers, PhotoIdAndIntegerAttributes) {
  FlickrXml x(&flickr);
  std::string id = "old";
  x.ParsePhotoId("<rsp><photoid>1</photoid><photoid> 2 </photoid></rsp>", id);
  EXPECT_EQ(id, "2");
  x.ParsePhotoId("<rsp stat=\"ok\"></rsp>", id);
  EXPECT_EQ(id, "");

  int a = 0, b = 0, c = 0, d = 7;
  struct Reader : FlickrXml {
    using FlickrXml::FlickrXml;
    void Step() { parser_->Scan(); }
  } r(&flickr);
  r.Load("<p a=\"12\" b=\"x1\" c=\"\"/>");
  r.Step();
  r.ReadAttrInt("a", a);
  r.ReadAttrInt("b", b);
  r.ReadAttrInt("c", c);
  r.ReadAttrInt("d", d);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(d, 7);
}

TEST_F(FlickrAnswers, MissingPermissionRefusesWithoutSending) {
  // Level 4 with "write": refused before anything goes out (a send would fail as a transport error).
  flickr.SetToken("TOK", "");
  try {
    flickr.CallMethod("flickr.photos.delete", {{"photo_id", "1"}}, FlickrAccessLevel::Delete);
    FAIL();
  } catch (const FlickrError&) {
    FAIL() << "not a service error";
  } catch (const HttpError& e) {
    FAIL() << "sent: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not enough permissions to run flickr.photos.delete (delete required)");
  }
  EXPECT_EQ(errors, std::vector<std::string>{
                        "|Not enough permissions to run flickr.photos.delete (delete required)"});
}

TEST_F(FlickrAnswers, TransportErrorsPassUnchangedAndLeaveLastError) {
  EXPECT_THROW(flickr.CallMethod("flickr.test.echo", {}, FlickrAccessLevel::Unsigned), HttpTransportError);
  EXPECT_THROW(flickr.CheckToken(), HttpTransportError);
  EXPECT_EQ(flickr.LastError().code, "");
  // getToken swallows it and clears the token.
  flickr.SetToken("T", "F");
  EXPECT_EQ(flickr.GetToken(), "");
  EXPECT_EQ(flickr.Token(), "");
  EXPECT_TRUE(errors.empty());
}

TEST(FlickrLineBreaks, AnyLineBreakBecomesCrLf) {
  EXPECT_EQ(CrLfLineBreaks("a\nb\r\nc\rd\n\n"), "a\r\nb\r\nc\r\nd\r\n\r\n");
}

}  // namespace
}  // namespace skylift
