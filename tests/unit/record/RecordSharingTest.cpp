// Two processes writing and reading one record at once: every write of each is there afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RecordFiles.h"
#include "text/Digest.h"

namespace skylift::test {
namespace {

constexpr int kWrites = 60;

std::string HashOfText(const std::string& text) {
  Digest d(DigestAlgorithm::Sha256);
  d.Update(text);
  return d.Finish();
}

// A file that exists only on record: look-ups by identity never read the disk.
FileKey Fake(const std::string& who, int i) {
  return {"/pictures/" + who + "/" + std::to_string(i) + ".jpg", 1000 + i, 7};
}

NewUpload Upload(const std::string& who, int i) {
  NewUpload u;
  u.account = kAlice;
  u.file = Fake(who, i);
  u.contentHash = HashOfText(who + std::to_string(i));
  u.photoId = who + "-" + std::to_string(i);
  return u;
}

// One writer: uploads, an album for the shared photo, a run's journal, and reads of what the
// other writer has written so far. The exit code counts what went wrong.
int Writer(const std::string& path, const std::string& me, const std::string& other, int64_t shared,
           int startFd) {
  char go = 0;
  if (read(startFd, &go, 1) != 1) return 100;
  int faults = 0;
  try {
    auto record = UploadRecord::Open(path);
    std::vector<std::string> paths;
    for (int i = 0; i < kWrites; ++i) paths.push_back(Fake(me, i).path);
    auto run = record->BeginRun({kAlice, me, {}, 0, false, ""}, paths);
    int seenOfOther = 0;
    for (int i = 0; i < kWrites; ++i) {
      run->SetState(i, RunFileState::Sending);
      const int64_t id = run->Uploaded(i, Upload(me, i));
      if (!record->AddedToAlbum(shared, {me + std::to_string(i), "album"})) ++faults;
      const RecordMatch mine = record->Find(kAlice, Fake(me, i), [] { return std::string(); });
      if (mine.kind != MatchKind::SamePath || mine.entry.id != id) ++faults;
      // What the other has written stays visible once seen.
      while (seenOfOther < kWrites && record->Find(kAlice, Fake(other, seenOfOther), [&] {
                                              return HashOfText(other + "-none");
                                            }).kind == MatchKind::SamePath)
        ++seenOfOther;
    }
    run->Finish();
  } catch (const std::exception& e) {
    fprintf(stderr, "%s: %s\n", me.c_str(), e.what());
    return 99;
  }
  return faults;
}

TEST(RecordSharing, TwoProcessesWritingAndReadingAtOnceLoseNothing) {
  TempDir dir;
  const std::string path = dir.file("skylift-record.db");
  int64_t shared = 0;
  {
    auto record = UploadRecord::Open(path);
    shared = record->Record(Upload("shared", 0));
  }
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (const auto& [me, other] : {std::pair{"one", "two"}, std::pair{"two", "one"}}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(Writer(path, me, other, shared, start[0]));
    children.push_back(pid);
  }
  // Both start together, so their writes interleave.
  ASSERT_EQ(write(start[1], "gg", 2), 2);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer ended with " << status;
  }
  close(start[0]);
  close(start[1]);

  auto record = UploadRecord::Open(path);
  EXPECT_EQ(record->History().size(), static_cast<size_t>(2 * kWrites + 1));
  for (const char* who : {"one", "two"})
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(record->Find(kAlice, Fake(who, i), HashNotWanted).entry.photoId,
                who + std::string("-") + std::to_string(i));
  EXPECT_EQ(record->Entry(shared)->albums.size(), static_cast<size_t>(2 * kWrites + 1));
  EXPECT_TRUE(record->UnfinishedRuns().empty());
}

}  // namespace
}  // namespace skylift::test
