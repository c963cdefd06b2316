// The journal of a run: each file's state as it changes, and a run left behind found again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RecordFiles.h"
#include "record/Sqlite.h"

namespace skylift::test {
namespace {

const RunPlan kPlan{kAlice, "Alice on Flickr", {"72157", "Holidays"}, 1600, false, "jobs=2"};

std::vector<RunFileState> States(const RunInfo& info) {
  std::vector<RunFileState> out;
  for (const auto& f : info.files) out.push_back(f.state);
  return out;
}

class RunJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
      paths_.push_back(dir_.write(std::string("trip/") + name, name));
    record_ = UploadRecord::Open(path_);
  }
  TempDir dir_;
  std::string path_ = dir_.file("skylift-record.db");
  std::vector<std::string> paths_;
  std::unique_ptr<UploadRecord> record_;
};

TEST_F(RunJournalTest, EachFilesStateIsKeptAsItChanges) {
  auto run = record_->BeginRun(kPlan, paths_);
  const int64_t entry = run->Uploaded(0, UploadOf(kAlice, paths_[0], "501", kPlan.album));
  run->SetState(1, RunFileState::SentUnconfirmed, "ticket 7788");
  run->SetState(2, RunFileState::Failed, "the service refused the file (5: Filetype was not recognised)");
  run->AlreadyUploaded(3, entry);
  run->SetState(4, RunFileState::Sending);

  const RunInfo info = run->Info();
  EXPECT_EQ(info.id, run->id());
  EXPECT_EQ(info.plan.account, kPlan.account);
  EXPECT_EQ(info.plan.accountName, kPlan.accountName);
  EXPECT_EQ(info.plan.album, kPlan.album);
  EXPECT_EQ(info.plan.sizeLimit, 1600);
  EXPECT_EQ(info.plan.options, "jobs=2");
  ASSERT_EQ(info.files.size(), 5u);
  for (size_t i = 0; i < paths_.size(); ++i) {
    EXPECT_EQ(info.files[i].position, static_cast<int>(i));
    EXPECT_EQ(info.files[i].path, paths_[i]);
  }
  EXPECT_EQ(States(info), (std::vector<RunFileState>{RunFileState::Uploaded, RunFileState::SentUnconfirmed,
                                                     RunFileState::Failed, RunFileState::AlreadyUploaded,
                                                     RunFileState::Sending}));
  EXPECT_EQ(info.files[0].uploadId, entry);
  EXPECT_EQ(info.files[1].detail, "ticket 7788");
  EXPECT_EQ(info.files[3].uploadId, entry);
  EXPECT_EQ(info.files[4].uploadId, 0);
  EXPECT_EQ(info.Unfinished(), 3u);
  // The upload is on record as well as in the journal.
  EXPECT_EQ(FindFile(*record_, kAlice, paths_[0]).entry.id, entry);

  EXPECT_THROW(run->SetState(5, RunFileState::Uploaded), RecordError);
  // A state written again replaces what was there.
  run->SetState(1, RunFileState::Waiting);
  EXPECT_EQ(run->Info().files[1].detail, "");

  run->Finish();
  EXPECT_TRUE(record_->UnfinishedRuns().empty());
  EXPECT_EQ(FindFile(*record_, kAlice, paths_[0]).entry.id, entry);
}

TEST_F(RunJournalTest, ARunIsOfferedOnlyWhenNobodyOwnsIt) {
  auto run = record_->BeginRun(kPlan, paths_);
  const int64_t id = run->id();
  auto other = UploadRecord::Open(path_);  // as another process would see it
  EXPECT_TRUE(other->UnfinishedRuns().empty());
  EXPECT_TRUE(record_->UnfinishedRuns().empty());
  EXPECT_EQ(other->ResumeRun(id), nullptr);
  EXPECT_FALSE(other->AbandonRun(id));

  run->SetState(0, RunFileState::Uploaded);
  run.reset();  // let go without finishing, as a crash would
  const auto offered = other->UnfinishedRuns();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].id, id);
  EXPECT_EQ(offered[0].Unfinished(), 4u);

  // One taker only.
  auto resumed = other->ResumeRun(id);
  ASSERT_NE(resumed, nullptr);
  EXPECT_EQ(record_->ResumeRun(id), nullptr);
  EXPECT_TRUE(record_->UnfinishedRuns().empty());
  resumed.reset();

  EXPECT_TRUE(record_->AbandonRun(id));
  EXPECT_TRUE(other->UnfinishedRuns().empty());
  EXPECT_EQ(other->ResumeRun(id), nullptr);
  EXPECT_FALSE(other->AbandonRun(id));
}

