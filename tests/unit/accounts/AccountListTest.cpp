#include <gtest/gtest.h>

#include "accounts/Accounts.h"

namespace skylift {
namespace {

TAccnt Rec(int32_t service, std::string name, std::vector<std::string> albums = {}) {
  TAccnt r;
  r.Service = service;
  r.AccntName = std::move(name);
  r.UserName = "user of " + r.AccntName;
  r.SessionId = "sid";
  r.Albums = std::move(albums);
  return r;
}

// A list that never touches a file, holding accounts of the given names.
struct ListOf : TAccntList {
  ListOf(std::initializer_list<const char*> names) : TAccntList("/nonexistent/skylift.dat") {
    for (const char* n : names) Add(Rec(skFlickr, n));
  }
};

TEST(ServiceKind, NumbersAndNamesAreFixed) {
  EXPECT_EQ(skFlickr, 0);
  EXPECT_EQ(skPicasa, 1);
  EXPECT_EQ(skFacebook, 2);
  EXPECT_EQ(ServiceName(skFlickr), "Flickr");
  EXPECT_EQ(ServiceName(skPicasa), "Picasa");
  EXPECT_EQ(ServiceName(skFacebook), "FaceBook");
  EXPECT_EQ(ServiceName(-1), "");
  EXPECT_EQ(ServiceName(3), "");
}

TEST(AccntList, AddMakesTheNewAccountCurrentAndResetsItsDefaultAlbum) {
  TAccntList list("/nonexistent/skylift.dat");
  int changes = 0;
  list.OnChange = [&](TAccntList& sender) {
    EXPECT_EQ(&sender, &list);
    ++changes;
  };
  TAccnt r = Rec(skPicasa, "Mine", {"A=1", "B=2"});
  r.AlbumIndex = 1;
  EXPECT_EQ(list.Add(r), 0);
  EXPECT_EQ(list.Add(Rec(skFacebook, "Other")), 1);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(list.AccntIndex(), 1);
  const TAccnt& first = list.Accnt(0);
  EXPECT_EQ(first.Service, skPicasa);
  EXPECT_EQ(first.UserName, "user of Mine");
  EXPECT_EQ(first.AlbumIndex, 0);
  EXPECT_EQ(first.Albums, (std::vector<std::string>{"A=1", "B=2"}));
}

TEST(AccntList, SetCurrentReplacesTheRecordAndAlwaysResetsAlbumIndex) {
  ListOf list({"One", "Two"});
  list.SetAccntIndex(0);
  int changes = 0;
  list.OnChange = [&](TAccntList&) { ++changes; };
  TAccnt r = Rec(skFacebook, "Renamed", {"X=9"});
  r.AlbumIndex = 7;
  r.KeepInfo = false;
  list.SetCurrent(r);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.Accnt(0).AccntName, "Renamed");
  EXPECT_EQ(list.Accnt(0).AlbumIndex, 0);
  EXPECT_FALSE(list.Accnt(0).KeepInfo);
  EXPECT_EQ(list.Accnt(1).AccntName, "Two");

  list.SetAccntIndex(-1);
  list.SetCurrent(Rec(skFlickr, "Ignored"));
  EXPECT_EQ(changes, 1);  // no current account: nothing happens, no event
  EXPECT_EQ(list.IndexOfAccnt("Ignored"), -1);
}

TEST(AccntList, GetCurrentWithoutCurrentSetsOnlyService) {
  ListOf list({"One"});
  list.SetAccntIndex(-1);
  TAccnt r = Rec(skPicasa, "Caller's", {"keep=1"});
  r.AlbumIndex = 3;
  list.GetCurrent(r);
  EXPECT_EQ(r.Service, -1);
  EXPECT_EQ(r.AccntName, "Caller's");
  EXPECT_EQ(r.UserName, "user of Caller's");
  EXPECT_EQ(r.AlbumIndex, 3);
  EXPECT_EQ(r.Albums, std::vector<std::string>{"keep=1"});
}

TEST(AccntList, RecordHandedOutIsACopyAndAlbumsAreEditedThroughTheList) {
  TAccntList list("/nonexistent/skylift.dat");
  list.Add(Rec(skFlickr, "One", {"A=1", "B=2"}));
  TAccnt r;
  list.GetCurrent(r);
  r.Albums.clear();
  r.AccntName = "changed";
  EXPECT_EQ(list.Accnt(0).Albums.size(), 2u);
  EXPECT_EQ(list.Accnt(0).AccntName, "One");

  list.SetAlbums({"C=3"});
  EXPECT_EQ(list.Accnt(0).Albums, std::vector<std::string>{"C=3"});

  // Handing back the record just taken keeps its albums (an aliased list would be emptied).
  list.GetCurrent(r);
  r.SessionKey = "renewed";
  list.SetCurrent(r);
  EXPECT_EQ(list.Accnt(0).Albums, std::vector<std::string>{"C=3"});
  list.SetCurrent(list.Accnt(0));
  EXPECT_EQ(list.Accnt(0).SessionKey, "renewed");
}

TEST(AccntList, SetAccntIndexKeepsIndicesBelowCount) {
  ListOf list({"a", "b", "c"});
  struct Case {
    int32_t in, stored;
    bool current;
  } cases[] = {{-5, -5, false}, {-1, -1, false}, {0, 0, true},
               {2, 2, true},    {3, -1, false},  {300, -1, false}};
  for (const auto& c : cases) {
    list.SetAccntIndex(c.in);
    EXPECT_EQ(list.AccntIndex(), c.stored) << c.in;
    EXPECT_EQ(list.HasCurrent(), c.current) << c.in;
  }
}

TEST(AccntList, IndexOfAccntMatchesExactly) {
  ListOf list({"Home", "home", "Work"});
  EXPECT_EQ(list.IndexOfAccnt("Home"), 0);
  EXPECT_EQ(list.IndexOfAccnt("home"), 1);
  EXPECT_EQ(list.IndexOfAccnt("WORK"), -1);
  EXPECT_EQ(list.IndexOfAccnt(""), -1);
}

TEST(AccntList, NewAccntNameTakesTheFirstGap) {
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
  for (const auto& c : cases) EXPECT_EQ(ListOf(c.names).NewAccntName(), c.expected);
}

TEST(AccntList, DefaultAlbumByNameWithoutRegardToCase) {
  TAccntList list("/nonexistent/skylift.dat");
  list.Add(Rec(skFlickr, "One", {"Summer=1", "Winter = Trip=22", "No id", "summer=4"}));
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
    EXPECT_EQ(list.Accnt(0).AlbumIndex, c.index) << c.name;
    EXPECT_EQ(list.DefaultAlbumName(), c.defaultName) << c.name;
  }
  list.SetDefaultAlbum("summer");
  list.SetAlbums({});  // the index no longer addresses a line
  EXPECT_EQ(list.DefaultAlbumName(), "");

  list.SetAccntIndex(-1);
  list.SetDefaultAlbum("Summer");  // no current account: nothing happens
  EXPECT_EQ(list.DefaultAlbumName(), "");
}

TEST(AccntList, DeleteMovesLaterAccountsDownAndLeavesTheIndex) {
  ListOf list({"a", "b", "c"});
  list.SetAccntIndex(2);
  list.Delete(1);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Accnt(1).AccntName, "c");
  EXPECT_EQ(list.AccntIndex(), 2);
  EXPECT_FALSE(list.HasCurrent());
  list.Delete(5);
  list.Delete(-1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_THROW(list.Accnt(2), std::out_of_range);
}

}  // namespace
}  // namespace skylift
