#pragma once
// The one HTTP client of the service clients, over libcurl. One request at a time per client,
// each on a connection of its own, never sent twice. TLS peer and host checks are always on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/AbortSignal.h"
#include "net/ByteSource.h"

namespace skylift {

// Base of every error the client raises.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Header lines of a reply as (name, value), in order; values without surrounding blanks.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// The first header of that name (compared without regard to case); empty when none.
std::string FindHeader(const HttpHeaders& headers, std::string_view name);

// The exchange did not complete: no connection, TLS failure, time-out, reset, abort, body read error.
class HttpTransportError : public HttpError {
 public:
  // TooSlow: bytes moved, but below the low-speed limit for its whole time (a server that
  // trickles a byte now and then, which the stall clock alone never catches).
  enum class Kind { Connect, Tls, Timeout, Stalled, TooSlow, Reset, Aborted, Body, TooLarge, Other };
  HttpTransportError(Kind kind, const std::string& message) : HttpError(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The server answered with a status outside 2xx. what() is the status line as received, for
// example "HTTP/1.1 500 Internal Server Error".
class HttpStatusError : public HttpError {
 public:
  HttpStatusError(int status, const std::string& statusLine, std::string body, HttpHeaders headers = {})
      : HttpError(statusLine), status_(status), body_(std::move(body)), headers_(std::move(headers)) {}
  int status() const { return status_; }
  const std::string& body() const { return body_; }
  const HttpHeaders& headers() const { return headers_; }
  // The first header of that name (compared without regard to case); empty when none.
  std::string Header(std::string_view name) const { return FindHeader(headers_, name); }

 private:
  int status_;
  std::string body_;
  HttpHeaders headers_;
};

enum class HttpVersion { Http10, Http11 };
enum class HttpWorkMode { Write, Read };  // Write: the request body; Read: the reply body

// Header choices of one request. Nothing here outlives the request, so a caller that changes
// them for one call finds the client's defaults again on the next.
struct HttpRequestOptions {
  // Extra header lines "Name: value", sent as given after the standard ones.
  std::vector<std::string> extraHeaders;
  // nullopt: the client's default; empty: no such header is sent.
  std::optional<std::string> userAgent;
  std::optional<std::string> accept;
  // Empty: none set (HTTP/1.1 keeps the connection open); e.g. "Close".
  std::string connection;
  std::optional<HttpVersion> version;  // nullopt: the client's default
  // Follow redirects (at most 5) to the final answer; off for every call of the clients.
  bool followRedirects = false;
  // When given, receives the final reply's header lines (also those of an error reply).
  HttpHeaders* replyHeaders = nullptr;
};

struct HttpClientOptions {
  std::string caBundle;  // empty: the system's CA store
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  // A transfer during which no byte moves in either direction for this long fails. No overall
  // limit: a slow upload that keeps moving is never cut off.
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(120)};
  // A transfer that moves fewer than lowSpeedBytesPerSecond for lowSpeedTime on end fails as
  // too slow (0 for either: no such limit).
  long lowSpeedBytesPerSecond = 1000;
  std::chrono::seconds lowSpeedTime{120};
  std::string userAgent = "Skylift/0.1";
  std::string accept = "*/*";
  HttpVersion version = HttpVersion::Http11;
  // Replies are untrusted: a reply body larger than this fails the request (0: no limit).
  uint64_t maxReplyBytes = 64ull << 20;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POST of a form body (application/x-www-form-urlencoded, already encoded; may be empty);
  // returns the reply body.
  std::string PostForm(const std::string& url, std::string_view formBody = {},
                       const HttpRequestOptions& options = {});
  // POST of `body` with the given Content-Type; the reply body is written to `reply`.
  void PostStream(const std::string& url, ByteSource& body, const std::string& contentType,
                  std::ostream& reply, const HttpRequestOptions& options = {});
  // GET; returns the reply body.
  std::string Get(const std::string& url, const HttpRequestOptions& options = {});
  // A request with any verb (an HTTP token such as "GET", "PUT", "DELETE"). A non-empty body
  // goes out with its length and the Content-Type given (none when empty); an empty body is
  // sent only with POST and PUT (as Content-Length: 0). Returns the reply body.
  std::string Send(const std::string& method, const std::string& url, std::string_view body,
                   const std::string& contentType = {}, const HttpRequestOptions& options = {});

  // Requests go through this proxy from now on; port 0 means the proxy's default port.
  // `noProxy` lists hosts reached directly (comma-separated, as in no_proxy).
  void SetProxy(const std::string& host, int port, const std::string& noProxy = {});
  void ClearProxy();
  const std::string& proxyHost() const { return proxyHost_; }
  int proxyPort() const { return proxyPort_; }

  HttpClientOptions& options() { return options_; }
  const HttpClientOptions& options() const { return options_; }

  // Progress. OnWorkBegin: a transfer starts (the request body with its size; the reply body with
  // its announced length, 0 when unknown). OnWork: bytes of that transfer moved so far.
  // Both run on the thread of the request. An exception thrown from a callback ends the request
  // and reaches the caller unchanged.
  std::function<void(HttpWorkMode, int64_t total)> OnWorkBegin;
  std::function<void(HttpWorkMode, int64_t count)> OnWork;
  // Asked at least every quarter of a second during a request; returning true aborts it
  // (HttpTransportError, Aborted).
  std::function<bool()> OnCheckAbort;

  // From any thread: the request under way, and every later one, fails as Aborted until
  // ClearAbort() is called. The request under way ends at once, also while it waits for a reply.
  void Abort() { abortSignal_->Abort(); }
  void ClearAbort() { abortSignal_->Clear(); }
  bool Aborted() const { return abortSignal_->Aborted(); }
  // The abort this client obeys; clients given the same signal are aborted and cleared
  // together. Each client starts with one of its own. Not while a request is under way.
  void SetAbortSignal(std::shared_ptr<AbortSignal> signal);
  const std::shared_ptr<AbortSignal>& abortSignal() const { return abortSignal_; }

 private:
  struct Transfer;
  void Perform(const char* method, const std::string& url, ByteSource* body, const std::string& contentType,
               std::ostream* replyStream, std::string* replyText, const HttpRequestOptions& options);

  HttpClientOptions options_;
  std::string proxyHost_;
  int proxyPort_ = 0;
  std::string noProxy_;
  void* curl_ = nullptr;   // CURL*, kept for its DNS and TLS session caches
  void* multi_ = nullptr;  // CURLM*: runs the request, so that an abort can wake its wait
  std::shared_ptr<AbortSignal> abortSignal_ = std::make_shared<AbortSignal>();
  bool busy_ = false;
};

}  // namespace skylift
