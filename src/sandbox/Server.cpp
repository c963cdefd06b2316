#include "Server.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Connection.h"

namespace skylift::sandbox {
namespace {

// When the log reaches this size, Log drops the older half at once.
constexpr size_t kMaxLogLines = 20000;
// Used both for binding and for building URLs, so the announced addresses match the sockets.
constexpr const char* kHost = "127.0.0.1";

const char* kControlHelp =
    "skylift-sandbox control: POST form fields to this address.\n"
    "  reset=1\n"
    "  fail=<operation or *>&mode=<error|http500|http429|http503|hang|reset|lost|garbage|html>&code=<n>"
    "&msg=<text>&count=<n>&style=<rsp|uploader|proxy>&service=<name>\n"
    "    &retry_after=<seconds or HTTP date>   &every=<n>   &share=<0..1>&share_seed=<n>\n"
    "  fail=<operation>&mode=raw&status=<n>&type=<content type>&body=<text>\n"
    "  approve=<frob>&user=<name>&perms=<read|write|delete>\n"
    "  approve_all=<1|0>\n"
    "  grant=<read|write|delete>&user=<name>\n"
    "  revoke=<user>   (Flickr: every token of that user stops working)\n"
    "  photoset=<title>&user=<name>&untitled=1\n"
    "  bandwidth=<kbit/s>&latency=<ms>&conn_bandwidth=<kbit/s>   a slow link (0: none)\n"
    "GET /sandbox/log shows the request log; GET /sandbox/store every stored file (JSON).\n";

// Escapes the title only. The body goes in as markup, so callers must escape any outside text they
// put in it.
std::string HtmlPage(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) +
         "</title>\n<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
         "td,th{border:1px solid #ccc;padding:4px 8px;text-align:left}"
         "img{max-width:160px;max-height:120px}</style></head>\n<body>\n" +
         body + "</body></html>\n";
}

std::string JsonError(const std::string& message) {
  return "{\"ok\":false,\"error\":\"" + EscapeJson(message) + "\"}";
}

// Looks at the text after the last dot, ignoring case: "IMG.1.JPG" gives "jpg" and so image/jpeg.
// A name without a dot, or with an ending not listed, gets the generic binary type. The cast to
// unsigned char is needed because tolower is undefined for negative char values.
std::string ContentTypeOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  if (ext == "bmp") return "image/bmp";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

}  // namespace

Server::Server(Options options)
    : options_(std::move(options)),
      storage_(options_.dataDir),
      main_(std::make_unique<httplib::Server>()),
      upload_(std::make_unique<httplib::Server>()) {
  linkKbit_ = options_.bandwidthKbit;
  latencyMs_ = options_.latencyMs;
  connKbit_ = options_.connBandwidthKbit;
}

// Destroying a std::thread that is still joinable ends the process, so the threads must be joined
// before the members go.
Server::~Server() { Stop(); }

// Call this before Start, which mounts the sides once. The order added is also the order of their
// fields in the start line.
void Server::AddSide(std::unique_ptr<ServiceSide> side) { sides_.push_back(std::move(side)); }

void Server::Configure(httplib::Server& http) {
  // Hung calls each hold a worker, so keep more than the library's default.
  http.new_task_queue = [] { return new httplib::ThreadPool(24); };
  // Idle kept-alive connections hold up a stop for this long.
  http.set_keep_alive_timeout(1);
  http.set_read_timeout(30);
  http.set_write_timeout(30);
  // A POST with neither Content-Length nor chunked coding has no body (RFC 9112 6.3); the
  // library would wait for the connection to close instead.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding") &&
        (req.method == "POST" || req.method == "PUT" || req.method == "PATCH")) {
      // The request object is the library's own non-const one; the hook just sees it as const.
      const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
    }
    // Before the body is read, so a held client sees its call take the link's time.
    if (req.path.rfind("/sandbox", 0) != 0) DelayForLink(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr& ep) {
        std::string what = "unknown error";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        std::cerr << "skylift-sandbox: handler failed: " << what << std::endl;
        res.status = 500;
        res.set_content("Internal Server Error\n", "text/plain");
      });
}

