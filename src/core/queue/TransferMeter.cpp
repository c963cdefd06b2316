#include "queue/TransferMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace skylift {

void TransferMeter::Start(int64_t bytes, Clock::time_point now) {
  bytes_ = bytes;
  started_ = now;
}

TransferMeter::Reading TransferMeter::Read(int percent, Clock::time_point now) const {
  Reading r;
  const double secs = std::chrono::duration<double>(now - started_).count();
  // Too early or nothing sent yet: a rate from a few milliseconds would be noise.
  if (bytes_ <= 0 || percent <= 0 || secs < 0.05) return r;
  const double sent = static_cast<double>(bytes_) * percent / 100.0;
  r.bytesPerSecond = sent / secs;
  r.secondsLeft = (static_cast<double>(bytes_) - sent) / r.bytesPerSecond;
  return r;
}

std::string RateText(double bytesPerSecond) {
  if (!(bytesPerSecond > 0)) return {};
  char buf[32];
  if (bytesPerSecond >= 1048576.0)
    std::snprintf(buf, sizeof buf, "%.1f MB/s", bytesPerSecond / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.0f kB/s", std::max(1.0, bytesPerSecond / 1024.0));
  return buf;
}

std::string TimeLeftText(double seconds) {
  if (seconds < 0 || !std::isfinite(seconds)) return {};
  const auto s = static_cast<int64_t>(std::ceil(seconds));
  char buf[32];
  if (s < 60)
    std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(s));
  else if (s < 3600)
    std::snprintf(buf, sizeof buf, "%lld min %02lld s", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld h %02lld min", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
  return buf;
}

}  // namespace skylift
