// The threading rules of the hub's jobs: one writer of the account list at a time.
#include "session/HubJobs.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "FakeDispatcher.h"
#include "TempDir.h"
#include "accounts/AccountEditor.h"
#include "accounts/Accounts.h"

namespace skylift {
namespace {

Account Named(const std::string& name) {
  Account a;
  a.name = name;
  a.service = ServiceKind::Flickr;
  return a;
}

// A hand-off that carries a language makes the window refill the account selector from the
// list. Arriving while a job writes the list (a run's fresh log-in, a refresh), it must wait
// for the job's end; otherwise it reads the list while the worker writes it.
TEST(HubJobs, AHandOffDuringAJobWaitsForItsEnd) {
  test::TempDir dir;
  AccountList list(dir.file("skylift.dat"));
  list.Add(Named("Before"));
  test::FakeDispatcher owner;
  HubJobs jobs(owner);
  int changesApplied = 0;
  jobs.onAccountsChanged = [&] { ++changesApplied; };
  list.OnChange = [&](AccountList&) { jobs.AccountsChanged(); };

  std::promise<void> go;
  std::shared_future<void> release = go.get_future().share();
  std::promise<void> begun;
  jobs.Run([&] {
    begun.set_value();
    release.wait();
    // What a run's fresh log-in does on the worker.
    Account fresh = Named("After");
    list.SetCurrent(fresh);
    return std::function<void()>();
  });
  begun.get_future().wait();
  EXPECT_TRUE(jobs.Busy());

  // The hand-off arrives on the owner's thread while the worker is in the middle of its job.
  std::vector<std::string> selectorFilledWith;
  jobs.WhenIdle([&] {
    for (const auto& e : AccountSelectorEntries(list)) selectorFilledWith.push_back(e);
  });
  EXPECT_TRUE(selectorFilledWith.empty()) << "the hand-off read the list while the job ran";

  go.set_value();
  owner.WaitForPost();
  EXPECT_TRUE(selectorFilledWith.empty());  // the job's end has not reached the owner yet
  EXPECT_EQ(changesApplied, 0);             // the worker's change notice is held
  owner.RunAll();
  EXPECT_FALSE(jobs.Busy());
  EXPECT_EQ(changesApplied, 1);
  ASSERT_FALSE(selectorFilledWith.empty());
  EXPECT_EQ(selectorFilledWith.front(), "After (Flickr)");

  // With no job about, a hand-off is handled at once.
  bool atOnce = false;
  jobs.WhenIdle([&] { atOnce = true; });
  EXPECT_TRUE(atOnce);
}

TEST(HubJobs, ChangeNoticesAreHeldUntilTheLastJobEnds) {
  test::FakeDispatcher owner;
  HubJobs jobs(owner);
  std::vector<std::string> events;
  jobs.onAccountsChanged = [&] { events.emplace_back("change"); };
  jobs.onIdle = [&] { events.emplace_back("idle"); };

  // On the owner's thread with nothing running: at once.
  jobs.AccountsChanged();
  EXPECT_EQ(events, std::vector<std::string>{"change"});
  events.clear();

  // Two jobs: the first one's change waits for the second, which may be writing the list.
  jobs.Run([&] {
    jobs.AccountsChanged();
    return std::function<void()>([&] { events.emplace_back("first ended"); });
  });
  jobs.Run([&] { return std::function<void()>([&] { events.emplace_back("second ended"); }); });
  jobs.AccountsChanged();  // the owner's own change while jobs run: held as well
  while (jobs.Busy()) {
    owner.WaitForPost();
    owner.RunAll();
  }
  EXPECT_EQ(events, (std::vector<std::string>{"first ended", "change", "second ended", "idle"}));

  // A job whose ending applies the held change itself (the run keeps its album) gets it.
  events.clear();
  bool held = false;
  jobs.Run(
      [&] {
        jobs.AccountsChanged();
        return std::function<void()>([&] { held = jobs.TakeHeldChange(); });
      },
      false);
  owner.WaitForPost();
  owner.RunAll();
  EXPECT_TRUE(held);
  EXPECT_EQ(events, std::vector<std::string>{"idle"});
}

TEST(HubJobs, AJobThatRaisesReportsItsReasonAndEnds) {
  test::FakeDispatcher owner;
  HubJobs jobs(owner);
  std::string error;
  int busyChanges = 0;
  jobs.onError = [&](const std::string& e) { error = e; };
  jobs.onBusyChanged = [&] { ++busyChanges; };
  jobs.Run([]() -> std::function<void()> { throw std::runtime_error("Flickr: the service failed"); });
  EXPECT_TRUE(jobs.Busy());
  owner.WaitForPost();
  owner.RunAll();
  EXPECT_FALSE(jobs.Busy());
  EXPECT_EQ(error, "Flickr: the service failed");
  EXPECT_EQ(busyChanges, 2);  // posted, ended
}

// The window closes with a job queued behind the one under way: neither ending runs later.
TEST(HubJobs, StoppedJobsLeaveNoEndingBehind) {
  test::FakeDispatcher owner;
  bool ended = false;
  {
    HubJobs jobs(owner);
    jobs.Run([&] { return std::function<void()>([&] { ended = true; }); });
    owner.WaitForPost();
  }
  owner.RunAll();
  EXPECT_FALSE(ended);
}

}  // namespace
}  // namespace skylift
