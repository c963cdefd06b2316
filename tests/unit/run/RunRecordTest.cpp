// The upload run with the record, the service's own duplicate check, retries and a journal to
// resume: what is already there is not sent and goes into the album, passing failures are tried
// again with the wait they ask for (an abort ends the wait), lasting ones are not, an aborted
// run keeps its journal, and a resumed run looks for what may have arrived before it sends.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "TempDir.h"
#include "accounts/ServiceHub.h"
#include "net/HttpClient.h"
#include "queue/RunReport.h"
#include "queue/RunSummary.h"
#include "queue/UploadRun.h"
#include "record/UploadRecord.h"
#include "settings/LanguageTables.h"
#include "settings/TextCipher.h"

namespace skylift {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSamples = std::string(SKYLIFT_SOURCE_DIR) + "/samples/";

// A service whose answers a test writes: each upload takes the next step of `script` (none
// left: stored as "p<n>").
struct ScriptedSession : ServiceSession {
  explicit ScriptedSession(ServiceKind k) : kind(k) {}
  using Step = std::function<UploadReceipt(const UploadRequest&)>;
  ServiceKind kind;
  std::deque<Step> script;
  std::vector<std::string> sent;                           // file names, one per attempt
  std::vector<std::pair<std::string, std::string>> added;  // photo, album
  bool canAdd = true;
  std::map<std::string, UploadReceipt> knownByPath;  // the service's own duplicate check
  bool canFind = false;
  std::map<std::string, std::string> arrivedByName;  // FindSentFile: file name -> photo id
  size_t inFlight = 1;                               // MaxInFlight: above 1 the run sends ahead
  int finds = 0;
  std::function<void()> onRetryWait;
  int stored = 0;

  ServiceKind Kind() const override { return kind; }
  void SetCredentials(const Account&) override {}
  bool CheckSession() override { return true; }
  bool Login() override { return true; }
  void CollectSession(Account&) override {}
  std::vector<std::string> LoadAlbums() override { return {"Holidays=111", "Family=222"}; }
  UploadReceipt Upload(const UploadRequest& r) override {
    sent.push_back(r.fileName);
    if (!script.empty()) {
      Step step = std::move(script.front());
      script.pop_front();
      return step(r);
    }
    return StoredAs("p" + std::to_string(++stored));
  }
  bool CanAddToAlbum() const override { return canAdd; }
  void AddToAlbum(const std::string& photoId, const std::string& albumId) override {
    added.emplace_back(photoId, albumId);
  }
  std::vector<std::optional<UploadReceipt>> FindKnownFiles(const std::vector<std::string>& paths) override {
    std::vector<std::optional<UploadReceipt>> out;
    for (const auto& p : paths) {
      auto it = knownByPath.find(p);
      out.push_back(it == knownByPath.end() ? std::nullopt : std::optional<UploadReceipt>(it->second));
    }
    return out;
  }
  bool CanFindSentFile() const override { return canFind; }
  std::optional<UploadReceipt> FindSentFile(const UploadRequest& r, int64_t) override {
    ++finds;
    auto it = arrivedByName.find(r.fileName);
    if (it == arrivedByName.end()) return std::nullopt;
    return StoredAs(it->second);
  }
  size_t MaxInFlight() const override { return inFlight; }
  void AbortTransfer() override {}
  void ClearAbort() override {}
};

struct NoPrompts : HubPrompts {
  void BrowserPrompt(const std::string&) override {}
};

struct StateView : UploadView {
  std::vector<std::string> lines;  // Messages
  std::vector<std::pair<FileState, std::string>> states;
  std::function<void(FileState, const std::string&)> onState;
  void ShowStatus(StatusPanel panel, const std::string& text) override {
    if (panel == StatusPanel::Messages && !text.empty()) lines.push_back(text);
  }
  void FileStateChanged(uint64_t, FileState state, const std::string& detail) override {
    states.emplace_back(state, detail);
    if (onState) onState(state, detail);
  }
  std::vector<std::string> Details(FileState state) const {
    std::vector<std::string> out;
    for (const auto& [s, d] : states)
      if (s == state) out.push_back(d);
    return out;
  }
};

struct NoQuestions : QueueQuestions {
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {ConflictAnswer::SaveBoth, false};
  }
};

