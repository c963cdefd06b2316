// Which unfinished run the window offers to continue, and with which files.
#include "session/ResumeOffer.h"

#include <gtest/gtest.h>

#include "accounts/RecordAccount.h"

namespace skylift {
namespace {

Account Flickr(const std::string& name, const std::string& user) {
  Account a;
  a.name = name;
  a.service = ServiceKind::Flickr;
  a.userName = user;
  return a;
}

RunInfo RunOf(int64_t id, AccountKey key, const std::string& accountName, std::vector<RunFileState> states) {
  RunInfo r;
  r.id = id;
  r.plan.account = std::move(key);
  r.plan.accountName = accountName;
  r.plan.album = {"72157", "Holidays"};
  for (size_t i = 0; i < states.size(); ++i)
    r.files.push_back({static_cast<int>(i), "/p/" + std::to_string(i) + ".jpg", states[i], "", 0, 0});
  return r;
}

TEST(ResumeOffer, TheNewestRunOfAStoredAccountWithTheFilesItHasLeft) {
  AccountList accounts;
  accounts.Add(Flickr("Mine", "alice"));
  accounts.Add(Flickr("Renamed", "bob"));
  const AccountKey alice = RecordAccountKey(accounts.At(0)), bob = RecordAccountKey(accounts.At(1));
  using S = RunFileState;
  const std::vector<RunInfo> runs = {
      RunOf(9, {0, "carol"}, "Gone", {S::Waiting}),                  // its account is no longer stored
      RunOf(8, bob, "Old name", {S::Uploaded, S::AlreadyUploaded}),  // nothing left to do
      RunOf(7, bob, "Old name",
            {S::Uploaded, S::Failed, S::SentUnconfirmed, S::Skipped, S::Waiting, S::Sending}),
      RunOf(6, alice, "Mine", {S::Waiting}),
  };
  const auto offer = FindResumeOffer(runs, accounts);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->runId, 7);
  EXPECT_EQ(offer->accountIndex, 1);  // found by its key, though renamed since
  EXPECT_EQ(offer->albumName, "Holidays");
  EXPECT_EQ(offer->total, 6u);
  EXPECT_EQ(offer->paths, (std::vector<std::string>{"/p/1.jpg", "/p/2.jpg", "/p/4.jpg", "/p/5.jpg"}));

  // An account never logged in has no key: found by its name and service.
  AccountList fresh;
  Account noKey = Flickr("Mine", "");
  fresh.Add(noKey);
  const auto byName = FindResumeOffer({RunOf(3, {0, "alice"}, "Mine", {S::Waiting})}, fresh);
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->accountIndex, 0);
  EXPECT_FALSE(FindResumeOffer({RunOf(3, {2, "alice"}, "Mine", {S::Waiting})}, fresh));  // another service
  EXPECT_FALSE(FindResumeOffer({}, accounts));
}

}  // namespace
}  // namespace skylift
