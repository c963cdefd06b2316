#include "app/SerialWorker.h"

namespace skylift {

SerialWorker::SerialWorker() : thread_([this] { Loop(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void SerialWorker::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool SerialWorker::Busy() const {
  std::lock_guard lock(mutex_);
  return running_ || !jobs_.empty();
}

void SerialWorker::Loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      running_ = true;
    }
    try {
      job();
    } catch (...) {
      // A job reports its own failures; one that got away must not end the program.
    }
    job = nullptr;  // what the job holds goes on this thread, before it counts as done
    std::lock_guard lock(mutex_);
    running_ = false;
  }
}

}  // namespace skylift
