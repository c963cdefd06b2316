// The run journal: runs begun, resumed, abandoned and pruned, and each file's state in its run.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "record/RecordCore.h"
#include "record/UploadRecord.h"

namespace skylift {

using record_detail::kMemoryLock;
using record_detail::LockByte;
using record_detail::Now;

const char* RunFileStateName(RunFileState state) {
  switch (state) {
    case RunFileState::Waiting:
      return "waiting";
    case RunFileState::Sending:
      return "sending";
    case RunFileState::SentUnconfirmed:
      return "sent, unconfirmed";
    case RunFileState::Uploaded:
      return "uploaded";
    case RunFileState::AlreadyUploaded:
      return "already uploaded";
    case RunFileState::Failed:
      return "failed";
    case RunFileState::Skipped:
      return "skipped";
  }
  return "?";
}

size_t RunInfo::Unfinished() const {
  size_t n = 0;
  for (const auto& f : files)
    n += f.state == RunFileState::Waiting || f.state == RunFileState::Sending ||
         f.state == RunFileState::SentUnconfirmed || f.state == RunFileState::Failed;
  return n;
}

int UploadRecordCore::TakeRunLock(int64_t runId) {
  if (inMemory()) return memoryRuns.insert(runId).second ? kMemoryLock : -1;
  const int fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (!LockByte(fd, static_cast<off_t>(runId))) {
    close(fd);
    return -1;
  }
  return fd;
}

void UploadRecordCore::ReleaseRunLock(int64_t runId, int fd) {
  if (fd == kMemoryLock) memoryRuns.erase(runId);
  if (fd >= 0) close(fd);
}

bool UploadRecordCore::RunIsOwned(int64_t runId) const {
  if (inMemory()) return memoryRuns.count(runId) > 0;
  const int fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // cannot tell: leave it to its owner
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(runId);
  fl.l_len = 1;
  const bool owned = fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
  close(fd);
  return owned;
}

std::unique_ptr<ActiveRun> UploadRecord::BeginRun(const RunPlan& plan,
                                                  const std::vector<std::string>& paths) {
  std::lock_guard lock(core_->mutex);
  int fd = -1;
  int64_t id = 0;
  try {
    RecordWrite tx(*core_);
    const int64_t now = Now();
    {
      auto s = core_->db->Cached(
          "INSERT INTO run (service, account, account_name, album_id, album_name, size_limit, again, "
          "options, "
          "started_at, changed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)");
      s->Bind(1, plan.account.service).Bind(2, plan.account.userId).Bind(3, plan.accountName);
      s->Bind(4, plan.album.id).Bind(5, plan.album.name).Bind(6, plan.sizeLimit).Bind(7, plan.again ? 1 : 0);
      s->Bind(8, plan.options).Bind(9, now).Run();
    }
    id = core_->db->LastInsertId();
    // Owned before anyone else can see it: the row appears with the commit.
    fd = core_->TakeRunLock(id);
    auto s = core_->db->Cached(
        "INSERT INTO run_file (run_id, position, path, changed_at) VALUES (?1, ?2, ?3, ?4)");
    for (size_t i = 0; i < paths.size(); ++i) {
      s->Reset();
      s->Bind(1, id).Bind(2, static_cast<int64_t>(i)).Bind(3, paths[i]).Bind(4, now).Run();
    }
    tx.Commit();
  } catch (const SqliteError& e) {
    if (id) core_->ReleaseRunLock(id, fd);
    throw core_->Failure("the run cannot be recorded", e);
  }
  return std::unique_ptr<ActiveRun>(new ActiveRun(core_, id, fd));
}

RunInfo UploadRecordCore::RunInfoLocked(int64_t runId) {
  RunInfo info;
  {
    auto s = db->Cached(
        "SELECT id, service, account, account_name, album_id, album_name, size_limit, again, options, "
        "started_at, "
        "changed_at FROM run WHERE id = ?1");
    s->Bind(1, runId);
    if (!s->Step()) return info;
    info.id = s->Int(0);
    info.plan.account = {static_cast<int>(s->Int(1)), s->Text(2)};
    info.plan.accountName = s->Text(3);
    info.plan.album = {s->Text(4), s->Text(5)};
    info.plan.sizeLimit = static_cast<int>(s->Int(6));
    info.plan.again = s->Int(7) != 0;
    info.plan.options = s->Text(8);
    info.startedAt = s->Int(9);
    info.changedAt = s->Int(10);
  }
  auto s = db->Cached(
      "SELECT position, path, state, detail, upload_id, changed_at FROM run_file WHERE run_id = ?1 "
      "ORDER BY position");
  s->Bind(1, runId);
  while (s->Step()) {
    RunFile f;
    f.position = static_cast<int>(s->Int(0));
    f.path = s->Text(1);
    f.state = static_cast<RunFileState>(s->Int(2));
    f.detail = s->Text(3);
    f.uploadId = s->Int(4);
    f.changedAt = s->Int(5);
    info.files.push_back(std::move(f));
  }
  return info;
}

void UploadRecordCore::SetStateLocked(int64_t runId, int position, RunFileState state,
                                      const std::string& detail, int64_t uploadId) {
  const int64_t now = Now();
  {
    auto s = db->Cached(
        "UPDATE run_file SET state = ?3, detail = ?4, upload_id = ?5, changed_at = ?6 WHERE run_id = ?1 AND "
        "position = ?2");
    s->Bind(1, runId).Bind(2, position).Bind(3, static_cast<int64_t>(state)).Bind(4, detail);
    if (uploadId > 0) s->Bind(5, uploadId);
    s->Bind(6, now).Run();
  }
  if (db->Changes() == 0)
    throw RecordError("run " + std::to_string(runId) + " has no file at position " +
                      std::to_string(position));
  auto s = db->Cached("UPDATE run SET changed_at = ?2 WHERE id = ?1");
  s->Bind(1, runId).Bind(2, now).Run();
}

void UploadRecordCore::DropRunLocked(int64_t runId) {
  auto s = db->Cached("DELETE FROM run WHERE id = ?1");
  s->Bind(1, runId).Run();
}

std::vector<RunInfo> UploadRecord::UnfinishedRuns() {
  std::lock_guard lock(core_->mutex);
  try {
    std::vector<int64_t> ids;
    {
      auto s = core_->db->Cached("SELECT id FROM run ORDER BY id DESC");
      while (s->Step()) ids.push_back(s->Int(0));
    }
    std::vector<RunInfo> out;
    for (const int64_t id : ids) {
      if (core_->RunIsOwned(id)) continue;
      RunInfo info = core_->RunInfoLocked(id);
      if (info.id == 0) continue;
      if (info.Unfinished() == 0) {
        // Killed after its last file: nothing is left to offer.
        if (const int fd = core_->TakeRunLock(id); fd != -1) {
          RecordWrite tx(*core_);
          core_->DropRunLocked(id);
          tx.Commit();
          core_->ReleaseRunLock(id, fd);
        }
        continue;
      }
      out.push_back(std::move(info));
    }
    return out;
  } catch (const SqliteError& e) {
    throw core_->Failure("the upload record cannot be read", e);
  }
}

std::unique_ptr<ActiveRun> UploadRecord::ResumeRun(int64_t runId) {
  std::lock_guard lock(core_->mutex);
  const int fd = core_->TakeRunLock(runId);
  if (fd == -1) return nullptr;
  try {
    RecordWrite tx(*core_);
    auto s = core_->db->Cached("UPDATE run SET changed_at = ?2 WHERE id = ?1");
    s->Bind(1, runId).Bind(2, Now()).Run();
    if (core_->db->Changes() == 0) {
      core_->ReleaseRunLock(runId, fd);
      return nullptr;
    }
    tx.Commit();
  } catch (const SqliteError& e) {
    core_->ReleaseRunLock(runId, fd);
    throw core_->Failure("the run cannot be resumed", e);
  }
  return std::unique_ptr<ActiveRun>(new ActiveRun(core_, runId, fd));
}

bool UploadRecord::AbandonRun(int64_t runId) {
  std::lock_guard lock(core_->mutex);
  const int fd = core_->TakeRunLock(runId);
  if (fd == -1) return false;
  try {
    RecordWrite tx(*core_);
    core_->DropRunLocked(runId);
    const bool dropped = core_->db->Changes() > 0;
    tx.Commit();
    core_->ReleaseRunLock(runId, fd);
    return dropped;
  } catch (const SqliteError& e) {
    core_->ReleaseRunLock(runId, fd);
    throw core_->Failure("the run cannot be dropped", e);
  }
}

size_t UploadRecord::PruneRuns(std::chrono::seconds olderThan) {
  std::lock_guard lock(core_->mutex);
  size_t dropped = 0;
  try {
    std::vector<int64_t> ids;
    {
      auto s = core_->db->Cached("SELECT id FROM run WHERE changed_at < ?1");
      s->Bind(1, Now() - olderThan.count());
      while (s->Step()) ids.push_back(s->Int(0));
    }
    for (const int64_t id : ids) {
      const int fd = core_->TakeRunLock(id);
      if (fd == -1) continue;
      RecordWrite tx(*core_);
      core_->DropRunLocked(id);
      tx.Commit();
      core_->ReleaseRunLock(id, fd);
      ++dropped;
    }
  } catch (const SqliteError&) {
    // Old runs stay for another day; opening goes on.
  }
  return dropped;
}

// ---------------------------------------------------------------------------------------------
// ActiveRun

ActiveRun::~ActiveRun() {
  std::lock_guard lock(core_->mutex);
  core_->ReleaseRunLock(id_, lockFd_);
}

void ActiveRun::SetState(int position, RunFileState state, const std::string& detail) {
  std::lock_guard lock(core_->mutex);
  try {
    RecordWrite tx(*core_);
    core_->SetStateLocked(id_, position, state, detail, 0);
    tx.Commit();
  } catch (const SqliteError& e) {
    throw core_->Failure("the run's journal cannot be written", e);
  }
}

int64_t ActiveRun::Uploaded(int position, const NewUpload& upload) {
  std::lock_guard lock(core_->mutex);
  try {
    RecordWrite tx(*core_);
    const int64_t id = core_->RecordLocked(upload);
    core_->SetStateLocked(id_, position, RunFileState::Uploaded, {}, id);
    tx.Commit();
    return id;
  } catch (const SqliteError& e) {
    throw core_->Failure("the upload cannot be recorded", e);
  }
}

void ActiveRun::AlreadyUploaded(int position, int64_t uploadId) {
  std::lock_guard lock(core_->mutex);
  try {
    RecordWrite tx(*core_);
    core_->SetStateLocked(id_, position, RunFileState::AlreadyUploaded, {}, uploadId);
    tx.Commit();
  } catch (const SqliteError& e) {
    throw core_->Failure("the run's journal cannot be written", e);
  }
}

RunInfo ActiveRun::Info() const {
  std::lock_guard lock(core_->mutex);
  try {
    SqliteReadTransaction snapshot(*core_->db);
    return core_->RunInfoLocked(id_);
  } catch (const SqliteError& e) {
    throw core_->Failure("the run's journal cannot be read", e);
  }
}

void ActiveRun::Finish() {
  std::lock_guard lock(core_->mutex);
  try {
    RecordWrite tx(*core_);
    core_->DropRunLocked(id_);
    tx.Commit();
  } catch (const SqliteError& e) {
    throw core_->Failure("the run's journal cannot be removed", e);
  }
}

}  // namespace skylift
