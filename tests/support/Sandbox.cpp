#include "Sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "text/FlatJson.h"

namespace skylift::test {
namespace {

constexpr int kStartTimeoutMs = 60000;  // sanitizer builds start slowly on a busy machine
constexpr int kStopTimeoutMs = 30000;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Undoes chunked transfer coding; false when the text is not well formed.
bool Dechunk(const std::string& in, std::string& out) {
  out.clear();
  size_t pos = 0;
  for (;;) {
    const size_t eol = in.find("\r\n", pos);
    if (eol == std::string::npos) return false;
    const unsigned long size = std::strtoul(in.substr(pos, eol - pos).c_str(), nullptr, 16);
    pos = eol + 2;
    if (size == 0) return true;
    if (pos + size > in.size()) return false;
    out.append(in, pos, size);
    pos += size + 2;
  }
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    const std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameTextAscii(line.substr(0, colon), name)) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return std::string(v);
    }
    pos = end;
  }
  return {};
}

bool SplitUrl(const std::string& url, std::string& host, int& port, std::string& target) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  const size_t hostStart = scheme.size();
  // The authority ends at the path, or at a query that follows it at once ("http://h:1?q").
  size_t slash = url.find_first_of("/?#", hostStart);
  if (slash == std::string::npos) slash = url.size();
  const std::string authority = url.substr(hostStart, slash - hostStart);
  const size_t colon = authority.rfind(':');
  if (colon == std::string::npos) {
    host = authority;
    port = 80;
  } else {
    host = authority.substr(0, colon);
    port = std::atoi(authority.c_str() + colon + 1);
  }
  target = slash == url.size() ? "/" : url[slash] == '/' ? url.substr(slash) : "/" + url.substr(slash);
  return !host.empty() && port > 0 && port < 65536;
}

RawConnection::RawConnection(const std::string& url) {
  std::string host, target;
  int port = 0;
  if (!SplitUrl(url, host, port, target)) throw std::runtime_error("not an http URL: " + url);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1)
    throw std::runtime_error("not a numeric IPv4 host: " + host);
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    const std::string why = std::strerror(errno);
    Close();
    throw std::runtime_error("cannot connect to " + url + ": " + why);
  }
}

RawConnection::~RawConnection() { Close(); }

void RawConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawConnection::WaitReadable(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
}

std::string RawConnection::ReadAll(int timeoutMs, bool* reset, bool* timedOut) {
  if (reset) *reset = false;
  if (timedOut) *timedOut = false;
  std::string out;
  char buf[16384];
  for (;;) {
    if (!WaitReadable(timeoutMs)) {
      if (timedOut) *timedOut = true;
      return out;
    }
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (reset) *reset = errno == ECONNRESET;
      return out;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

HttpReply HttpRequest(const std::string& method, const std::string& url, const std::string& contentType,
                      const std::string& body, const std::vector<std::string>& extraHeaders, int timeoutMs) {
  std::string host, target;
  int port = 0;
  if (!SplitUrl(url, host, port, target)) throw std::runtime_error("not an http URL: " + url);
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
  if (method != "GET" || !body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& h : extraHeaders) request += h + "\r\n";
  request += "\r\n";
  request += body;

  RawConnection conn(url);
  HttpReply reply;
  const bool sent = conn.Send(request);
  bool timedOut = false;
  const std::string raw = conn.ReadAll(timeoutMs, &reply.reset, &timedOut);
  if (timedOut) throw std::runtime_error("no answer from " + url + " in time");
  const size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    reply.incomplete = true;
    reply.head = raw;
    if (!sent) reply.reset = reply.reset || raw.empty();
    return reply;
  }
  reply.head = raw.substr(0, headEnd);
  if (reply.head.compare(0, 5, "HTTP/") == 0) {
    const size_t sp = reply.head.find(' ');
    if (sp != std::string::npos) reply.status = std::atoi(reply.head.c_str() + sp + 1);
  }
  std::string rest = raw.substr(headEnd + 4);
  if (SameTextAscii(reply.header("Transfer-Encoding"), "chunked")) {
    if (!Dechunk(rest, reply.body)) reply.incomplete = true;
  } else {
    const std::string length = reply.header("Content-Length");
    if (!length.empty() && rest.size() < std::stoull(length)) reply.incomplete = true;
    reply.body = std::move(rest);
  }
  return reply;
}

std::string FormEncode(const Fields& fields) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* s : {&name, &value}) {
      for (char c : *s) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
          out += c;
        } else {
          out += '%';
          out += hex[u >> 4];
          out += hex[u & 15];
        }
      }
      if (s == &name) out += '=';
    }
  }
  return out;
}

