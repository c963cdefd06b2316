#pragma once
// Where work that came in on another thread is carried on: the thread that owns the queue, the
// account list and the selectors. The window posts to Qt's event loop; the terminal runs the
// posted calls on its one thread while it waits for them; tests decide when they run.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace skylift {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // From any thread: `call` runs later on the owner's thread, in the order posted.
  virtual void Post(std::function<void()> call) = 0;
  // Whether the caller is on the owner's thread.
  virtual bool OnOwnerThread() const = 0;
};

// Calls posted from any thread wait until the owner's thread runs them (RunPending, RunUntil).
// The owner is the thread that made it.
class LoopDispatcher : public Dispatcher {
 public:
  LoopDispatcher() : owner_(std::this_thread::get_id()) {}
  void Post(std::function<void()> call) override;
  bool OnOwnerThread() const override { return std::this_thread::get_id() == owner_; }

  // Owner's thread: runs what is waiting now (and what those calls post); the number run.
  size_t RunPending();
  // Owner's thread: runs posted calls as they arrive until `done` holds (looked at after each).
  void RunUntil(const std::function<bool()>& done);

 private:
  std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> calls_;
};

}  // namespace skylift
