// A run's reports reach the owner's thread in order, with progress merged to the newest.
#include "session/UploadSession.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "FakeDispatcher.h"
#include "settings/LanguageTables.h"

namespace skylift {
namespace {

using namespace std::chrono_literals;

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

// The bar's text is the bar's own figure (not the file's percentage), and the line beside it
// says which file of how many and how long the whole run has left.
TEST(TransferStatus, TheRunsProgressIsTheBarsFigureWithFileNOfMAndTheTimeLeft) {
  LanguageTables lang;
  lang.ScanFolder(std::string(SKYLIFT_SOURCE_DIR) + "/lang");
  lang.SetLanguage("English");
  SetLanguageTables(&lang);
  struct Case {
    int64_t position, max;
    const char* bar;
  } cases[] = {{0, 0, "0 %"},      {0, 500, "0 %"},     {150, 500, "30 %"},
               {499, 500, "99 %"}, {500, 500, "100 %"}, {900, 500, "100 %"}};
  for (const auto& c : cases) EXPECT_EQ(BarText(c.position, c.max), c.bar) << c.position << "/" << c.max;

  TransferStatus status;
  const auto t0 = TransferMeter::Clock::now();
  status.Begin(10 * 100, t0);
  status.Start(1 << 20, t0);
  RunProgressReading r = status.Read(0, 0, t0);
  EXPECT_EQ(RunProgressText(r), "file 1 of 10");  // nothing measured yet
  // Two files and a half in 25 s: the rest takes three times as long.
  status.Start(1 << 20, t0 + 20s);
  r = status.Read(250, 50, t0 + 25s);
  EXPECT_EQ(r.percent, 25);
  EXPECT_EQ(r.fileNumber, 3);
  EXPECT_DOUBLE_EQ(r.runSecondsLeft, 75);
  EXPECT_EQ(RunProgressText(r), "file 3 of 10, 102 kB/s, 1 min 15 s left");
  SetLanguageTables(nullptr);
}

}  // namespace
}  // namespace skylift
