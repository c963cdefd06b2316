#include "queue/FolderScan.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "TempDir.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

bool ByExtension(const std::string& path) { return EndsWithText(path, ".jpg"); }

struct Answers : QueueQuestions {
  std::deque<ConflictReply> replies;
  std::vector<std::string> asked;
  std::function<void()> during;  // runs while the question is "open"
  ConflictReply AskConflict(const std::string& n, const std::string& q, const std::string&) override {
    asked.push_back(n + "|" + q);
    if (during) during();
    if (replies.empty()) return {ConflictAnswer::Skip, false};
    auto r = replies.front();
    replies.pop_front();
    return r;
  }
};

// Runs a scan to its end and collects the batches as the owner's thread would receive them.
struct Collected {
  std::vector<FolderScan::Batch> batches;
  std::vector<NotQueuedFile> notQueued;
  bool aborted = false;
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& b : batches)
      for (const auto& f : b) out.push_back(f.path);
    return out;
  }
};

Collected Scan(std::vector<std::string> paths, size_t batchSize = 2, FileQueue::FileTest test = ByExtension) {
  Collected c;
  std::mutex m;
  FolderScan scan(std::move(paths), std::move(test),
                  {[&](FolderScan::Batch b) {
                     std::lock_guard l(m);
                     c.batches.push_back(std::move(b));
                   },
                   nullptr, [&](bool aborted) { c.aborted = aborted; },
                   [&](NotQueuedFile f) {
                     std::lock_guard l(m);
                     c.notQueued.push_back(std::move(f));
                   }},
                  batchSize);
  scan.Start();
  scan.Wait();
  return c;
}

std::vector<std::string> Names(const FileQueue& q) {
  std::vector<std::string> out;
  for (const auto& it : q.Items()) out.push_back(it.folder + "/" + it.displayName);
  return out;
}

class FolderScanTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string Make(const std::string& rel, const std::string& bytes = "x") {
    fs::create_directories(fs::path(dir.file(rel)).parent_path());
    return dir.write(rel, bytes);
  }
};

TEST_F(FolderScanTest, WalksTreesAndFilesInOrderAndSkipsWhatIsNoImage) {
  const std::string single = Make("single.jpg");
  Make("tree/a.jpg");
  Make("tree/notes.txt");
  Make("tree/sub/b.jpg");
  Make("tree/thumbs.db");
  const Collected c = Scan({single, dir.file("tree"), dir.file("missing.jpg")});
  EXPECT_FALSE(c.aborted);
  std::vector<std::string> got = c.Paths();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], single);  // a named file keeps its place before the folder's files
  std::sort(got.begin() + 1, got.end());
  EXPECT_EQ(got[1], dir.file("tree/a.jpg"));
  EXPECT_EQ(got[2], dir.file("tree/sub/b.jpg"));
  for (const auto& b : c.batches) EXPECT_LE(b.size(), 2u);
}

