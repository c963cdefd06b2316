#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "RawServer.h"
#include "TempDir.h"
#include "net/HttpClient.h"

namespace skylift {
namespace {

using test::RawServer;
using Kind = HttpTransportError::Kind;

std::string Header(const std::string& request, const std::string& name) {
  const std::string key = "\r\n" + name + ":";
  const size_t p = request.find(key);
  if (p == std::string::npos) return "<none>";
  size_t b = p + key.size();
  while (b < request.size() && request[b] == ' ') ++b;
  return request.substr(b, request.find("\r\n", b) - b);
}

std::string Body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

HttpClientOptions Quick() {
  HttpClientOptions o;
  o.stallTimeout = std::chrono::seconds(1);
  o.connectTimeout = std::chrono::seconds(5);
  return o;
}

TEST(HttpClient, FormPostSendsDefaultsAndReturnsReply) {
  RawServer server(RawServer::Mode::Reply, RawServer::Ok("<rsp stat=\"ok\"/>"));
  HttpClient http;
  EXPECT_EQ(http.PostForm(server.url("/services/rest/?method=a&api_key=k")), "<rsp stat=\"ok\"/>");
  const std::string req = server.request();
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST /services/rest/?method=a&api_key=k HTTP/1.1");
  EXPECT_EQ(Header(req, "Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(Header(req, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(Header(req, "Content-Length"), "0");
  EXPECT_EQ(Header(req, "User-Agent"), "Skylift/0.1");
  EXPECT_EQ(Header(req, "Accept"), "*/*");
  EXPECT_EQ(Header(req, "Expect"), "<none>");
}

TEST(HttpClient, PerRequestHeadersApplyOnceOnly) {
  RawServer server;
  HttpClient http;
  HttpRequestOptions o;
  o.extraHeaders = {"MIME-Version: 1.0"};
  o.userAgent = "";
  o.accept = "";
  o.connection = "Close";
  o.version = HttpVersion::Http10;
  MemorySource body("x=1");
  std::ostringstream reply;
  http.PostStream(server.url("/up"), body, "multipart/form-data; boundary=B", reply, o);
  std::string req = server.request(1);
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST /up HTTP/1.0");
  EXPECT_EQ(Header(req, "User-Agent"), "<none>");
  EXPECT_EQ(Header(req, "Accept"), "<none>");
  EXPECT_EQ(Header(req, "MIME-Version"), "1.0");
  EXPECT_EQ(Header(req, "Connection"), "Close");
  EXPECT_EQ(Header(req, "Content-Type"), "multipart/form-data; boundary=B");
  EXPECT_EQ(Body(req), "x=1");
  EXPECT_EQ(reply.str(), "ok");

  // The next request finds the client's defaults again.
  http.PostForm(server.url("/again"));
  req = server.request(2);
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST /again HTTP/1.1");
  EXPECT_EQ(Header(req, "User-Agent"), "Skylift/0.1");
  EXPECT_EQ(Header(req, "Accept"), "*/*");
  EXPECT_EQ(Header(req, "MIME-Version"), "<none>");
  EXPECT_EQ(Header(req, "Connection"), "<none>");
}

TEST(HttpClient, StreamsSegmentedBodyAndReportsWork) {
  test::TempDir dir;
  std::string file(300000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 251);
  const std::string path = dir.write("photo.jpg", file);
  SegmentedBody body;
  body.Append("head\r\n");
  body.AppendSource(FileSource::Open(path));
  body.Append("\r\ntail");
  const std::string reply(100000, 'r');
  RawServer server(RawServer::Mode::Reply, RawServer::Ok(reply));

  HttpClient http;
  std::vector<std::pair<HttpWorkMode, int64_t>> begins;
  int64_t lastWrite = -1, lastRead = -1;
  bool monotonic = true;
  http.OnWorkBegin = [&](HttpWorkMode m, int64_t total) { begins.emplace_back(m, total); };
  http.OnWork = [&](HttpWorkMode m, int64_t count) {
    int64_t& last = m == HttpWorkMode::Write ? lastWrite : lastRead;
    if (count < last) monotonic = false;
    last = count;
  };
  std::ostringstream out;
  http.PostStream(server.url("/upload"), body, "application/octet-stream", out);
  EXPECT_EQ(out.str(), reply);
  EXPECT_EQ(Body(server.request()), "head\r\n" + file + "\r\ntail");
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_EQ(begins[0], std::make_pair(HttpWorkMode::Write, static_cast<int64_t>(body.Size())));
  EXPECT_EQ(begins[1], std::make_pair(HttpWorkMode::Read, static_cast<int64_t>(reply.size())));
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(lastWrite, static_cast<int64_t>(body.Size()));
  EXPECT_EQ(lastRead, static_cast<int64_t>(reply.size()));
}

TEST(HttpClient, ErrorStatusRaisesWithCodeLineAndBody) {
  struct Case {
    const char* status;
    int code;
  } cases[] = {{"500 Internal Server Error", 500}, {"404 Not Found", 404}, {"302 Found", 302}};
  for (const auto& c : cases) {
    RawServer server(RawServer::Mode::Reply, RawServer::Ok("<html>broken</html>", c.status));
    HttpClient http;
    try {
      http.PostForm(server.url("/x"));
      ADD_FAILURE() << c.status;
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), c.code);
      EXPECT_EQ(std::string(e.what()), std::string("HTTP/1.1 ") + c.status);
      EXPECT_EQ(e.body(), "<html>broken</html>");
    }
  }
}

TEST(HttpClient, SuccessStatusesOtherThan200AreReplies) {
  RawServer server(RawServer::Mode::Reply, RawServer::Ok("<entry/>", "201 Created"));
  HttpClient http;
  EXPECT_EQ(http.PostForm(server.url("/feed")), "<entry/>");
}

Kind TransportKind(const std::function<void()>& call) {
  try {
    call();
  } catch (const HttpTransportError& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
    return e.kind();
  }
  ADD_FAILURE() << "no transport error";
  return Kind::Other;
}

TEST(HttpClient, TransportFailuresRaiseTransportErrors) {
  int deadPort;
  {
    RawServer gone;
    deadPort = gone.port();
  }
  HttpClient http(Quick());
  EXPECT_EQ(TransportKind([&] { http.PostForm("http://127.0.0.1:" + std::to_string(deadPort) + "/x"); }),
            Kind::Connect);

  RawServer reset(RawServer::Mode::ResetAfterHeaders);
  MemorySource big(std::string(4 << 20, 'b'));
  std::ostringstream out;
  EXPECT_EQ(TransportKind([&] { http.PostStream(reset.url("/up"), big, "a/b", out); }), Kind::Reset);

  EXPECT_EQ(TransportKind([&] { http.PostForm("ftp://127.0.0.1/x"); }), Kind::Other);
}

TEST(HttpClient, SilentServerEndsAfterStallTimeout) {
  RawServer silent(RawServer::Mode::Silent);
  HttpClient http(Quick());
  try {
    http.PostForm(silent.url("/x"));
    FAIL() << "no error";
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind(), Kind::Stalled);
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(silent.port())), std::string::npos)
        << e.what();
  }
  // A large body the server never reads stalls as well, once the socket buffers are full.
  MemorySource big(std::string(64 << 20, 'b'));
  std::ostringstream out;
  EXPECT_EQ(TransportKind([&] { http.PostStream(silent.url("/up"), big, "a/b", out); }), Kind::Stalled);
}

