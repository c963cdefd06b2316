#pragma once
// One abort shared by every HTTP client (and every wait) of one service session: set from any
// thread, it ends the request under way on each client that holds it, and every later one,
// until it is cleared. Requests waiting for a reply are woken at once, not at their next poll.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace skylift {

class AbortSignal {
 public:
  void Abort();
  void Clear() { aborted_.store(false); }
  bool Aborted() const { return aborted_.load(); }

  // Called from Abort (on the aborting thread) while registered; must be quick and must not
  // call back into this object. Unregister before what the waker touches goes away.
  uint64_t AddWaker(std::function<void()> waker);
  void RemoveWaker(uint64_t id);

 private:
  std::atomic<bool> aborted_{false};
  std::mutex mutex_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::function<void()>> wakers_;
};

}  // namespace skylift
