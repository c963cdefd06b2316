#include "session/TakenDates.h"

#include <chrono>

#include "queue/TakenTime.h"
#include "session/Dispatcher.h"

namespace skylift {
namespace {

// Results go to the owner's thread at least this often, or when this many are in.
constexpr auto kBatchEvery = std::chrono::milliseconds(60);
constexpr size_t kBatchSize = 200;

}  // namespace

TakenDateReader::TakenDateReader(FileQueue& queue, Dispatcher& owner, Read read)
    : queue_(queue), owner_(owner), read_(std::move(read)) {
  if (!read_) read_ = [](const std::string& path) { return ReadTakenTime(path); };
  worker_ = std::thread([this] { Work(); });
}

TakenDateReader::~TakenDateReader() {
  shared_->alive = false;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void TakenDateReader::Want(const std::vector<uint64_t>& ids) {
  std::deque<Job> jobs;
  for (const uint64_t id : ids) {
    const int64_t index = queue_.IndexOfId(id);
    if (index < 0) continue;
    const QueueItem& item = queue_.Item(static_cast<size_t>(index));
    if (!item.takenRead) jobs.push_back({id, item.sourcePath, 0});
  }
  {
    std::lock_guard lock(mutex_);
    wanted_.swap(jobs);
  }
  wake_.notify_all();
}

void TakenDateReader::ReadAll(std::function<void()> done) {
  std::deque<Job> jobs;
  const uint64_t round = ++allRound_;
  for (const QueueItem& item : queue_.Items())
    if (!item.takenRead) jobs.push_back({item.id, item.sourcePath, round});
  allLeft_ = jobs.size();
  allTotal_ = jobs.size();
  allDone_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    all_.swap(jobs);
    currentAll_ = round;
  }
  wake_.notify_all();
  if (allLeft_ == 0) {
    if (done) done();
  } else {
    allDone_ = std::move(done);
  }
}

void TakenDateReader::CancelAll() {
  const uint64_t round = ++allRound_;
  allLeft_ = 0;
  allDone_ = nullptr;
  std::lock_guard lock(mutex_);
  all_.clear();
  currentAll_ = round;
}

void TakenDateReader::Work() {
  std::vector<Result> batch;
  auto since = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (batch.empty()) wake_.wait(lock, [this] { return stop_ || !wanted_.empty() || !all_.empty(); });
    if (stop_) return;
    const bool more = !wanted_.empty() || !all_.empty();
    if (more) {
      std::deque<Job>& from = wanted_.empty() ? all_ : wanted_;
      Job job = std::move(from.front());
      from.pop_front();
      if (job.allRound != 0 && job.allRound != currentAll_) continue;
      lock.unlock();
      std::string taken;
      try {
        taken = read_(job.path);
      } catch (...) {
        taken.clear();  // unreadable: no date, and not asked again
      }
      batch.push_back({job.id, std::move(taken), job.allRound});
      lock.lock();
    }
    const auto now = std::chrono::steady_clock::now();
    const bool last = wanted_.empty() && all_.empty();
    if (!batch.empty() && (last || batch.size() >= kBatchSize || now - since >= kBatchEvery)) {
      owner_.Post([this, shared = shared_, results = std::move(batch)] {
        if (shared->alive) Apply(results);
      });
      batch = {};
      since = now;
    }
  }
}

void TakenDateReader::Apply(const std::vector<Result>& results) {
  bool ofThisRound = false;
  for (const Result& r : results) {
    queue_.SetTaken(r.id, r.takenAt);
    if (r.allRound != 0 && r.allRound == allRound_ && allLeft_ > 0) {
      --allLeft_;
      ofThisRound = true;
    }
  }
  if (onRead) onRead();
  if (!ofThisRound) return;
  if (onProgress) onProgress(allTotal_ - allLeft_, allTotal_);
  if (allLeft_ == 0 && allDone_) {
    auto done = std::move(allDone_);
    allDone_ = nullptr;
    done();
  }
}

}  // namespace skylift
