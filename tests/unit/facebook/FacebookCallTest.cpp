// Signing, form bodies and the reply lookups of the Facebook client, including replies that are
// broken or hostile.
#include <gtest/gtest.h>

#include "TempDir.h"
#include "services/facebook/FacebookClient.h"

namespace skylift {
namespace {

TEST(FacebookSign, DigestOverLinesInOrderThenSecret) {
  FacebookClient fb("k", "S3cr3t");
  // The digests below were computed outside the program over the literal text.
  FacebookParams lines{"api_key=k", "auth_token=tok", "method=facebook.auth.getSession"};
  fb.SignParams(lines);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "sig=2cb59e2cc7731fa4352db5a1becd838b");

  // Values go into the digest as they are, not encoded.
  FacebookParams info{"v=1.0",
                      "uids=42",
                      "session_key=sk%&",
                      "method=facebook.users.getInfo",
                      "fields=name, email, email_hashes",
                      "call_id=42",
                      "api_key=k"};
  SortParamLines(info);
  EXPECT_EQ(FacebookSignature(info, "S3cr3t"), "31dad2eeaae2c8d63b61d1498172da4c");
  EXPECT_EQ(FacebookSignature({"caf\xc3\xa9=1"}, "s"), "aa7f61beec2df9538d89a5026d92ece0");
}

TEST(FacebookSign, SortIgnoresCaseAndKeepsEqualLinesInOrder) {
  FacebookParams lines{"v=1.0", "Uid=2", "caption=x", "call_id=2", "aid=7", "API_key=k", "b=2", "B=2"};
  SortParamLines(lines);
  EXPECT_EQ(lines,
            (FacebookParams{"aid=7", "API_key=k", "b=2", "B=2", "call_id=2", "caption=x", "Uid=2", "v=1.0"}));
}

TEST(FacebookSign, UploadLinesSortedWithOptionalAlbum) {
  FacebookClient fb("key", "sec");
  fb.SetSession("77", "sk");
  FacebookParams lines = fb.UploadLines("a&b=c");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(FacebookParams(lines.begin(), lines.end() - 1),
            (FacebookParams{"api_key=key", "call_id=77", "caption=a&b=c", "method=Photos.upload",
                            "session_key=sk", "uid=77", "v=1.0"}));
  EXPECT_EQ(lines.back(), "sig=" + FacebookSignature(FacebookParams(lines.begin(), lines.end() - 1), "sec"));

  fb.SetAlbumId("9");
  lines = fb.UploadLines("c");
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines.front(), "aid=9");
  EXPECT_EQ(lines[1], "api_key=key");
}

TEST(FacebookForm, ValuesEncodedNamesNot) {
  EXPECT_EQ(
      FacebookFormBody({"api_key=k1", "fields=name, email, email_hashes", "caption=a&b=c%d+e", "sig=ab"}),
      "api_key=k1&fields=name%2C+email%2C+email_hashes&caption=a%26b%3Dc%25d%2Be&sig=ab");
  EXPECT_EQ(FacebookFormBody({"x=caf\xc3\xa9", "empty=", "a_b.c=1"}), "x=caf%C3%A9&empty=&a_b.c=1");
  EXPECT_EQ(FacebookFormBody({}), "");
}

struct LookupCase {
  const char* title;
  std::string reply;
  std::string name;
  std::string reply_value;  // FindReplyValue
  std::string doc_value;    // FindDocValue
};

