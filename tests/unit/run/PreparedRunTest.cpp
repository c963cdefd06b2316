// The upload run with several files prepared at once: what the user sees stays in queue order,
// abort and cancel keep their meaning, and no prepared file is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "TempDir.h"
#include "accounts/ServiceHub.h"
#include "imaging/Conversion.h"
#include "net/ByteSource.h"
#include "queue/UploadRun.h"
#include <sys/stat.h>
#include "settings/TextCipher.h"

namespace skylift {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSamples = std::string(SKYLIFT_SOURCE_DIR) + "/samples/";

// A service that takes every file; the run's thread is the only one that calls it.
struct FakeSession : ServiceSession {
  explicit FakeSession(ServiceKind k) : kind(k) {}
  ServiceKind kind;
  std::vector<std::string> sent;
  std::vector<std::string> bytes;  // what each upload read from its file
  std::vector<PhotoFields> fields;
  std::vector<std::string> sentNames;  // the names of the files the bytes came from
  std::function<void()> duringUpload;
  std::function<void(const std::string& path)> beforeRead;
  bool aborted = false;
  ServiceKind Kind() const override { return kind; }
  void SetCredentials(const Account&) override {}
  bool CheckSession() override { return true; }
  bool Login() override { return true; }
  void CollectSession(Account&) override {}
  std::vector<std::string> LoadAlbums() override { return {"Holidays=111"}; }
  UploadReceipt Upload(const UploadRequest& r) override {
    const std::string& path = r.path;
    const std::string& fileName = r.fileName;
    EXPECT_TRUE(fs::exists(path)) << path;
    sent.push_back(fileName);
    fields.push_back(r.fields);
    sentNames.push_back(fs::path(path).filename().string());
    if (beforeRead) beforeRead(path);
    // Read the way the service clients read it.
    const auto file = FileSource::Open(path);
    std::string read(file->Size(), '\0');
    if (!read.empty()) read.resize(file->ReadAt(0, read.data(), read.size()));
    bytes.push_back(read);
    if (duringUpload) duringUpload();
    return aborted ? UploadReceipt{} : StoredAs("p" + std::to_string(sent.size()));
  }
  void AbortTransfer() override { aborted = true; }
  void ClearAbort() override { aborted = false; }
  std::string AlbumLink() override { return {}; }
};

struct NoPrompts : HubPrompts {
  void BrowserPrompt(const std::string&) override {}
};

struct RecordingView : UploadView {
  std::vector<std::string> panel2;
  std::vector<uint64_t> marked;
  std::atomic<size_t> current{0};
  void ShowStatus(StatusPanel panel, const std::string& text) override {
    if (panel == StatusPanel::Messages) panel2.push_back(text);
  }
  void ItemStarted(size_t i, const QueueItem&) override { current = i; }
  void ItemMarked(uint64_t id) override { marked.push_back(id); }
};

struct NoQuestions : QueueQuestions {
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {ConflictAnswer::SaveBoth, false};
  }
};

// Wraps the real conversion and watches it: how many run at once, how far ahead of the file
// being sent they start, how many have finished; `gate` may hold a conversion back.
struct WatchedConversion {
  std::mutex m;
  std::condition_variable cv;
  int running = 0, maxRunning = 0, finished = 0;
  long maxLead = 0;
  std::function<void(const std::string&, std::unique_lock<std::mutex>&)> gate;
  const RecordingView* view = nullptr;

  ConvertStep Step(const std::vector<std::string>& queuePaths) {
    return [this, queuePaths](const std::string& path, int32_t size) {
      {
        std::unique_lock lock(m);
        ++running;
        maxRunning = std::max(maxRunning, running);
        const auto at = std::find(queuePaths.begin(), queuePaths.end(), path) - queuePaths.begin();
        maxLead = std::max(maxLead, static_cast<long>(at) - static_cast<long>(view->current.load()));
        cv.notify_all();
        if (gate) gate(path, lock);
      }
      std::string out = ConvertForUpload(path, size);
      std::lock_guard lock(m);
      --running;
      ++finished;
      cv.notify_all();
      return out;
    };
  }
  // Waits for a condition; the time-out is only a safety net.
  template <class P>
  void WaitFor(std::unique_lock<std::mutex>& lock, P pred) {
    cv.wait_for(lock, 20s, pred);
  }
};

class PreparedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProcessCipher("run test phrase", 1000);
    oldTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    fs::create_directories(tmp_.file("scratch"));
    setenv("TMPDIR", tmp_.file("scratch").c_str(), 1);
    ServiceHub::Sessions s;
    auto f = std::make_unique<FakeSession>(ServiceKind::Flickr);
    flickr_ = f.get();
    s.flickr = std::move(f);
    s.picasa = std::make_unique<FakeSession>(ServiceKind::Picasa);
    s.facebook = std::make_unique<FakeSession>(ServiceKind::Facebook);
    hub_ = std::make_unique<ServiceHub>(std::move(s), prompts_, tmp_.file("data/skylift.dat"));
    Account rec;
    rec.service = ServiceKind::Flickr;
    rec.name = "Mine";
    hub_->Accounts().Add(rec);
  }
  void TearDown() override {
    if (oldTmp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp_.c_str(), 1);
  }

  // Copies of the sample pictures under the given names; "bad.png" is no picture at all.
  FileQueue MakeQueue(const std::vector<std::pair<std::string, std::string>>& files) {
    FileQueue q([](const std::string&) { return true; });
    NoQuestions ask;
    for (const auto& [name, sample] : files) {
      const std::string path = tmp_.file("photos/" + name);
      fs::create_directories(tmp_.file("photos"));
      if (sample.empty())
        tmp_.write("photos/" + name, "not a picture");
      else
        fs::copy_file(kSamples + sample, path, fs::copy_options::overwrite_existing);
      q.AddFile(path, 2048, ask);
    }
    return q;
  }
  static std::vector<std::string> Paths(const FileQueue& q) {
    std::vector<std::string> out;
    for (const auto& item : q.Items()) out.push_back(item.sourcePath);
    return out;
  }
  // No file below the temp folder (converted copies have a folder of their own there).
  bool ScratchEmpty() const {
    for (const auto& e : fs::recursive_directory_iterator(tmp_.file("scratch")))
      if (!e.is_directory()) return false;
    return true;
  }

  TempDir tmp_;
  std::string oldTmp_;
  NoPrompts prompts_;
  std::unique_ptr<ServiceHub> hub_;
  FakeSession* flickr_ = nullptr;
};

TEST_F(PreparedRun, LinesMarksAndCountsStayInQueueOrderWhateverFinishesFirst) {
  // A large picture first, small ones and one that cannot be converted after it.
  const std::vector<std::pair<std::string, std::string>> files = {{"harbour.jpg", "harbour-2400x1600.jpg"},
                                                                  {"dusk.png", "dusk-480x320.png"},
                                                                  {"bad.png", ""},
                                                                  {"tide.tif", "tide-480x320.tif"},
                                                                  {"meadow.jpg", "meadow-1200x800.jpg"}};
  struct Case {
    int32_t jobs;
    bool firstFinishesLast;  // hold the large picture back until the others are done
  } cases[] = {{1, false}, {2, false}, {2, true}, {4, true}};
  std::vector<std::string> firstLines;
  for (const auto& c : cases) {
    SCOPED_TRACE("jobs " + std::to_string(c.jobs) + (c.firstFinishesLast ? ", first last" : ""));
    flickr_->sent.clear();
    auto q = MakeQueue(files);
    RecordingView view;
    WatchedConversion watch;
    watch.view = &view;
    const std::string first = q.Item(0).sourcePath;
    if (c.firstFinishesLast)
      watch.gate = [&](const std::string& path, std::unique_lock<std::mutex>& lock) {
        if (path == first) watch.WaitFor(lock, [&] { return watch.finished == int(files.size()) - 1; });
      };
    UploadOptions options;
    options.sizeChoice = 640;
    options.jobs = c.jobs;
    options.convert = watch.Step(Paths(q));
    UploadRun run(q, *hub_, view);
    auto out = RunUploadButton(run, *hub_, view, options, nullptr);

    EXPECT_EQ(out.result.uploaded, 4);
    EXPECT_EQ(out.result.failed, 1);
    EXPECT_EQ(flickr_->sent, (std::vector<std::string>{"harbour.jpg", "dusk.png", "tide.tif", "meadow.jpg"}));
    EXPECT_EQ(view.marked, (std::vector<uint64_t>{q.Item(0).id, q.Item(1).id, q.Item(3).id, q.Item(4).id}));
    const std::vector<std::string> expected{"",
                                            "ALS_AUTH_SUCC",
                                            "ALS_SUCC_UPLOAD_FILE",
                                            "ALS_SUCC_UPLOAD_FILE",
                                            "ALS_CONVERT_ERR bad.png",
                                            "ALS_SUCC_UPLOAD_FILE",
                                            "ALS_SUCC_UPLOAD_FILE",
                                            out.summary};
    EXPECT_EQ(view.panel2, expected);
    EXPECT_LE(watch.maxRunning, c.jobs);
    if (c.jobs == 1) {
      // As before the pool: one conversion at a time, at most the next file ahead.
      EXPECT_EQ(watch.maxRunning, 1);
      EXPECT_LE(watch.maxLead, 1);
    }
    if (c.firstFinishesLast) {
      EXPECT_GE(watch.maxRunning, 2);
    }
    EXPECT_TRUE(ScratchEmpty());
  }
}

