#include "queue/RunRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "text/Digest.h"

namespace skylift {

std::string RecordPathOf(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  std::string out = absolute.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string ContentHashOfOpenFile(int fd) {
  // A descriptor of its own, so that the offset of the one being sent stays where it is.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (own < 0) return {};
  std::string hash;
  try {
    hash = DigestOfDescriptor(own, DigestAlgorithm::Sha256, self);
  } catch (const std::exception&) {
    hash.clear();
  }
  ::close(own);
  return hash;
}

FileKey FileKeyOfOpenFile(const std::string& path, int fd) {
  FileKey key;
  key.path = RecordPathOf(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return key;
  key.size = static_cast<int64_t>(st.st_size);
  key.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return key;
}

RunRecord::RunRecord(UploadRecord* record, AccountKey account,
                     std::function<void(const std::string&)> problem)
    : record_(account.userId.empty() ? nullptr : record),
      account_(std::move(account)),
      problem_(std::move(problem)) {}

RunRecord::~RunRecord() = default;

void RunRecord::Failed(const std::exception& e) {
  if (told_) return;
  told_ = true;
  if (problem_) problem_(e.what());
}

std::vector<FileOnRecord> RunRecord::LookUp(const std::vector<std::string>& paths, int jobs,
                                            const std::atomic<bool>& stop) {
  std::vector<FileOnRecord> out(paths.size());
  if (!record_ || paths.empty()) return out;
  std::vector<FileKey> keys;
  std::vector<size_t> where;  // index in `out` of each key
  for (size_t i = 0; i < paths.size(); ++i) {
    try {
      out[i].key = FileKeyOf(RecordPathOf(paths[i]));
    } catch (const std::exception&) {
      continue;  // gone or unreadable: its turn says why
    }
    keys.push_back(out[i].key);
    where.push_back(i);
  }
  try {
    // By path, size and time alone first: nothing is read.
    auto byPath = record_->FindAll(account_, keys, [](const FileKey&) { return std::string(); });
    std::vector<size_t> unknown;
    for (size_t j = 0; j < byPath.size(); ++j) {
      FileOnRecord& f = out[where[j]];
      f.kind = byPath[j].kind;
      if (f.Known())
        f.entry = std::move(byPath[j].entry);
      else
        unknown.push_back(j);
    }
    if (unknown.empty()) return out;

    // The rest are hashed side by side: reading is most of the time, and disks serve several.
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t n; (n = next.fetch_add(1)) < unknown.size();) {
        if (stop.load()) return;
        FileOnRecord& f = out[where[unknown[n]]];
        try {
          f.hash = ContentHashOfFile(f.key.path);
        } catch (const std::exception&) {
          f.hash.clear();
        }
      }
    };
    const size_t threads = std::clamp<size_t>(static_cast<size_t>(std::max(jobs, 1)), 1, unknown.size());
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();

    std::vector<FileKey> hashedKeys;
    std::vector<size_t> hashedAt;
    std::unordered_map<std::string, std::string> hashOfPath;  // one path queued twice: one hash
    for (const size_t j : unknown) {
      if (out[where[j]].hash.empty()) continue;
      hashedKeys.push_back(keys[j]);
      hashedAt.push_back(where[j]);
      hashOfPath.emplace(keys[j].path, out[where[j]].hash);
    }
    auto byContent = record_->FindAll(account_, hashedKeys, [&](const FileKey& k) -> std::string {
      const auto it = hashOfPath.find(k.path);
      return it == hashOfPath.end() ? std::string() : it->second;
    });
    for (size_t j = 0; j < byContent.size(); ++j) {
      FileOnRecord& f = out[hashedAt[j]];
      f.kind = byContent[j].kind;
      if (f.Known()) f.entry = std::move(byContent[j].entry);
    }
  } catch (const std::exception& e) {
    Failed(e);
  }
  return out;
}

bool RunRecord::LookAgain(FileOnRecord& file, const std::string& path, int fd) {
  if (!record_) return false;
  const FileKey now = FileKeyOfOpenFile(path, fd);
  if (now == file.key) return false;
  FileOnRecord fresh;
  fresh.key = now;
  try {
    const RecordMatch m = record_->Find(account_, now, [&] {
      fresh.hash = ContentHashOfOpenFile(fd);
      return fresh.hash;
    });
    fresh.kind = m.kind;
    fresh.entry = m.entry;
  } catch (const std::exception& e) {
    Failed(e);
  }
  file = std::move(fresh);
  return true;
}

void RunRecord::Complete(FileOnRecord& file, const std::string& path, int fd) {
  const FileKey now = FileKeyOfOpenFile(path, fd);
  if (!(now == file.key)) file.hash.clear();
  file.key = now;
  if (file.hash.empty()) file.hash = ContentHashOfOpenFile(fd);
}

void RunRecord::Begin(const RunPlan& plan, const std::vector<std::string>& paths) {
  if (!record_) return;
  try {
    run_ = record_->BeginRun(plan, paths);
  } catch (const std::exception& e) {
    Failed(e);
  }
}

void RunRecord::Continue(std::unique_ptr<ActiveRun> run) { run_ = std::move(run); }

void RunRecord::SetState(int position, RunFileState state, const std::string& detail) {
  if (!run_ || position < 0) return;
  try {
    run_->SetState(position, state, detail);
  } catch (const std::exception& e) {
    Failed(e);
  }
}

int64_t RunRecord::Uploaded(int position, const NewUpload& upload) {
  if (!record_ || upload.photoId.empty() || upload.contentHash.empty()) {
    SetState(position, RunFileState::Uploaded);
    return 0;
  }
  try {
    if (run_ && position >= 0) return run_->Uploaded(position, upload);
    return record_->Record(upload);
  } catch (const std::exception& e) {
    Failed(e);
  }
  return 0;
}

void RunRecord::AlreadyUploaded(int position, int64_t uploadId) {
  if (!run_ || position < 0) return;
  try {
    if (uploadId > 0)
      run_->AlreadyUploaded(position, uploadId);
    else
      run_->SetState(position, RunFileState::AlreadyUploaded);
  } catch (const std::exception& e) {
    Failed(e);
  }
}

void RunRecord::AddedToAlbum(int64_t uploadId, const AlbumRef& album) {
  if (!record_ || uploadId <= 0 || album.id.empty()) return;
  try {
    record_->AddedToAlbum(uploadId, album);
  } catch (const std::exception& e) {
    Failed(e);
  }
}

void RunRecord::Finish() {
  if (!run_) return;
  try {
    run_->Finish();
  } catch (const std::exception& e) {
    Failed(e);
  }
  run_.reset();
}

}  // namespace skylift
