// The queue kept between starts: what comes back is what went (the user's edits too), files gone
// meanwhile come back marked missing, a damaged store loses nothing that could be read and is
// kept aside, and a save never leaves a part of a file.
#include "queue/QueueStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;

struct SaveBoth : QueueQuestions {
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {ConflictAnswer::SaveBoth, false};
  }
};

}  // namespace

// Failures show the fields, not the bytes.
void PrintTo(const PhotoEdits& e, std::ostream* os) {
  auto text = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("unset"); };
  *os << "{title " << text(e.title) << ", description " << text(e.description) << ", tags ";
  if (e.tags)
    *os << testing::PrintToString(*e.tags);
  else
    *os << "unset";
  *os << ", privacy " << (e.privacy ? std::to_string(static_cast<int>(*e.privacy)) : std::string("unset"))
      << "}";
}

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(QueueStore, WhatComesBackIsWhatWentAndGoneFilesAreMissing) {
  test::TempDir dir;
  const std::string a = dir.write("a.jpg", "a"), b = dir.write("b.jpg", "bb");
  const std::string odd = dir.write(std::string("caf\xe9 \xff.jpg"), "c");  // not UTF-8
  FileQueue q([](const std::string&) { return true; });
  SaveBoth both;
  for (const auto& p : {a, b, odd, a}) ASSERT_TRUE(q.AddFile(p, RoundedFileSize(p), both));  // a (2).jpg
  q.SetUploaded(1, true);
  ASSERT_TRUE(q.SetTaken(q.Item(0).id, "2021-06-05 04:30:15"));
  ASSERT_TRUE(q.SetTaken(q.Item(1).id, ""));
  PhotoEdits edits;
  edits.title = "Harbour at dawn \xe2\x80\x94 \xc3\x85lesund";
  edits.description = "";  // set to none: the photo's own caption is not sent
  edits.tags = std::vector<std::string>{"boats", "blue hour"};
  edits.privacy = Privacy::FriendsAndFamily;
  q.SetEdits(0, edits);
  q.SetEdits(2,
             PhotoEdits{std::string("caf\xe9"), std::nullopt, std::vector<std::string>{}, Privacy::Private});
  PhotoEdits partly;
  partly.tags = std::vector<std::string>{"\xff\xfe", "ok"};  // bytes that are not UTF-8 travel too
  partly.privacy = Privacy::Public;
  q.SetEdits(3, partly);
  const std::string store = dir.file("data/CSkylift/queue.jsonl");
  std::string error;
  ASSERT_TRUE(SaveQueueStore(store, q.Items(), error)) << error;
  EXPECT_EQ(fs::status(store).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  fs::remove(b);
  const KeptQueue kept = LoadQueueStore(store);
  EXPECT_TRUE(kept.message.empty()) << kept.message;
  ASSERT_EQ(kept.items.size(), 4u);
  EXPECT_EQ(kept.missing, 1u);
  for (size_t i = 0; i < 4; ++i) {
    const QueueItem &was = q.Item(i), &now = kept.items[i];
    SCOPED_TRACE(was.displayName);
    EXPECT_EQ(now.sourcePath, was.sourcePath);
    EXPECT_EQ(now.displayName, was.displayName);
    EXPECT_EQ(now.folder, was.folder);
    EXPECT_EQ(now.roundedSize, was.roundedSize);
    EXPECT_EQ(now.uploaded, was.uploaded);
    EXPECT_EQ(now.takenAt, was.takenAt);
    EXPECT_EQ(now.takenRead, was.takenRead);
    EXPECT_EQ(now.identity.inode, was.identity.inode);
    EXPECT_EQ(now.identity.mtimeNs, was.identity.mtimeNs);
    EXPECT_EQ(now.missing, was.sourcePath == b);
    EXPECT_EQ(now.edits, was.edits);
  }
  EXPECT_TRUE(kept.items[1].edits.Empty());
  EXPECT_EQ(kept.items[3].displayName, "a (2).jpg");

  // Into a queue as they were, with ids of its own.
  FileQueue again;
  again.AppendItems(kept.items);
  EXPECT_EQ(again.Count(), 4u);
  EXPECT_EQ(again.FindFileByName("/x/b.jpg"), 1);
  EXPECT_EQ(again.IndexOfId(again.Item(3).id), 3);
  EXPECT_EQ(again.Item(0).edits, edits);
}

// The edits come back field by field: a field that cannot be read is lost alone (the item and
// its other fields come back, the file is kept aside), and a line of the form written before
// edits were kept loads as it always did.
TEST(QueueStore, EditsComeBackFieldByField) {
  test::TempDir dir;
  const std::string store = dir.file("queue.jsonl");
  const std::string head = "{\"skylift_queue\":1}\n";
  PhotoEdits all;
  all.title = "T";
  all.description = "D";
  all.tags = std::vector<std::string>{"a", "b c"};
  all.privacy = Privacy::Friends;
  auto without = [&](auto PhotoEdits::*field) {
    PhotoEdits e = all;
    e.*field = std::nullopt;
    return e;
  };
  const std::string fields = R"("title":"T","description":"D","tags":["a","b c"],"privacy":"friends")";
  struct Case {
    const char* what;
    std::string line;
    PhotoEdits edits;
    bool aside;
  } cases[] = {
      {"the form before edits were kept",
       R"({"path":"/p/one.jpg","size":4096,"uploaded":true,"dev":2049,"ino":7,"bytes":4000,"mtime":1,"taken_read":true,"taken":"2021-06-05 04:30:15"})",
       {},
       false},
      {"every field", R"({"path":"/p/one.jpg","edits":{)" + fields + "}}", all, false},
      {"a field unknown here", R"({"path":"/p/one.jpg","edits":{)" + fields + R"(,"safety":2}})", all, false},
      {"edits that are no object", R"({"path":"/p/one.jpg","edits":"T"})", {}, true},
      {"a title that is no text",
       R"({"path":"/p/one.jpg","edits":{"title":5,"description":"D","tags":["a","b c"],"privacy":"friends"}})",
       without(&PhotoEdits::title), true},
      {"a description that is no text",
       R"({"path":"/p/one.jpg","edits":{"title":"T","description":null,"tags":["a","b c"],"privacy":"friends"}})",
       without(&PhotoEdits::description), true},
      {"tags with a number among them",
       R"({"path":"/p/one.jpg","edits":{"title":"T","description":"D","tags":["a",3],"privacy":"friends"}})",
       without(&PhotoEdits::tags), true},
      {"tags that are no list",
       R"({"path":"/p/one.jpg","edits":{"title":"T","description":"D","tags":"a","privacy":"friends"}})",
       without(&PhotoEdits::tags), true},
      {"a privacy unknown here",
       R"({"path":"/p/one.jpg","edits":{"title":"T","description":"D","tags":["a","b c"],"privacy":"everyone"}})",
       without(&PhotoEdits::privacy), true},
      {"a title in Base64 that is none",
       R"({"path":"/p/one.jpg","edits":{"title_b64":"%%%","description":"D","tags":["a","b c"],"privacy":"friends"}})",
       without(&PhotoEdits::title), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    std::ofstream(store, std::ios::binary) << head << c.line << "\n";
    const KeptQueue kept = LoadQueueStore(store);
    ASSERT_EQ(kept.items.size(), 1u);
    EXPECT_EQ(kept.items[0].sourcePath, "/p/one.jpg");
    EXPECT_EQ(kept.items[0].edits, c.edits);
    EXPECT_EQ(!kept.message.empty(), c.aside) << kept.message;
    EXPECT_EQ(!kept.keptAt.empty(), c.aside);
    if (c.aside) {
      EXPECT_EQ(Read(kept.keptAt), head + c.line + "\n");
    }
  }
}

TEST(QueueStore, DamageLosesOnlyWhatCannotBeReadAndIsKeptAside) {
  test::TempDir dir;
  const std::string store = dir.file("queue.jsonl");
  const std::string good = "{\"path\":\"/p/one.jpg\",\"size\":4096}";
  struct Case {
    const char* what;
    std::string text;
    size_t items;
    bool aside;
  } cases[] = {
      {"whole", "{\"skylift_queue\":1}\n" + good + "\n", 1, false},
      {"a cut last line", "{\"skylift_queue\":1}\n" + good + "\n{\"path\":\"/p/tw", 1, true},
      {"garbage lines", "{\"skylift_queue\":1}\n\x01\x02garbage\n" + good + "\n[1,2]\n", 1, true},
      {"relative or empty paths",
       "{\"skylift_queue\":1}\n{\"path\":\"rel.jpg\"}\n{\"path\":\"\"}\n" + good + "\n", 1, true},
      {"a name naming another folder",
       "{\"skylift_queue\":1}\n{\"path\":\"/p/a.jpg\",\"name\":\"../x.jpg\"}\n", 0, true},
      {"a newer version with keys unknown here",
       "{\"skylift_queue\":7}\n{\"path\":\"/p/one.jpg\",\"edits\":{}}\n", 1, false},
      {"not a kept queue", "[settings]\nx=1\n", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    std::ofstream(store, std::ios::binary) << c.text;
    const KeptQueue kept = LoadQueueStore(store);
    EXPECT_EQ(kept.items.size(), c.items);
    EXPECT_EQ(!kept.message.empty(), c.aside) << kept.message;
    EXPECT_EQ(!kept.keptAt.empty(), c.aside);
    if (c.aside) {
      EXPECT_FALSE(fs::exists(store));
      EXPECT_EQ(Read(kept.keptAt), c.text);  // nothing lost: the file as it was
    }
    if (c.items) {
      EXPECT_TRUE(kept.items[0].missing);  // /p/one.jpg is nowhere
    }
  }
  fs::remove_all(dir.path());
  EXPECT_TRUE(LoadQueueStore(dir.file("none.jsonl")).items.empty());
  EXPECT_TRUE(LoadQueueStore(dir.file("none.jsonl")).message.empty());
}

// The saver writes on its worker, the newest snapshot wins, and a temporary file left by a save
// that died is swept.
TEST(QueueStore, SaverWritesTheNewestSnapshot) {
  test::TempDir dir;
  const std::string store = dir.file("q/queue.jsonl");
  fs::create_directories(dir.file("q"));
  std::ofstream(store + ".tmp-abc123") << "left behind";
  std::vector<QueueItem> items(3);
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].sourcePath = "/p/" + std::to_string(i) + ".jpg";
    items[i].displayName = std::to_string(i) + ".jpg";
    items[i].folder = "/p";
  }
  {
    QueueSaver saver(store);
    for (size_t n = 1; n <= 3; ++n) saver.Save(std::vector<QueueItem>(items.begin(), items.begin() + n));
    EXPECT_EQ(saver.Flush(), "");
    EXPECT_EQ(ParseQueueStore(Read(store)).items.size(), 3u);
    EXPECT_LE(saver.Written(), 3u);
    saver.Save({});  // written before the saver goes
  }
  EXPECT_TRUE(ParseQueueStore(Read(store)).items.empty());
  EXPECT_FALSE(fs::exists(store + ".tmp-abc123"));
  // A folder in the store's place: the save fails with a reason and nothing else is touched.
  QueueSaver blocked(dir.file("q/queue.jsonl/inner"));
  blocked.Save(items);
  EXPECT_NE(blocked.Flush(), "");
}

}  // namespace
}  // namespace skylift
