#include "services/photos/PhotosUploader.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "net/HttpClient.h"
#include "services/photos/GoogleOAuth.h"

namespace skylift {
namespace {

using State = PhotosUploadResult::State;

constexpr std::chrono::milliseconds kProgressEvery{200};

// Failures after which nothing more can go in this run.
bool StopsTheRun(const std::exception& e) {
  if (dynamic_cast<const PhotosQuotaError*>(&e) || dynamic_cast<const SignInNeededError*>(&e)) return true;
  if (const auto* t = dynamic_cast<const HttpTransportError*>(&e))
    return t->kind() == HttpTransportError::Kind::Aborted;
  return false;
}

std::string StopText(const std::exception& e) {
  if (const auto* t = dynamic_cast<const HttpTransportError*>(&e);
      t && t->kind() == HttpTransportError::Kind::Aborted)
    return "the upload was aborted";
  return e.what();
}

PhotosUploadResult Outcome(State state, std::string message) {
  PhotosUploadResult r;
  r.state = state;
  r.message = std::move(message);
  return r;
}

}  // namespace

PhotosUploader::PhotosUploader(PhotosLibrary& library, Options options)
    : library_(library), options_(std::move(options)) {
  options_.workers = std::clamp(options_.workers, 1, 8);
  options_.batchSize = std::clamp<size_t>(options_.batchSize, 1, kPhotosMaxBatch);
}

PhotosUploader::~PhotosUploader() {
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

size_t PhotosUploader::Outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

std::string PhotosUploader::StopReason() const {
  std::lock_guard lock(mutex_);
  return stopReason_;
}

void PhotosUploader::ClearStop() {
  std::lock_guard lock(mutex_);
  if (outstanding_ != 0) return;
  stopped_ = false;
  stopReason_.clear();
}

void PhotosUploader::Halt(const std::string& reason) {
  if (!stopped_) stopReason_ = reason;
  stopped_ = true;
  for (Item& item : pending_)
    done_.emplace_back(item.id, Outcome(State::NotSent, "not sent: " + stopReason_));
  pending_.clear();
}

void PhotosUploader::StartWorker() {
  threads_.emplace_back([this] { Worker(); });
}

void PhotosUploader::Submit(uint64_t id, const PhotosUploadFile& file) {
  Item item;
  item.id = id;
  item.file = file;
  // Files Google would refuse fail here, before any of their bytes is sent.
  std::string refusal;
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    refusal = "the file cannot be read";
  } else {
    item.size = static_cast<uint64_t>(st.st_size);
    refusal = PhotosRefusal(file.fileName, item.size);
  }
  {
    std::lock_guard lock(mutex_);
    ++outstanding_;
    if (!refusal.empty()) {
      done_.emplace_back(id, Outcome(State::Failed, refusal));
    } else if (stopped_) {
      done_.emplace_back(id, Outcome(State::NotSent, "not sent: " + stopReason_));
    } else {
      sizeTotal_ += item.size;
      pending_.push_back(std::move(item));
      const size_t busy = pending_.size() + static_cast<size_t>(uploading_);
      if (threads_.size() < static_cast<size_t>(options_.workers) && threads_.size() < busy) StartWorker();
    }
  }
  wake_.notify_all();
}

void PhotosUploader::Worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return shutdown_ || !pending_.empty(); });
    if (shutdown_) return;
    Item item = std::move(pending_.front());
    pending_.pop_front();
    ++uploading_;
    lock.unlock();
    std::string token, failure;
    bool stops = false;
    try {
      token = library_.UploadBytes(item.file.path, item.file.fileName, [&](uint64_t got, uint64_t) {
        std::lock_guard progress(mutex_);
        if (got > item.sent) {
          sentTotal_ += got - item.sent;
          item.sent = got;
        }
      });
    } catch (const std::exception& e) {
      failure = StopText(e);
      stops = StopsTheRun(e);
    }
    lock.lock();
    --uploading_;
    if (!failure.empty()) {
      if (stops) Halt(failure);
      done_.emplace_back(item.id, Outcome(stops ? State::NotSent : State::Failed, failure));
    } else {
      item.token = std::move(token);
      ready_.push_back(std::move(item));
    }
    wake_.notify_all();
  }
}

