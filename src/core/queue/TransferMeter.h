#pragma once
// The rate and the time left of the file under way, for the window's status panel and the
// terminal's progress line. Fed from the run's reports: the prepared file's size when it starts
// going out, then its percentage.
#include <chrono>
#include <cstdint>
#include <string>

namespace skylift {

class TransferMeter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Reading {
    double bytesPerSecond = 0;  // 0: not known yet
    double secondsLeft = -1;    // -1: not known yet
  };
  void Start(int64_t bytes, Clock::time_point now);
  // Where the file stands when `percent` of it is sent at `now`.
  Reading Read(int percent, Clock::time_point now) const;

 private:
  int64_t bytes_ = 0;
  Clock::time_point started_{};
};

// "850 kB/s", "1.2 MB/s"; empty for 0.
std::string RateText(double bytesPerSecond);
// "8 s", "2 min 05 s", "1 h 02 min"; empty when unknown (negative).
std::string TimeLeftText(double seconds);

}  // namespace skylift
