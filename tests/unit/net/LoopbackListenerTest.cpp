// The sign-in's loopback listener: only the awaited return ends the wait, and connections that
// send nothing cannot hold the return up.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "Sandbox.h"
#include "net/LoopbackListener.h"

namespace skylift {
namespace {

using Verdict = LoopbackListener::Verdict;
using Kind = LoopbackListener::Outcome::Kind;

// Accepts "?state=S&code=..." for the state given, refuses "?state=S&error=...".
LoopbackListener::Judge StateJudge(const std::string& state) {
  return [state](const std::string&, const QueryPairs& query) {
    if (QueryValue(query, "state") != state) return Verdict::NotOurs;
    return QueryValue(query, "code") ? Verdict::Accept : Verdict::Refuse;
  };
}

TEST(LoopbackListener, OnlyTheAwaitedReturnEndsTheWait) {
  LoopbackListener listener;
  const std::string base = listener.BaseUrl();
  auto outcome = std::async(std::launch::async,
                            [&] { return listener.Wait(StateJudge("S1"), std::chrono::minutes(2)); });
  EXPECT_EQ(test::HttpRequest("GET", base + "/favicon.ico").status, 404);
  EXPECT_EQ(test::HttpRequest("GET", base + "/?state=OLD&code=stolen").status, 404);
  EXPECT_EQ(test::HttpRequest("POST", base + "/?state=S1&code=x", "text/plain", "x").status, 400);
  const test::HttpReply ok = test::HttpRequest("GET", base + "/cb?state=S1&code=4%2F0A&scope=email");
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("go back to Skylift"), std::string::npos) << ok.body;
  const auto got = outcome.get();
  EXPECT_EQ(got.kind, Kind::Accepted);
  EXPECT_EQ(got.path, "/cb");
  EXPECT_EQ(QueryValue(got.query, "code").value_or("-"), "4/0A");
  // One use: the port is closed now.
  EXPECT_THROW(test::HttpRequest("GET", base + "/?state=S1&code=again"), std::runtime_error);
}

TEST(LoopbackListener, RefusalTimeOutAndCancelEndTheWait) {
  LoopbackListener refused;
  auto outcome =
      std::async(std::launch::async, [&] { return refused.Wait(StateJudge("S2"), std::chrono::minutes(2)); });
  EXPECT_EQ(test::HttpRequest("GET", refused.BaseUrl() + "/?state=S2&error=access_denied").status, 200);
  EXPECT_EQ(outcome.get().kind, Kind::Refused);

  LoopbackListener quiet;
  EXPECT_EQ(quiet.Wait(StateJudge("S3"), std::chrono::milliseconds(50)).kind, Kind::TimedOut);
  LoopbackListener cancelled;
  EXPECT_EQ(cancelled.Wait(StateJudge("S4"), std::chrono::minutes(2), [] { return true; }).kind,
            Kind::Cancelled);
}

TEST(LoopbackListener, SilentConnectionsDoNotHoldTheReturnUp) {
  LoopbackListener listener;
  const std::string base = listener.BaseUrl();
  auto outcome = std::async(std::launch::async,
                            [&] { return listener.Wait(StateJudge("S5"), std::chrono::minutes(5)); });
  // Connections that never send a byte, and one that sends half a request, stay open while the
  // browser's return arrives. Served one after another with a long wait each, the return would
  // come only after the reply's time-out below.
  std::vector<std::unique_ptr<test::RawConnection>> silent;
  for (int i = 0; i < 6; ++i) silent.push_back(std::make_unique<test::RawConnection>(base));
  silent.back()->Send("GET /?state=S5&co");
  const test::HttpReply ok = test::HttpRequest("GET", base + "/?state=S5&code=c5", {}, {}, {}, 20000);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(outcome.get().kind, Kind::Accepted);
}

}  // namespace
}  // namespace skylift