TEST_F(PreparedRun, AbortAndCancelLeaveNoPreparedFileAndSendNothingMore) {
  struct Case {
    const char* name;
    bool cancel;  // the second Ctrl-C: the transfer under way fails at once
    int32_t uploaded, failed;
  } cases[] = {{"abort", false, 3, 0}, {"cancel", true, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flickr_->sent.clear();
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 8; ++i) files.emplace_back("p" + std::to_string(i) + ".png", "dusk-480x320.png");
    auto q = MakeQueue(files);
    RecordingView view;
    WatchedConversion watch;
    watch.view = &view;
    UploadOptions options;
    options.sizeChoice = 1600;  // PNGs become temporary JPEGs
    options.jobs = 2;
    options.convert = watch.Step(Paths(q));
    UploadRun run(q, *hub_, view);
    flickr_->duringUpload = [&] {
      if (flickr_->sent.size() != 3) return;
      // The third file is on the wire: let the files after it be prepared, then stop.
      std::unique_lock lock(watch.m);
      watch.WaitFor(lock, [&] { return watch.finished >= 5; });
      EXPECT_GE(watch.finished, 5);
      if (c.cancel)
        run.CancelTransfer();
      else
        run.Abort();
    };
    auto out = RunUploadButton(run, *hub_, view, options, nullptr);
    EXPECT_EQ(out.result.uploaded, c.uploaded);
    EXPECT_EQ(out.result.failed, c.failed);
    EXPECT_EQ(flickr_->sent.size(), 3u);
    EXPECT_EQ(view.marked.size(), size_t(c.uploaded));
    EXPECT_TRUE(ScratchEmpty());
  }
}

TEST_F(PreparedRun, ConversionsAtOnceStayWithinTheMemoryBudget) {
  // meadow is 1200 x 800: the estimate is its pixel count times four bytes.
  const int64_t one = EstimateConversionBytes(kSamples + "meadow-1200x800.jpg", 640);
  ASSERT_GT(one, 0);
  struct Case {
    int64_t budget;
    int cap;  // conversions at once the budget allows
  } cases[] = {{1, 1}, {2 * one, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 6; ++i) files.emplace_back("m" + std::to_string(i) + ".jpg", "meadow-1200x800.jpg");
    auto q = MakeQueue(files);
    RecordingView view;
    WatchedConversion watch;
    watch.view = &view;
    // Each conversion waits (briefly) for company, so a pool that ignored the budget would show.
    watch.gate = [&](const std::string&, std::unique_lock<std::mutex>& lock) {
      watch.cv.wait_for(lock, 200ms, [&] { return watch.running >= c.cap + 1; });
    };
    UploadOptions options;
    options.sizeChoice = 640;
    options.jobs = 3;
    options.memoryBudget = c.budget;
    options.convert = watch.Step(Paths(q));
    UploadRun run(q, *hub_, view);
    auto out = RunUploadButton(run, *hub_, view, options, nullptr);
    EXPECT_EQ(out.result.uploaded, 6);
    EXPECT_LE(watch.maxRunning, c.cap);
    EXPECT_TRUE(ScratchEmpty());
  }
}

