#include "session/AddingSession.h"

#include <algorithm>

#include "session/Dispatcher.h"

namespace skylift {

AddingSession::AddingSession(FileQueue& queue, QueueQuestions& questions, Dispatcher& dispatcher,
                             AddingListener& listener, FileQueue::FileTest test)
    : queue_(queue),
      questions_(questions),
      dispatcher_(dispatcher),
      listener_(listener),
      test_(std::move(test)),
      alive_(std::make_shared<bool>(true)) {}

AddingSession::~AddingSession() {
  *alive_ = false;
  ops_.clear();  // each scan's worker is stopped and joined
}

void AddingSession::Add(std::vector<std::string> paths) {
  if (paths.empty()) return;
  auto op = std::make_unique<Operation>();
  Operation* raw = op.get();
  op->adder = std::make_unique<ScanAdder>(queue_, questions_);
  op->adder->aborted = [this, raw] { return raw->aborted || listener_.AbortRequested(); };
  // The walk's calls come from its worker; the session may be gone by the time they run, and
  // the operation may have ended (an abort): both are looked up first.
  std::weak_ptr<bool> alive = alive_;
  auto onOwner = [this, alive, raw](std::function<void(Operation*)> f) {
    dispatcher_.Post([this, alive, raw, f = std::move(f)] {
      const auto live = alive.lock();
      if (!live || !*live) return;
      auto it = std::find_if(ops_.begin(), ops_.end(), [raw](const auto& p) { return p.get() == raw; });
      if (it != ops_.end()) f(raw);
    });
  };
  FolderScan::Callbacks cb;
  cb.onBatch = [onOwner, this](FolderScan::Batch batch) {
    auto shared = std::make_shared<FolderScan::Batch>(std::move(batch));
    onOwner([this, shared](Operation* o) {
      o->pending.push_back(std::move(*shared));
      Drain(o);
    });
  };
  cb.onPath = [onOwner, this](const std::string& path) {
    onOwner([this, path](Operation*) { listener_.ShowPath(path); });
  };
  cb.onDone = [onOwner, this](bool) {
    onOwner([this](Operation* o) {
      o->done = true;
      Drain(o);
    });
  };
  cb.onNotQueued = [onOwner](NotQueuedFile file) {
    onOwner([file = std::move(file)](Operation* o) { o->notQueued.push_back(file); });
  };
  op->scan = std::make_unique<FolderScan>(std::move(paths), test_, std::move(cb));
  const bool first = ops_.empty();
  ops_.push_back(std::move(op));
  if (first) listener_.AddingStarted();
  raw->scan->Start();
}

void AddingSession::AddHandOffList(const std::vector<std::string>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries)
    if (std::string path = HandOffEntryPath(entry); !path.empty()) paths.push_back(std::move(path));
  if (paths.empty()) {
    queue_.BeginAdding();  // an empty list still ends a remembered answer, as any operation does
    return;
  }
  Add(std::move(paths));
}

void AddingSession::Drain(Operation* op) {
  // A batch that arrives while the conflict question is open waits: the operation adds its
  // files in the order they were found. Operations add in the order they were started, so the
  // second of two drops lands after the first even when its walk ends sooner.
  if (op->busy || op != ops_.front().get()) return;
  op->busy = true;
  while (!op->pending.empty()) {
    FolderScan::Batch batch = std::move(op->pending.front());
    op->pending.pop_front();
    ++batchDepth_;
    const bool goOn = op->adder->Add(batch);
    --batchDepth_;
    listener_.BatchAdded();
    if (!goOn || listener_.AbortRequested()) {
      op->scan->Abort();
      op->pending.clear();
    }
  }
  op->busy = false;
  if (op->done) Finish(op);
}

void AddingSession::Finish(Operation* op) {
  auto it = std::find_if(ops_.begin(), ops_.end(), [op](const auto& p) { return p.get() == op; });
  if (it == ops_.end()) return;
  std::unique_ptr<Operation> owned = std::move(*it);
  ops_.erase(it);
  owned->scan->Wait();
  if (!owned->notQueued.empty()) listener_.NotQueued(owned->notQueued);
  if (ops_.empty())
    listener_.AddingFinished();
  else
    Drain(ops_.front().get());
}

void AddingSession::Abort() {
  for (auto& op : ops_) {
    op->aborted = true;  // the file being added now is the last, whatever the listener says later
    op->scan->Abort();
    op->pending.clear();
  }
}

}  // namespace skylift
