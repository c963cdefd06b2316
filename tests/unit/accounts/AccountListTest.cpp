#include <gtest/gtest.h>

#include "accounts/AccountList.h"

namespace skylift {
namespace {

Account Rec(ServiceKind service, std::string name, std::vector<std::string> albums = {}) {
  Account r;
  r.service = service;
  r.name = std::move(name);
  r.userName = "user of " + r.name;
  r.sessionId = "sid";
  r.albums = std::move(albums);
  return r;
}

// A list that never touches a file, holding accounts of the given names.
struct ListOf : AccountList {
  ListOf(std::initializer_list<const char*> names) : AccountList("/nonexistent/skylift.dat") {
    for (const char* n : names) Add(Rec(ServiceKind::Flickr, n));
  }
};

TEST(ServiceKind, NumbersAndNamesAreFixed) {
  EXPECT_EQ(ServiceNumber(ServiceKind::Flickr), 0);
  EXPECT_EQ(ServiceNumber(ServiceKind::Picasa), 1);
  EXPECT_EQ(ServiceNumber(ServiceKind::Facebook), 2);
  EXPECT_EQ(ServiceName(ServiceKind::Flickr), "Flickr");
  EXPECT_EQ(ServiceName(ServiceKind::Picasa), "Picasa");
  EXPECT_EQ(ServiceName(ServiceKind::Facebook), "FaceBook");
  EXPECT_EQ(ServiceName(ServiceFromNumber(-1)), "");
  EXPECT_EQ(ServiceNumber(ServiceKind::Immich), 3);
  EXPECT_EQ(ServiceName(ServiceKind::Immich), "Immich");
  EXPECT_EQ(ServiceName(ServiceFromNumber(4)), "");
}

TEST(AccountList, AddMakesTheNewAccountCurrentAndResetsItsDefaultAlbum) {
  AccountList list("/nonexistent/skylift.dat");
  int changes = 0;
  list.OnChange = [&](AccountList& sender) {
    EXPECT_EQ(&sender, &list);
    ++changes;
  };
  Account r = Rec(ServiceKind::Picasa, "Mine", {"A=1", "B=2"});
  r.albumIndex = 1;
  EXPECT_EQ(list.Add(r), 0);
  EXPECT_EQ(list.Add(Rec(ServiceKind::Facebook, "Other")), 1);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(list.CurrentIndex(), 1);
  const Account& first = list.At(0);
  EXPECT_EQ(first.service, ServiceKind::Picasa);
  EXPECT_EQ(first.userName, "user of Mine");
  EXPECT_EQ(first.albumIndex, 0);
  EXPECT_EQ(first.albums, (std::vector<std::string>{"A=1", "B=2"}));
}

TEST(AccountList, SetCurrentReplacesTheRecordAndAlwaysResetsAlbumIndex) {
  ListOf list({"One", "Two"});
  list.SetCurrentIndex(0);
  int changes = 0;
  list.OnChange = [&](AccountList&) { ++changes; };
  Account r = Rec(ServiceKind::Facebook, "Renamed", {"X=9"});
  r.albumIndex = 7;
  r.keepInfo = false;
  list.SetCurrent(r);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.At(0).name, "Renamed");
  EXPECT_EQ(list.At(0).albumIndex, 0);
  EXPECT_FALSE(list.At(0).keepInfo);
  EXPECT_EQ(list.At(1).name, "Two");