bool Server::Start(std::string& error) {
  Configure(*main_);
  Configure(*upload_);
  MountCommon();
  for (auto& side : sides_) side->Mount(*main_, *upload_);

  auto bind = [&](httplib::Server& http, int wanted, int& got, const char* what) {
    if (wanted == 0) {
      got = http.bind_to_any_port(kHost);
    } else if (http.bind_to_port(kHost, wanted)) {
      got = wanted;
    } else {
      got = -1;
    }
    if (got <= 0) {
      error = std::string("cannot listen on ") + kHost + ":" + std::to_string(wanted) + " (" + what + ")";
      return false;
    }
    return true;
  };
  if (!bind(*main_, options_.port, mainPort_, "main port")) return false;
  if (!bind(*upload_, options_.uploadPort, uploadPort_, "upload port")) return false;
  for (auto& l : extra_) {
    if (!l->http->is_valid()) {
      error = "cannot load the TLS certificate or key (" + l->name + " port)";
      return false;
    }
    if (!bind(*l->http, l->wanted, l->port, (l->name + " port").c_str())) return false;
  }

  mainThread_ = std::thread([this] { main_->listen_after_bind(); });
  uploadThread_ = std::thread([this] { upload_->listen_after_bind(); });
  for (auto& l : extra_) l->thread = std::thread([h = l->http.get()] { h->listen_after_bind(); });
  started_ = true;
  // Stop() only takes effect on a running server; wait until all run.
  auto allRunning = [this] {
    if (!main_->is_running() || !upload_->is_running()) return false;
    for (const auto& l : extra_)
      if (!l->http->is_running()) return false;
    return true;
  };
  while (!allRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

// The returned reference stays valid when more listeners are added: growing extra_ moves the
// unique_ptrs, not the servers they own. The real port is known only once Start has bound it.
httplib::Server& Server::AddListener(const std::string& name, int port) {
  auto l = std::make_unique<ExtraListener>();
  l->name = name;
  l->wanted = port;
  l->http = std::make_unique<httplib::Server>();
  Configure(*l->http);
  extra_.push_back(std::move(l));
  return *extra_.back()->http;
}

// Bad certificate or key files are not reported here; Start finds out through is_valid.
httplib::Server& Server::AddTlsListener(const std::string& name, int port, const std::string& certFile,
                                        const std::string& keyFile) {
  auto l = std::make_unique<ExtraListener>();
  l->name = name;
  l->tls = true;
  l->wanted = port;
  l->http = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
  Configure(*l->http);
  extra_.push_back(std::move(l));
  return *extra_.back()->http;
}

// Uses the bound port, not the wanted one, so the URL is usable only after Start has bound the
// listener; before that it ends in ":0".
std::string Server::ListenerUrl(const std::string& name) const {
  for (const auto& l : extra_)
    if (l->name == name)
      return std::string(l->tls ? "https://" : "http://") + kHost + ":" + std::to_string(l->port);
  return {};
}

std::string Server::BaseUrl(Listener which) const {
  return std::string("http://") + kHost + ":" +
         std::to_string(which == Listener::Main ? mainPort_ : uploadPort_);
}

// Call after a successful Start, since the URLs contain the bound ports. The sides' fields come
// first, then the sandbox's own; each value is written as a JSON string.
std::string Server::StartLine() const {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& side : sides_)
    for (auto& f : side->StartLineFields()) fields.push_back(std::move(f));
  fields.emplace_back("control", BaseUrl(Listener::Main) + "/sandbox/control");
  fields.emplace_back("pages", BaseUrl(Listener::Main) + "/sandbox/");
  fields.emplace_back("data", options_.dataDir);
  std::string line = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ",";
    line += "\"" + EscapeJson(fields[i].first) + "\":\"" + EscapeJson(fields[i].second) + "\"";
  }
  return line + "}";
}

void Server::DelayForLink(const httplib::Request& req) {
  using Clock = std::chrono::steady_clock;
  int64_t bytes = 0;
  try {
    bytes = std::stoll(req.get_header_value("Content-Length"));
  } catch (const std::exception&) {
    bytes = 0;
  }
  std::unique_lock lock(linkMutex_);
  if (linkKbit_ <= 0 && latencyMs_ <= 0 && connKbit_ <= 0) return;
  const Clock::time_point now = Clock::now();
  Clock::time_point sent = now;
  if (linkKbit_ > 0 && bytes > 0) {
    // kbit/s is bits per millisecond: bytes * 8 / kbit milliseconds, in microseconds here.
    const auto onWire = std::chrono::microseconds(bytes * 8 * 1000 / linkKbit_);
    sent = std::max(now, linkFree_) + onWire;
    linkFree_ = sent;
  }
  // A connection's own cap holds whatever the others send.
  if (connKbit_ > 0 && bytes > 0)
    sent = std::max(sent, now + std::chrono::microseconds(bytes * 8 * 1000 / connKbit_));
  const Clock::time_point answer = sent + std::chrono::milliseconds(latencyMs_);
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(answer - now).count();
  lock.unlock();
  Log("link: " + req.method + " " + req.path + ", " + std::to_string(bytes) + " bytes held " +
      std::to_string(held) + " ms");
  lock.lock();
  linkWake_.wait_until(lock, answer, [this] { return stopping_.load(); });
}

