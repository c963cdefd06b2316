#pragma once
// A dispatcher whose posted calls wait until the test runs them, so that a test decides what
// the owner's thread does when.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "session/Dispatcher.h"

namespace skylift::test {

class FakeDispatcher : public Dispatcher {
 public:
  void Post(std::function<void()> call) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    posted_.notify_all();
  }
  bool OnOwnerThread() const override { return std::this_thread::get_id() == owner_; }

  // Runs what waits now and what those calls post; the number run.
  int RunAll() {
    int ran = 0;
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (calls_.empty()) return ran;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
      ++ran;
    }
  }
  // Waits until a call was posted (from a worker) without running it.
  void WaitForPost() {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [this] { return !calls_.empty(); });
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> calls_;
};

}  // namespace skylift::test