UploadReceipt Throw503(const UploadRequest&) {
  throw HttpStatusError(503, "HTTP/1.1 503 Service Unavailable", "", {{"Retry-After", "1"}});
}
UploadReceipt ThrowReset(const UploadRequest&) {
  throw HttpTransportError(HttpTransportError::Kind::Reset, "The connection broke off");
}

class RunRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProcessCipher("run test phrase", 1000);
    lang_.ScanFolder(std::string(SKYLIFT_SOURCE_DIR) + "/lang");
    lang_.SetLanguage("English");
    SetLanguageTables(&lang_);
    ServiceHub::Sessions s;
    auto f = std::make_unique<ScriptedSession>(ServiceKind::Flickr);
    flickr_ = f.get();
    s.flickr = std::move(f);
    s.picasa = std::make_unique<ScriptedSession>(ServiceKind::Picasa);
    s.facebook = std::make_unique<ScriptedSession>(ServiceKind::Facebook);
    hub_ = std::make_unique<ServiceHub>(std::move(s), prompts_, tmp_.file("data/skylift.dat"));
    Account rec;
    rec.service = ServiceKind::Flickr;
    rec.name = "Mine";
    rec.userName = "alice";
    hub_->Accounts().Add(rec);
    record_ = UploadRecord::Open(tmp_.file("data/skylift-record.db"));
  }
  void TearDown() override { SetLanguageTables(nullptr); }

  // Distinct files (their own bytes), queued.
  FileQueue MakeQueue(const std::vector<std::string>& names) {
    FileQueue q([](const std::string&) { return true; });
    NoQuestions ask;
    fs::create_directories(tmp_.file("photos"));
    for (const auto& name : names) {
      const std::string path = tmp_.file("photos/" + name);
      if (!fs::exists(path)) {
        fs::copy_file(kSamples + "meadow-1200x800.jpg", path);
        std::ofstream(path, std::ios::app | std::ios::binary) << name;
      }
      q.AddFile(path, 2048, ask);
    }
    return q;
  }
  UploadOptions Options(const std::string& album = "Holidays") {
    UploadOptions o;
    o.sizeChoice = 0;  // JPEGs go as they are
    o.albumName = album;
    o.jobs = 1;
    o.record = record_.get();
    RetryPolicy quick;
    quick.firstDelay = 1ms;
    o.retries = quick;
    return o;
  }
  UploadResult Run(const FileQueue& q, const UploadOptions& o, StateView* seen = nullptr) {
    StateView own;
    UploadRun run(q, *hub_, seen ? *seen : own, nullptr);
    return run.Run(o);
  }

  TempDir tmp_;
  LanguageTables lang_;
  NoPrompts prompts_;
  std::unique_ptr<ServiceHub> hub_;
  ScriptedSession* flickr_ = nullptr;
  std::unique_ptr<UploadRecord> record_;
};

TEST_F(RunRecordTest, WhatIsOnRecordIsNotSentButGoesIntoTheChosenAlbum) {
  const auto q = MakeQueue({"a.jpg", "b.jpg", "c.jpg"});
  UploadResult r = Run(q, Options());
  EXPECT_EQ(r.uploaded, 3);
  ASSERT_EQ(flickr_->sent.size(), 3u);

  struct Case {
    const char* album;
    std::vector<std::pair<std::string, std::string>> added;  // calls this run makes
  } cases[] = {
      {"Holidays", {}},  // where they went
      {"Family", {{"p1", "222"}, {"p2", "222"}, {"p3", "222"}}},
      {"Family", {}},  // the record knows they are there now
      {"", {}},        // the default album holds every photo
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.album);
    flickr_->added.clear();
    StateView view;
    r = Run(MakeQueue({"a.jpg", "b.jpg", "c.jpg"}), Options(c.album), &view);
    EXPECT_EQ(r.uploaded, 0);
    EXPECT_EQ(r.alreadyUploaded, 3);
    EXPECT_EQ(flickr_->sent.size(), 3u);
    EXPECT_EQ(flickr_->added, c.added);
    EXPECT_EQ(RunSummaryText(r), "Upload finished: 0 uploaded, 3 already uploaded, 0 failed");
    EXPECT_EQ(view.Details(FileState::AlreadyUploaded).size(), 3u);
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files[0].photoId, "p1");
  }
  // --again sends on purpose, and the newest upload is the one on record.
  UploadOptions again = Options();
  again.again = true;
  r = Run(MakeQueue({"a.jpg"}), again);
  EXPECT_EQ(r.uploaded, 1);
  EXPECT_EQ(flickr_->sent.size(), 4u);
  EXPECT_EQ(record_->History({std::nullopt, std::nullopt, "", 1})[0].photoId, "p4");
}

