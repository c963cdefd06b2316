// The account roads while another process holds the account file's lock: the file is read and
// the changes are stored once the holder lets go, the waiting done on the hub worker.
#include "session/AccountFlows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "FakeDispatcher.h"
#include "TempDir.h"
#include "accounts/ServiceHub.h"
#include "session/HubJobs.h"
#include "settings/TextCipher.h"

namespace skylift {
namespace {

struct Prompts : HubPrompts {
  void BrowserPrompt(const std::string&) override {}
};

Account Named(const std::string& name) {
  Account a;
  a.name = name;
  a.service = ServiceKind::Flickr;
  return a;
}

std::vector<std::string> Names(const AccountList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.At(i).name);
  return names;
}

// Another process's hold on the lock: an open file of its own, so our flock conflicts with it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& file)
      : fd_(open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) Release();
  }
  ~LockHolder() { Release(); }
  bool held() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class AccountFlowsBusyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProcessCipher("account flows test phrase", 1000);
    AccountList seed(file_);
    seed.Add(Named("Kept"));
    ASSERT_TRUE(seed.SaveToFile().ok);
  }

  // A hub whose list waits only briefly for the lock, and flows whose attempts do too.
  AccountFlows& MakeFlows() {
    LockWait quick;
    quick.timeout = std::chrono::milliseconds(50);
    hub_ = std::make_unique<ServiceHub>(ServiceHub::Sessions{}, prompts_, file_, &quick);
    flows_ = std::make_unique<AccountFlows>(*hub_, jobs_);
    flows_->retryEvery = std::chrono::milliseconds(20);
    return *flows_;
  }

  // Runs the owner's side of the hub's jobs until `done` holds.
  template <typename Done>
  void RunOwnerUntil(Done done) {
    while (!done()) {
      owner_.WaitForPost();
      owner_.RunAll();
    }
  }

  test::TempDir dir_;
  const std::string file_ = dir_.file("skylift.dat");
  Prompts prompts_;
  test::FakeDispatcher owner_;
  std::unique_ptr<ServiceHub> hub_;
  HubJobs jobs_{owner_};  // ends its worker before the hub goes
  std::unique_ptr<AccountFlows> flows_;
};

TEST_F(AccountFlowsBusyFile, TheFileIsReadAgainOnTheWorkerUntilTheHolderLetsGo) {
  LockHolder holder(file_);
  ASSERT_TRUE(holder.held());
  AccountFlows& flows = MakeFlows();
  ASSERT_EQ(hub_->LoadResult().status, AccountFileLoad::Status::Busy);
  // Read before the job starts: once it runs, the list is the worker's until its end.
  EXPECT_EQ(hub_->Accounts().Count(), 0);

  std::optional<AccountFileLoad> loaded;
  flows.LoadWhenFree([&](const AccountFileLoad& r) { loaded = r; });
  EXPECT_TRUE(jobs_.Busy());
  // A hand-off waits for the hub to be idle: it must not wait for the holder.
  bool handOffRan = false;
  jobs_.WhenIdle([&] { handOffRan = true; });

  RunOwnerUntil([&] { return handOffRan; });
  EXPECT_FALSE(loaded) << "read while the lock was held";
  EXPECT_TRUE(jobs_.Busy()) << "no attempt after the first";

  holder.Release();
  RunOwnerUntil([&] { return loaded.has_value(); });
  EXPECT_EQ(loaded->status, AccountFileLoad::Status::Ok);
  EXPECT_EQ(Names(hub_->Accounts()), std::vector<std::string>{"Kept"});
  EXPECT_FALSE(jobs_.Busy());
}

TEST_F(AccountFlowsBusyFile, ASaveThatGaveUpIsKeptAndMadeOnceTheHolderLetsGo) {
  AccountFlows& flows = MakeFlows();
  ASSERT_EQ(hub_->LoadResult().status, AccountFileLoad::Status::Ok);
  std::vector<std::string> messages;
  flows.onStoreMessage = [&](const std::string& m) { messages.push_back(m); };

  const std::string before = test::TempDir::read(file_);
  LockHolder holder(file_);
  ASSERT_TRUE(holder.held());
  hub_->Accounts().Add(Named("New"));
  flows.Store();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("not saved"), std::string::npos) << messages[0];
  EXPECT_TRUE(flows.SavePending());
  EXPECT_EQ(test::TempDir::read(file_), before);

  // One more wait that gives up: still pending, nothing written, nothing said again.
  owner_.WaitForPost();
  owner_.RunAll();
  EXPECT_TRUE(flows.SavePending());
  EXPECT_EQ(messages.size(), 1u);

  holder.Release();
  RunOwnerUntil([&] { return !flows.SavePending() && !jobs_.Busy(); });
  EXPECT_FALSE(hub_->Accounts().HasChanges());
  AccountList stored(file_);
  ASSERT_EQ(stored.LoadFromFile().status, AccountFileLoad::Status::Ok);
  EXPECT_EQ(Names(stored), (std::vector<std::string>{"Kept", "New"}));
}

}  // namespace
}  // namespace skylift