// What the user named and gets nothing from is reported with its reason, in the order named,
// with the imaging layer's own test; what a named folder holds besides pictures is not.
TEST_F(FolderScanTest, NamedPathsThatGiveNothingComeWithTheirReason) {
  const std::string samples = SKYLIFT_SOURCE_DIR "/samples";
  const std::string jpeg = test::TempDir::read(samples + "/meadow-1200x800.jpg");
  std::string noise(5000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  const std::string good = Make("good.jpg", jpeg);
  const std::string cut = Make("cut.jpg", jpeg.substr(0, 4000));  // its header reads: queued
  Make("mixed/notes.txt", "words");
  Make("mixed/pic.jpg", jpeg);
  Make("words/notes.txt", "words");
  ASSERT_EQ(symlink(dir.file("gone.jpg").c_str(), dir.file("dangling.jpg").c_str()), 0);
  const struct {
    std::string path;
    std::optional<NotQueuedReason> reason;  // nothing: queued
  } cases[] = {
      {Make("notes.txt", "just words"), NotQueuedReason::NotAPicture},
      {Make("empty.jpg", ""), NotQueuedReason::Empty},
      {Make("noise.jpg", noise), NotQueuedReason::NotAPicture},
      {dir.file("dangling.jpg"), NotQueuedReason::DanglingLink},
      {dir.file("missing.jpg"), NotQueuedReason::Missing},
      {Make("Thumbs.db", jpeg), NotQueuedReason::NeverSent},
      {"/dev/null", NotQueuedReason::NotAFile},
      {dir.file("words"), NotQueuedReason::NoPictures},
      {dir.file("mixed"), std::nullopt},
      {cut, std::nullopt},
      {good, std::nullopt},
  };
  std::vector<std::string> paths;
  std::vector<NotQueuedFile> expected;
  for (const auto& c : cases) {
    paths.push_back(c.path);
    if (c.reason) expected.push_back({c.path, *c.reason});
  }
  const Collected c = Scan(paths, 256, {});
  EXPECT_EQ(c.notQueued, expected);
  EXPECT_EQ(c.Paths(), (std::vector<std::string>{dir.file("mixed/pic.jpg"), cut, good}));
  EXPECT_EQ(NotQueuedList({{"/a/x.txt", NotQueuedReason::Missing}, {"/b", NotQueuedReason::NoPictures}}),
            "/a/x.txt: ALS_NQ_MISSING\n/b: ALS_NQ_NO_PICTURES");
}

TEST_F(FolderScanTest, UnreadableNamedFilesAndFolders) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  const std::string file = Make("locked.jpg", "x");
  Make("closed/a.jpg");
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.file("closed").c_str(), 0), 0);
  const Collected c = Scan({file, dir.file("closed")});
  chmod(dir.file("closed").c_str(), 0700);
  EXPECT_EQ(c.notQueued, (std::vector<NotQueuedFile>{{file, NotQueuedReason::Unreadable},
                                                     {dir.file("closed"), NotQueuedReason::Unreadable}}));
}

// A folder's files come in natural name order whatever order the disk keeps them in; the
// window and the terminal add through this walk.
TEST_F(FolderScanTest, FoldersAreWalkedInNaturalNameOrder) {
  for (const char* name : {"IMG_10.jpg", "IMG_2.jpg", "b/IMG_1.jpg", "IMG_1.jpg", "a/x.jpg", "IMG_100.jpg"})
    Make(std::string("tree/") + name);
  const Collected c = Scan({dir.file("tree")}, 100);
  const std::vector<std::string> want{dir.file("tree/a/x.jpg"),    dir.file("tree/b/IMG_1.jpg"),
                                      dir.file("tree/IMG_1.jpg"),  dir.file("tree/IMG_2.jpg"),
                                      dir.file("tree/IMG_10.jpg"), dir.file("tree/IMG_100.jpg")};
  EXPECT_EQ(c.Paths(), want);
}

TEST_F(FolderScanTest, LinkLoopIsWalkedOnce) {
  Make("loop/a.jpg");
  ASSERT_EQ(symlink(dir.file("loop").c_str(), dir.file("loop/again").c_str()), 0);
  EXPECT_EQ(Scan({dir.file("loop")}).Paths(), std::vector<std::string>{dir.file("loop/a.jpg")});
}

TEST_F(FolderScanTest, AbortEndsTheWalkAndSaysSo) {
  for (int i = 0; i < 50; ++i) Make("many/f" + std::to_string(i) + ".jpg");
  std::atomic<int> seen{0};
  bool aborted = false;
  FolderScan* self = nullptr;
  FolderScan scan({dir.file("many")}, ByExtension,
                  {[&](const FolderScan::Batch& b) {
                     seen += static_cast<int>(b.size());
                     self->Abort();
                   },
                   nullptr, [&](bool a) { aborted = a; }},
                  1);
  self = &scan;
  scan.Start();
  scan.Wait();
  EXPECT_TRUE(aborted);
  EXPECT_LT(seen.load(), 50);
}