// After a partial run the user presses Upload again: only the files without the mark go, each
// under its own name with its own bytes, and the marks come back by id.
TEST_F(PreparedRun, ASecondRunSendsOnlyTheUnmarkedFilesUnderTheirOwnNames) {
  FileQueue q = MakeQueue({{"a.jpg", "meadow-1200x800.jpg"},
                           {"b.jpg", "dusk-480x320.png"},
                           {"c.jpg", "harbour-2400x1600.jpg"},
                           {"d.jpg", "tower-800x1200.jpg"}});
  // Different bytes under each name, so that a file sent under another's name shows.
  for (size_t i = 0; i < q.Count(); ++i)
    tmp_.write("photos/" + q.Item(i).displayName, "photo " + std::to_string(i));
  FileQueue fresh([](const std::string&) { return true; });
  NoQuestions ask;
  for (const auto& item : q.Items()) fresh.AddFile(item.sourcePath, 2048, ask);
  fresh.SetUploaded(0, true);
  fresh.SetUploaded(2, true);
  RecordingView view;
  UploadRun run(fresh, *hub_, view);
  UploadOptions options;
  options.sizeChoice = 0;  // JPEGs go as they are
  const UploadResult r = run.Run(options);
  EXPECT_EQ(r.uploaded, 2);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(flickr_->sent, (std::vector<std::string>{"b.jpg", "d.jpg"}));
  EXPECT_EQ(flickr_->bytes, (std::vector<std::string>{"photo 1", "photo 3"}));
  EXPECT_EQ(view.marked, (std::vector<uint64_t>{fresh.Item(1).id, fresh.Item(3).id}));
  EXPECT_EQ(view.panel2,
            (std::vector<std::string>{"ALS_AUTH_SUCC", "ALS_SUCC_UPLOAD_FILE", "ALS_SUCC_UPLOAD_FILE"}));
}

// "Retry failed" and "Upload again" send the items asked for, whatever their marks, and no other.
TEST_F(PreparedRun, OnlyTheItemsAskedForAreSentMarkedOrNot) {
  FileQueue q = MakeQueue(
      {{"a.jpg", "meadow-1200x800.jpg"}, {"b.jpg", "meadow-1200x800.jpg"}, {"c.jpg", "meadow-1200x800.jpg"}});
  q.SetUploaded(0, true);
  RecordingView view;
  UploadRun run(q, *hub_, view);
  UploadOptions options;
  options.sizeChoice = 0;
  options.onlyItems = {q.Item(0).id, q.Item(2).id};
  const UploadResult r = run.Run(options);
  EXPECT_EQ(r.uploaded, 2);
  EXPECT_EQ(flickr_->sent, (std::vector<std::string>{"a.jpg", "c.jpg"}));
}

