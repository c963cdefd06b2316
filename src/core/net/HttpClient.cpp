#include "net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <ostream>

#include "text/StrUtil.h"

namespace skylift {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes of an error reply kept in HttpStatusError; the rest is read and dropped.
constexpr size_t kMaxErrorBody = 64 * 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// scheme://host[:port] of a URL, for messages: the path and query may carry tokens.
std::string Origin(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return url.substr(0, start) + authority;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void Add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) throw std::bad_alloc();
    list = next;
  }
};

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string Seconds(std::chrono::milliseconds ms) {
  const long long n = ms.count();
  if (n % 1000 == 0) return std::to_string(n / 1000) + " s";
  return std::to_string(n / 1000) + "." + std::to_string(n % 1000 / 100) + " s";
}

struct BusyGuard {
  bool& busy;
  explicit BusyGuard(bool& b) : busy(b) {
    if (busy) throw HttpError("An HTTP request is already under way on this connection");
    busy = true;
  }
  ~BusyGuard() { busy = false; }
};

// How long a request waits for its sockets at most before it looks at the abort hook again.
constexpr int kPollMs = 250;

// Drives one transfer on the client's multi handle until it is done. An abort ends it at once:
// the signal wakes the wait; the hook is asked after every wait.
template <class TransferT>
CURLcode RunTransfer(CURLM* multi, CURL* curl, TransferT& t, AbortSignal& signal,
                     const std::function<bool()>& checkAbort) {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  const uint64_t waker = signal.AddWaker([multi] { curl_multi_wakeup(multi); });
  CURLcode rc = CURLE_OK;
  bool done = false;
  try {
    while (!done) {
      if (signal.Aborted() || (checkAbort && checkAbort())) {
        t.aborted = true;
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        rc = CURLE_OUT_OF_MEMORY;
        break;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
          rc = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      if (running == 0) {  // gone without a word: nothing more can come
        rc = CURLE_GOT_NOTHING;
        break;
      }
      if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
        rc = CURLE_OUT_OF_MEMORY;
        break;
      }
    }
  } catch (...) {
    t.error = std::current_exception();
    rc = CURLE_ABORTED_BY_CALLBACK;
  }
  signal.RemoveWaker(waker);
  curl_multi_remove_handle(multi, curl);
  return rc;
}

}  // namespace

std::string FindHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (SameText(key, name)) return value;
  return {};
}

// State of one request, shared with libcurl's callbacks.
struct HttpClient::Transfer {
  HttpClient* client = nullptr;
  CURL* curl = nullptr;
  AbortSignal* signal = nullptr;
  ByteSource* body = nullptr;
  uint64_t bodyOffset = 0;
  std::ostream* replyStream = nullptr;
  std::string* replyText = nullptr;

  std::string statusLine;
  HttpHeaders headers;           // of the header block being read; the final one when the reply ends
  bool followRedirects = false;  // a 3xx header block is not the final answer
  long status = 0;
  bool finalHeaders = false;
  bool errorReply = false;
  std::string errorBody;
  uint64_t readCount = 0;
  curl_off_t lastUl = 0;

  Clock::time_point started;
  Clock::time_point lastMove;
  bool moved = false;  // connected or a byte moved: the stall clock runs from lastMove

  bool stalled = false;
  bool aborted = false;
  bool tooLarge = false;
  bool streamFailed = false;
  std::exception_ptr error;  // from a callback or the body; rethrown after curl returns

  void Moved() {
    moved = true;
    lastMove = Clock::now();
  }

  static size_t OnRead(char* buf, size_t size, size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    try {
      const size_t got = t->body->ReadAt(t->bodyOffset, buf, size * n);
      t->bodyOffset += got;
      t->Moved();
      return got;
    } catch (...) {
      t->error = std::current_exception();
      return CURL_READFUNC_ABORT;
    }
  }

  static int OnSeek(void* p, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(p);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    t->bodyOffset = static_cast<uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  static size_t OnHeader(char* buf, size_t size, size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    const size_t count = size * n;
    std::string_view line(buf, count);
    t->Moved();
    try {
      if (line.substr(0, 5) == "HTTP/") {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
          line.remove_suffix(1);
        t->statusLine.assign(line);
        if (!t->finalHeaders) t->headers.clear();
      } else if (const size_t colon = line.find(':');
                 colon != std::string_view::npos && !t->finalHeaders && line != "\r\n") {
        t->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
      } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        const bool passedOn = t->followRedirects && code >= 300 && code < 400;
        if (code >= 200 && !passedOn && !t->finalHeaders) {
          t->finalHeaders = true;
          t->status = code;
          t->errorReply = code < 200 || code > 299;
          HttpClient& c = *t->client;
          // The reply has begun: whatever of the body curl took has gone out.
          if (t->body && c.OnWork && static_cast<uint64_t>(t->lastUl) < t->bodyOffset) {
            t->lastUl = static_cast<curl_off_t>(t->bodyOffset);
            c.OnWork(HttpWorkMode::Write, t->lastUl);
          }
          curl_off_t length = -1;
          curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
          if (c.OnWorkBegin) c.OnWorkBegin(HttpWorkMode::Read, length > 0 ? length : 0);
        }
      }
      return count;
    } catch (...) {
      t->error = std::current_exception();
      return 0;
    }
  }