// A byte every 100 ms keeps the stall clock from ever running out: the low-speed limit ends it.
TEST(HttpClient, ADrippingServerFailsAsTooSlow) {
  RawServer drip(RawServer::Mode::Drip);
  HttpClientOptions o = Quick();
  o.lowSpeedBytesPerSecond = 100;
  o.lowSpeedTime = std::chrono::seconds(1);
  HttpClient http(o);
  try {
    http.PostForm(drip.url("/x"));
    FAIL() << "no error";
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind(), Kind::TooSlow);
    EXPECT_NE(std::string(e.what()).find("too slow"), std::string::npos) << e.what();
  }
}

TEST(HttpClient, AbortHookAndAbortFlagEndTheTransfer) {
  RawServer silent(RawServer::Mode::Silent);
  HttpClientOptions o = Quick();
  o.stallTimeout = std::chrono::seconds(60);
  HttpClient http(o);
  http.OnCheckAbort = [] { return true; };
  EXPECT_EQ(TransportKind([&] { http.PostForm(silent.url("/x")); }), Kind::Aborted);
  http.OnCheckAbort = nullptr;
  http.Abort();
  EXPECT_EQ(TransportKind([&] { http.PostForm(silent.url("/x")); }), Kind::Aborted);
  http.ClearAbort();
  RawServer ok;
  EXPECT_EQ(http.PostForm(ok.url("/x")), "ok");
}

