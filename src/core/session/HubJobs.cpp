#include "session/HubJobs.h"

#include "app/SerialWorker.h"
#include "session/Dispatcher.h"

namespace skylift {

HubJobs::HubJobs(Dispatcher& owner)
    : owner_(owner),
      worker_(std::make_unique<SerialWorker>()),
      alive_(std::make_shared<std::atomic<bool>>(true)) {}

HubJobs::~HubJobs() { Stop(); }

void HubJobs::Stop() {
  alive_->store(false);
  worker_.reset();
}

void HubJobs::Run(Job job, bool applyHeld) {
  if (!worker_) return;
  ++jobs_;
  if (onBusyChanged) onBusyChanged();
  worker_->Post([this, job = std::move(job), applyHeld, alive = alive_] {
    std::function<void()> then;
    std::string error;
    try {
      then = job();
    } catch (const std::exception& e) {
      error = *e.what() ? e.what() : "error";
    }
    if (!error.empty())
      then = [this, error] {
        if (onError) onError(error);
      };
    owner_.Post([this, then = std::move(then), applyHeld, alive] {
      if (alive->load()) Ended(then, applyHeld);
    });
  });
}

void HubJobs::Ended(const std::function<void()>& then, bool applyHeld) {
  --jobs_;
  // Another job may already write the list on the worker: held notices wait for the last one.
  if (jobs_ == 0 && applyHeld && held_.exchange(false) && onAccountsChanged) onAccountsChanged();
  if (then) then();
  if (onBusyChanged) onBusyChanged();
  if (jobs_ > 0) return;
  // What waited for the hub to be quiet runs now, in order; a call may start a job again.
  std::vector<std::function<void()>> waiting;
  waiting.swap(whenIdle_);
  for (size_t i = 0; i < waiting.size(); ++i) {
    if (jobs_ > 0) {
      whenIdle_.insert(whenIdle_.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(i), waiting.end());
      return;
    }
    waiting[i]();
  }
  if (jobs_ == 0 && onIdle) onIdle();
}

void HubJobs::WhenIdle(std::function<void()> call) {
  if (jobs_ == 0 && whenIdle_.empty())
    call();
  else
    whenIdle_.push_back(std::move(call));
}

void HubJobs::AccountsChanged() {
  if (owner_.OnOwnerThread() && jobs_ == 0) {
    if (onAccountsChanged) onAccountsChanged();
  } else {
    held_.store(true);
  }
}

}  // namespace skylift