void PhotosUploader::MakePhotos(std::unique_lock<std::mutex>& lock) {
  // Items of one album only: batchCreate puts all of a call's items into the same album.
  const std::string album = ready_.front().file.albumId;
  std::vector<Item> batch;
  for (auto it = ready_.begin(); it != ready_.end() && batch.size() < options_.batchSize;) {
    if (it->file.albumId == album) {
      batch.push_back(std::move(*it));
      it = ready_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<PhotosNewItem> items;
  items.reserve(batch.size());
  for (const Item& i : batch) items.push_back({i.token, i.file.fileName, i.file.description});
  lock.unlock();
  std::vector<PhotosItemResult> results;
  std::string failure;
  bool stops = false;
  try {
    results = library_.BatchCreate(album, items);
  } catch (const std::exception& e) {
    failure = StopText(e);
    stops = StopsTheRun(e);
  }
  lock.lock();
  for (size_t k = 0; k < batch.size(); ++k) {
    PhotosUploadResult r;
    if (!failure.empty()) {
      r = Outcome(stops ? State::NotSent : State::Failed, failure);
    } else if (results[k].created) {
      r.state = State::Created;
      r.mediaItemId = results[k].mediaItemId;
      r.productUrl = results[k].productUrl;
    } else {
      r = Outcome(State::Failed, results[k].message);
    }
    done_.emplace_back(batch[k].id, std::move(r));
  }
  if (stops) Halt(failure);
}

std::vector<std::pair<uint64_t, PhotosUploadResult>> PhotosUploader::Collect(bool flush) {
  std::unique_lock lock(mutex_);
  uint64_t reported = sentTotal_;
  for (;;) {
    if (stopped_) {
      for (Item& item : ready_)
        done_.emplace_back(item.id,
                           Outcome(State::NotSent, "sent, but not made into a photo: " + stopReason_));
      ready_.clear();
    }
    if (!ready_.empty()) {
      // A full batch, or what is ready once no upload is under way any more.
      const bool idle = pending_.empty() && uploading_ == 0;
      const std::string& album = ready_.front().file.albumId;
      const size_t same = static_cast<size_t>(std::count_if(
          ready_.begin(), ready_.end(), [&](const Item& i) { return i.file.albumId == album; }));
      if (idle || same >= options_.batchSize) {
        MakePhotos(lock);
        continue;
      }
    }
    if (outstanding_ == 0 || (flush ? done_.size() == outstanding_ : !done_.empty())) break;
    // Progress is told here, on the collecting thread, a few times a second.
    if (OnBytes && sentTotal_ != reported) {
      reported = sentTotal_;
      const uint64_t total = sizeTotal_;
      lock.unlock();
      OnBytes(reported, total);
      lock.lock();
      continue;
    }
    wake_.wait_for(lock, kProgressEvery);
  }
  std::vector<std::pair<uint64_t, PhotosUploadResult>> out = std::move(done_);
  done_.clear();
  outstanding_ -= out.size();
  if (outstanding_ == 0) sentTotal_ = sizeTotal_ = 0;
  return out;
}

PhotosRunSummary PhotosUploader::Run(const std::vector<PhotosUploadFile>& files) {
  ClearStop();
  PhotosRunSummary summary;
  summary.files.resize(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    PhotosUploadFile file = files[i];
    file.albumId = options_.albumId;
    Submit(i, file);
  }
  while (Outstanding() > 0) {
    for (auto& [index, result] : Collect(false)) {
      summary.files[index] = std::move(result);
      if (OnFileDone) OnFileDone(index, summary.files[index]);
    }
  }
  summary.stopReason = StopReason();
  for (const auto& f : summary.files) {
    if (f.state == State::Created) ++summary.created;
    if (f.state == State::Failed) ++summary.failed;
    if (f.state == State::NotSent) ++summary.notSent;
  }
  return summary;
}

}  // namespace skylift
