#include "net/Retry.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include "net/HttpClient.h"

namespace skylift {
namespace {

bool TransientStatus(int status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

}  // namespace

bool IsTransient(const std::exception& error) {
  if (dynamic_cast<const TransientError*>(&error)) return true;
  if (const auto* transport = dynamic_cast<const HttpTransportError*>(&error)) {
    using Kind = HttpTransportError::Kind;
    switch (transport->kind()) {
      case Kind::Connect:
      case Kind::Timeout:
      case Kind::Stalled:
      case Kind::TooSlow:
      case Kind::Reset:
        return true;
      default:
        return false;
    }
  }
  if (const auto* status = dynamic_cast<const HttpStatusError*>(&error))
    return TransientStatus(status->status());
  return false;
}

std::optional<Millis> RequestedWait(const std::exception& error, std::chrono::system_clock::time_point now) {
  if (const auto* transient = dynamic_cast<const TransientError*>(&error)) return transient->retryAfter();
  if (const auto* status = dynamic_cast<const HttpStatusError*>(&error)) {
    const std::string value = status->Header("Retry-After");
    if (!value.empty()) return ParseRetryAfter(value, now);
  }
  return std::nullopt;
}

std::optional<Millis> ParseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint64_t seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    // Anything past a day is a server's mistake; the total-wait cap decides what happens then.
    return Millis(std::min<uint64_t>(seconds, 24 * 3600) * 1000);
  }
  // IMF-fixdate, e.g. "Wed, 21 Oct 2015 07:28:00 GMT".
  const std::string text(value);
  struct tm parts {};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (!end || *end) return std::nullopt;
  const time_t at = timegm(&parts);
  if (at == static_cast<time_t>(-1)) return std::nullopt;
  const auto wait = std::chrono::system_clock::from_time_t(at) - now;
  return std::max(Millis(0), std::chrono::duration_cast<Millis>(wait));
}

std::string TransientReason(const std::exception& error) {
  if (dynamic_cast<const TransientError*>(&error)) return error.what();
  if (const auto* transport = dynamic_cast<const HttpTransportError*>(&error)) {
    using Kind = HttpTransportError::Kind;
    switch (transport->kind()) {
      case Kind::Connect:
        return "the service cannot be reached";
      case Kind::Timeout:
        return "the connection timed out";
      case Kind::Stalled:
        return "the transfer stalled";
      case Kind::TooSlow:
        return "the transfer was too slow";
      case Kind::Reset:
        return "the connection broke off";
      default:
        return error.what();
    }
  }
  if (const auto* status = dynamic_cast<const HttpStatusError*>(&error)) {
    if (status->status() == 429) return "the service is busy (too many requests)";
    if (status->status() == 503) return "the service is busy";
    if (status->status() == 408 || status->status() == 504) return "the service took too long to answer";
    return "the service failed (HTTP " + std::to_string(status->status()) + ")";
  }
  return error.what();
}

Backoff::Backoff(RetryPolicy policy, uint64_t seed) : policy_(policy), random_(seed) {}

std::optional<Millis> Backoff::Next(std::optional<Millis> requested) {
  ++attempts_;
  if (attempts_ >= policy_.maxTries) return std::nullopt;
  // firstDelay * 2^(attempts - 1), without overflowing.
  Millis computed = policy_.firstDelay;
  for (int i = 1; i < attempts_ && computed < policy_.maxDelay; ++i) computed *= 2;
  computed = std::min(computed, policy_.maxDelay);
  const double jitter = std::clamp(policy_.jitter, 0.0, 1.0);
  std::uniform_real_distribution<double> draw(1.0 - jitter, 1.0);
  Millis wait(static_cast<Millis::rep>(static_cast<double>(computed.count()) * draw(random_)));
  if (requested) wait = std::max(wait, *requested);
  if (waited_ + wait > policy_.maxTotalWait) return std::nullopt;
  waited_ += wait;
  return wait;
}

bool WaitUnlessAborted(AbortSignal* signal, Millis delay) {
  if (!signal) {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, delay, [] { return false; });
    return true;
  }
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
  };
  auto wake = std::make_shared<Wake>();
  const uint64_t id = signal->AddWaker([wake] {
    std::lock_guard lock(wake->mutex);
    wake->woken = true;
    wake->cv.notify_all();
  });
  {
    std::unique_lock lock(wake->mutex);
    wake->cv.wait_for(lock, delay, [&] { return wake->woken || signal->Aborted(); });
  }
  signal->RemoveWaker(id);
  return !signal->Aborted();
}

void CallWithRetries(const RetryPolicy& policy, AbortSignal* signal, const std::function<void()>& attempt,
                     const std::function<void(const RetryNotice&)>& onRetry) {
  Backoff backoff(policy);
  for (;;) {
    try {
      attempt();
      return;
    } catch (const std::exception& e) {
      if (!IsTransient(e) || (signal && signal->Aborted())) throw;
      const std::optional<Millis> wait = backoff.Next(RequestedWait(e));
      if (!wait) throw;
      if (onRetry) onRetry({backoff.attempts() + 1, policy.maxTries, *wait, TransientReason(e)});
      if (!WaitUnlessAborted(signal, *wait))
        throw HttpTransportError(HttpTransportError::Kind::Aborted, "Aborted while waiting to try again");
    }
  }
}

}  // namespace skylift