// A service that cannot put a photo into an album afterwards: a file on record elsewhere fails,
// saying why, instead of landing outside the album. What the service's own check knows is
// recorded and not sent.
TEST_F(RunRecordTest, AlbumsAndTheServicesOwnCheck) {
  Run(MakeQueue({"a.jpg"}), Options());
  flickr_->canAdd = false;
  UploadResult r = Run(MakeQueue({"a.jpg"}), Options("Family"));
  EXPECT_EQ(r.failed, 1);
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_NE(
      r.files[0].detail.find("a.jpg: already uploaded, and Flickr cannot put a photo into album Family"),
      std::string::npos)
      << r.files[0].detail;
  EXPECT_EQ(flickr_->sent.size(), 1u);

  const auto q = MakeQueue({"known.jpg", "new.jpg"});
  UploadReceipt there = StoredAs("s9");
  there.alreadyThere = true;
  flickr_->knownByPath[q.Item(0).sourcePath] = there;
  r = Run(q, Options(""));
  EXPECT_EQ(r.uploaded, 1);
  EXPECT_EQ(r.alreadyUploaded, 1);
  EXPECT_EQ(flickr_->sent.back(), "new.jpg");
  const auto entries = record_->History();
  ASSERT_GE(entries.size(), 2u);
  bool foundThere = false;
  for (const auto& e : entries) foundThere |= e.photoId == "s9" && e.origin == UploadOrigin::FoundAtService;
  EXPECT_TRUE(foundThere);
}

TEST_F(RunRecordTest, PassingFailuresAreTriedAgainLastingOnesAreNot) {
  struct Case {
    const char* name;
    std::vector<ScriptedSession::Step> steps;
    int attempts;
    bool uploaded;
    std::string retryLine;  // the first one shown, empty: none
  } cases[] = {
      {"503 with Retry-After, then stored",
       {Throw503},
       2,
       true,
       "retrying a.jpg in 1 s (2 of 5): the service is busy"},
      {"429 twice",
       {[](const UploadRequest&) -> UploadReceipt { throw HttpStatusError(429, "HTTP/1.1 429", ""); },
        [](const UploadRequest&) -> UploadReceipt { throw HttpStatusError(429, "HTTP/1.1 429", ""); }},
       3,
       true,
       "retrying a.jpg in 1 s (2 of 5): the service is busy"},
      {"connection refused",
       {[](const UploadRequest&) -> UploadReceipt {
         throw HttpTransportError(HttpTransportError::Kind::Connect, "Cannot connect");
       }},
       2,
       true,
       "retrying a.jpg in 1 s (2 of 5): the service cannot be reached"},
      {"Flickr's service unavailable",
       {[](const UploadRequest&) -> UploadReceipt {
         throw TransientError("105=Service currently unavailable");
       }},
       2,
       true,
       "retrying a.jpg in 1 s (2 of 5): the service is busy"},
      {"always 502",
       std::vector<ScriptedSession::Step>(5,
                                          [](const UploadRequest&) -> UploadReceipt {
                                            throw HttpStatusError(502, "HTTP/1.1 502 Bad Gateway", "");
                                          }),
       5, false, "retrying a.jpg in 1 s (2 of 5): the service had an error"},
      {"refused file",
       {[](const UploadRequest&) -> UploadReceipt {
         throw std::runtime_error("5=Filetype was not recognised");
       }},
       1,
       false,
       ""},
      {"403",
       {[](const UploadRequest&) -> UploadReceipt { throw HttpStatusError(403, "HTTP/1.1 403", ""); }},
       1,
       false,
       ""},
      {"arrived outside its album",
       {[](const UploadRequest&) -> UploadReceipt {
         throw NotAddedToAlbumError("Photoset not found", "p0");
       }},
       1,
       false,
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    flickr_->sent.clear();
    hub_->ClearLog();
    flickr_->script.assign(c.steps.begin(), c.steps.end());
    StateView view;
    UploadOptions o = Options();
    o.again = true;
    const UploadResult r = Run(MakeQueue({"a.jpg"}), o, &view);
    EXPECT_EQ(static_cast<int>(flickr_->sent.size()), c.attempts);
    EXPECT_EQ(r.uploaded, c.uploaded ? 1 : 0);
    EXPECT_EQ(r.failed, c.uploaded ? 0 : 1);
    const auto retries = view.Details(FileState::Retrying);
    EXPECT_EQ(retries.size(), static_cast<size_t>(c.retryLine.empty() ? 0 : c.attempts - 1));
    if (!c.retryLine.empty()) {
      ASSERT_FALSE(retries.empty());
      EXPECT_EQ(retries[0], c.retryLine);
    }
    // An attempt made again leaves nothing in the error log; the last failure stays.
    EXPECT_EQ(hub_->ErrorLog().empty(), c.uploaded) << JoinLog(hub_->ErrorLog());
    if (!c.uploaded) {
      ASSERT_EQ(r.files.size(), 1u);
      EXPECT_EQ(r.files[0].detail.rfind("a.jpg: ", 0), 0u) << r.files[0].detail;
    }
  }
}

// Abort during a wait before a retry ends it at once: the file failed for the reason it waited
// for, the files after it are not sent, and the run's journal stays to be resumed.
TEST_F(RunRecordTest, AbortEndsTheWaitAndTheJournalStays) {
  flickr_->script = {[](const UploadRequest&) -> UploadReceipt {
    throw HttpStatusError(503, "HTTP/1.1 503 Service Unavailable", "", {{"Retry-After", "3600"}});
  }};
  const auto q = MakeQueue({"a.jpg", "b.jpg", "c.jpg"});
  StateView view;
  UploadRun run(q, *hub_, view, nullptr);
  view.onState = [&](FileState s, const std::string&) {
    if (s == FileState::Retrying) run.Abort();  // from the run's thread: the wait sees it at once
  };
  UploadOptions o = Options();
  o.retries->maxTotalWait = std::chrono::hours(2);
  const UploadResult r = run.Run(o);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.notSent, 2);
  EXPECT_EQ(flickr_->sent.size(), 1u);
  EXPECT_EQ(RunSummaryText(r), "Upload aborted: 0 uploaded, 0 already uploaded, 1 failed, 2 not sent");
  auto journal = run.TakeUnfinishedJournal();
  ASSERT_TRUE(journal);
  const RunInfo info = journal->Info();
  EXPECT_EQ(info.Unfinished(), 3u);
  EXPECT_EQ(info.plan.album.name, "Holidays");
}