TEST(FacebookReply, MatchingRules) {
  const std::vector<LookupCase> cases = {
      {"root named exactly yields its own text",
       "<?xml version=\"1.0\"?><auth_createToken_response xmlns=\"http://api.facebook.com/1.0/\">3e4a22bb"
       "</auth_createToken_response>",
       "auth_createToken_response", "3e4a22bb", "3e4a22bb"},
      {"root differing in case does not match; anywhere-search ignores case",
       "<Auth_CreateToken_Response>tok</Auth_CreateToken_Response>", "auth_createToken_response", "", "tok"},
      {"direct child matched without regard to case",
       "<auth_getSession_response><Session_Key>sk1</Session_Key><uid>42</uid></auth_getSession_response>",
       "session_key", "sk1", "sk1"},
      {"first direct child in order wins", "<r><uid>1</uid><uid>2</uid></r>", "uid", "1", "1"},
      {"grandchildren are not direct children", "<r><user><name>Deep</name></user><name>Flat</name></r>",
       "name", "Flat", "Deep"},
      {"document order: the deep first match wins",
       "<users_getInfo_response list=\"true\"><user><a><b><name>Ann</name></b></a><email>e@x</email></user>"
       "<name>Later</name></users_getInfo_response>",
       "name", "Later", "Ann"},
      {"a root's own name wins over a child of the same name", "<src><src>inner</src>outer</src>", "src",
       "outer", "outer"},
      {"entities and character references resolved",
       "<r><name>Tom &amp; Jerry &lt;3 &#x00C5;ngstr&#246;m</name></r>", "name",
       "Tom & Jerry <3 \xc3\x85ngstr\xc3\xb6m", "Tom & Jerry <3 \xc3\x85ngstr\xc3\xb6m"},
      {"CDATA counts as text", "<r><name><![CDATA[a<b]]></name></r>", "name", "a<b", "a<b"},
      {"UTF-8 text arrives unchanged", "<r><name>J\xc3\xbcrgen \xe6\x9d\xb1</name></r>", "name",
       "J\xc3\xbcrgen \xe6\x9d\xb1", "J\xc3\xbcrgen \xe6\x9d\xb1"},
      {"Latin-1 document decoded to the program's code page",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><name>J\xfcrgen</name></r>", "name",
       "J\xc3\xbcrgen", "J\xc3\xbcrgen"},
      {"text around a child element is joined", "<r><name>a<i/>b</name></r>", "name", "ab", "ab"},
      {"empty element", "<r><src/></r>", "src", "", ""},
      {"attributes are not elements", "<r name=\"attr\"><x/></r>", "name", "", ""},
      {"missing name", "<r><a>1</a></r>", "b", "", ""},
      {"prefix is part of the name", "<fb:r xmlns:fb=\"u\"><fb:uid>5</fb:uid></fb:r>", "uid", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(FindReplyValue(c.reply, c.name), c.reply_value);
    EXPECT_EQ(FindDocValue(c.reply, c.name), c.doc_value);
  }
}

TEST(FacebookReply, ErrorReplies) {
  FacebookClient fb("k", "s");
  std::vector<std::pair<std::string, std::string>> reported;
  fb.OnError = [&](const std::string& code, const std::string& msg) { reported.emplace_back(code, msg); };
  FacebookErrorReply err;

  EXPECT_TRUE(fb.CheckReplyError(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error_response xmlns=\"http://api.facebook.com/1.0/\">"
      "<error_code>104</error_code><error_msg>Incorrect signature</error_msg>"
      "<request_args "
      "list=\"true\"><arg><key>error_code</key><value>x</value></arg></request_args></error_response>",
      &err));
  EXPECT_EQ(err.code, "104");
  EXPECT_EQ(err.message, "Incorrect signature");

  // Without a message the code is still reported.
  EXPECT_TRUE(fb.CheckReplyError("<error_response><error_code>2</error_code></error_response>", &err));
  EXPECT_EQ(err.message, "");

  // Codes nested deeper than a direct child are not the reply's error.
  EXPECT_FALSE(fb.CheckReplyError("<r><x><error_code>1</error_code></x></r>", &err));
  EXPECT_FALSE(fb.CheckReplyError("<photos_upload_response><src>u</src></photos_upload_response>", &err));
  EXPECT_EQ(reported,
            (std::vector<std::pair<std::string, std::string>>{{"104", "Incorrect signature"}, {"2", ""}}));
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct HostileCase {
  const char* title;
  std::string reply;
  const char* replyValue;  // FindReplyValue(reply, "error_code"); null: whatever, as long as nothing breaks
  const char* docValue;    // FindDocValue(reply, "error_code")
};

TEST(FacebookReply, BrokenOrHostileReplies) {
  const std::string d9 = "&d;&d;&d;&d;&d;&d;&d;&d;&d;";
  const std::vector<HostileCase> cases = {
      {"empty", "", "", ""},
      {"plain text", "Service Unavailable", "", ""},
      {"HTML page", "<html><body><h1>502 Proxy Error</h1><p>bad gateway<br></body></html>", "", ""},
      {"garbage bytes", std::string("\x01\x02\xff\xfe<<rsp stat=\"ok\"\x7f&&& garbage ]]>\x00\x80", 34), "",
       ""},
      {"truncated document", "<error_response><error_code>190</error_code><error_msg>Ses", "", ""},
      {"two roots", "<a/><error_code>1</error_code>", "", nullptr},
      {"NUL inside", std::string("<r><error_code>1\0 2</error_code></r>", 34), nullptr, nullptr},
      {"deeply nested, unclosed", Repeat("<error_code>", 200000), "", ""},
      {"deeply nested, well formed",
       "<r>" + Repeat("<n>", 100000) + "<error_code>7</error_code>" + Repeat("</n>", 100000) + "</r>", "",
       "7"},
      {"huge text, unclosed", "<r><error_code>" + std::string(20u << 20, '9'), "", ""},
      // Entities declared in the document are never expanded: the text stays as written.
      {"billion laughs",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
       "<r><error_code>" +
           d9 + "</error_code></r>",
       d9.c_str(), d9.c_str()},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM "
       "\"file:///etc/passwd\">]><r><error_code>&x;</error_code></r>",
       "&x;", "&x;"},
  };
  FacebookClient fb("k", "s");
  fb.OnError = [](const std::string&, const std::string&) {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string replyValue = FindReplyValue(c.reply, "error_code");
    const std::string docValue = FindDocValue(c.reply, "error_code");
    if (c.replyValue) {
      EXPECT_EQ(replyValue, c.replyValue);
    }
    if (c.docValue) {
      EXPECT_EQ(docValue, c.docValue);
    }
    EXPECT_LE(replyValue.size(), 64u);
    EXPECT_TRUE(ParseAlbumLines(c.reply).empty());
    EXPECT_EQ(fb.CheckReplyError(c.reply), !replyValue.empty());
  }
}

TEST(FacebookReply, AlbumLines) {
  const std::string reply =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<photos_getAlbums_response xmlns=\"http://api.facebook.com/1.0/\" list=\"true\">"
      "<album><aid>1</aid><name>Profile Pictures</name></album>"
      "<album><aid>2</aid><cover_pid>0</cover_pid><name>Holidays &amp; More</name></album>"
      "<Album><AID>3</AID><Name>profile pictures</Name></Album>"
      "<album><aid>4</aid></album>"
      "<album><name>No id</name></album>"
      "<wrap><album><aid>5</aid><name>\xc3\x89t\xc3\xa9 \xc3\xa0 Z\xc3\xbcrich</name></album></wrap>"
      "<album><aid>6</aid><name>a=b</name><x><name>not this</name></x></album>"
      "<album><aid>7</aid><name></name></album>"
      "</photos_getAlbums_response>";
  EXPECT_EQ(ParseAlbumLines(reply),
            (std::vector<std::string>{"Holidays & More=2", "profile pictures=3",
                                      "\xc3\x89t\xc3\xa9 \xc3\xa0 Z\xc3\xbcrich=5", "a=b=6", "=7"}));
}

// A client whose hosts lead nowhere: any request it made would throw.
ServiceConfig Nowhere() {
  ServiceConfig config;
  config.facebookApiHost = "http://127.0.0.1:1";
  config.facebookLoginHost = "http://127.0.0.1:1";
  config.connectTimeoutSeconds = 2;
  return config;
}

TEST(FacebookClient, SessionCheckWithoutKeySendsNothing) {
  FacebookClient fb("k", "s", Nowhere());
  fb.SetSession("42", "");
  EXPECT_FALSE(fb.CheckSession());
  fb.SetSession("42", "sk");
  EXPECT_THROW(fb.CheckSession(), HttpError);  // transport failures go to the caller
}

TEST(FacebookClient, UploadOfMissingFileRaisesAndCleansUp) {
  FacebookClient fb("k", "s", Nowhere());
  fb.SetSession("42", "sk");
  int errors = 0, progress = 0;
  fb.OnError = [&](const std::string&, const std::string&) { ++errors; };
  fb.OnProgress = [&](int) { ++progress; };
  EXPECT_THROW(fb.Upload("/nonexistent/folder/photo.jpg", "photo.jpg"), ByteSourceError);
  EXPECT_FALSE(fb.Uploading());
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(progress, 0);
}

TEST(FacebookClient, FailedPostIsReportedOnce) {
  FacebookClient fb("k", "s", Nowhere());
  fb.SetSession("42", "sk");
  std::vector<std::pair<std::string, std::string>> reported;
  fb.OnError = [&](const std::string& code, const std::string& msg) { reported.emplace_back(code, msg); };
  test::TempDir dir;
  EXPECT_FALSE(fb.Upload(dir.write("p.jpg", "\xff\xd8\xff"), "c"));
  EXPECT_FALSE(fb.Uploading());
  EXPECT_EQ(reported, (std::vector<std::pair<std::string, std::string>>{{"", "Error loading photos"}}));
}

}  // namespace
}  // namespace skylift
