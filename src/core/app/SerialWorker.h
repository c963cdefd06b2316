#pragma once
// One thread that runs jobs one after the other, in the order they were posted. The window
// runs every piece of work that touches the accounts hub on it (log-ins, album refresh, the
// upload run), so two of them never use a service client or the account list at once: a
// log-in the user abandoned finishes (or fails on its abort) before the next one starts.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace skylift {

class SerialWorker {
 public:
  SerialWorker();
  // Jobs not started yet are dropped; the job under way is waited for (abort it first).
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void Post(std::function<void()> job);
  // Whether a job is under way or waiting.
  bool Busy() const;

 private:
  void Loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;  // a job is under way
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace skylift
