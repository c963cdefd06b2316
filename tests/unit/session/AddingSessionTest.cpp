// The one adding road of the window and the terminal: walks on a worker, batches added on the
// owner's thread in the order found, questions answered there.
#include "session/AddingSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "FakeDispatcher.h"
#include "TempDir.h"
#include "session/Dispatcher.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using test::TempDir;

// Files whose name ends in .jpg or .png count as images; content is not looked at here.
bool ByExtension(const std::string& path) { return EndsWithText(path, ".jpg") || EndsWithText(path, ".png"); }

struct ScriptedQuestions : QueueQuestions {
  std::deque<ConflictReply> replies;
  std::vector<std::string> asked;
  std::function<void()> whileAsking;  // what a modal dialog's own event loop may run meanwhile
  ConflictReply AskConflict(const std::string& n, const std::string&, const std::string&) override {
    asked.push_back(n);
    if (whileAsking) whileAsking();
    if (replies.empty()) return {ConflictAnswer::Skip, false};
    auto r = replies.front();
    replies.pop_front();
    return r;
  }
};

struct CountingListener : AddingListener {
  int started = 0, finished = 0, batches = 0;
  std::function<bool()> abort;
  std::vector<std::vector<NotQueuedFile>> notQueued;  // one entry per report
  void AddingStarted() override { ++started; }
  void AddingFinished() override { ++finished; }
  void NotQueued(const std::vector<NotQueuedFile>& files) override {
    EXPECT_EQ(finished, static_cast<int>(notQueued.size()));  // before the end is said
    notQueued.push_back(files);
  }
  void BatchAdded() override { ++batches; }
  bool AbortRequested() override { return abort && abort(); }
};

std::vector<std::string> Names(const FileQueue& q) {
  std::vector<std::string> out;
  for (const auto& it : q.Items()) out.push_back(it.displayName);
  return out;
}

class AddingSessionTest : public testing::Test {
 protected:
  void AddAndWait(std::vector<std::string> paths) {
    adder.Add(std::move(paths));
    here.RunUntil([this] { return !adder.Busy(); });
  }
  TempDir dir;
  FileQueue queue{ByExtension};
  ScriptedQuestions ask;
  CountingListener listener;
  LoopDispatcher here;
  AddingSession adder{queue, ask, here, listener, ByExtension};
};

TEST_F(AddingSessionTest, FolderTreeSkipsNonImagesAndCancelStopsOnlyThatFolder) {
  dir.write("top/a.txt", "text");
  dir.write("top/c.png", "x");
  dir.write("top/sub/b.jpg", "x");  // conflicts with the queued b.jpg -> cancel stops sub only
  dir.write("top/sub2/d.png", "x");
  ASSERT_TRUE(queue.AddFile("/elsewhere/b.jpg", 2048, ask));
  ask.replies = {{ConflictAnswer::Cancel, false}};
  AddAndWait({dir.file("top")});
  auto names = Names(queue);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b.jpg", "c.png", "d.png"}));
  EXPECT_EQ(ask.asked.size(), 1u);
  EXPECT_EQ(listener.started, 1);
  EXPECT_EQ(listener.finished, 1);
}

TEST_F(AddingSessionTest, FolderScanAbortsAndSurvivesLinkLoops) {
  for (int i = 0; i < 5; ++i) dir.write("t/" + std::to_string(i) + ".jpg", "x");
  std::filesystem::create_directory_symlink(dir.file("t"), dir.file("t/loop"));
  AddAndWait({dir.file("t")});
  EXPECT_EQ(queue.Count(), 5u);  // the loop is entered once at most and adds only conflicts

  queue.Clear();
  listener.abort = [this] { return queue.Count() >= 2; };
  AddAndWait({dir.file("t")});
  EXPECT_EQ(queue.Count(), 2u);
  EXPECT_EQ(listener.finished, 2);
}

