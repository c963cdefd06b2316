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
  // The first file half through in 10 s: the whole run takes 20 s a file.
  r = status.Read(50, 50, t0 + 10s);
  EXPECT_EQ(r.fileNumber, 1);
  EXPECT_DOUBLE_EQ(r.runSecondsLeft, 190);
  // Its bar full long before the service has it: still file 1.
  EXPECT_EQ(status.Read(100, 100, t0 + 11s).fileNumber, 1);
  // The second file starts after 20 s: nine files of 20 s are left, 5 s of the second are gone,
  // however far its bar has gone.
  status.Start(1 << 20, t0 + 20s);
  r = status.Read(180, 80, t0 + 25s);
  EXPECT_EQ(r.percent, 18);
  EXPECT_EQ(r.fileNumber, 2);
  EXPECT_DOUBLE_EQ(r.runSecondsLeft, 175);
  EXPECT_EQ(RunProgressText(r), "file 2 of 10, 164 kB/s, 2 min 55 s left");
  SetLanguageTables(nullptr);
}

}  // namespace
}  // namespace skylift
