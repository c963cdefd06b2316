// Failure injection through the sandbox's control API, and its reset.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FlickrWire.h"

namespace skylift::test {
namespace {

using namespace flickr;

const Fields kGetFrob = Signed("flickr.auth.getFrob", {});

struct ModeCase {
  const char* mode;
  std::function<void(const HttpReply&)> check;
};

TEST(FailureInjection, EachModeOfARestMethod) {
  Sandbox sb;
  const std::vector<ModeCase> cases = {
      {"error",
       [](const HttpReply& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_NE(r.body.find("<rsp stat=\"fail\">"), std::string::npos);
         EXPECT_EQ(ErrCode(r), "105");
       }},
      {"http500", [](const HttpReply& r) { EXPECT_EQ(r.status, 500); }},
      {"garbage",
       [](const HttpReply& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.body.find("<?xml"), std::string::npos);
         EXPECT_EQ(r.body.find("<rsp stat=\"fail\">"), std::string::npos);
         EXPECT_FALSE(r.body.empty());
       }},
      {"html",
       [](const HttpReply& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.header("Content-Type").rfind("text/html", 0), 0u);
         EXPECT_NE(r.body.find("<html>"), std::string::npos);
       }},
      {"reset",
       [](const HttpReply& r) {
         EXPECT_EQ(r.status, 0);
         EXPECT_TRUE(r.incomplete);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    sb.Control({{"fail", "flickr.auth.getFrob"}, {"mode", c.mode}});
    c.check(Rest(sb, kGetFrob));
    // One call only: the next one goes through.
    EXPECT_TRUE(IsOk(Rest(sb, kGetFrob)));
  }
}

TEST(FailureInjection, CodeMessageAndCount) {
  Sandbox sb;
  sb.Control(
      {{"fail", "flickr.auth.getFrob"}, {"code", "98"}, {"msg", "Invalid auth token"}, {"count", "2"}});
  for (int i = 0; i < 2; ++i) {
    const HttpReply r = Rest(sb, kGetFrob);
    EXPECT_EQ(ErrCode(r), "98");
    EXPECT_EQ(Attr(r.body, "err", "msg"), "Invalid auth token");
  }
  EXPECT_TRUE(IsOk(Rest(sb, kGetFrob)));

  // Other methods are not touched; -1 fails until the rule is cleared with 0.
  sb.Control({{"fail", "flickr.auth.getFrob"}, {"mode", "http500"}, {"count", "-1"}});
  EXPECT_EQ(ErrCode(Rest(sb, Signed("flickr.auth.checkToken", {{"auth_token", "x"}}))), "98");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Rest(sb, kGetFrob).status, 500);
  sb.Control({{"fail", "flickr.auth.getFrob"}, {"count", "0"}});
  EXPECT_TRUE(IsOk(Rest(sb, kGetFrob)));
}

TEST(FailureInjection, RawAnswersAreSentExactly) {
  Sandbox sb;
  const std::string noErr = "<?xml version=\"1.0\"?>\n<rsp stat=\"fail\">\n</rsp>\n";
  sb.Control({{"fail", "flickr.auth.checkToken"}, {"mode", "raw"}, {"body", noErr}});
  HttpReply r = Rest(sb, Signed("flickr.auth.checkToken", {{"auth_token", "x"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, noErr);
  EXPECT_EQ(r.header("Content-Type").rfind("text/xml", 0), 0u);

  sb.Control(
      {{"fail", "upload"}, {"mode", "raw"}, {"status", "404"}, {"type", "text/plain"}, {"body", "gone"}});
  r = Upload(sb, UploadForm{});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
  EXPECT_EQ(r.body, "gone");

  EXPECT_THROW(sb.Control({{"fail", "upload"}, {"mode", "raw"}, {"status", "1xx"}}), std::runtime_error);
}

TEST(FailureInjection, ControlRefusesWhatItDoesNotKnow) {
  Sandbox sb;
  EXPECT_THROW(sb.Control({{"fail", "flickr.auth.getFrob"}, {"mode", "explode"}}), std::runtime_error);
  EXPECT_THROW(sb.Control({{"fail", "upload"}, {"count", "many"}}), std::runtime_error);
  EXPECT_THROW(sb.Control({{"fail", "upload"}, {"service", "myspace"}}), std::runtime_error);
  EXPECT_THROW(sb.Control({{"frobnicate", "1"}}), std::runtime_error);
}

TEST(FailureInjection, HungCallAnswersNothingAndLetsGoWhenTheClientCloses) {
  Sandbox sb;
  sb.Control({{"fail", "flickr.auth.getFrob"}, {"mode", "hang"}});
  {
    RawConnection conn(sb.flickrUrl());
    ASSERT_TRUE(conn.Send("POST /services/rest/?" + Query(kGetFrob) +
                          " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_FALSE(conn.WaitReadable(300));
  }
  // The hung worker notices the close and lets go.
  bool released = false;
  for (int i = 0; i < 1000 && !released; ++i) {
    released = sb.Log().find("hang ended: client closed") != std::string::npos;
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(released) << sb.Log();
  // The sandbox goes on serving, and a call still hanging does not keep it from stopping.
  EXPECT_TRUE(IsOk(Rest(sb, kGetFrob)));
  sb.Control({{"fail", "flickr.auth.getFrob"}, {"mode", "hang"}});
  RawConnection stuck(sb.flickrUrl());
  ASSERT_TRUE(stuck.Send("POST /services/rest/?" + Query(kGetFrob) +
                         " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_FALSE(stuck.WaitReadable(300));
  EXPECT_EQ(sb.Stop(), 0);
}

TEST(FailureInjection, UploadFailuresLeaveNoFile) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  UploadForm f;
  f.token = g.token;
  f.bytes = std::string(2 * 1024 * 1024, 'x');

  // Reset while the body is still coming.
  sb.Control({{"fail", "upload"}, {"mode", "reset"}});
  const HttpReply reset = Upload(sb, f);
  EXPECT_EQ(reset.status, 0);
  EXPECT_TRUE(reset.incomplete);

  // The service's own error, in the upload endpoint's form and in the REST form.
  sb.Control({{"fail", "upload"}, {"code", "6"}, {"msg", "User exceeded upload limit"}});
  HttpReply r = Upload(sb, f);
  EXPECT_NE(r.body.find("<status>fail</status>"), std::string::npos) << r.body;
  EXPECT_EQ(Text(r.body, "error"), "6");
  EXPECT_EQ(Text(r.body, "verbose"), "User exceeded upload limit");
  sb.Control({{"fail", "upload"}, {"style", "rsp"}});
  r = Upload(sb, f);
  EXPECT_EQ(ErrCode(r), "105");

  sb.Control({{"fail", "upload"}, {"mode", "http500"}});
  EXPECT_EQ(Upload(sb, f).status, 500);

  EXPECT_TRUE(FilesUnder(sb.dataDir() + "/flickr").empty());
  EXPECT_FALSE(Text(Upload(sb, f).body, "photoid").empty());
}

TEST(FailureInjection, HungUploadReadsTheBodyThenWaits) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  UploadForm f;
  f.token = g.token;
  f.bytes = std::string(1024 * 1024, 'y');
  const std::string body = Body(f.Fields9(), f);
  sb.Control({{"fail", "upload"}, {"mode", "hang"}});
  RawConnection conn(sb.flickrUploadUrl());
  ASSERT_TRUE(
      conn.Send("POST /services/upload/ HTTP/1.1\r\nHost: x\r\nContent-Type: "
                "multipart/form-data; boundary=" +
                kBoundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_FALSE(conn.WaitReadable(300));
  conn.Close();
  EXPECT_FALSE(Text(Upload(sb, f).body, "photoid").empty());
}

TEST(FailureInjection, ResetForgetsUsersFilesAndRules) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  UploadForm f;
  f.token = g.token;
  f.bytes = "abc";
  ASSERT_FALSE(Text(Upload(sb, f).body, "photoid").empty());
  sb.Control({{"fail", "flickr.auth.getFrob"}, {"mode", "http500"}, {"count", "-1"}});
  sb.Control({{"reset", "1"}});
  EXPECT_TRUE(FilesUnder(sb.dataDir()).empty());
  EXPECT_EQ(ErrCode(Rest(sb, Signed("flickr.auth.checkToken", {{"auth_token", g.token}}))), "98");
  EXPECT_TRUE(IsOk(Rest(sb, kGetFrob)));
}

}  // namespace
}  // namespace skylift::test
