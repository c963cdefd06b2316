// Capture times read on a worker and put into the queue on the owner's thread: the rows on screen
// first, everything for a sort by date, and nothing applied for an item that changed meanwhile.
#include "session/TakenDates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "FakeDispatcher.h"
#include "TempDir.h"
#include "queue/TakenTime.h"

namespace skylift {
namespace {

struct NoQuestions : QueueQuestions {
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

FileQueue QueueOf(int n) {
  FileQueue q([](const std::string&) { return true; });
  NoQuestions none;
  for (int i = 0; i < n; ++i) q.AddFile("/p/" + std::to_string(i) + ".jpg", 2048, none);
  return q;
}

// Dates from a table; the order the worker asked in is kept, and it can be held.
struct Dates {
  std::mutex m;
  std::vector<std::string> asked;
  std::mutex gate;
  TakenDateReader::Read Read() {
    return [this](const std::string& path) {
      std::lock_guard hold(gate);
      std::lock_guard l(m);
      asked.push_back(path);
      return path == "/p/3.jpg" ? std::string() : "2020-01-0" + path.substr(3, 1) + " 10:00:00";
    };
  }
};

// Runs the dispatcher's calls until `done` holds (the worker posts from its thread).
template <class F>
bool RunUntil(test::FakeDispatcher& d, F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (d.RunAll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(TakenDates, ScreenRowsFirstThenAllForASort) {
  FileQueue q = QueueOf(6);
  test::FakeDispatcher d;
  Dates dates;
  TakenDateReader reader(q, d, dates.Read());
  std::vector<std::pair<size_t, size_t>> progress;
  reader.onProgress = [&](size_t done, size_t total) { progress.emplace_back(done, total); };
  bool allIn = false;
  {
    std::lock_guard hold(dates.gate);
    reader.Want({q.Item(4).id, q.Item(5).id});
    reader.ReadAll([&] { allIn = true; });
    EXPECT_TRUE(reader.ReadingAll());
  }
  ASSERT_TRUE(RunUntil(d, [&] { return allIn; }));
  EXPECT_FALSE(reader.ReadingAll());
  for (size_t i = 0; i < q.Count(); ++i) EXPECT_TRUE(q.Item(i).takenRead) << i;
  EXPECT_EQ(q.Item(2).takenAt, "2020-01-02 10:00:00");
  EXPECT_EQ(q.Item(3).takenAt, "");  // no capture time: read, and empty
  {
    std::lock_guard l(dates.m);
    ASSERT_GE(dates.asked.size(), 6u);
    EXPECT_EQ(dates.asked[0], "/p/4.jpg");  // the screen's rows before the rest
    EXPECT_EQ(dates.asked[1], "/p/5.jpg");
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(size_t(6), size_t(6)));
  // Nothing left to read: done at once, and Want asks nothing more.
  size_t askedBefore = 0;
  {
    std::lock_guard l(dates.m);
    askedBefore = dates.asked.size();
  }
  bool again = false;
  reader.ReadAll([&] { again = true; });
  EXPECT_TRUE(again);
  reader.Want({q.Item(0).id});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard l(dates.m);
  EXPECT_EQ(dates.asked.size(), askedBefore);
}

TEST(TakenDates, ResultsForItemsThatChangedAreDroppedAndCancelStopsTheRound) {
  FileQueue q = QueueOf(4);
  test::FakeDispatcher d;
  Dates dates;
  TakenDateReader reader(q, d, dates.Read());
  bool doneCalled = false;
  {
    std::lock_guard hold(dates.gate);
    reader.ReadAll([&] { doneCalled = true; });
    q.Sort(QueueSortKey::Name, true);  // every item gets a new id before a result is in
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(RunUntil(d, [&] { return doneCalled; }));             // the round still ends
  for (const auto& item : q.Items()) EXPECT_FALSE(item.takenRead);  // but changed nothing
  // Cancelled: its `done` never runs.
  bool cancelledDone = false;
  {
    std::lock_guard hold(dates.gate);
    reader.ReadAll([&] { cancelledDone = true; });
    reader.CancelAll();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  d.RunAll();
  EXPECT_FALSE(cancelledDone);
  EXPECT_FALSE(reader.ReadingAll());
}

// A reader that goes while results are on their way: its posted calls do nothing.
TEST(TakenDates, PostedResultsOfAReaderThatWentDoNothing) {
  FileQueue q = QueueOf(3);
  test::FakeDispatcher d;
  Dates dates;
  {
    TakenDateReader reader(q, d, dates.Read());
    reader.ReadAll([] { FAIL() << "the reader is gone"; });
    d.WaitForPost();
  }
  d.RunAll();
  for (const auto& item : q.Items()) EXPECT_FALSE(item.takenRead);
}

TEST(TakenTime, FromTheFileOrItsSidecar) {
  CaptureTime t;
  t.year = 2021;
  t.month = 6;
  t.day = 5;
  t.hour = 4;
  t.minute = 30;
  t.second = 15;
  t.offsetMinutes = 120;
  EXPECT_EQ(TakenTimeText(t), "2021-06-05 04:30:15");
  EXPECT_EQ(TakenTimeText(std::nullopt), "");
  test::TempDir dir;
  const std::string photo = dir.file("p.jpg");
  std::ifstream in(SKYLIFT_SOURCE_DIR "/samples/meadow-1200x800.jpg", std::ios::binary);
  std::ofstream(photo, std::ios::binary) << in.rdbuf();
  EXPECT_EQ(ReadTakenTime(photo), "");  // the sample carries no date
  dir.write(
      "p.xmp",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:DateTimeOriginal=\"2019-12-31T23:59:58+01:00\"/>"
      "</rdf:RDF></x:xmpmeta>");
  EXPECT_EQ(ReadTakenTime(photo), "2019-12-31 23:59:58");
  EXPECT_EQ(ReadTakenTime(dir.file("missing.jpg")), "");
}

}  // namespace
}  // namespace skylift