// Between queueing and its turn a file may become something else. It is opened once at its
// turn: what is not the queued file nor a picture we take fails with the reason and is not
// sent, and nothing (a FIFO) can hold the run.
TEST_F(PreparedRun, AFileThatBecameSomethingElseIsNotSent) {
  const std::string secret = tmp_.write("secret.txt", "the secret");
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    bool sent;
    const char* reason;
  } cases[] = {
      {"unchanged", [](const std::string&) {}, true, ""},
      {"a link to a secret",
       [&](const std::string& p) {
         fs::remove(p);
         fs::create_symlink(secret, p);
       },
       false, "replaced by a symbolic link"},
      {"a FIFO",
       [](const std::string& p) {
         fs::remove(p);
         ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
       },
       false, "no longer a regular file"},
      {"a text file in its place",
       [](const std::string& p) {
         fs::remove(p);
         std::ofstream(p) << "not a picture";
       },
       false, "no longer a picture"},
      {"another picture in its place",
       [](const std::string& p) {
         fs::remove(p);
         fs::copy_file(kSamples + "dusk-480x320.png", p);
       },
       true, ""},
      {"deleted", [](const std::string& p) { fs::remove(p); }, false, "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileQueue q = MakeQueue({{"c.jpg", "meadow-1200x800.jpg"}});
    c.change(q.Item(0).sourcePath);
    flickr_->sent.clear();
    hub_->ClearLog();
    RecordingView view;
    UploadRun run(q, *hub_, view);
    UploadOptions options;
    options.sizeChoice = 0;  // at original size a JPEG goes as it is
    options.isImage = [](const std::string& opened) {
      std::ifstream in(opened, std::ios::binary);
      char head[2] = {};
      in.read(head, 2);
      return (head[0] == '\xFF' && head[1] == '\xD8') || (head[0] == '\x89' && head[1] == 'P');
    };
    const UploadResult r = run.Run(options);
    EXPECT_EQ(r.uploaded, c.sent ? 1 : 0);
    EXPECT_EQ(r.failed, c.sent ? 0 : 1);
    EXPECT_EQ(flickr_->sent.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(view.marked.size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      ASSERT_EQ(hub_->ErrorLog().size(), 1u);
      EXPECT_NE(hub_->ErrorLog()[0].find(c.reason), std::string::npos) << hub_->ErrorLog()[0];
      EXPECT_EQ(view.panel2.back(), "ALS_UPLOAD_ERR c.jpg");
    }
    std::error_code ec;
    fs::remove(q.Item(0).sourcePath, ec);
  }
}

// The name is pointed elsewhere after the file was checked, just before the service reads it:
// the bytes sent are still those of the file that was checked.
TEST_F(PreparedRun, ANameSwappedAfterTheCheckStillSendsTheFileChecked) {
  const std::string secret = tmp_.write("secret.txt", "the secret");
  FileQueue q = MakeQueue({{"c.jpg", "meadow-1200x800.jpg"}});
  const std::string path = q.Item(0).sourcePath;
  std::string original;
  {
    std::ifstream in(path, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  flickr_->bytes.clear();
  flickr_->beforeRead = [&](const std::string& p) {
    fs::remove(p);
    fs::create_symlink(secret, p);
  };
  RecordingView view;
  UploadRun run(q, *hub_, view);
  UploadOptions options;
  options.sizeChoice = 0;  // sent as it is
  const UploadResult r = run.Run(options);
  flickr_->beforeRead = nullptr;
  EXPECT_EQ(r.uploaded, 1);
  ASSERT_EQ(flickr_->bytes.size(), 1u);
  EXPECT_TRUE(flickr_->bytes[0] == original) << flickr_->bytes[0].substr(0, 20);
}

// What travels with each photo reaches its upload: the item's edits over the run's choices, and
// with the location switch on a copy under the photo's own name, prepared on several workers at
// once (the metadata library's lock under ThreadSanitizer); no copy outlives the run.
TEST_F(PreparedRun, EachPhotosFieldsAndCopiesReachItsUpload) {
  auto q = MakeQueue({{"a.jpg", "meadow-1200x800.jpg"},
                      {"b.jpg", "sideways-orientation6.jpg"},
                      {"c.jpg", "tower-800x1200.jpg"},
                      {"d.jpg", "harbour-2400x1600.jpg"}});
  PhotoEdits edits;
  edits.title = "Edited";
  edits.privacy = Privacy::Family;
  q.SetEdits(1, edits);
  RecordingView view;
  UploadRun run(q, *hub_, view);
  UploadOptions options{0, "Holidays"};  // original size: the files themselves, stripped
  options.jobs = 3;
  options.photo.addedTags = {"trip"};
  options.photo.strip = StripLevel::Position;
  const auto out = RunUploadButton(run, *hub_, view, options, nullptr);
  EXPECT_EQ(out.result.uploaded, 4);
  ASSERT_EQ(flickr_->fields.size(), 4u);
  const std::vector<std::string> titles{"a", "Edited", "c", "d"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(flickr_->fields[i].title, titles[i]);
    EXPECT_EQ(flickr_->fields[i].tags, std::vector<std::string>{"trip"});
    EXPECT_EQ(flickr_->sentNames[i], flickr_->sent[i]) << "a copy under the photo's own name";
    EXPECT_EQ(flickr_->bytes[i].substr(0, 2), "\xFF\xD8");
  }
  EXPECT_EQ(flickr_->fields[1].isFamily, true);
  EXPECT_FALSE(flickr_->fields[0].isFamily);
  EXPECT_TRUE(ScratchEmpty());
}

TEST(PreparePoolLimits, DefaultsAreSmallAndSane) {
  EXPECT_GE(DefaultJobs(), 1);
  EXPECT_LE(DefaultJobs(), kMaxJobs);
  EXPECT_EQ(DefaultAhead(1), 1);  // one file ahead, as a single job always did
  EXPECT_GT(DefaultMemoryBudget(), 0);
  // A file sent as it is, or one that cannot be read, takes no budget.
  EXPECT_EQ(EstimateConversionBytes(kSamples + "meadow-1200x800.jpg", kSizeOriginal), 0);
  EXPECT_EQ(EstimateConversionBytes("/nonexistent/x.png", 640), 0);
  EXPECT_EQ(EstimateConversionBytes(kSamples + "meadow-1200x800.jpg", 640), int64_t{1200} * 800 * 4);
}

}  // namespace
}  // namespace skylift
