#include "services/photos/PhotosUploader.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "net/HttpClient.h"
#include "services/photos/GoogleOAuth.h"

namespace skylift {
namespace {

using State = PhotosUploadResult::State;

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

}  // namespace

PhotosUploader::PhotosUploader(PhotosLibrary& library, Options options)
    : library_(library), options_(std::move(options)) {
  options_.workers = std::clamp(options_.workers, 1, 8);
  options_.batchSize = std::clamp<size_t>(options_.batchSize, 1, kPhotosMaxBatch);
}

PhotosRunSummary PhotosUploader::Run(const std::vector<PhotosUploadFile>& files) {
  const size_t n = files.size();
  PhotosRunSummary summary;
  summary.files.resize(n);
  std::vector<bool> reported(n, false);
  auto report = [&](size_t i, PhotosUploadResult r) {
    summary.files[i] = std::move(r);
    reported[i] = true;
    if (OnFileDone) OnFileDone(i, summary.files[i]);
  };

  // Files Google would refuse fail here, before any byte of the run is sent.
  std::vector<size_t> toSend;
  std::vector<uint64_t> sizes(n, 0);
  for (size_t i = 0; i < n; ++i) {
    struct stat st {};
    if (::stat(files[i].path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      report(i, {State::Failed, {}, "the file cannot be read"});
      continue;
    }
    sizes[i] = static_cast<uint64_t>(st.st_size);
    if (std::string why = PhotosRefusal(files[i].fileName, sizes[i]); !why.empty()) {
      report(i, {State::Failed, {}, why});
      continue;
    }
    toSend.push_back(i);
  }
  uint64_t totalBytes = 0;
  for (size_t i : toSend) totalBytes += sizes[i];

  std::mutex mutex;
  std::condition_variable wake;
  size_t next = 0;
  int running = 0;
  bool stop = false;
  std::string stopReason;
  std::vector<std::string> tokens(n);
  std::deque<size_t> ready;                                // bytes sent, photo not made yet
  std::deque<std::pair<size_t, PhotosUploadResult>> done;  // outcomes from the workers

  std::mutex progressMutex;
  std::vector<uint64_t> sent(n, 0);
  uint64_t sentTotal = 0;

  auto halt = [&](const std::string& reason) {  // mutex held
    if (!stop) stopReason = reason;
    stop = true;
  };

  auto worker = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard lock(mutex);
        if (stop || next >= toSend.size()) break;
        i = toSend[next++];
      }
      try {
        std::string token =
            library_.UploadBytes(files[i].path, files[i].fileName, [&](uint64_t got, uint64_t) {
              if (!OnBytes) return;
              uint64_t total;
              {
                std::lock_guard lock(progressMutex);
                sentTotal += got - std::min(got, sent[i]);
                sent[i] = std::max(sent[i], got);
                total = sentTotal;
              }
              OnBytes(total, totalBytes);
            });
        std::lock_guard lock(mutex);
        tokens[i] = std::move(token);
        ready.push_back(i);
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        if (StopsTheRun(e)) {
          halt(StopText(e));
          done.emplace_back(i, PhotosUploadResult{State::NotSent, {}, StopText(e)});
        } else {
          done.emplace_back(i, PhotosUploadResult{State::Failed, {}, e.what()});
        }
      }
      wake.notify_all();
    }
    std::lock_guard lock(mutex);
    --running;
    wake.notify_all();
  };

  std::vector<std::thread> threads;
  {
    const int count = static_cast<int>(std::min<size_t>(options_.workers, toSend.size()));
    std::lock_guard lock(mutex);
    running = count;
    for (int k = 0; k < count; ++k) threads.emplace_back(worker);
  }
  struct Joiner {
    std::vector<std::thread>& threads;
    ~Joiner() {
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } joiner{threads};

  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock,
              [&] { return !done.empty() || ready.size() >= options_.batchSize || running == 0 || stop; });
    while (!done.empty()) {
      auto [i, r] = std::move(done.front());
      done.pop_front();
      lock.unlock();
      report(i, std::move(r));
      lock.lock();
    }
    if (stop) break;
    // A full batch, or what is ready once no upload is under way any more.
    if (ready.size() >= options_.batchSize || (running == 0 && !ready.empty())) {
      std::vector<size_t> batch;
      while (!ready.empty() && batch.size() < options_.batchSize) {
        batch.push_back(ready.front());
        ready.pop_front();
      }
      std::vector<PhotosNewItem> items;
      items.reserve(batch.size());
      for (size_t i : batch) items.push_back({tokens[i], files[i].fileName, files[i].description});
      lock.unlock();
      std::vector<PhotosItemResult> results;
      std::string failure;
      bool stops = false;
      try {
        results = library_.BatchCreate(options_.albumId, items);
      } catch (const std::exception& e) {
        failure = StopText(e);
        stops = StopsTheRun(e);
      }
      for (size_t k = 0; k < batch.size(); ++k) {
        if (!failure.empty())
          report(batch[k], {stops ? State::NotSent : State::Failed, {}, failure});
        else if (results[k].created)
          report(batch[k], {State::Created, results[k].mediaItemId, {}});
        else
          report(batch[k], {State::Failed, {}, results[k].message});
      }
      lock.lock();
      if (stops) halt(failure);
      continue;
    }
    if (running == 0 && ready.empty() && done.empty()) break;
  }
  lock.unlock();
  for (auto& t : threads) t.join();
  // Whatever the workers finished meanwhile, then every file the stop left behind.
  for (auto& [i, r] : done) report(i, std::move(r));
  for (size_t i = 0; i < n; ++i)
    if (!reported[i])
      report(i, {State::NotSent,
                 {},
                 tokens[i].empty() ? "not sent: " + stopReason
                                   : "sent, but not made into a photo: " + stopReason});
  summary.stopReason = stopReason;
  for (const auto& f : summary.files) {
    if (f.state == State::Created) ++summary.created;
    if (f.state == State::Failed) ++summary.failed;
    if (f.state == State::NotSent) ++summary.notSent;
  }
  return summary;
}

}  // namespace skylift
