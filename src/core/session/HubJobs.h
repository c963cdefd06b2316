#pragma once
// Everything that talks to a service through the hub (a log-in, the album refresh, the upload
// run) is a job on one worker, one job at a time in the order posted. A job returns what then
// happens on the owner's thread, where it arrives through the dispatcher.
//
// The account list has one writer at a time: the owner's thread, or the job under way. So:
// - while a job runs, change notices of the list (from the worker, or from the owner) are held
//   and applied once the last job has ended;
// - work that reads the list on the owner's thread and may arrive at any moment (a hand-off
//   that changes the language refills the account selector) waits for the last job's end
//   through WhenIdle.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skylift {

class Dispatcher;
class SerialWorker;

class HubJobs {
 public:
  // A job: runs on the worker, returns what then runs on the owner's thread (may be empty).
  using Job = std::function<std::function<void()>()>;

  explicit HubJobs(Dispatcher& owner);
  // Jobs not begun are dropped; the one under way is waited for (abort it first).
  ~HubJobs();
  HubJobs(const HubJobs&) = delete;
  HubJobs& operator=(const HubJobs&) = delete;

  // Owner's thread. `applyHeld` false: the job's own ending applies the held notices itself
  // (TakeHeldChange), as the upload run does to keep the chosen album.
  void Run(Job job, bool applyHeld = true);
  // Owner's thread: a job is under way or waiting.
  bool Busy() const { return jobs_ > 0; }
  // Owner's thread: runs `call` now when no job is under way or waiting, else once the last one
  // has ended, in the order given.
  void WhenIdle(std::function<void()> call);
  // Any thread: the account list changed. Applied at once (onAccountsChanged) on the owner's
  // thread with no job about; otherwise held until the last job's end.
  void AccountsChanged();
  // Owner's thread: whether a change was held, forgetting it.
  bool TakeHeldChange() { return held_.exchange(false); }
  // Ends the worker now (the window closes): queued jobs are dropped, their endings never run.
  void Stop();

  // Owner's thread callbacks.
  std::function<void()> onAccountsChanged;
  std::function<void()> onBusyChanged;  // a job was posted or ended
  std::function<void()> onIdle;         // the last job has ended and its ending has run
  // A job raised instead of returning; the text is the reason.
  std::function<void(const std::string&)> onError;

 private:
  void Ended(const std::function<void()>& then, bool applyHeld);

  Dispatcher& owner_;
  std::unique_ptr<SerialWorker> worker_;
  // Shared with queued endings: they find it gone when the owner went first.
  std::shared_ptr<std::atomic<bool>> alive_;
  int jobs_ = 0;
  std::atomic<bool> held_{false};
  std::vector<std::function<void()>> whenIdle_;
};

}  // namespace skylift