// stopping_ is set first because held and hung calls occupy workers; joining a listener's thread
// before they return would block. Further calls, including the destructor's, find started_ false
// and do nothing.
void Server::Stop() {
  if (!started_) return;
  started_ = false;
  {
    // Setting the flag under the mutex closes the gap between a waiter's check of it and its going
    // to sleep, in which the notification would be lost.
    std::lock_guard lock(linkMutex_);
    stopping_ = true;
  }
  linkWake_.notify_all();
  main_->stop();
  upload_->stop();
  for (auto& l : extra_) l->http->stop();
  if (mainThread_.joinable()) mainThread_.join();
  if (uploadThread_.joinable()) uploadThread_.join();
  for (auto& l : extra_)
    if (l->thread.joinable()) l->thread.join();
}

// Callable from several handlers at once. The write to stderr happens after the mutex is released,
// so a slow terminal does not block other callers.
void Server::Log(const std::string& line, bool problem) {
  {
    std::lock_guard lock(logMutex_);
    // With 20000 lines stored, the oldest 10000 go and the new line becomes the 10001st. Erasing
    // from the front of a vector moves the rest, so this is done rarely and not for each new line.
    if (log_.size() >= kMaxLogLines) log_.erase(log_.begin(), log_.begin() + kMaxLogLines / 2);
    log_.push_back(line);
  }
  if (problem || options_.verbose) std::cerr << "skylift-sandbox: " << line << std::endl;
}

bool Server::ResetConnection(const httplib::Request& req) {
  const int fd = FindConnectionSocket(req.local_addr, req.local_port, req.remote_addr, req.remote_port);
  return sandbox::ResetConnection(fd);
}

void Server::LoseAnswer(const httplib::Request& req, httplib::Response& res) {
  if (!ResetConnection(req)) Log("lost answer: connection socket not found", true);
  res.status = 500;
}

void Server::HangUntilClientCloses(const httplib::Request& req) {
  const int fd = FindConnectionSocket(req.local_addr, req.local_port, req.remote_addr, req.remote_port);
  WaitUntilPeerCloses(fd, stopping_);
}

bool Server::ApplyTransportFailure(const FailRule& rule, const httplib::Request& req,
                                   httplib::Response& res) {
  // Any status answer may say when to come back.
  if (!rule.retryAfter.empty()) res.set_header("Retry-After", rule.retryAfter);
  switch (rule.mode) {
    case FailMode::Error:
      return false;
    case FailMode::Http500:
      res.status = 500;
      res.set_content("Internal Server Error\n", "text/plain");
      return true;
    case FailMode::Http429:
      res.status = 429;
      if (rule.retryAfter.empty()) res.set_header("Retry-After", "1");
      res.set_content("Too Many Requests\n", "text/plain");
      return true;
    case FailMode::Http503:
      res.status = 503;
      res.set_content("Service Unavailable\n", "text/plain");
      return true;
    case FailMode::Garbage: {
      static const char kGarbage[] = "\x01\x02\xff\xfe<<rsp stat=\"ok\"\x7f&&& garbage ]]>\x00\x80";
      res.status = 200;
      res.set_content(std::string(kGarbage, sizeof kGarbage - 1), "text/xml");
      return true;
    }
    case FailMode::Html:
      res.status = 200;
      res.set_content(HtmlPage("502 Proxy Error",
                               "<h1>Proxy Error</h1><p>The proxy server received an invalid "
                               "response from an upstream server.</p>\n"),
                      "text/html");
      return true;
    case FailMode::Raw:
      res.status = rule.status;
      res.set_content(rule.body, rule.contentType.empty() ? "text/xml; charset=utf-8" : rule.contentType);
      return true;
    case FailMode::Hang:
      HangUntilClientCloses(req);
      Log(stopping_ ? "hang ended: stopping" : "hang ended: client closed");
      res.status = 503;
      res.set_content("gave up waiting\n", "text/plain");
      return true;
    case FailMode::Reset:
    case FailMode::Lost:
      if (!ResetConnection(req)) Log("reset: connection socket not found", true);
      res.status = 500;
      return true;
  }
  return false;
}

