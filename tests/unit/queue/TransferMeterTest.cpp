#include "queue/TransferMeter.h"

#include <gtest/gtest.h>

namespace skylift {
namespace {

using namespace std::chrono_literals;

TEST(TransferMeter, RateAndTimeLeftFromTheShareSent) {
  const auto t0 = TransferMeter::Clock::time_point{} + 1h;
  TransferMeter m;
  m.Start(4 * 1048576, t0);
  // Too early, or nothing sent: unknown rather than a wild guess.
  EXPECT_EQ(m.Read(50, t0 + 10ms).bytesPerSecond, 0);
  EXPECT_EQ(m.Read(0, t0 + 2s).secondsLeft, -1);
  const auto r = m.Read(25, t0 + 2s);  // 1 MiB in 2 s
  EXPECT_DOUBLE_EQ(r.bytesPerSecond, 524288.0);
  EXPECT_DOUBLE_EQ(r.secondsLeft, 6.0);
  EXPECT_EQ(m.Read(100, t0 + 8s).secondsLeft, 0);
  TransferMeter empty;
  empty.Start(0, t0);
  EXPECT_EQ(empty.Read(100, t0 + 1s).bytesPerSecond, 0);
}

TEST(TransferMeter, Texts) {
  const struct {
    double bytesPerSecond;
    const char* text;
  } rates[] = {{0, ""}, {-5, ""}, {100, "1 kB/s"}, {512000, "500 kB/s"}, {1572864, "1.5 MB/s"}};
  for (const auto& c : rates) EXPECT_EQ(RateText(c.bytesPerSecond), c.text) << c.bytesPerSecond;
  const struct {
    double seconds;
    const char* text;
  } lefts[] = {
      {-1, ""}, {0, "0 s"}, {0.2, "1 s"}, {59.5, "1 min 00 s"}, {125, "2 min 05 s"}, {3720, "1 h 02 min"}};
  for (const auto& c : lefts) EXPECT_EQ(TimeLeftText(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace skylift