std::map<std::string, std::string> ParseFlatJson(const std::string& json) {
  return ParseFlatJsonStrings(json);
}

Sandbox::Sandbox(const std::vector<std::string>& extraArgs) {
  const std::string binary = SKYLIFT_BINARY_DIR "/src/sandbox/skylift-sandbox";
  SandboxLaunch launch;
  launch.args = extraArgs;
  launch.startTimeout = std::chrono::milliseconds(kStartTimeoutMs);
  std::string error;
  if (!process_.Start(binary, launch, error)) throw std::runtime_error("skylift-sandbox: " + error);
  flickr_ = url("flickr");
  flickrUpload_ = url("flickr_upload");
  control_ = url("control");
  pages_ = url("pages");
  data_ = url("data");
  if (data_.empty()) {
    Stop();
    throw std::runtime_error("skylift-sandbox start line lacks addresses: " + process_.startLine());
  }
}

Sandbox::~Sandbox() { Stop(); }

std::string Sandbox::url(const std::string& key) const { return process_.Member(key); }

std::string Sandbox::Control(const Fields& fields) const {
  const HttpReply r = HttpRequest("POST", control_, "application/x-www-form-urlencoded", FormEncode(fields));
  if (r.status != 200) throw std::runtime_error("sandbox control refused: " + r.body);
  return r.body;
}

std::vector<StoredPhoto> Sandbox::Store() const {
  const HttpReply r = HttpRequest("GET", pages_ + "store");
  if (r.status != 200) throw std::runtime_error("sandbox store: " + r.head);
  const auto json = nlohmann::json::parse(r.body);
  std::vector<StoredPhoto> out;
  for (const auto& f : json.at("files")) {
    StoredPhoto p;
    p.service = f.at("service").get<std::string>();
    p.user = f.at("user").get<std::string>();
    p.id = f.at("id").get<std::string>();
    p.name = f.at("name").get<std::string>();
    p.title = f.at("title").get<std::string>();
    p.size = f.at("size").get<uint64_t>();
    p.sha256 = f.at("sha256").get<std::string>();
    p.albums = f.at("albums").get<std::vector<std::string>>();
    if (f.contains("fields")) p.fields = f.at("fields").get<std::map<std::string, std::string>>();
    out.push_back(std::move(p));
  }
  return out;
}

std::map<std::string, int> ArrivalsByContent(const std::vector<StoredPhoto>& photos) {
  std::map<std::string, int> out;
  for (const auto& p : photos) ++out[p.sha256];
  return out;
}

std::string Sandbox::Log() const {
  std::string host, target;
  int port = 0;
  SplitUrl(control_, host, port, target);
  return HttpRequest("GET", "http://" + host + ":" + std::to_string(port) + "/sandbox/log").body;
}

int Sandbox::Stop() {
  if (!process_.running()) return exitStatus_;
  // Half the wait before SIGTERM, half before SIGKILL.
  exitStatus_ = process_.Stop(std::chrono::milliseconds(kStopTimeoutMs / 2));
  return exitStatus_;
}

ServiceConfig SandboxConfig(const Sandbox& sb, const std::string& caBundle) {
  ServiceConfig cfg;
  cfg.flickrHost = sb.flickrUrl();
  cfg.flickrUploadHost = sb.flickrUploadUrl();
  cfg.flickrApiKey = "sandbox-flickr-key";
  cfg.flickrSecret = "sandbox-flickr-secret";
  cfg.facebookApiHost = sb.url("facebook_api");
  cfg.facebookLoginHost = sb.url("facebook_login");
  cfg.facebookApiKey = "sandbox-facebook-key";
  cfg.facebookSecret = "sandbox-facebook-secret";
  if (!sb.url("google_accounts").empty()) {
    cfg.googleAccountsHost = sb.url("google_accounts");
    cfg.picasaHost = sb.url("picasa");
  }
  if (!sb.url("photos_library").empty()) {
    cfg.googleAuthHost = cfg.googleTokenHost = sb.url("google_oauth");
    cfg.googleLibraryHost = sb.url("photos_library");
    cfg.googleClientId = "sandbox-google-client.apps.googleusercontent.com";
    cfg.googleClientSecret = "sandbox-google-secret";
  }
  cfg.caBundle = caBundle;
  return cfg;
}

}  // namespace skylift::test