// A client that shares another's abort signal is aborted with it while it waits for a reply
// from another thread, and cleared with it.
TEST(HttpClient, SharedAbortSignalEndsAWaitingRequestOfEveryClient) {
  RawServer silent(RawServer::Mode::Silent);
  HttpClientOptions o = Quick();
  o.stallTimeout = std::chrono::seconds(60);
  HttpClient main(o);
  HttpClient extra(o);
  extra.SetAbortSignal(main.abortSignal());
  std::optional<Kind> kind;
  std::thread request([&] { kind = TransportKind([&] { extra.PostForm(silent.url("/x")); }); });
  silent.request(1);  // the request is under way and no answer will come
  main.Abort();
  request.join();
  EXPECT_EQ(kind, Kind::Aborted);  // not Stalled: the wait ended long before its limit
  EXPECT_TRUE(extra.Aborted());
  main.ClearAbort();
  RawServer ok;
  EXPECT_EQ(extra.PostForm(ok.url("/x")), "ok");
}

TEST(HttpClient, CallbackExceptionReachesCallerUnchanged) {
  RawServer server;
  HttpClient http;
  struct Stop {};
  http.OnWorkBegin = [](HttpWorkMode m, int64_t) {
    if (m == HttpWorkMode::Read) throw Stop{};
  };
  EXPECT_THROW(http.PostForm(server.url("/x")), Stop);
}

TEST(HttpClient, BodyThatShrinksWhileSentFailsCleanly) {
  test::TempDir dir;
  const std::string path = dir.write("f.bin", std::string(2 << 20, 'f'));
  SegmentedBody body;
  body.Append("h");
  body.AppendSource(FileSource::Open(path));
  dir.write("f.bin", "short");  // truncated after the size was taken
  RawServer server;
  HttpClient http(Quick());
  std::ostringstream out;
  EXPECT_EQ(TransportKind([&] { http.PostStream(server.url("/up"), body, "a/b", out); }), Kind::Body);
}

TEST(HttpClient, OversizedReplyIsRefused) {
  RawServer server(RawServer::Mode::Reply, RawServer::Ok(std::string(5000, 'x')));
  HttpClientOptions o;
  o.maxReplyBytes = 1000;
  HttpClient http(o);
  EXPECT_EQ(TransportKind([&] { http.PostForm(server.url("/x")); }), Kind::TooLarge);
}

TEST(HttpClient, HeaderLinesWithLineBreaksAreRefused) {
  HttpClient http;
  HttpRequestOptions o;
  o.extraHeaders = {"Authorization: x\r\nInjected: y"};
  EXPECT_THROW(http.PostForm("http://127.0.0.1:1/x", {}, o), HttpError);
}

TEST(HttpClient, ProxyIsUsedForRequests) {
  // The "proxy" is our raw server: a request through it carries the absolute address.
  RawServer proxy;
  HttpClient http;
  http.SetProxy("127.0.0.1", proxy.port());
  EXPECT_EQ(http.PostForm("http://photos.invalid:8081/services/rest/?a=1"), "ok");
  const std::string req = proxy.request();
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST http://photos.invalid:8081/services/rest/?a=1 HTTP/1.1");

  // Hosts in the no-proxy list are reached directly.
  RawServer direct;
  http.SetProxy("127.0.0.1", proxy.port(), "127.0.0.1");
  EXPECT_EQ(http.PostForm(direct.url("/d")), "ok");
  EXPECT_EQ(direct.request().substr(0, 12), "POST /d HTTP");
}

}  // namespace
}  // namespace skylift
