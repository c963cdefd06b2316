// A run's reports reach the owner's thread in order, with progress merged to the newest.
#include "session/UploadSession.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "FakeDispatcher.h"

namespace skylift {
namespace {

struct Recorder : UploadView {
  std::vector<std::string> calls;
  void ShowStatus(StatusPanel, const std::string& text) override { calls.push_back("status " + text); }
  void SetProgress(int64_t position, int percent) override {
    calls.push_back("progress " + std::to_string(position) + " " + std::to_string(percent));
  }
  void ItemMarked(uint64_t id) override { calls.push_back("marked " + std::to_string(id)); }
};

TEST(PostedUploadView, ProgressIsMergedAndEverythingElseKeepsItsOrder) {
  test::FakeDispatcher owner;
  Recorder target;
  PostedUploadView posted(owner, target);
  std::thread run([&] {
    posted.ShowStatus(StatusPanel::Messages, "a.jpg");
    for (int p = 0; p <= 100; ++p) posted.SetProgress(p, p);
    posted.ItemMarked(7);
    posted.SetProgress(150, 50);
  });
  run.join();
  EXPECT_TRUE(target.calls.empty());  // nothing runs on the run's thread
  owner.RunAll();
  EXPECT_EQ(target.calls, (std::vector<std::string>{"status a.jpg", "progress 150 50", "marked 7"}));
}

TEST(TransferStatus, ShowsTheRateAFewTimesASecondAndAlwaysTheEnd) {
  TransferStatus status;
  const auto t0 = TransferMeter::Clock::now();
  status.Start(4 << 20, t0);
  EXPECT_TRUE(status.Text(0, t0));
  EXPECT_FALSE(status.Text(10, t0 + std::chrono::milliseconds(100)));
  const auto later = status.Text(50, t0 + std::chrono::seconds(2));
  ASSERT_TRUE(later);
  EXPECT_NE(later->find("/s"), std::string::npos) << *later;
  EXPECT_NE(later->find(" left"), std::string::npos) << *later;
  EXPECT_TRUE(status.Text(100, t0 + std::chrono::milliseconds(2010)));
}

}  // namespace
}  // namespace skylift
