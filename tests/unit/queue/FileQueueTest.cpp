#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>

#include "TempDir.h"
#include "queue/FileQueue.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using test::TempDir;

// Files whose name ends in .jpg or .png count as images; content is not looked at here.
bool ByExtension(const std::string& path) { return EndsWithText(path, ".jpg") || EndsWithText(path, ".png"); }

// Answers conflicts from a script and records what was asked.
struct ScriptedQuestions : QueueQuestions {
  std::deque<ConflictReply> replies;
  std::vector<std::string> asked;  // "new|queued|newName"
  ConflictReply AskConflict(const std::string& n, const std::string& q, const std::string& name) override {
    asked.push_back(n + "|" + q + "|" + name);
    if (replies.empty()) return {ConflictAnswer::Skip, false};
    auto r = replies.front();
    replies.pop_front();
    return r;
  }
};

std::vector<std::string> Names(const FileQueue& q) {
  std::vector<std::string> out;
  for (const auto& it : q.Items()) out.push_back(it.displayName);
  return out;
}

TEST(QueueHelpers, RoundedSizeAndText) {
  TempDir dir;
  struct Case {
    std::string bytes;
    int64_t rounded;
    const char* text;
  } cases[] = {
      {"", 2048, "0.00"},
      {"x", 2048, "0.00"},
      {std::string(2049, 'x'), 4096, "0.00"},
      {std::string(3000000, 'x'), 3000320, "2.86"},
  };
  for (const auto& c : cases) {
    const auto path = dir.write("f.bin", c.bytes);
    EXPECT_EQ(RoundedFileSize(path), c.rounded) << c.bytes.size();
    EXPECT_EQ(FileSizeText(RoundedFileSize(path)), c.text) << c.bytes.size();
  }
  EXPECT_EQ(RoundedFileSize(dir.file("missing")), 2048);
  EXPECT_EQ(FileSizeText(3000320, ','), "2,86");
}

TEST(QueueHelpers, WantedNames) {
  struct Case {
    const char* name;
    bool wanted;
  } cases[] = {{"photo.jpg", true}, {".", false},       {"..", false},    {"Thumbs.DB", false},
               {"x.db", false},     {"pic.THB", false}, {"a.tmp", false}, {"dbfile", true},
               {"x.db.jpg", true},  {"tmp.jpeg", true}};
  for (const auto& c : cases) EXPECT_EQ(IsWantedFileName(c.name), c.wanted) << c.name;
  EXPECT_TRUE(IsQueueableFile("/x/secret.ENC", ByExtension));
  EXPECT_FALSE(IsQueueableFile("/x/notes.txt", ByExtension));
  EXPECT_FALSE(IsQueueableFile("/x/thumbs.db", [](const std::string&) { return true; }));
}

TEST(FileQueue, ConflictAnswersTable) {
  struct Case {
    ConflictAnswer answer;
    bool goesOn;
    std::vector<std::string> names;
    std::vector<std::string> folders;
  } cases[] = {
      {ConflictAnswer::NotCopy, true, {"photo.jpg"}, {"/a"}},
      {ConflictAnswer::Skip, true, {"photo.jpg"}, {"/a"}},
      {ConflictAnswer::Cancel, false, {"photo.jpg"}, {"/a"}},
      {ConflictAnswer::Replace, true, {"photo.jpg"}, {"/b"}},
      // From another folder too the new file gets a name of its own: two uploads of one name
      // would be told apart by nobody.
      {ConflictAnswer::SaveBoth, true, {"photo.jpg", "photo (2).jpg"}, {"/a", "/b"}},
  };
  for (const auto& c : cases) {
    FileQueue q(ByExtension);
    ScriptedQuestions ask;
    ask.replies.push_back({c.answer, false});
    q.BeginAdding();
    ASSERT_TRUE(q.AddFile("/a/photo.jpg", 2048, ask));
    EXPECT_EQ(q.AddFile("/b/photo.jpg", 2048, ask), c.goesOn) << static_cast<int>(c.answer);
    EXPECT_EQ(Names(q), c.names) << static_cast<int>(c.answer);
    std::vector<std::string> folders;
    for (const auto& it : q.Items()) folders.push_back(it.folder);
    EXPECT_EQ(folders, c.folders) << static_cast<int>(c.answer);
    ASSERT_EQ(ask.asked.size(), 1u);
    EXPECT_EQ(ask.asked[0], "/b/photo.jpg|/a/photo.jpg|photo (2).jpg");
  }
}

