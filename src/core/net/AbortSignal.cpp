#include "net/AbortSignal.h"

namespace skylift {

void AbortSignal::Abort() {
  aborted_.store(true);
  std::lock_guard lock(mutex_);
  for (auto& [id, wake] : wakers_) wake();
}

uint64_t AbortSignal::AddWaker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  const uint64_t id = nextId_++;
  wakers_.emplace(id, std::move(waker));
  return id;
}

void AbortSignal::RemoveWaker(uint64_t id) {
  std::lock_guard lock(mutex_);
  wakers_.erase(id);
}

}  // namespace skylift
