#pragma once
// Adding many files without freezing a window: a worker thread walks the folders and tests the
// files (the slow part on a large tree or a network share), and hands them over in batches; the
// owner adds each batch to the queue on its own thread with a ScanAdder, where the conflict
// question may be asked.
//
// Threads: FolderScan's callbacks run on its worker thread; everything else on the owner's.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "queue/FileQueue.h"
#include "queue/NotQueued.h"

namespace skylift {

struct ScannedFile {
  std::string path;
  int64_t roundedSize = 0;
  // Where a cancel answer stops: empty for a file named on its own (the whole operation stops),
  // else the folder whose scan stops (with everything under it); the folders above go on.
  std::string scope;
  FileIdentity identity{};  // what the path named when the walk met it
};

class FolderScan {
 public:
  using Batch = std::vector<ScannedFile>;
  struct Callbacks {
    // A batch of queueable files, in the order the walk met them: the paths as given, each
    // folder's entries in natural name order (NaturalCompare). Worker thread.
    std::function<void(Batch)> onBatch;
    // The path being looked at, at most every few milliseconds. Worker thread.
    std::function<void(const std::string&)> onPath;
    // The walk ended (all done or aborted). Worker thread; the last call.
    std::function<void(bool aborted)> onDone;
    // A path named in `paths` that gives the queue nothing, and why (a folder without a
    // picture included). Worker thread, before onDone.
    std::function<void(NotQueuedFile)> onNotQueued{};
  };

  // `paths`: files and folders in the order of a paste, drop or dialog; folders are walked, files
  // tested. `test` decides whether a file is queueable (the queue's own test when empty).
  FolderScan(std::vector<std::string> paths, FileQueue::FileTest test, Callbacks callbacks,
             size_t batchSize = 256);
  ~FolderScan();  // aborts and waits for the worker
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  void Start();
  // From any thread: the walk stops at its next entry.
  void Abort() { abort_.store(true); }
  bool Aborted() const { return abort_.load(); }
  // Waits for the worker (tests, shutdown).
  void Wait();

 private:
  void Run();
  void Walk(const std::string& folder, std::vector<std::pair<uint64_t, uint64_t>>& visited);
  void Take(std::string path, int64_t size, std::string scope);
  void Flush();
  void NotQueued(const std::string& path, NotQueuedReason reason);

  std::vector<std::string> paths_;
  FileQueue::FileTest test_;
  Callbacks cb_;
  size_t batchSize_;
  Batch batch_;
  std::atomic<bool> abort_{false};
  std::thread worker_;
  int64_t lastPathShown_ = 0;
  int64_t lastFlush_ = 0;
  size_t taken_ = 0;  // files found queueable so far
};

// Adds scanned batches to the queue on the owner's thread, with the rules of an adding
// operation: a cancel answer stops the folder it came from (or everything, for a file named on
// its own), and the remembered "apply to the following" answer lasts for this operation only.
class ScanAdder {
 public:
  // `newOperation`: a remembered "apply to the following" answer ends here (false for a folder
  // that is one step of a larger operation, such as a paste).
  ScanAdder(FileQueue& queue, QueueQuestions& questions, bool newOperation = true);
  // Adds what the batch holds; false once the whole operation stopped.
  bool Add(const FolderScan::Batch& batch);
  bool AddOne(const ScannedFile& file);
  // Asked before each file: true ends the operation (the user pressed Abort).
  std::function<bool()> aborted;
  bool Stopped() const { return stopped_; }

 private:
  bool Skipped(const std::string& path) const;

  FileQueue& queue_;
  QueueQuestions& questions_;
  std::vector<std::string> stoppedScopes_;
  bool stopped_ = false;
};

}  // namespace skylift