void Server::MountCommon() {
  main_->Get("/sandbox",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/sandbox/"); });
  main_->Get("/sandbox/", [this](const httplib::Request&, httplib::Response& res) { PageIndex(res); });
  main_->Get("/sandbox/control", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kControlHelp, "text/plain");
  });
  main_->Post("/sandbox/control",
              [this](const httplib::Request& req, httplib::Response& res) { HandleControl(req, res); });
  main_->Get("/sandbox/log", [this](const httplib::Request&, httplib::Response& res) {
    std::string text;
    {
      std::lock_guard lock(logMutex_);
      for (const auto& l : log_) text += l + "\n";
    }
    res.set_content(text, "text/plain; charset=utf-8");
  });
  main_->Get("/sandbox/store", [this](const httplib::Request&, httplib::Response& res) { StoreJson(res); });
  main_->Get(R"(/sandbox/([^/]+)/([^/]+)/([^/]+)/)",
             [this](const httplib::Request& req, httplib::Response& res) {
               PageAlbum(req.matches[1], req.matches[2], req.matches[3], res);
             });
  main_->Get(R"(/sandbox/([^/]+)/([^/]+)/([^/]+)/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res) {
               ServeFile(req.matches[1], req.matches[2], req.matches[3], req.matches[4], res);
             });
}

// The link's bandwidth and latency are kept. The log goes last, which also removes lines the sides
// write while resetting, and its mutex is taken only then because Log needs it too.
void Server::ResetAll() {
  failures_.Clear();
  for (auto& side : sides_) side->Reset();
  storage_.Clear();
  std::lock_guard lock(logMutex_);
  log_.clear();
}

