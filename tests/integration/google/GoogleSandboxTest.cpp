// The sandbox's Google side as a strict peer: hand-made requests that break the protocol's
// form in one point each must be refused (and leave nothing stored), the well-formed ones pass.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "Sandbox.h"
#include "TempDir.h"
#include "TestCa.h"

namespace skylift {
namespace {

using test::Sandbox;

struct Reply {
  long status = 0;
  std::string body;
};

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Request {
  std::string method = "POST";
  std::string url;
  std::vector<std::string> headers;
  std::string body;
  bool http10 = false;
};

Reply Send(const Request& r, const std::string& caFile) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& h : r.headers) headers = curl_slist_append(headers, h.c_str());
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, r.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  if (r.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
  } else if (!r.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

class GoogleSandbox : public ::testing::Test {
 protected:
  GoogleSandbox()
      : ca(dir.path()),
        cert(ca.Issue("sandbox", {"127.0.0.1"})),
        sb({"--tls-cert", cert.certFile, "--tls-key", cert.keyFile}) {}

  // A ClientLogin request as the program sends it, with the raw query given.
  Request Login(const std::string& query) const {
    Request r;
    r.url = sb.url("google_accounts") + "/accounts/ClientLogin?" + query;
    r.headers = {"User-Agent: GoogleLogin", "Accept:", "Content-Type:"};
    r.http10 = true;
    return r;
  }

  std::string Auth() const {
    return test::ParseFlatJson(
        sb.Control({{"service", "picasa"}, {"user", "sandboxuser@gmail.com"}, {"tokens", "1"}}))["auth"];
  }

  test::TempDir dir;
  test::TestCa ca;
  test::IssuedCert cert;
  Sandbox sb;
};

TEST_F(GoogleSandbox, ClientLoginForm) {
  const std::string good =
      "accountType=HOSTED_OR_GOOGLE&Email=sandboxuser@gmail.com&Passwd=sandbox-password&service=lh2&source=";
  const Reply ok = Send(Login(good), ca.certFile());
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body.rfind("SID=", 0), 0u) << ok.body;
  EXPECT_NE(ok.body.find("\nLSID="), std::string::npos);
  EXPECT_NE(ok.body.find("\nAuth="), std::string::npos);

  struct Case {
    const char* what;
    Request request;
  } cases[] = {
      {"HTTP/1.1",
       [&] {
         auto r = Login(good);
         r.http10 = false;
         return r;
       }()},
      {"another agent",
       [&] {
         auto r = Login(good);
         r.headers[0] = "User-Agent: curl";
         return r;
       }()},
      {"an Accept header",
       [&] {
         auto r = Login(good);
         r.headers[1] = "Accept: */*";
         return r;
       }()},
      {"a body",
       [&] {
         auto r = Login(good);
         r.body = "x=1";
         r.headers[2] = "Content-Type: text/plain";
         return r;
       }()},
      {"names out of order", Login("Email=sandboxuser@gmail.com&accountType=HOSTED_OR_GOOGLE&Passwd=sandbox-"
                                   "password&service=lh2&source=")},
      {"a missing source",
       Login("accountType=HOSTED_OR_GOOGLE&Email=sandboxuser@gmail.com&Passwd=sandbox-password&"
             "service=lh2")},
      {"another service",
       Login("accountType=HOSTED_OR_GOOGLE&Email=sandboxuser@gmail.com&Passwd=sandbox-password&"
             "service=mail&source=")},
      {"upper-case hex",
       Login("accountType=HOSTED_OR_GOOGLE&Email=sandboxuser@gmail.com&Passwd=x%2B&service=lh2&"
             "source=")},
      {"an escaped letter",
       Login("accountType=HOSTED_OR_GOOGLE&Email=sandboxuser@gmail.com&Passwd=sandbox%2dpassword&"
             "service=lh2&source=")},
      {"a blank as %20",
       Login("accountType=HOSTED_OR_GOOGLE&Email=sandboxuser@gmail.com&Passwd=a%20b&service=lh2&"
             "source=")},
      {"a raw colon",
       Login("accountType=HOSTED_OR_GOOGLE&Email=sandboxuser@gmail.com&Passwd=a:b&service=lh2&source=")},
  };
  for (const auto& c : cases) {
    const Reply r = Send(c.request, ca.certFile());
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
    EXPECT_EQ(r.body.rfind("Error=BadRequest\nInfo=", 0), 0u) << c.what << ": " << r.body;
  }
  // Plain HTTP does not reach the accounts host at all.
  std::string https = sb.url("google_accounts");
  Request plain = Login(good);
  plain.url = "http://" + https.substr(8) + "/accounts/ClientLogin?" + good;
  EXPECT_NE(Send(plain, ca.certFile()).status, 200);
}

TEST_F(GoogleSandbox, FeedForm) {
  const std::string auth = Auth();
  Request feed;
  feed.method = "GET";
  feed.url = sb.url("picasa") + "/data/feed/api/user/sandboxuser@gmail.com";
  feed.headers = {"User-Agent: GoogleApi", "Accept:", "GData-Version: 2",
                  "Authorization: GoogleLogin auth=" + auth};
  const Reply ok = Send(feed, ca.certFile());
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_NE(ok.body.find("<title type='text'>Family &amp; Friends &lt;2009&gt;</title>"), std::string::npos);

  Request withQuery = feed;
  withQuery.url += "?kind=album";
  withQuery.body = "?kind=album";
  EXPECT_EQ(Send(withQuery, ca.certFile()).status, 200);
  withQuery.body = "?kind=albumX";
  EXPECT_EQ(Send(withQuery, ca.certFile()).status, 400);
  withQuery.body.clear();
  EXPECT_EQ(Send(withQuery, ca.certFile()).status, 400);

  Request noVersion = feed;
  noVersion.headers[2] = "GData-Version: 1";
  EXPECT_EQ(Send(noVersion, ca.certFile()).status, 400);
  Request badToken = feed;
  badToken.headers[3] = "Authorization: GoogleLogin auth=nope";
  EXPECT_EQ(Send(badToken, ca.certFile()).status, 401);
  Request other = feed;
  other.url = sb.url("picasa") + "/data/feed/api/user/someone@else.com";
  EXPECT_EQ(Send(other, ca.certFile()).status, 403);
}

const std::string CRLF = "\r\n";

std::string Body(const std::string& title, const std::string& file) {
  return CRLF + "Media multipart posting" + CRLF + "--END_OF_PART" + CRLF +
         "Content-Disposition: related; name=\"atom+xml\"" + CRLF +
         "Content-Type: application/atom+xml; charset=utf8;" + CRLF + CRLF +
         "<entry xmlns='http://www.w3.org/2005/Atom'>" + CRLF + "<title>" + title + "</title><summary>" +
         CRLF +
         "</summary><category scheme=\"http://schemas.google.com/g/2005#kind\" "
         "term=\"http://schemas.google.com/photos/2007#photo\"/>" +
         CRLF + "</entry>" + CRLF + CRLF + "--END_OF_PART" + CRLF +
         "Content-Disposition: related; name=\"image/jpeg\"" + CRLF + "Content-Type: image/jpeg;" + CRLF +
         CRLF + file + CRLF + "--END_OF_PART--" + CRLF + CRLF;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST_F(GoogleSandbox, UploadForm) {
  Request up;
  up.url = sb.url("picasa") + "/data/feed/api/user/default/albumid/default";
  up.headers = {"Authorization: GoogleLogin auth=" + Auth(), "MIME-Version: 1.0", "Connection: Close",
                "Accept:", "Content-Type: multipart/related; boundary=\"END_OF_PART\";"};
  const std::string photo = "\xFF\xD8\xFF\xE0 sandbox photo";
  const std::string good = Body("A &amp; B &lt;1&gt; \xC3\xA9.jpg", photo);

  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> headers;  // replaces the request's when not empty
  } cases[] = {
      {"no preamble", Replace(good, CRLF + "Media multipart posting" + CRLF, ""), {}},
      {"a bare & in the title", Body("A & B.jpg", photo), {}},
      {"a bare < in the title", Body("A <b>.jpg", photo), {}},
      {"a bare > in the title", Body("A >.jpg", photo), {}},
      {"a title that is not UTF-8", Body("caf\xE9.jpg", photo), {}},
      {"an unknown entity", Body("&nbsp;.jpg", photo), {}},
      {"the media type without its \";\"",
       Replace(good, "Content-Type: image/jpeg;", "Content-Type: image/jpeg"),
       {}},
      {"another part name", Replace(good, "name=\"image/jpeg\"", "name=\"photo\""), {}},
      {"the entry's charset", Replace(good, "charset=utf8;", "charset=utf-8;"), {}},
      {"a bare < in the summary", Replace(good, "<summary>", "<summary>a < b"), {}},
      {"a summary without its line break", Replace(good, "<summary>" + CRLF, "<summary>x"), {}},
      {"one CR LF after the end", good.substr(0, good.size() - 2), {}},
      {"no closing delimiter", Replace(good, "--END_OF_PART--", "--END_OF_PART"), {}},
      {"an unquoted boundary",
       good,
       {up.headers[0], up.headers[1], up.headers[2], up.headers[3],
        "Content-Type: multipart/related; boundary=END_OF_PART"}},
      {"a User-Agent",
       good,
       {up.headers[0], up.headers[1], up.headers[2], up.headers[3], up.headers[4], "User-Agent: x"}},
      {"a GData-Version",
       good,
       {up.headers[0], up.headers[1], up.headers[2], up.headers[3], up.headers[4], "GData-Version: 2"}},
      {"no MIME-Version", good, {up.headers[0], up.headers[2], up.headers[3], up.headers[4]}},
      {"no Connection: Close", good, {up.headers[0], up.headers[1], up.headers[3], up.headers[4]}},
  };
  for (const auto& c : cases) {
    Request r = up;
    r.body = c.body;
    if (!c.headers.empty()) r.headers = c.headers;
    const Reply reply = Send(r, ca.certFile());
    EXPECT_EQ(reply.status, 400) << c.what << ": " << reply.body;
  }
  EXPECT_FALSE(std::filesystem::exists(sb.dataDir() + "/picasa/sandboxuser/default") &&
               !std::filesystem::is_empty(sb.dataDir() + "/picasa/sandboxuser/default"));

  up.body = good;
  const Reply ok = Send(up, ca.certFile());
  ASSERT_EQ(ok.status, 201) << ok.body;
  EXPECT_NE(ok.body.find("/data/entry/api/user/sandboxuser/albumid/default/photoid/55"), std::string::npos)
      << ok.body;
  EXPECT_NE(ok.body.find("<title type='text'>A &amp; B &lt;1&gt; \xC3\xA9.jpg</title>"), std::string::npos);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(sb.dataDir() + "/picasa/sandboxuser/default")) {
    ++files;
    EXPECT_EQ(std::filesystem::file_size(e.path()), photo.size());
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace skylift
