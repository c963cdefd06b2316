#pragma once
// Failure injection: calls of a named operation (or of any operation of a service) fail in a
// chosen way: the next n of them, or every n-th, or a seeded random share.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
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
  Http429,  // HTTP status 429 Too Many Requests, with Retry-After (1 second unless given)
  Http503,  // HTTP status 503 Service Unavailable, with Retry-After when given
  Lost,     // an upload is stored as usual, then the connection is reset instead of answering:
            // the answer is lost on its way back (other calls: as Reset)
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
  std::string retryAfter;   // the Retry-After header of an HTTP status answer; empty: none
  int remaining = 1;        // calls still to fail; negative for every call
  int every = 0;            // only every n-th call fails (the n-th, 2n-th, ...); 0: each call
  double share = 0;         // only this share of the calls fails, drawn at random; 0: each call
  uint64_t seed = 1;        // of the draws for `share`, so that a run can be repeated
};

// The operation name that stands for every operation of a service without a rule of its own.
inline constexpr const char* kAnyOperation = "*";

// A Retry-After value a rule may send: delay-seconds or a date, printable ASCII without line
// breaks (it goes into a header as it is), at most 64 characters.
bool IsHeaderSafeValue(std::string_view value);

class FailureBook {
 public:
  // Replaces the rule of the operation (kAnyOperation: of every operation of the service that has
  // none of its own); a rule with remaining 0 removes it. Its count of calls starts again.
  void Set(const std::string& service, const std::string& operation, const FailRule& rule);
  // The rule for this call, counted down; nothing when the call is to go through.
  std::optional<FailRule> Take(const std::string& service, const std::string& operation);
  void Clear();

 private:
  struct Entry {
    FailRule rule;
    uint64_t calls = 0;  // calls the rule has seen, failed or not
    std::mt19937_64 random;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> rules_;  // key: service + " " + operation
};

}  // namespace skylift::sandbox