void Server::HandleControl(const httplib::Request& req, httplib::Response& res) {
  Pairs fields = ParseQuery(QueryOf(req.target));
  if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    Pairs body = ParseQuery(req.body);
    fields.insert(fields.end(), body.begin(), body.end());
  }
  auto fail = [&](const std::string& message) {
    res.status = 400;
    res.set_content(JsonError(message), "application/json");
  };
  bool handled = false;
  std::string reply = "{\"ok\":true}";

  if (const std::string* v = FindValue(fields, "reset"); v && *v != "0") {
    ResetAll();
    handled = true;
  }

  const std::string* serviceField = FindValue(fields, "service");
  const std::string service = serviceField ? *serviceField : "flickr";
  ServiceSide* side = nullptr;
  for (auto& s : sides_)
    if (s->name() == service) side = s.get();

  {
    const std::string* rate = FindValue(fields, "bandwidth");
    const std::string* latency = FindValue(fields, "latency");
    const std::string* connRate = FindValue(fields, "conn_bandwidth");
    if (rate || latency || connRate) {
      auto number = [](const std::string& text, int64_t& out) {
        if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
          return false;
        out = std::stoll(text);
        return true;
      };
      std::lock_guard lock(linkMutex_);
      int64_t r = linkKbit_, l = latencyMs_, c = connKbit_;
      if (rate && !number(*rate, r)) return fail("bandwidth takes kbit/s, 0 or more: " + *rate);
      if (latency && !number(*latency, l)) return fail("latency takes milliseconds, 0 or more: " + *latency);
      if (connRate && !number(*connRate, c))
        return fail("conn_bandwidth takes kbit/s, 0 or more: " + *connRate);
      linkKbit_ = r;
      latencyMs_ = l;
      connKbit_ = c;
      reply = "{\"ok\":true,\"bandwidth\":" + std::to_string(r) + ",\"latency\":" + std::to_string(l) +
              ",\"conn_bandwidth\":" + std::to_string(c) + "}";
      handled = true;
    }
  }

  if (const std::string* op = FindValue(fields, "fail")) {
    if (!side) return fail("unknown service: " + service);
    if (op->empty()) return fail("fail needs an operation name");
    FailRule rule;
    if (const std::string* m = FindValue(fields, "mode"); m && !ParseFailMode(*m, rule.mode))
      return fail("unknown mode: " + *m);
    if (const std::string* c = FindValue(fields, "code")) rule.code = *c;
    if (const std::string* m = FindValue(fields, "msg")) rule.msg = *m;
    if (const std::string* s = FindValue(fields, "style")) rule.style = *s;
    if (const std::string* b = FindValue(fields, "body")) rule.body = *b;
    if (const std::string* t = FindValue(fields, "type")) rule.contentType = *t;
    if (const std::string* s = FindValue(fields, "status")) {
      if (s->size() != 3 || s->find_first_not_of("0123456789") != std::string::npos || (*s)[0] < '2')
        return fail("status must be a three-digit HTTP status from 200 on: " + *s);
      rule.status = std::stoi(*s);
    }
    if (const std::string* r = FindValue(fields, "retry_after")) {
      if (!IsHeaderSafeValue(*r))
        return fail("retry_after takes seconds or an HTTP date (printable, one line, at most 64 characters)");
      rule.retryAfter = *r;
    }
    if (const std::string* e = FindValue(fields, "every")) {
      if (e->empty() || e->size() > 9 || e->find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(*e) < 1)
        return fail("every takes a whole number from 1 on: " + *e);
      rule.every = std::stoi(*e);
    }
    if (const std::string* p = FindValue(fields, "share")) {
      size_t used = 0;
      double share = 0;
      try {
        share = std::stod(*p, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used == 0 || used != p->size() || !(share > 0 && share <= 1))
        return fail("share takes a fraction above 0 and at most 1: " + *p);
      rule.share = share;
    }
    if (const std::string* s = FindValue(fields, "share_seed")) {
      if (s->empty() || s->size() > 19 || s->find_first_not_of("0123456789") != std::string::npos)
        return fail("share_seed takes a whole number: " + *s);
      rule.seed = std::stoull(*s);
    }
    // A rule over a share of the calls lasts until it is cleared, unless a count is given.
    if (rule.every > 0 || rule.share > 0) rule.remaining = -1;
    if (const std::string* c = FindValue(fields, "count")) {
      try {
        size_t used = 0;
        rule.remaining = std::stoi(*c, &used);
        if (used != c->size()) throw std::invalid_argument(*c);
      } catch (const std::exception&) {
        return fail("count is not a number: " + *c);
      }
    }
    failures_.Set(service, *op, rule);
    std::string how;
    if (rule.every > 0) how += " every " + std::to_string(rule.every);
    if (rule.share > 0) how += " share " + std::to_string(rule.share) + " seed " + std::to_string(rule.seed);
    Log("control: " + service + " " + *op + " fails " + FailModeName(rule.mode) + how + " x" +
        std::to_string(rule.remaining));
    handled = true;
  }

  if (side) {
    std::string json, error;
    if (side->Control(fields, json, error)) {
      if (!error.empty()) return fail(error);
      reply = json;
      handled = true;
    }
  }
  if (!handled) return fail("no known control field");
  res.set_content(reply, "application/json");
}

void Server::StoreJson(httplib::Response& res) const {
  // One entry per photo, however many albums hold it: a photo sent twice is two entries.
  struct Photo {
    const StoredFile* file;
    std::string service, user;
    std::vector<std::string> albums;
  };
  const auto services = storage_.Snapshot();
  std::vector<Photo> photos;
  for (const auto& s : services)
    for (const auto& u : s.users)
      for (const auto& a : u.albums)
        for (const auto& f : a.files) {
          auto it = std::find_if(photos.begin(), photos.end(), [&](const Photo& p) {
            return p.file->id == f.id && p.service == s.name && p.user == u.name;
          });
          if (it == photos.end()) it = photos.insert(photos.end(), Photo{&f, s.name, u.name, {}});
          it->albums.push_back(a.id);
        }
  std::string json = "{\"ok\":true,\"files\":[";
  for (size_t i = 0; i < photos.size(); ++i) {
    const Photo& p = photos[i];
    json += std::string(i ? "," : "") + "{\"service\":\"" + EscapeJson(p.service) + "\",\"user\":\"" +
            EscapeJson(p.user) + "\",\"id\":\"" + EscapeJson(p.file->id) + "\",\"name\":\"" +
            EscapeJson(p.file->name) + "\",\"title\":\"" + EscapeJson(p.file->title) +
            "\",\"size\":" + std::to_string(p.file->size) + ",\"sha256\":\"" + p.file->sha256 +
            "\",\"fields\":{";
    for (size_t j = 0; j < p.file->fields.size(); ++j)
      json += std::string(j ? "," : "") + "\"" + EscapeJson(p.file->fields[j].first) + "\":\"" +
              EscapeJson(p.file->fields[j].second) + "\"";
    json += "},\"albums\":[";
    for (size_t j = 0; j < p.albums.size(); ++j)
      json += std::string(j ? "," : "") + "\"" + EscapeJson(p.albums[j]) + "\"";
    json += "]}";
  }
  res.set_content(json + "]}", "application/json");
}

