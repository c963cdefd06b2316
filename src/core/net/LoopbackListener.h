#pragma once
// A one-shot HTTP listener on 127.0.0.1 (a free port) for the browser's return from a sign-in
// page (OAuth's loopback redirect). It answers only the return the caller is waiting for; strays
// get an error page and do not end the wait. It closes after the first answer it takes, at the
// time-out, on a cancel, or when destroyed.
//
// Connections are served side by side: a connection that sends nothing, or too slowly, is
// dropped after kHeadLimit without holding up the others, so no local process can delay a
// sign-in by keeping connections open.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/UrlCode.h"

namespace skylift {

class LoopbackListener {
 public:
  // What the caller makes of one GET request's path and query.
  enum class Verdict {
    NotOurs,  // another tab, an old sign-in, a favicon: 404, keep waiting
    Accept,   // the awaited return: a "signed in" page, the wait ends
    Refuse,   // the awaited return, but the user (or the service) refused: the wait ends
  };
  using Judge = std::function<Verdict(const std::string& path, const QueryPairs& query)>;

  struct Outcome {
    enum class Kind { Accepted, Refused, TimedOut, Cancelled };
    Kind kind = Kind::TimedOut;
    std::string path;  // of the request that ended the wait
    QueryPairs query;
  };

  // A connection must deliver its request head within this time after it was accepted.
  static constexpr std::chrono::milliseconds kHeadLimit{1000};
  // Connections open at once; the oldest goes when another arrives.
  static constexpr size_t kMaxConnections = 32;

  // Binds and listens; throws std::runtime_error when no loopback socket can be had.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // "http://127.0.0.1:PORT", no trailing slash.
  std::string BaseUrl() const;
  int Port() const { return port_; }

  // Serves requests until `judge` accepts or refuses one, the time-out passes, or `cancelled`
  // (asked at least every 200 ms) says so. The listener is closed afterwards either way.
  Outcome Wait(const Judge& judge, std::chrono::milliseconds timeout,
               const std::function<bool()>& cancelled = {});

 private:
  void Close();
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace skylift
