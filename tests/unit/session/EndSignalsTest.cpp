// A logout's SIGTERM, Ctrl-C and a closed terminal reach the event loop as a readable
// descriptor instead of ending the process on the spot.
#include "session/EndSignals.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

namespace skylift {
namespace {

TEST(EndSignals, EachSignalIsReadInsteadOfEndingTheProcess) {
  EndSignals signals;
  ASSERT_GE(signals.fd(), 0);
  EXPECT_EQ(signals.Take(), 0);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(::raise(sig), 0);
    pollfd p{signals.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << sig;
    EXPECT_EQ(signals.Take(), sig);
    EXPECT_EQ(signals.Take(), 0);
  }
}

}  // namespace
}  // namespace skylift
