#include "queue/FolderScan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "text/NaturalOrder.h"

namespace skylift {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t Rounded(int64_t size) { return size <= 0 ? 2048 : (size + 2047) / 2048 * 2048; }

// Path shown at most this often; batches leave at least this often once they hold anything.
constexpr int64_t kPathEveryMs = 40;
constexpr int64_t kFlushEveryMs = 30;

}  // namespace

FolderScan::FolderScan(std::vector<std::string> paths, FileQueue::FileTest test, Callbacks callbacks,
                       size_t batchSize)
    : paths_(std::move(paths)),
      test_(std::move(test)),
      cb_(std::move(callbacks)),
      batchSize_(batchSize ? batchSize : 1) {}

FolderScan::~FolderScan() {
  Abort();
  Wait();
}

void FolderScan::Start() {
  if (worker_.joinable()) return;
  worker_ = std::thread([this] { Run(); });
}

void FolderScan::Wait() {
  if (worker_.joinable()) worker_.join();
}

void FolderScan::Run() {
  lastFlush_ = NowMs();
  std::vector<std::pair<uint64_t, uint64_t>> visited;
  for (const auto& path : paths_) {
    if (abort_.load()) break;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      NotQueued(path, NamedPathMissing(path).value_or(NotQueuedReason::Missing));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const size_t before = taken_;
      if (access(path.c_str(), R_OK | X_OK) != 0) {
        NotQueued(path, NotQueuedReason::Unreadable);
        continue;
      }
      Walk(path, visited);
      if (taken_ == before && !abort_.load()) NotQueued(path, NotQueuedReason::NoPictures);
    } else if (const auto problem = NamedFileProblem(path, test_)) {
      NotQueued(path, *problem);
    } else {
      Take(path, Rounded(st.st_size), {});
    }
  }
  if (!abort_.load()) Flush();
  if (cb_.onDone) cb_.onDone(abort_.load());
}

void FolderScan::NotQueued(const std::string& path, NotQueuedReason reason) {
  if (cb_.onNotQueued) cb_.onNotQueued({path, reason});
}

void FolderScan::Walk(const std::string& folder, std::vector<std::pair<uint64_t, uint64_t>>& visited) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // A link back up the tree would otherwise be walked for ever.
  const std::pair<uint64_t, uint64_t> key{st.st_dev, st.st_ino};
  if (std::find(visited.begin(), visited.end(), key) != visited.end()) return;
  visited.push_back(key);

  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  // Queued in the order people count (IMG_2 before IMG_10), not in the order the disk keeps.
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    if (abort_.load()) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), NaturalLess());
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  const std::string scope = prefix.size() > 1 ? prefix.substr(0, prefix.size() - 1) : prefix;
  for (const std::string& name : names) {
    if (abort_.load()) break;
    const std::string path = prefix + name;
    struct stat est {};
    if (stat(path.c_str(), &est) != 0) continue;
    if (S_ISDIR(est.st_mode)) {
      Walk(path, visited);
      continue;
    }
    if (!S_ISREG(est.st_mode)) continue;
    if (cb_.onPath) {
      const int64_t now = NowMs();
      if (now - lastPathShown_ >= kPathEveryMs) {
        lastPathShown_ = now;
        cb_.onPath(path);
      }
    }
    if (IsQueueableFile(path, test_)) Take(path, Rounded(est.st_size), scope);
  }
}

void FolderScan::Take(std::string path, int64_t size, std::string scope) {
  ++taken_;
  FileIdentity identity = IdentityOf(path);  // here on the worker, not on the owner's thread
  batch_.push_back({std::move(path), size, std::move(scope), identity});
  if (batch_.size() >= batchSize_ || NowMs() - lastFlush_ >= kFlushEveryMs) Flush();
}

void FolderScan::Flush() {
  lastFlush_ = NowMs();
  if (batch_.empty()) return;
  Batch out;
  out.swap(batch_);
  if (cb_.onBatch) cb_.onBatch(std::move(out));
}

ScanAdder::ScanAdder(FileQueue& queue, QueueQuestions& questions, bool newOperation)
    : queue_(queue), questions_(questions) {
  if (newOperation) queue_.BeginAdding();
}

bool ScanAdder::Skipped(const std::string& path) const {
  for (const auto& scope : stoppedScopes_) {
    if (path.size() > scope.size() && path.compare(0, scope.size(), scope) == 0 &&
        (scope.back() == '/' || path[scope.size()] == '/'))
      return true;
  }
  return false;
}

bool ScanAdder::Add(const FolderScan::Batch& batch) {
  for (const auto& f : batch)
    if (!AddOne(f)) return false;
  return !stopped_;
}

bool ScanAdder::AddOne(const ScannedFile& f) {
  if (!stopped_ && aborted && aborted()) stopped_ = true;
  if (stopped_) return false;
  if (Skipped(f.path)) return true;
  if (!queue_.AddScannedFile(f.path, f.roundedSize, questions_, f.identity)) {
    if (f.scope.empty())
      stopped_ = true;
    else
      stoppedScopes_.push_back(f.scope);
  }
  return !stopped_;
}

}  // namespace skylift