TEST(FileQueue, SameFileSavedBothNumbersAddUpAndKeepTheRealSource) {
  FileQueue q(ByExtension);
  ScriptedQuestions ask;
  ask.replies = {{ConflictAnswer::SaveBoth, false}, {ConflictAnswer::SaveBoth, false}};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.AddFile("/p/photo.jpg", 2048, ask));
  EXPECT_EQ(Names(q), (std::vector<std::string>{"photo.jpg", "photo (2).jpg", "photo (2) (3).jpg"}));
  // The copies still read the file that exists on disk.
  for (const auto& it : q.Items()) EXPECT_EQ(it.sourcePath, "/p/photo.jpg");
  EXPECT_EQ(q.ItemFilePath(1), "/p/photo (2).jpg");
}

TEST(FileQueue, NamesCompareWithCase) {
  FileQueue q(ByExtension);
  ScriptedQuestions ask;
  ASSERT_TRUE(q.AddFile("/a/img_1.jpg", 2048, ask));
  ASSERT_TRUE(q.AddFile("/b/IMG_1.JPG", 2048, ask));
  EXPECT_TRUE(ask.asked.empty());
  EXPECT_EQ(q.FindFileByName("/z/IMG_1.JPG"), 1);
  EXPECT_EQ(q.FindFileByName("/z/img_1.jpg"), 0);
  EXPECT_EQ(q.FindFileByName("/z/Img_1.jpg"), -1);
}

TEST(FileQueue, ApplyForNextLastsOneAddingOperation) {
  FileQueue q(ByExtension);
  ScriptedQuestions ask;
  ask.replies = {{ConflictAnswer::Skip, true}, {ConflictAnswer::SaveBoth, false}};
  ASSERT_TRUE(q.AddFile("/a/1.jpg", 2048, ask));
  ASSERT_TRUE(q.AddFile("/a/2.jpg", 2048, ask));
  q.BeginAdding();
  q.AddFile("/b/1.jpg", 2048, ask);
  q.AddFile("/b/2.jpg", 2048, ask);  // answered by the remembered skip
  EXPECT_EQ(ask.asked.size(), 1u);
  q.BeginAdding();
  q.AddFile("/c/1.jpg", 2048, ask);  // asked again: saved both
  EXPECT_EQ(ask.asked.size(), 2u);
  EXPECT_EQ(q.Count(), 3u);
}

TEST(FileQueue, RemoveSelectedTakesEverySelectedItemAndSelectsTheNeighbour) {
  struct Case {
    std::vector<size_t> selected;  // of 1.jpg .. 6.jpg
    std::vector<std::string> left;
    std::string neighbour;  // selected afterwards; empty for none
  } cases[] = {
      {{1, 4}, {"1.jpg", "3.jpg", "4.jpg", "6.jpg"}, "6.jpg"},        // the one after the last
      {{5}, {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}, "5.jpg"},  // the last went: the one before
      {{3, 4, 5}, {"1.jpg", "2.jpg", "3.jpg"}, "3.jpg"},              // the nearest one before that stays
      {{0, 1, 2, 3, 4, 5}, {}, ""},
  };
  for (const auto& c : cases) {
    FileQueue q(ByExtension);
    ScriptedQuestions ask;
    for (int i = 1; i <= 6; ++i) q.AddFile("/d/" + std::to_string(i) + ".jpg", 2048, ask);
    for (size_t i : c.selected) q.SetSelected(i, true);
    ASSERT_TRUE(q.RemoveSelected());
    EXPECT_EQ(Names(q), c.left);
    std::string selected;
    for (const auto& it : q.Items())
      if (it.selected) selected += it.displayName;
    EXPECT_EQ(selected, c.neighbour);
    // The name index follows: a removed name is free again, a kept one still clashes.
    for (const auto& name : c.left) EXPECT_GE(q.FindFileByName("/x/" + name), 0) << name;
    EXPECT_EQ(q.FindFileByName("/x/" + std::to_string(c.selected.back() + 1) + ".jpg"), -1);
  }
  FileQueue empty(ByExtension);
  EXPECT_FALSE(empty.RemoveSelected());
}