// Entries are "path|rest"; an entry without "|" names no file, and a path that names nothing on
// disk is passed over, as a dropped one is.
TEST_F(AddingSessionTest, HandOffListTakesThePathBeforeTheBar) {
  const auto a = dir.write("a.jpg", "x");
  const auto b = dir.write("b.jpg", "xx");
  dir.write("folder/c.png", "x");
  adder.AddHandOffList(
      {a + "|1|2", "no bar here", b + "|", dir.file("missing.jpg") + "|x", dir.file("folder") + "|"});
  here.RunUntil([this] { return !adder.Busy(); });
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"a.jpg", "b.jpg", "c.png"}));
  EXPECT_EQ(queue.Item(0).roundedSize, 2048);
  // The missing file is said once, with its reason, for the whole list.
  ASSERT_EQ(listener.notQueued.size(), 1u);
  EXPECT_EQ(listener.notQueued[0],
            (std::vector<NotQueuedFile>{{dir.file("missing.jpg"), NotQueuedReason::Missing}}));

  // An operation that queues everything it was given says nothing.
  adder.Add({dir.write("d.jpg", "x")});
  here.RunUntil([this] { return !adder.Busy(); });
  EXPECT_EQ(listener.notQueued.size(), 1u);
}

// While the conflict dialog is open, its event loop delivers the walk's next batches; they wait
// in their operation, so the files still go in in the order they were found.
TEST_F(AddingSessionTest, BatchesArrivingDuringAQuestionWaitTheirTurn) {
  std::vector<std::string> paths;
  for (int i = 0; i < 600; ++i) paths.push_back(dir.write("f" + std::to_string(1000 + i) + ".jpg", "x"));
  ASSERT_TRUE(queue.AddFile("/elsewhere/f1000.jpg", 2048, ask));
  ask.replies = {{ConflictAnswer::SaveBoth, false}};
  ask.whileAsking = [this] {
    // Let the walk finish and hand over everything while the question is open.
    for (int i = 0; i < 2000; ++i) {
      here.RunPending();
      std::this_thread::yield();
    }
  };
  AddAndWait(paths);
  ASSERT_EQ(queue.Count(), 601u);
  EXPECT_EQ(ask.asked, std::vector<std::string>{paths[0]});
  for (size_t i = 1; i < queue.Count(); ++i) EXPECT_EQ(queue.Item(i).sourcePath, paths[i - 1]) << i;
}

// Two drops, the first walk slower than the second: the files land in the order the user
// dropped them, not the order the walks ended.
TEST(AddingSession, OperationsAddInTheOrderTheyWereStarted) {
  TempDir dir;
  const std::string first = dir.write("first.jpg", "x"), second = dir.write("second.jpg", "x");
  FileQueue queue(ByExtension);
  ScriptedQuestions ask;
  CountingListener listener;
  LoopDispatcher here;
  // Counts the calls run that the second walk posted (a single file: its batch, then its end).
  struct Counting : Dispatcher {
    LoopDispatcher& inner;
    std::atomic<std::thread::id> secondWalker{};
    int secondRun = 0;
    explicit Counting(LoopDispatcher& d) : inner(d) {}
    void Post(std::function<void()> call) override {
      const bool fromSecond = std::this_thread::get_id() == secondWalker.load();
      inner.Post([this, fromSecond, call = std::move(call)] {
        call();
        secondRun += fromSecond;
      });
    }
    bool OnOwnerThread() const override { return inner.OnOwnerThread(); }
  } owner(here);
  std::promise<void> go;
  std::shared_future<void> release = go.get_future().share();
  auto test = [&](const std::string& path) {
    if (path == first)
      release.wait();
    else
      owner.secondWalker = std::this_thread::get_id();
    return ByExtension(path);
  };
  AddingSession adder(queue, ask, owner, listener, test);
  adder.Add({first});
  adder.Add({second});
  here.RunUntil([&] { return owner.secondRun >= 2; });
  EXPECT_EQ(queue.Count(), 0u);  // the second waits for the first
  go.set_value();
  here.RunUntil([&] { return !adder.Busy(); });
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"first.jpg", "second.jpg"}));
  EXPECT_EQ(listener.finished, 1);
}

// The window goes while a walk is under way: nothing arrives later at a freed session.
TEST(AddingSession, DestroyedSessionDropsWhatTheWalkStillPosts) {
  TempDir dir;
  for (int i = 0; i < 50; ++i) dir.write("t/" + std::to_string(i) + ".jpg", "x");
  FileQueue queue(ByExtension);
  ScriptedQuestions ask;
  CountingListener listener;
  test::FakeDispatcher owner;
  {
    AddingSession adder(queue, ask, owner, listener, ByExtension);
    adder.Add({dir.file("t")});
    owner.WaitForPost();
  }
  owner.RunAll();
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_EQ(listener.finished, 0);
}

}  // namespace
}  // namespace skylift