  list.SetCurrentIndex(-1);
  list.SetCurrent(Rec(ServiceKind::Flickr, "Ignored"));
  EXPECT_EQ(changes, 1);  // no current account: nothing happens, no event
  EXPECT_EQ(list.IndexOf("Ignored"), -1);
}

TEST(AccountList, GetCurrentWithoutCurrentSetsOnlyService) {
  ListOf list({"One"});
  list.SetCurrentIndex(-1);
  Account r = Rec(ServiceKind::Picasa, "Caller's", {"keep=1"});
  r.albumIndex = 3;
  list.GetCurrent(r);
  EXPECT_EQ(r.service, ServiceKind::None);
  EXPECT_EQ(r.name, "Caller's");
  EXPECT_EQ(r.userName, "user of Caller's");
  EXPECT_EQ(r.albumIndex, 3);
  EXPECT_EQ(r.albums, std::vector<std::string>{"keep=1"});
}

TEST(AccountList, RecordHandedOutIsACopyAndAlbumsAreEditedThroughTheList) {
  AccountList list("/nonexistent/skylift.dat");
  list.Add(Rec(ServiceKind::Flickr, "One", {"A=1", "B=2"}));
  Account r;
  list.GetCurrent(r);
  r.albums.clear();
  r.name = "changed";
  EXPECT_EQ(list.At(0).albums.size(), 2u);
  EXPECT_EQ(list.At(0).name, "One");

  list.SetAlbums({"C=3"});
  EXPECT_EQ(list.At(0).albums, std::vector<std::string>{"C=3"});

  // Handing back the record just taken keeps its albums (an aliased list would be emptied).
  list.GetCurrent(r);
  r.sessionKey = "renewed";
  list.SetCurrent(r);
  EXPECT_EQ(list.At(0).albums, std::vector<std::string>{"C=3"});
  list.SetCurrent(list.At(0));
  EXPECT_EQ(list.At(0).sessionKey, "renewed");
}

TEST(AccountList, SetAccntIndexKeepsIndicesBelowCount) {
  ListOf list({"a", "b", "c"});
  struct Case {
    int32_t in, stored;
    bool current;
  } cases[] = {{-5, -5, false}, {-1, -1, false}, {0, 0, true},
               {2, 2, true},    {3, -1, false},  {300, -1, false}};
  for (const auto& c : cases) {
    list.SetCurrentIndex(c.in);
    EXPECT_EQ(list.CurrentIndex(), c.stored) << c.in;
    EXPECT_EQ(list.HasCurrent(), c.current) << c.in;
  }
}

TEST(AccountList, IndexOfAccntMatchesExactly) {
  ListOf list({"Home", "home", "Work"});
  EXPECT_EQ(list.IndexOf("Home"), 0);
  EXPECT_EQ(list.IndexOf("home"), 1);
  EXPECT_EQ(list.IndexOf("WORK"), -1);
  EXPECT_EQ(list.IndexOf(""), -1);
}

TEST(AccountList, NewAccntNameTakesTheFirstGap) {
  struct Case {
    std::initializer_list<const char*> names;
    const char* expected;
  } cases[] = {
      {{}, "Account #1"},
      {{"Account #1", "Account #3"}, "Account #2"},
      {{"Account #1", "Account #2"}, "Account #3"},
      {{"account #1", "ACCOUNT #2"}, "Account #1"},  // case differs: no clash
      {{"Account #01", "Account #1 "}, "Account #1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListOf(c.names).NewAccountName(), c.expected);
}

TEST(AccountList, DefaultAlbumByNameWithoutRegardToCase) {
  AccountList list("/nonexistent/skylift.dat");
  list.Add(Rec(ServiceKind::Flickr, "One", {"Summer=1", "Winter = Trip=22", "No id", "summer=4"}));
  struct Case {
    const char* name;
    int32_t index;
    const char* defaultName;
  } cases[] = {
      {"winter = trip", 1, "Winter = Trip"},  // a name may hold "="; the last one splits
      {"SUMMER", 0, "Summer"},                // the first match
      {"No id", 2, "No id"},
      {"Missing", -1, ""},
      {"22", -1, ""},  // ids are not names
  };
  for (const auto& c : cases) {
    list.SetDefaultAlbum(c.name);
    EXPECT_EQ(list.At(0).albumIndex, c.index) << c.name;
    EXPECT_EQ(list.DefaultAlbumName(), c.defaultName) << c.name;
  }
  list.SetDefaultAlbum("summer");
  list.SetAlbums({});  // the index no longer addresses a line
  EXPECT_EQ(list.DefaultAlbumName(), "");

  list.SetCurrentIndex(-1);
  list.SetDefaultAlbum("Summer");  // no current account: nothing happens
  EXPECT_EQ(list.DefaultAlbumName(), "");
}

TEST(AccountList, DeleteMovesLaterAccountsDownAndLeavesTheIndex) {
  ListOf list({"a", "b", "c"});
  list.SetCurrentIndex(2);
  list.Delete(1);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.At(1).name, "c");
  EXPECT_EQ(list.CurrentIndex(), 2);
  EXPECT_FALSE(list.HasCurrent());
  list.Delete(5);
  list.Delete(-1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_THROW(list.At(2), std::out_of_range);
}

}  // namespace
}  // namespace skylift