// A run killed while its files went out: taken up, each file whose bytes may have arrived is
// looked for first where the service can tell (also when it takes files ahead), and counts as
// this run's upload even where the service's own duplicate check knows it too; elsewhere it
// goes again and the summary says so.
TEST_F(RunRecordTest, AResumedRunLooksForWhatMayHaveArrived) {
  struct Case {
    bool canFind;
    size_t inFlight;
  };
  int round = 0;
  for (const Case c : {Case{true, 1}, Case{false, 1}, Case{true, 3}, Case{false, 3}}) {
    SCOPED_TRACE(std::string(c.canFind ? "the service can tell" : "it cannot") + ", " +
                 std::to_string(c.inFlight) + " in flight");
    record_ = UploadRecord::Open(tmp_.file("data/run" + std::to_string(++round) + ".db"));
    const auto q = MakeQueue({"sent.jpg", "handed.jpg", "waiting.jpg"});
    RunPlan plan;
    plan.account = {0, "alice"};
    plan.accountName = "Mine";
    plan.album = {"111", "Holidays"};
    std::vector<std::string> paths;
    for (const auto& item : q.Items()) paths.push_back(item.sourcePath);
    {
      auto killed = record_->BeginRun(plan, paths);
      killed->SetState(0, RunFileState::Sending);
      killed->SetState(1, RunFileState::SentUnconfirmed);
    }  // the process is gone
    const auto runs = record_->UnfinishedRuns();
    ASSERT_EQ(runs.size(), 1u);
    auto resumed = std::make_shared<ResumedRun>();
    resumed->journal = record_->ResumeRun(runs[0].id);
    ASSERT_TRUE(resumed->journal);
    resumed->info = resumed->journal->Info();

    flickr_->sent.clear();
    flickr_->added.clear();
    flickr_->canFind = c.canFind;
    flickr_->inFlight = c.inFlight;
    flickr_->arrivedByName = {{"sent.jpg", "x1"}, {"handed.jpg", "x2"}};
    flickr_->knownByPath.clear();
    if (c.canFind)
      for (size_t i = 0; i < 2; ++i) flickr_->knownByPath[paths[i]] = StoredAs(i ? "x2" : "x1");
    flickr_->finds = 0;
    UploadOptions o = Options();
    o.resume = resumed;
    const UploadResult r = Run(q, o);
    EXPECT_EQ(r.uploaded, 3);
    EXPECT_EQ(r.alreadyUploaded, 0);
    if (c.canFind) {
      EXPECT_EQ(flickr_->sent, std::vector<std::string>{"waiting.jpg"});
      EXPECT_EQ(flickr_->finds, 2);
      EXPECT_EQ(r.sentAgainUnconfirmed, 0);
      // Found, they are put into the album too: it may be what never happened.
      const std::vector<std::pair<std::string, std::string>> added = {{"x1", "111"}, {"x2", "111"}};
      EXPECT_EQ(flickr_->added, added);
    } else {
      EXPECT_EQ(flickr_->sent.size(), 3u);
      EXPECT_EQ(r.sentAgainUnconfirmed, 2);
      EXPECT_EQ(
          RunSummaryText(r),
          "Upload finished: 3 uploaded, 0 failed; 2 sent again after an answer that never came: they may be "
          "on the service twice");
    }
    EXPECT_TRUE(record_->UnfinishedRuns().empty());  // it came to its end
    EXPECT_EQ(record_->History().size(), 3u);
  }
  flickr_->inFlight = 1;
}

