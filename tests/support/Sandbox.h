#pragma once
// Starts skylift-sandbox for one test and talks to it over plain sockets.
//
//   skylift::test::Sandbox sb({"--approve-all"});
//   client.SetHosts(sb.flickrUrl(), sb.flickrUploadUrl());
//   sb.Control({{"fail", "flickr.auth.getFrob"}, {"mode", "http500"}});
//
// The sandbox runs with --exit-on-stdin-eof and its stdin is a pipe held by this object, so it
// ends with the object and with the test process, however that ends.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/SandboxProcess.h"
#include "settings/ServiceConfig.h"

namespace skylift::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// What came back from one HTTP exchange.
struct HttpReply {
  int status = 0;           // 0 when no status line arrived
  std::string head;         // status line and headers as sent
  std::string body;         // de-chunked when sent chunked
  bool reset = false;       // the connection was reset
  bool incomplete = false;  // closed or reset before a whole answer arrived
  // First header of that name (case-insensitive), "" when absent.
  std::string header(std::string_view name) const;
};

// One TCP connection to a sandbox address, for requests built byte by byte.
class RawConnection {
 public:
  // `url` is "http://host:port" with any path; the host must be a numeric IPv4 address.
  explicit RawConnection(const std::string& url);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the peer is gone (reset or closed).
  bool Send(std::string_view bytes);
  // True when bytes (or the peer's close) are waiting within timeoutMs.
  bool WaitReadable(int timeoutMs);
  // Reads until the peer closes, it resets, or timeoutMs passes without data.
  std::string ReadAll(int timeoutMs, bool* reset = nullptr, bool* timedOut = nullptr);
  void Close();

 private:
  int fd_ = -1;
};

// Splits "http://host:port/path?query" into its parts; false when it is not such a URL.
bool SplitUrl(const std::string& url, std::string& host, int& port, std::string& target);

// One request over a fresh connection with "Connection: close". Throws std::runtime_error when
// no connection can be made or nothing arrives within timeoutMs.
HttpReply HttpRequest(const std::string& method, const std::string& url,
                      const std::string& contentType = std::string(), const std::string& body = std::string(),
                      const std::vector<std::string>& extraHeaders = {}, int timeoutMs = 30000);

// application/x-www-form-urlencoded text of the fields.
std::string FormEncode(const Fields& fields);

// The members of a flat JSON object whose values are strings (others are skipped).
std::map<std::string, std::string> ParseFlatJson(const std::string& json);

class Sandbox {
 public:
  // Starts the sandbox with the extra arguments and waits for its start line.
  explicit Sandbox(const std::vector<std::string>& extraArgs = {});
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& flickrUrl() const { return flickr_; }
  const std::string& flickrUploadUrl() const { return flickrUpload_; }
  const std::string& controlUrl() const { return control_; }
  const std::string& pagesUrl() const { return pages_; }
  const std::string& dataDir() const { return data_; }
  const std::string& startLine() const { return process_.startLine(); }
  // Any member of the start line by name, "" when absent.
  std::string url(const std::string& key) const;
  pid_t pid() const { return process_.pid(); }

  // POSTs the fields to the control address and returns its JSON answer; throws
  // std::runtime_error with the answer when the sandbox refuses.
  std::string Control(const Fields& fields) const;
  // The request log, one line a call.
  std::string Log() const;
  // Every photo the sandbox holds (GET /sandbox/store): one entry per arrival, so a file sent
  // twice is there twice.
  std::vector<struct StoredPhoto> Store() const;

  // Ends the sandbox by closing its stdin and returns its exit status; when it does not end in
  // time it is killed and the result is -1. Called by the destructor when not called before.
  int Stop();

 private:
  SandboxProcess process_;
  int exitStatus_ = -1;
  std::string flickr_, flickrUpload_, control_, pages_, data_;
};

struct StoredPhoto {
  std::string service, user, id, name, title;
  uint64_t size = 0;
  std::string sha256;  // of the stored bytes, lower-case hex
  std::vector<std::string> albums;
  std::map<std::string, std::string> fields;  // the photo's own fields as the upload carried them
};

// How many stored photos each content (SHA-256, hex) has.
std::map<std::string, int> ArrivalsByContent(const std::vector<StoredPhoto>& photos);

// A configuration that sends the three services to this sandbox with its keys, Google's
// accounts host included when the sandbox runs it (over TLS: trust `caBundle`), and Google's
// sign-in and Photos Library hosts with the sandbox's OAuth client (the road stays picasa).
ServiceConfig SandboxConfig(const Sandbox& sb, const std::string& caBundle = {});

}  // namespace skylift::test