  static size_t OnWrite(char* data, size_t size, size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    const size_t count = size * n;
    t->Moved();
    try {
      t->readCount += count;
      const uint64_t limit = t->client->options_.maxReplyBytes;
      if (limit && t->readCount > limit) {
        t->tooLarge = true;
        return 0;
      }
      if (t->errorReply) {
        if (t->errorBody.size() < kMaxErrorBody)
          t->errorBody.append(data, std::min(count, kMaxErrorBody - t->errorBody.size()));
      } else if (t->replyText) {
        t->replyText->append(data, count);
      } else if (t->replyStream) {
        t->replyStream->write(data, static_cast<std::streamsize>(count));
        if (!*t->replyStream) {
          t->streamFailed = true;
          return 0;
        }
      }
      if (t->client->OnWork) t->client->OnWork(HttpWorkMode::Read, static_cast<int64_t>(t->readCount));
      return count;
    } catch (...) {
      t->error = std::current_exception();
      return 0;
    }
  }

  static int OnProgress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(p);
    HttpClient& c = *t->client;
    try {
      if (t->signal->Aborted() || (c.OnCheckAbort && c.OnCheckAbort())) {
        t->aborted = true;
        return 1;
      }
      if (t->body && ulnow != t->lastUl) {
        t->lastUl = ulnow;
        t->Moved();
        if (c.OnWork) c.OnWork(HttpWorkMode::Write, ulnow);
      }
      (void)dlnow;  // reply bytes are counted as they are written
      const Clock::time_point now = Clock::now();
      if (!t->moved) {
        curl_off_t pre = 0;
        if (curl_easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &pre) == CURLE_OK && pre > 0) t->Moved();
      }
      // Before the connection stands, the longer of the two limits applies; curl enforces the
      // connect limit itself.
      const auto limit =
          t->moved ? c.options_.stallTimeout : std::max(c.options_.stallTimeout, c.options_.connectTimeout);
      const auto since = t->moved ? t->lastMove : t->started;
      if (limit.count() > 0 && now - since > limit) {
        t->stalled = true;
        return 1;
      }
      return 0;
    } catch (...) {
      t->error = std::current_exception();
      return 1;
    }
  }
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  GlobalInit();
  curl_ = curl_easy_init();
  multi_ = curl_ ? curl_multi_init() : nullptr;
  if (!multi_) {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
    throw HttpError("Cannot start the HTTP library");
  }
}

HttpClient::~HttpClient() {
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void HttpClient::SetAbortSignal(std::shared_ptr<AbortSignal> signal) {
  if (busy_) throw HttpError("The abort signal cannot change while a request is under way");
  abortSignal_ = signal ? std::move(signal) : std::make_shared<AbortSignal>();
}

void HttpClient::SetProxy(const std::string& host, int port, const std::string& noProxy) {
  proxyHost_ = host;
  proxyPort_ = port;
  noProxy_ = noProxy;
}

void HttpClient::ClearProxy() {
  proxyHost_.clear();
  proxyPort_ = 0;
  noProxy_.clear();
}

std::string HttpClient::PostForm(const std::string& url, std::string_view formBody,
                                 const HttpRequestOptions& options) {
  MemorySource body{std::string(formBody)};
  std::string reply;
  Perform("POST", url, &body, "application/x-www-form-urlencoded", nullptr, &reply, options);
  return reply;
}

void HttpClient::PostStream(const std::string& url, ByteSource& body, const std::string& contentType,
                            std::ostream& reply, const HttpRequestOptions& options) {
  Perform("POST", url, &body, contentType, &reply, nullptr, options);
}

std::string HttpClient::Get(const std::string& url, const HttpRequestOptions& options) {
  std::string reply;
  Perform("GET", url, nullptr, {}, nullptr, &reply, options);
  return reply;
}

std::string HttpClient::Send(const std::string& method, const std::string& url, std::string_view body,
                             const std::string& contentType, const HttpRequestOptions& options) {
  const bool token = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!token) throw HttpError("Not a valid request method");
  std::string reply;
  if (body.empty() && method != "POST" && method != "PUT") {
    Perform(method.c_str(), url, nullptr, {}, nullptr, &reply, options);
  } else {
    MemorySource source{std::string(body)};
    Perform(method.c_str(), url, &source, contentType, nullptr, &reply, options);
  }
  return reply;
}

