#pragma once
// Failure injection: the next n calls of a named operation fail in a chosen way.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace skylift::sandbox {

enum class FailMode {
  Error,    // the service's own error answer (code and message)
  Http500,  // HTTP status 500 with a short text
  Hang,     // no answer until the client closes the connection
  Reset,    // the connection is dropped with a TCP reset, mid-request where there is a body
  Garbage,  // status 200 with bytes that are no XML at all
  Html,     // status 200 with an HTML page, as a captive portal or proxy would send
  Raw,      // exactly the given status, content type and body: answers no check would make
};

bool ParseFailMode(std::string_view text, FailMode& mode);
const char* FailModeName(FailMode mode);

struct FailRule {
  FailMode mode = FailMode::Error;
  std::string code;         // for Error; empty for the service's default
  std::string msg;          // for Error
  std::string style;        // for Error: a service's alternative answer form, e.g. "uploader"
  int status = 200;         // for Raw
  std::string contentType;  // for Raw; empty: XML
  std::string body;         // for Raw
  std::string retryAfter;   // a Retry-After header for the answer, where the side sends one; empty: none
  int remaining = 1;        // calls still to fail; negative for every call
};

class FailureBook {
 public:
  // Replaces the rule of the operation; a rule with remaining 0 removes it.
  void Set(const std::string& service, const std::string& operation, const FailRule& rule);
  // The rule for this call, counted down; nothing when the call is to go through.
  std::optional<FailRule> Take(const std::string& service, const std::string& operation);
  void Clear();

 private:
  std::mutex mutex_;
  std::map<std::string, FailRule> rules_;  // key: service + " " + operation
};

}  // namespace skylift::sandbox