// A connection that broke after the bytes went out: looked for before the file goes again.
TEST_F(RunRecordTest, ABrokenConnectionIsLookedForBeforeTheFileGoesAgain) {
  flickr_->canFind = true;
  flickr_->script = {ThrowReset, ThrowReset};
  flickr_->arrivedByName.clear();
  UploadResult r = Run(MakeQueue({"a.jpg"}), Options());
  EXPECT_EQ(r.uploaded, 1);
  EXPECT_EQ(flickr_->sent.size(), 3u);
  EXPECT_EQ(flickr_->finds, 2);

  // The answer was lost but the photo is there: found, not sent again.
  flickr_->sent.clear();
  flickr_->script = {ThrowReset};
  flickr_->arrivedByName = {{"b.jpg", "arrived"}};
  r = Run(MakeQueue({"b.jpg"}), Options());
  EXPECT_EQ(r.uploaded, 1);
  EXPECT_EQ(flickr_->sent.size(), 1u);
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].photoId, "arrived");
}

TEST_F(RunRecordTest, AQueueWhoseEveryFileIsMarkedHasNothingToUpload) {
  auto q = MakeQueue({"a.jpg"});
  q.SetUploaded(0, true);
  const UploadResult r = Run(q, Options());
  EXPECT_TRUE(r.nothingToUpload);
  EXPECT_EQ(RunSummaryText(r), "nothing to upload: every file is marked uploaded");
  EXPECT_TRUE(flickr_->sent.empty());
}

// What a script reads: counts, each file's outcome, and names that are not UTF-8 kept.
TEST(RunReport, EachFilesOutcomeAsJson) {
  UploadResult r;
  r.uploaded = 1;
  r.failed = 1;
  FileOutcome ok;
  ok.path = "/p/a \"quoted\".jpg";
  ok.name = "a \"quoted\".jpg";
  ok.state = FileState::Uploaded;
  ok.photoId = "42";
  FileOutcome bad;
  bad.path = std::string("/p/caf\xE9\n.jpg");
  bad.name = "caf\xC3\xA9.jpg";
  bad.state = FileState::Failed;
  bad.detail = "caf\xC3\xA9.jpg: refused";
  r.files = {ok, bad};
  const std::string json = RunReportJson({"Flickr", "Mine", "", 1}, r);
  EXPECT_NE(json.find("\"uploaded\":1,\"already_uploaded\":0,\"failed\":1"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"path\":\"/p/a \\\"quoted\\\".jpg\",\"name\":\"a \\\"quoted\\\".jpg\",\"outcome\":"
                      "\"uploaded\",\"reason\":\"\",\"photo_id\":\"42\""),
            std::string::npos)
      << json;
  EXPECT_NE(
      json.find("\"path\":\"/p/caf\\udce9\\u000a.jpg\",\"name\":\"caf\xC3\xA9.jpg\",\"outcome\":\"failed\","
                "\"reason\":\"caf\xC3\xA9.jpg: refused\""),
      std::string::npos)
      << json;
}

}  // namespace
}  // namespace skylift