void HttpClient::Perform(const char* method, const std::string& url, ByteSource* body,
                         const std::string& contentType, std::ostream* replyStream, std::string* replyText,
                         const HttpRequestOptions& options) {
  BusyGuard busy(busy_);
  CURL* curl = static_cast<CURL*>(curl_);
  for (const auto& line : options.extraHeaders)
    if (HasLineBreak(line)) throw HttpError("A request header holds a line break");
  if (HasLineBreak(contentType) || HasLineBreak(options.connection) ||
      HasLineBreak(options.userAgent.value_or("")) || HasLineBreak(options.accept.value_or("")))
    throw HttpError("A request header holds a line break");

  curl_easy_reset(curl);
  // Held for the whole request: another thread may share the signal and drop its own copy.
  const std::shared_ptr<AbortSignal> signal = abortSignal_;
  Transfer t;
  t.client = this;
  t.curl = curl;
  t.signal = signal.get();
  t.body = body;
  t.replyStream = replyStream;
  t.replyText = replyText;
  t.followRedirects = options.followRedirects;
  if (options.replyHeaders) options.replyHeaders->clear();
  t.started = t.lastMove = Clock::now();

  char errbuf[CURL_ERROR_SIZE] = {};
  SList headers;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // One connection per request: a kept connection that the server dropped would make libcurl
  // send the request again on a new one, and a request must never go out twice unasked.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caBundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caBundle.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
  if (options_.lowSpeedBytesPerSecond > 0 && options_.lowSpeedTime.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.lowSpeedTime.count()));
  } else {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 0L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 0L);
  }
  // An empty proxy string also keeps libcurl from taking one from the environment by itself.
  std::string proxy;
  if (!proxyHost_.empty())
    proxy = proxyPort_ > 0 ? proxyHost_ + ":" + std::to_string(proxyPort_) : proxyHost_;
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty() && !noProxy_.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy_.c_str());

  const HttpVersion version = options.version.value_or(options_.version);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   version == HttpVersion::Http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);

  const std::string userAgent = options.userAgent.value_or(options_.userAgent);
  if (!userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  const std::string accept = options.accept.value_or(options_.accept);
  headers.Add(accept.empty() ? "Accept:" : "Accept: " + accept);  // "Accept:" removes curl's default
  headers.Add("Expect:");
  if (!options.connection.empty()) headers.Add("Connection: " + options.connection);

  if (body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (std::string_view(method) != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->Size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Transfer::OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &Transfer::OnSeek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    headers.Add("Content-Type: " + contentType);
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (std::string_view(method) == "HEAD")
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (std::string_view(method) != "GET")
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  }
  for (const auto& line : options.extraHeaders) headers.Add(line);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  if (body && OnWorkBegin) OnWorkBegin(HttpWorkMode::Write, static_cast<int64_t>(body->Size()));

  const CURLcode rc = RunTransfer(static_cast<CURLM*>(multi_), curl, t, *signal, OnCheckAbort);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  const std::string where = Origin(url);
  const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  using Kind = HttpTransportError::Kind;
  if (t.error) {
    try {
      std::rethrow_exception(t.error);
    } catch (const ByteSourceError& e) {
      throw HttpTransportError(Kind::Body, std::string("Cannot send the request body: ") + e.what());
    }
  }
  if (rc != CURLE_OK) {
    if (t.stalled)
      throw HttpTransportError(Kind::Stalled, "No data moved to or from " + where + " for " +
                                                  Seconds(options_.stallTimeout) +
                                                  "; the transfer was given up");
    if (t.aborted) throw HttpTransportError(Kind::Aborted, "The transfer to " + where + " was aborted");
    if (t.tooLarge)
      throw HttpTransportError(Kind::TooLarge, "The reply from " + where + " is larger than " +
                                                   std::to_string(options_.maxReplyBytes) + " bytes");
    if (t.streamFailed) throw HttpTransportError(Kind::Other, "Cannot store the reply from " + where);
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
        throw HttpTransportError(Kind::Connect, "Cannot connect to " + where + ": " + detail);
      case CURLE_OPERATION_TIMEDOUT:
        // The connect limit ends a transfer before it moves; the low-speed limit after.
        if (t.moved)
          throw HttpTransportError(
              Kind::TooSlow, "The transfer with " + where + " was too slow: fewer than " +
                                 std::to_string(options_.lowSpeedBytesPerSecond) + " bytes a second for " +
                                 Seconds(options_.lowSpeedTime) + "; it was given up");
        throw HttpTransportError(Kind::Timeout, "Connecting to " + where + " timed out: " + detail);
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
        throw HttpTransportError(Kind::Tls, "Secure connection to " + where + " failed: " + detail);
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        throw HttpTransportError(Kind::Reset, "The connection to " + where + " broke off: " + detail);
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
        throw HttpTransportError(Kind::Other, "Not a valid http or https address: " + where);
      default:
        throw HttpTransportError(Kind::Other, "HTTP request to " + where + " failed: " + detail);
    }
  }
  if (t.errorReply) {
    const std::string line = t.statusLine.empty() ? "HTTP " + std::to_string(t.status) : t.statusLine;
    if (options.replyHeaders) *options.replyHeaders = t.headers;
    throw HttpStatusError(static_cast<int>(t.status), line, std::move(t.errorBody), std::move(t.headers));
  }
  if (options.replyHeaders) *options.replyHeaders = std::move(t.headers);
  if (replyStream) replyStream->flush();
}

}  // namespace skylift