TEST_F(RunJournalTest, ARunKilledInTheMiddleIsFoundByTheNextStart) {
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  record_.reset();  // a connection must not cross fork()
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto record = UploadRecord::Open(path_);
    auto run = record->BeginRun(kPlan, paths_);
    run->Uploaded(0, UploadOf(kAlice, paths_[0], "501", kPlan.album));
    run->SetState(1, RunFileState::SentUnconfirmed, "ticket 42");
    run->SetState(2, RunFileState::Sending);
    char c = 'r';
    if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(2);
    raise(SIGKILL);
    _exit(3);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  {
    // The run is under way in a live process: not offered.
    auto record = UploadRecord::Open(path_);
    EXPECT_TRUE(record->UnfinishedRuns().empty());
  }
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);

  auto record = UploadRecord::Open(path_);
  const auto offered = record->UnfinishedRuns();
  ASSERT_EQ(offered.size(), 1u);
  const RunInfo& info = offered[0];
  EXPECT_EQ(info.plan.album, kPlan.album);
  EXPECT_EQ(States(info),
            (std::vector<RunFileState>{RunFileState::Uploaded, RunFileState::SentUnconfirmed,
                                       RunFileState::Sending, RunFileState::Waiting, RunFileState::Waiting}));
  EXPECT_EQ(info.files[1].detail, "ticket 42");
  EXPECT_EQ(FindFile(*record, kAlice, paths_[0]).kind, MatchKind::SamePath);

  auto resumed = record->ResumeRun(info.id);
  ASSERT_NE(resumed, nullptr);
  for (int i = 1; i < 5; ++i) resumed->Uploaded(i, UploadOf(kAlice, paths_[i], std::to_string(502 + i)));
  resumed->Finish();
  EXPECT_TRUE(record->UnfinishedRuns().empty());
  EXPECT_EQ(record->History().size(), 5u);
}

TEST_F(RunJournalTest, ARunWithNothingLeftToDoIsNotOfferedButDropped) {
  auto run = record_->BeginRun(kPlan, paths_);
  const int64_t id = run->id();
  for (int i = 0; i < 5; ++i) run->SetState(i, i % 2 ? RunFileState::Skipped : RunFileState::AlreadyUploaded);
  run.reset();  // killed before it could finish
  EXPECT_TRUE(record_->UnfinishedRuns().empty());
  EXPECT_FALSE(record_->AbandonRun(id));  // gone already

  auto empty = record_->BeginRun(kPlan, {});
  empty.reset();
  EXPECT_TRUE(record_->UnfinishedRuns().empty());
}

TEST_F(RunJournalTest, OldRunsNobodyOwnsAreDroppedAtOpen) {
  auto ids = [](const std::vector<RunInfo>& runs) {
    std::vector<int64_t> out;
    for (const auto& r : runs) out.push_back(r.id);
    return out;
  };
  const int64_t old = record_->BeginRun(kPlan, paths_)->id();
  const int64_t recent = record_->BeginRun(kPlan, paths_)->id();
  auto owned = record_->BeginRun(kPlan, paths_);  // as old, but under way
  const int64_t ownedId = owned->id();
  SqliteDatabase(path_, false)
      .Exec("UPDATE run SET changed_at = changed_at - 40 * 86400 WHERE id IN (" + std::to_string(old) + ", " +
            std::to_string(ownedId) + ")");

  auto later = UploadRecord::Open(path_);
  EXPECT_EQ(ids(later->UnfinishedRuns()), (std::vector<int64_t>{recent}));
  owned.reset();
  EXPECT_EQ(ids(later->UnfinishedRuns()), (std::vector<int64_t>{ownedId, recent}));
}

}  // namespace
}  // namespace skylift::test
