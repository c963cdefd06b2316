#pragma once
// Adding operations (a file dialog's files, a folder, a paste, a drop, a hand-off list, the
// terminal's paths): each walks and tests its files on a worker (FolderScan) and hands them
// over in batches, which are added to the queue on the owner's thread (ScanAdder), where the
// conflict question may be asked. Batches that arrive while a question is open wait in their
// operation, so an operation adds its files in the order they were found; operations add in
// the order they were started (their walks run side by side). The window and the
// terminal use this one road; they differ only in their dispatcher and their listener.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "queue/FileQueue.h"
#include "queue/FolderScan.h"

namespace skylift {

class Dispatcher;

// What a front end shows of the adding; every call is on the owner's thread.
class AddingListener {
 public:
  virtual ~AddingListener() = default;
  // The first operation began (a progress window, a busy cursor).
  virtual void AddingStarted() {}
  // The path being looked at, now and then.
  virtual void ShowPath(const std::string& /*path*/) {}
  // A batch went into the queue (the view learns of new rows).
  virtual void BatchAdded() {}
  // The last operation ended.
  virtual void AddingFinished() {}
  // Asked before each file: true ends every operation (the user pressed Abort).
  virtual bool AbortRequested() { return false; }
  // An operation ended and these paths it was given went into the queue with nothing, each
  // with its reason; said once per operation, before AddingFinished.
  virtual void NotQueued(const std::vector<NotQueuedFile>& /*files*/) {}
};

class AddingSession {
 public:
  // `test` decides whether a file is queueable (the queue's own test when empty).
  AddingSession(FileQueue& queue, QueueQuestions& questions, Dispatcher& dispatcher, AddingListener& listener,
                FileQueue::FileTest test = {});
  // Stops and joins every walk; batches not added are dropped.
  ~AddingSession();
  AddingSession(const AddingSession&) = delete;
  AddingSession& operator=(const AddingSession&) = delete;

  // Owner's thread: one operation over files and folders, in the order given; a path that
  // names neither is passed over. A "cancel" answer stops the folder it came from, or the whole
  // operation for a file named on its own.
  void Add(std::vector<std::string> paths);
  // Owner's thread: the paths of hand-off list entries ("path|rest"), as one operation.
  void AddHandOffList(const std::vector<std::string>& entries);
  // Any operation's walk stops; what was found and not added yet is dropped.
  void Abort();
  // Owner's thread: operations under way.
  bool Busy() const { return !ops_.empty(); }
  // Owner's thread: a batch is being added now (queue change notices come from inside it).
  bool InBatch() const { return batchDepth_ > 0; }

 private:
  struct Operation {
    std::unique_ptr<ScanAdder> adder;
    std::unique_ptr<FolderScan> scan;
    std::deque<FolderScan::Batch> pending;
    std::vector<NotQueuedFile> notQueued;
    bool busy = false;     // a batch is being added (a question may be open)
    bool done = false;     // the walk has ended
    bool aborted = false;  // Abort was asked for
  };
  void Drain(Operation* op);
  void Finish(Operation* op);

  FileQueue& queue_;
  QueueQuestions& questions_;
  Dispatcher& dispatcher_;
  AddingListener& listener_;
  FileQueue::FileTest test_;
  std::vector<std::unique_ptr<Operation>> ops_;
  int batchDepth_ = 0;
  // Shared with queued calls: they find it gone when the session went first.
  std::shared_ptr<bool> alive_;
};

}  // namespace skylift
