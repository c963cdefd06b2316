#include "queue/PreparePool.h"

#include <unistd.h>

#include <algorithm>

#include "imaging/Conversion.h"
#include "imaging/ImagingRuntime.h"
#include "imaging/PixImage.h"

namespace skylift {
namespace {

// Decoded 8-bit RGB(A) plus the codec's own buffers; a picture turned upright at full size is
// held whole in memory once.
constexpr int64_t kBytesPerPixel = 4;

void RemovePrepared(const std::string& send, const std::string& path) {
  if (!send.empty() && send != path) ::unlink(send.c_str());  // a failure to delete is ignored
}

}  // namespace

int32_t DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<int32_t>(cores == 0 ? 1 : static_cast<int32_t>(cores), 1, kMaxJobs);
}

int32_t DefaultAhead(int32_t jobs) { return jobs <= 1 ? 1 : 2 * jobs; }

int64_t DefaultMemoryBudget() { return DefaultImagingMemoryBudget(); }

int64_t EstimateConversionBytes(const std::string& path, int32_t sizeChoice) {
  if (sizeChoice == kSizeAsItIs || (sizeChoice == kSizeOriginal && IsJpegFile(path)))
    return 0;  // sent as it is
  try {
    PixImage dib;  // reads the header only
    if (!dib.LoadFromFile(path)) return 0;
    return std::max(int64_t{dib.Width()} * dib.Height() * kBytesPerPixel, dib.WholeDecodeBytes());
  } catch (...) {
    return 0;
  }
}

namespace {

std::vector<PrepareEntry> EntriesOf(std::vector<std::string> paths) {
  std::vector<PrepareEntry> entries;
  entries.reserve(paths.size());
  for (std::string& p : paths) {
    std::string name = p.substr(p.find_last_of('/') + 1);
    entries.push_back({std::move(p), std::move(name), {}});
  }
  return entries;
}

}  // namespace

PreparePool::PreparePool(std::vector<std::string> paths, int32_t sizeChoice, PrepareLimits limits,
                         ConvertStep convert)
    : PreparePool(EntriesOf(std::move(paths)), sizeChoice, limits, PhotoOptions{}, std::move(convert)) {}

PreparePool::PreparePool(std::vector<PrepareEntry> entries, int32_t sizeChoice, PrepareLimits limits,
                         const PhotoOptions& photo, ConvertStep convert)
    : entries_(std::move(entries)),
      sizeChoice_(sizeChoice),
      limits_(limits),
      prepare_(convert ? std::function<PreparedUpload(const PrepareEntry&, int32_t)>(
                             [c = std::move(convert), photo](const PrepareEntry& e, int32_t s) {
                               PreparedUpload f;
                               f.path = c(e.path, s);
                               if (f.path.empty()) f.error = "the conversion failed";
                               f.fields = DescribePhoto({}, e.fileName, e.edits, photo);
                               return f;
                             })
                       : [budget = limits.memoryBudget, photo](const PrepareEntry& e, int32_t s) {
                           // A picture that must be decoded whole gets no more than the run's budget.
                           return PreparePhoto(e, s, photo, [budget] {
                             auto image = std::make_unique<PixImage>();
                             image->SetMemoryBudget(budget);
                             return image;
                           });
                         }),
      slots_(entries_.size()) {
  const size_t jobs = static_cast<size_t>(std::max<int32_t>(limits_.jobs, 1));
  // Several conversions at once fill the cores by themselves; libvips' own threads on top only
  // add buffers and switching (measured: docs/ARCHITECTURE.md). One alone keeps them.
  if (!entries_.empty()) SetImagingThreads(jobs > 1 ? 1 : 0);
  for (size_t i = 0; i < std::min(jobs, entries_.size()); ++i) workers_.emplace_back([this] { Work(); });
}

PreparePool::~PreparePool() { Stop(); }

void PreparePool::Work() {
  const size_t ahead = static_cast<size_t>(std::max<int32_t>(limits_.ahead, 0));
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock,
                  [&] { return stop_ || nextClaim_ >= entries_.size() || nextClaim_ < taken_ + ahead; });
    if (stop_ || nextClaim_ >= entries_.size()) return;
    const size_t k = nextClaim_++;

    lock.unlock();
    const int64_t need =
        limits_.memoryBudget > 0 ? EstimateConversionBytes(entries_[k].path, sizeChoice_) : 0;
    lock.lock();
    // In order, and within the budget unless nothing else runs.
    changed_.wait(lock, [&] {
      return stop_ || (nextStart_ == k && (running_ == 0 || limits_.memoryBudget <= 0 ||
                                           memoryInUse_ + need <= limits_.memoryBudget));
    });
    if (stop_) return;
    ++nextStart_;
    ++running_;
    memoryInUse_ += need;
    slots_[k].state = State::Converting;
    changed_.notify_all();

    lock.unlock();
    PreparedUpload result;
    try {
      result = prepare_(entries_[k], sizeChoice_);
    } catch (const std::exception& e) {
      result = {};
      result.error = e.what();
    } catch (...) {
      result = {};
      result.error = "the conversion failed";
    }
    lock.lock();
    --running_;
    memoryInUse_ -= need;
    slots_[k].result = std::move(result);
    slots_[k].state = State::Done;
    changed_.notify_all();
  }
}

PreparedUpload PreparePool::Take(size_t k) {
  std::unique_lock lock(mutex_);
  if (k >= slots_.size()) return {};
  taken_ = std::max(taken_, k + 1);
  changed_.notify_all();
  changed_.wait(lock, [&] { return stop_ || slots_[k].state == State::Done; });
  if (slots_[k].state != State::Done) return {};
  slots_[k].state = State::Taken;
  return std::move(slots_[k].result);
}

void PreparePool::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& w : workers_) w.join();
  workers_.clear();
  // Workers are gone: no lock needed any more, but keep it for the analysers.
  std::lock_guard lock(mutex_);
  for (size_t k = 0; k < slots_.size(); ++k) {
    if (slots_[k].state != State::Done) continue;
    RemovePrepared(slots_[k].result.path, entries_[k].path);
    slots_[k].result = {};  // its copies go with it
    slots_[k].state = State::Taken;
  }
}

}  // namespace skylift
