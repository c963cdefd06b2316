#pragma once
// Trying a request again after a transient failure: exponential back-off with jitter that honours
// the server's Retry-After, a cap on the tries and on the total wait, and a wait that an abort
// ends at once.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/AbortSignal.h"

namespace skylift {

using Millis = std::chrono::milliseconds;

struct RetryPolicy {
  int maxTries = 5;                    // attempts of one call, the first included; 1: no retry
  Millis firstDelay{1000};             // before the second attempt; doubled for each further one
  Millis maxDelay{60000};              // one computed wait at most (a Retry-After may ask more)
  Millis maxTotalWait{5 * 60 * 1000};  // all waits of one call together
  double jitter = 0.5;                 // a wait is drawn from [d * (1 - jitter), d]
};

// A failure that a service client knows to be passing (Flickr's "service unavailable", a
// quota that resets soon), with the wait the service asked for when it named one.
class TransientError : public std::runtime_error {
 public:
  explicit TransientError(const std::string& message, std::optional<Millis> retryAfter = {})
      : std::runtime_error(message), retryAfter_(retryAfter) {}
  std::optional<Millis> retryAfter() const { return retryAfter_; }

 private:
  std::optional<Millis> retryAfter_;
};

// Whether a failed attempt may be made again: connection refused or broken off, time-outs, a
// stalled or too slow transfer, HTTP 408, 429, 500, 502, 503 and 504, and TransientError.
// Everything else (TLS failures, refusals, unreadable replies, an abort) is permanent.
bool IsTransient(const std::exception& error);
// The wait a failure asks for: a Retry-After header of an HTTP status error, or a
// TransientError's own; nullopt when it names none.
std::optional<Millis> RequestedWait(const std::exception& error, std::chrono::system_clock::time_point now =
                                                                     std::chrono::system_clock::now());
// A Retry-After value: delay-seconds or an HTTP date (IMF-fixdate). nullopt when it is neither;
// a date in the past is a wait of zero.
std::optional<Millis> ParseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now);
// A short reason for a retry line, in the user's words: "the service is busy", "the connection
// broke off", ...
std::string TransientReason(const std::exception& error);

// The waits of one call's attempts.
class Backoff {
 public:
  explicit Backoff(RetryPolicy policy, uint64_t seed = std::random_device{}());
  // The wait before the next attempt after a failed one, or nullopt when the tries or the total
  // wait are used up. A requested wait (Retry-After) is honoured as the least wait.
  std::optional<Millis> Next(std::optional<Millis> requested = {});
  int attempts() const { return attempts_; }  // failed attempts so far
  Millis waited() const { return waited_; }

 private:
  RetryPolicy policy_;
  std::mt19937_64 random_;
  int attempts_ = 0;
  Millis waited_{0};
};

// Waits `delay`, or less when `signal` is aborted meanwhile; false when it was aborted.
bool WaitUnlessAborted(AbortSignal* signal, Millis delay);

struct RetryNotice {
  int nextAttempt = 0;  // 2 for the first retry
  int maxTries = 0;
  Millis delay{0};
  std::string reason;  // TransientReason of the failure
};

// Runs `attempt` until it returns, a permanent failure escapes, or the policy gives up (the
// last failure escapes). Before each wait `onRetry` is told (it may be empty). An abort during
// a wait ends it at once with HttpTransportError(Aborted).
void CallWithRetries(const RetryPolicy& policy, AbortSignal* signal, const std::function<void()>& attempt,
                     const std::function<void(const RetryNotice&)>& onRetry = {});

template <class F>
auto WithRetries(const RetryPolicy& policy, AbortSignal* signal, F&& attempt,
                 const std::function<void(const RetryNotice&)>& onRetry = {}) {
  using R = decltype(attempt());
  if constexpr (std::is_void_v<R>) {
    CallWithRetries(policy, signal, attempt, onRetry);
  } else {
    std::optional<R> result;
    CallWithRetries(
        policy, signal, [&] { result.emplace(attempt()); }, onRetry);
    return std::move(*result);
  }
}

}  // namespace skylift
