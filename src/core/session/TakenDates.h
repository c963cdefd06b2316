#pragma once
// The capture times of queued photos, read on a worker (the metadata takes a few milliseconds a
// file, far too long for a queue of thousands on the owner's thread) and put into the queue on
// the owner's thread in batches. The rows a list shows are read first (Want); sorting by date
// reads the rest (ReadAll). Results for an item that went or got a new id meanwhile (a sort) are
// dropped.
//
// Threads: every call on the owner's thread; the reading on the reader's own worker.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "queue/FileQueue.h"

namespace skylift {

class Dispatcher;

class TakenDateReader {
 public:
  using Read = std::function<std::string(const std::string& path)>;
  // `read`: the capture time of a file as TakenTimeText gives it (default ReadTakenTime).
  TakenDateReader(FileQueue& queue, Dispatcher& owner, Read read = {});
  // Stops the worker after the file under way; nothing posted afterwards reaches the queue.
  ~TakenDateReader();
  TakenDateReader(const TakenDateReader&) = delete;
  TakenDateReader& operator=(const TakenDateReader&) = delete;

  // These items first (the rows on screen), in place of what an earlier Want asked and the
  // worker has not begun. Items read already are left out.
  void Want(const std::vector<uint64_t>& ids);
  // Every item not read yet; `done` runs once all are in the queue. A later ReadAll or
  // CancelAll replaces it (its `done` never runs).
  void ReadAll(std::function<void()> done);
  void CancelAll();
  bool ReadingAll() const { return allLeft_ > 0; }

  // A batch of results is in the queue (the view redraws those rows).
  std::function<void()> onRead;
  // ReadAll's files read so far, of how many.
  std::function<void(size_t read, size_t total)> onProgress;

 private:
  struct Job {
    uint64_t id;
    std::string path;
    uint64_t allRound;  // 0: wanted for the screen; else the ReadAll it belongs to
  };
  struct Result {
    uint64_t id;
    std::string takenAt;
    uint64_t allRound;
  };
  struct Shared {
    bool alive = true;  // owner's thread only
  };
  void Work();
  void Apply(const std::vector<Result>& results);

  FileQueue& queue_;
  Dispatcher& owner_;
  Read read_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  // Owner's thread.
  uint64_t allRound_ = 0;
  size_t allLeft_ = 0;
  size_t allTotal_ = 0;
  std::function<void()> allDone_;
  // Shared with the worker.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> wanted_;
  std::deque<Job> all_;
  uint64_t currentAll_ = 0;  // ReadAll jobs of another round are dropped
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace skylift