// A cancel answer stops the folder of the conflicting file (and its sub-folders); files named
// on their own stop the whole operation.
TEST_F(FolderScanTest, CancelStopsTheFolderOrTheOperation) {
  FileQueue queue(ByExtension);
  Answers answers;
  const std::string first = dir.file("x/dup.jpg");
  Make("x/dup.jpg");
  {
    ScanAdder adder(queue, answers);
    adder.Add({{first, 2048, ""}});
  }
  // dup.jpg in folder "a" is cancelled: a's later files and a/sub go, b's files stay.
  const FolderScan::Batch tree = {
      {dir.file("a/one.jpg"), 2048, dir.file("a")},    {dir.file("a/dup.jpg"), 2048, dir.file("a")},
      {dir.file("a/two.jpg"), 2048, dir.file("a")},    {dir.file("a/sub/three.jpg"), 2048, dir.file("a/sub")},
      {dir.file("ab/four.jpg"), 2048, dir.file("ab")},  // shares a's prefix, not its folder
      {dir.file("b/five.jpg"), 2048, dir.file("b")},
  };
  answers.replies = {{ConflictAnswer::Cancel, false}};
  ScanAdder adder(queue, answers);
  EXPECT_TRUE(adder.Add(tree));
  EXPECT_EQ(Names(queue), (std::vector<std::string>{first, dir.file("a/one.jpg"), dir.file("ab/four.jpg"),
                                                    dir.file("b/five.jpg")}));

  // A named file answered with cancel stops everything after it.
  answers.replies = {{ConflictAnswer::Cancel, false}};
  ScanAdder named(queue, answers);
  EXPECT_FALSE(named.Add({{dir.file("y/dup.jpg"), 2048, ""}, {dir.file("y/six.jpg"), 2048, ""}}));
  EXPECT_TRUE(named.Stopped());
  EXPECT_EQ(queue.Count(), 4u);
}

TEST_F(FolderScanTest, ApplyForNextLastsOneOperation) {
  FileQueue queue(ByExtension);
  Answers answers;
  ScanAdder(queue, answers).Add({{"/p/a.jpg", 2048, ""}, {"/p/b.jpg", 2048, ""}});
  answers.replies = {{ConflictAnswer::Skip, true}};
  ScanAdder(queue, answers).Add({{"/q/a.jpg", 2048, "/q"}, {"/q/b.jpg", 2048, "/q"}});
  EXPECT_EQ(answers.asked.size(), 1u);
  ScanAdder(queue, answers).Add({{"/r/a.jpg", 2048, "/r"}});
  EXPECT_EQ(answers.asked.size(), 2u);
  EXPECT_EQ(queue.Count(), 2u);
}

// While the conflict question is open, a hand-off may change the queue; the answer must act
// on the item it was asked about, not on whatever now sits at that place.
TEST(FileQueueConflict, ReplaceActsOnTheItemAskedAboutAfterTheQueueChanged) {
  FileQueue queue(ByExtension);
  Answers outer;
  queue.AddFile("/x/a.jpg", 2048, outer);
  queue.AddFile("/x/b.jpg", 2048, outer);

  Answers nested;
  nested.replies = {{ConflictAnswer::Replace, false}};
  outer.replies = {{ConflictAnswer::Replace, false}};
  outer.during = [&] {
    queue.BeginAdding();
    queue.AddFile("/z/a.jpg", 2048, nested);  // replaces /x/a.jpg: b moves to place 0
  };
  queue.AddFile("/y/b.jpg", 2048, outer);
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"/z/a.jpg", "/y/b.jpg"}));
}

TEST(FileQueueConflict, SaveBothTakesANameThatIsStillFree) {
  FileQueue queue(ByExtension);
  Answers outer, nested;
  queue.AddFile("/x/p.jpg", 2048, outer);
  outer.replies = {{ConflictAnswer::SaveBoth, false}};
  nested.replies = {{ConflictAnswer::SaveBoth, false}};
  // Meanwhile the same file is added again and takes "p (2).jpg" first.
  bool once = false;
  outer.during = [&] {
    if (std::exchange(once, true)) return;
    queue.BeginAdding();
    queue.AddFile("/x/p.jpg", 2048, nested);
  };
  queue.AddFile("/x/p.jpg", 2048, outer);
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"/x/p.jpg", "/x/p (2).jpg", "/x/p (2) (3).jpg"}));
}

}  // namespace
}  // namespace skylift