TEST(FileQueue, IndexesFollowRemovals) {
  FileQueue q(ByExtension);
  ScriptedQuestions ask;
  ask.replies = {{ConflictAnswer::SaveBoth, false}, {ConflictAnswer::Replace, false}};
  q.AddFile("/p/x.jpg", 2048, ask);
  q.AddFile("/p/x.jpg", 2048, ask);  // x (2).jpg
  q.SetUploaded(0, true);
  q.RemoveUploaded();
  EXPECT_EQ(Names(q), (std::vector<std::string>{"x (2).jpg"}));
  EXPECT_EQ(q.FindFileByName("/p/x.jpg"), -1);
  EXPECT_EQ(q.UniqueFileName("/p/x.jpg"), "x.jpg");
  q.AddFile("/p/x.jpg", 2048, ask);  // no conflict now
  EXPECT_EQ(q.Count(), 2u);
  EXPECT_EQ(q.IndexOfId(q.Item(1).id), 1);
  q.Clear();
  EXPECT_EQ(q.FindFileByName("/p/x.jpg"), -1);
}

// Each order of the list's columns, both ways; ties fall back to the name, and the ids follow
// the new order so that lookups by id and the duplicate-name check still work.
TEST(FileQueue, SortsByEachKeyAndKeepsItsIndexes) {
  FileQueue q(ByExtension);
  ScriptedQuestions ask;
  struct Add {
    const char* path;
    int64_t size;
    const char* taken;
  };
  for (const Add& a :
       {Add{"/b/IMG_10.jpg", 4096, "2021-06-05 04:30:15"}, Add{"/a/IMG_2.jpg", 2048, ""},
        Add{"/a/img_1.jpg", 8192, "2019-01-01 10:00:00"}, Add{"/c/IMG_3.jpg", 2048, "2021-06-05 04:30:16"}}) {
    ASSERT_TRUE(q.AddFile(a.path, a.size, ask));
    ASSERT_TRUE(q.SetTaken(q.Items().back().id, a.taken));
  }
  struct Case {
    QueueSortKey key;
    bool descending;
    std::vector<std::string> names;
  } cases[] = {
      {QueueSortKey::Name, false, {"img_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_10.jpg"}},
      {QueueSortKey::Name, true, {"IMG_10.jpg", "IMG_3.jpg", "IMG_2.jpg", "img_1.jpg"}},
      {QueueSortKey::Size,
       false,
       {"IMG_2.jpg", "IMG_3.jpg", "IMG_10.jpg", "img_1.jpg"}},  // 2048 twice: by name
      {QueueSortKey::Folder, false, {"img_1.jpg", "IMG_2.jpg", "IMG_10.jpg", "IMG_3.jpg"}},
      {QueueSortKey::Taken, false, {"img_1.jpg", "IMG_10.jpg", "IMG_3.jpg", "IMG_2.jpg"}},  // no date: last
      {QueueSortKey::Taken, true, {"IMG_3.jpg", "IMG_10.jpg", "img_1.jpg", "IMG_2.jpg"}},   // ... either way
  };
  for (const Case& c : cases) {
    const uint64_t oldId = q.Item(0).id;
    std::map<uint64_t, std::string> before;
    for (const auto& item : q.Items()) before[item.id] = item.displayName;
    const auto renamed = q.Sort(c.key, c.descending);
    ASSERT_EQ(renamed.size(), q.Count());
    for (const auto& [was, now] : renamed)
      EXPECT_EQ(q.Item(size_t(q.IndexOfId(now))).displayName, before[was]);
    EXPECT_EQ(Names(q), c.names) << int(c.key) << c.descending;
    EXPECT_EQ(q.IndexOfId(oldId), -1);  // an id from before finds nothing, never another item
    for (size_t i = 0; i < q.Count(); ++i) EXPECT_EQ(q.IndexOfId(q.Item(i).id), int64_t(i));
  }
  EXPECT_EQ(q.FindFileByName("/z/IMG_3.jpg"), 0);
  ask.replies = {{ConflictAnswer::Replace, false}};
  ASSERT_TRUE(q.AddFile("/c/IMG_3.jpg", 2048, ask));  // asked about, and the right item replaced
  EXPECT_EQ(ask.asked.size(), 1u);
  EXPECT_EQ(Names(q), (std::vector<std::string>{"IMG_10.jpg", "img_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
}

// The user's edits tell the queue's owner (the kept queue is saved for them alone), follow their
// photo through a sort, and stay when the photo is added again and replaces its queued self.
TEST(FileQueue, EditsAreNoticedAndFollowTheirPhoto) {
  FileQueue q(ByExtension);
  ScriptedQuestions ask;
  for (const char* p : {"/b/IMG_2.jpg", "/a/IMG_1.jpg", "/a/IMG_3.jpg"}) ASSERT_TRUE(q.AddFile(p, 2048, ask));
  int edited = 0, changed = 0;
  q.OnEdited = [&] { ++edited; };
  q.OnChanged = [&] { ++changed; };
  PhotoEdits harbour;
  harbour.title = "Harbour";
  harbour.privacy = Privacy::Family;
  q.SetEdits(0, harbour);
  EXPECT_EQ(edited, 1);
  q.SetEdits(0, harbour);  // nothing new: nothing to save
  EXPECT_EQ(edited, 1);
  EXPECT_EQ(changed, 0);

  q.Sort(QueueSortKey::Name);
  EXPECT_EQ(Names(q), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
  EXPECT_EQ(q.Item(1).edits, harbour);
  EXPECT_TRUE(q.Item(0).edits.Empty());

  // The same name added again: replacing keeps what the user typed, saving both gives the new
  // file none of it.
  ask.replies = {{ConflictAnswer::Replace, false}, {ConflictAnswer::SaveBoth, false}};
  ASSERT_TRUE(q.AddFile("/c/IMG_2.jpg", 2048, ask));
  ASSERT_TRUE(q.AddFile("/d/IMG_2.jpg", 2048, ask));
  EXPECT_EQ(Names(q), (std::vector<std::string>{"IMG_1.jpg", "IMG_3.jpg", "IMG_2.jpg", "IMG_2 (2).jpg"}));
  EXPECT_EQ(q.Item(2).folder, "/c");
  EXPECT_EQ(q.Item(2).edits, harbour);
  EXPECT_TRUE(q.Item(3).edits.Empty());
}

}  // namespace
}  // namespace skylift

#include "text/HashIndex.h"

namespace skylift {
namespace {

// Many ids under one hash (a name queued often, or a collision) across growth and removals.
TEST(HashIndex, SharedHashesSurviveGrowthAndRemoval) {
  HashIndex index;
  for (uint64_t id = 1; id <= 500; ++id) index.Insert(id % 3 == 0 ? 42 : id * 7919, id);
  for (uint64_t id = 3; id <= 300; id += 6) index.Erase(42, id);
  std::vector<uint64_t> seen;
  index.Visit(42, [&](uint64_t id) {
    seen.push_back(id);
    return false;
  });
  std::sort(seen.begin(), seen.end());
  std::vector<uint64_t> expected;
  for (uint64_t id = 3; id <= 500; id += 3)
    if (id > 300 || id % 6 == 0) expected.push_back(id);
  EXPECT_EQ(seen, expected);
  for (uint64_t id = 501; id <= 2000; ++id) index.Insert(42, id);  // reuse of removed slots, growth
  size_t count = 0;
  index.Visit(42, [&](uint64_t) { return ++count, false; });
  EXPECT_EQ(count, expected.size() + 1500);
}

}  // namespace
}  // namespace skylift