void Server::PageIndex(httplib::Response& res) const {
  std::string body = "<h1>Skylift sandbox</h1>\n";
  const auto services = storage_.Snapshot();
  if (services.empty()) body += "<p>Nothing has arrived yet.</p>\n";
  for (const auto& s : services) {
    body += "<h2>" + EscapeHtml(s.name) + "</h2>\n<ul>\n";
    for (const auto& u : s.users) {
      body += "<li>" + EscapeHtml(u.name) + "\n<ul>\n";
      for (const auto& a : u.albums) {
        const std::string href = "/sandbox/" + PercentEncode(s.name) + "/" + PercentEncode(u.name) + "/" +
                                 PercentEncode(a.id) + "/";
        body += "<li><a href=\"" + EscapeHtml(href) + "\">" + EscapeHtml(a.title) + "</a> (" +
                EscapeHtml(a.id) + ", " + std::to_string(a.files.size()) + " files)</li>\n";
      }
      body += "</ul></li>\n";
    }
    body += "</ul>\n";
  }
  res.set_content(HtmlPage("Skylift sandbox", body), "text/html; charset=utf-8");
}

void Server::PageAlbum(const std::string& service, const std::string& user, const std::string& album,
                       httplib::Response& res) const {
  for (const auto& s : storage_.Snapshot()) {
    if (s.name != service) continue;
    for (const auto& u : s.users) {
      if (u.name != user) continue;
      for (const auto& a : u.albums) {
        if (a.id != album) continue;
        std::string body = "<p><a href=\"/sandbox/\">All albums</a></p>\n<h1>" + EscapeHtml(a.title) +
                           "</h1>\n<p>" + EscapeHtml(service) + " / " + EscapeHtml(user) + " / " +
                           EscapeHtml(a.id) + "</p>\n";
        if (a.files.empty()) {
          body += "<p>No files.</p>\n";
        } else {
          body +=
              "<table>\n<tr><th>Picture</th><th>File name</th><th>Title</th><th>Size "
              "(bytes)</th><th>Id</th></tr>\n";
          for (const auto& f : a.files) {
            const std::string href = EscapeHtml(PercentEncode(f.storedName));
            body += "<tr><td><a href=\"" + href + "\"><img src=\"" + href + "\" alt=\"" + EscapeHtml(f.name) +
                    "\" loading=\"lazy\"></a></td><td><a href=\"" + href + "\">" + EscapeHtml(f.name) +
                    "</a></td><td>" + EscapeHtml(f.title) + "</td><td>" + std::to_string(f.size) +
                    "</td><td>" + EscapeHtml(f.id) + "</td></tr>\n";
          }
          body += "</table>\n";
        }
        res.set_content(HtmlPage(a.title, body), "text/html; charset=utf-8");
        return;
      }
    }
  }
  res.status = 404;
  res.set_content(HtmlPage("Not found", "<p>No such album.</p>\n"), "text/html; charset=utf-8");
}

void Server::ServeFile(const std::string& service, const std::string& user, const std::string& album,
                       const std::string& name, httplib::Response& res) const {
  std::string path;
  std::error_code ec;
  uint64_t size = 0;
  if (storage_.FindFile(service, user, album, name, path)) size = std::filesystem::file_size(path, ec);
  if (path.empty() || ec) {
    res.status = 404;
    res.set_content("No such file\n", "text/plain");
    return;
  }
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*in) {
    res.status = 404;
    res.set_content("No such file\n", "text/plain");
    return;
  }
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content_provider(static_cast<size_t>(size), ContentTypeOf(name),
                           [in](size_t offset, size_t length, httplib::DataSink& sink) {
                             char buf[64 * 1024];
                             in->seekg(static_cast<std::streamoff>(offset));
                             const size_t want = length < sizeof buf ? length : sizeof buf;
                             in->read(buf, static_cast<std::streamsize>(want));
                             const auto got = in->gcount();
                             if (got <= 0) return false;
                             return sink.write(buf, static_cast<size_t>(got));
                           });
}

}  // namespace skylift::sandbox
