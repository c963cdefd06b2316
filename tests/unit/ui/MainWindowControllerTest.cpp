#include "ui/MainWindowController.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TempDir.h"
#include "accounts/AccountEditor.h"
#include "queue/FileQueue.h"
#include "settings/FileSettingsBackend.h"
#include "settings/SettingsStore.h"

namespace skylift {
namespace {

struct RecordingView : MainWindowView {
  std::vector<std::string> accounts, albums;
  int accountRow = -2, albumRow = -2, dropDowns = 0;
  ServiceKind picture = ServiceKind::Facebook;
  bool onTop = false;
  void ShowAccounts(const std::vector<std::string>& e, int s) override { accounts = e, accountRow = s; }
  void ShowAlbums(const std::vector<std::string>& e, int s) override { albums = e, albumRow = s; }
  void SetAccountsPicture(ServiceKind p) override { picture = p; }
  void ApplyStayOnTop(bool on) override { onTop = on; }
  void DropDownAlbums() override { ++dropDowns; }
};

struct NoQuestions : QueueQuestions {
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

Account MakeAccount(const std::string& name, ServiceKind service, std::vector<std::string> albums) {
  Account a;
  a.name = name;
  a.service = service;
  a.albums = std::move(albums);
  return a;
}

class MainWindowControllerTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::shared_ptr<FileSettingsBackend> settings = std::make_shared<FileSettingsBackend>(dir.path());
  AccountList accounts{dir.file("skylift.dat")};
  FileQueue queue{[](const std::string&) { return true; }};
  RecordingView view;
  NoQuestions questions;

  void AddAccounts() {
    accounts.Add(MakeAccount("Holiday", ServiceKind::Flickr, {"Rome=11", "Paris=12"}));
    accounts.SetDefaultAlbum("Paris");
    accounts.Add(MakeAccount("Family", ServiceKind::Picasa, {"Kids=g1"}));
    accounts.Add(MakeAccount("Friends", ServiceKind::Facebook, {}));
  }
  void Remember(const std::string& name) { SettingsStore(settings).SetLastAccountName(name); }
};

TEST_F(MainWindowControllerTest, StartWithoutAccountsSelectsCreateNewAndTheDefaultAlbum) {
  MainWindowController c(accounts, queue, view, settings);
  c.FillAccounts();
  c.SelectLastAccount();
  ASSERT_EQ(view.accounts.size(), 1u);
  EXPECT_EQ(view.accountRow, 0);
  EXPECT_TRUE(c.NewAccountSelected());
  EXPECT_EQ(view.albums, std::vector<std::string>{"ALS_DEFAULT"});
  EXPECT_EQ(view.albumRow, 0);
  EXPECT_EQ(view.picture, ServiceKind::None);  // the create-new picture
}

TEST_F(MainWindowControllerTest, LastAccountIsFoundByExactNameOnly) {
  AddAccounts();
  struct Case {
    std::string remembered;
    int row;  // 3 is the create-new entry
    std::vector<std::string> albums;
    int albumRow;
  };
  const Case cases[] = {
      {"Holiday", 0, {"Rome", "Paris", "ALS_DEFAULT"}, 1},  // the account's remembered album
      {"Family", 1, {"Kids", "ALS_DEFAULT"}, 0},
      {"Friends", 2, {"ALS_DEFAULT"}, 0},  // no albums, no default: the default entry
      {"holiday", 3, {"ALS_DEFAULT"}, 0},  // names compare exactly
      {"", 3, {"ALS_DEFAULT"}, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.remembered);
    Remember(k.remembered);
    MainWindowController c(accounts, queue, view, settings);
    c.FillAccounts();
    c.SelectLastAccount();
    EXPECT_EQ(view.accountRow, k.row);
    EXPECT_EQ(view.albums, k.albums);
    EXPECT_EQ(view.albumRow, k.albumRow);
  }
}

TEST_F(MainWindowControllerTest, PickingAnotherAccountClearsEveryUploadedMark) {
  AddAccounts();
  Remember("Holiday");
  for (const char* p : {"/p/a.jpg", "/p/b.jpg"}) queue.AddFile(p, 1, questions);
  queue.SetUploaded(0, true);
  queue.SetUploaded(1, true);
  MainWindowController c(accounts, queue, view, settings);
  c.FillAccounts();
  c.SelectLastAccount();
  c.AccountPicked(1, nullptr);
  EXPECT_FALSE(queue.AnyUploaded());
  EXPECT_EQ(accounts.CurrentIndex(), 1);
  EXPECT_EQ(c.CurrentService(), ServiceKind::Picasa);
  EXPECT_EQ(view.picture, ServiceKind::Picasa);
  EXPECT_EQ(view.albums, (std::vector<std::string>{"Kids", "ALS_DEFAULT"}));
}

// Two accounts of one service: picking the other one must refill the albums from that account
// and select its own default album, not keep the first one's because the service is the same.
TEST_F(MainWindowControllerTest, SwitchingBetweenTwoAccountsOfOneServiceShowsEachOnesAlbums) {
  accounts.Add(MakeAccount("Work", ServiceKind::Flickr, {"Office=21", "Team=22"}));
  accounts.SetDefaultAlbum("Team");
  accounts.Add(MakeAccount("Home", ServiceKind::Flickr, {"Garden=31", "Kids=32", "Trips=33"}));
  accounts.SetDefaultAlbum("Trips");
  Remember("Work");
  MainWindowController c(accounts, queue, view, settings);
  c.FillAccounts();
  c.SelectLastAccount();
  const struct {
    int row;
    std::vector<std::string> albums;
    std::string selected;
  } steps[] = {
      {1, {"Garden", "Kids", "Trips", "ALS_DEFAULT"}, "Trips"},
      {0, {"Office", "Team", "ALS_DEFAULT"}, "Team"},
      {1, {"Garden", "Kids", "Trips", "ALS_DEFAULT"}, "Trips"},
  };
  for (const auto& step : steps) {
    c.AccountPicked(step.row, nullptr);
    EXPECT_EQ(accounts.CurrentIndex(), step.row);
    EXPECT_EQ(view.albums, step.albums) << step.row;
    EXPECT_EQ(c.SelectedAlbumName(), step.selected) << step.row;
  }
}

TEST_F(MainWindowControllerTest, CreateNewEntryRunsTheRoadAndKeepsTheRunFromStarting) {
  AddAccounts();
  MainWindowController c(accounts, queue, view, settings);
  c.FillAccounts();
  c.SelectLastAccount();  // nothing remembered: create-new is selected
  int roads = 0;
  bool choose = false;
  // The road makes an account with albums and selects it, as the dialog does.
  auto road = [&] {
    ++roads;
    accounts.Add(MakeAccount("New", ServiceKind::Flickr, {"Trip=7"}));
    c.FillAccounts();
    c.SelectAccountByName("New");
    return true;
  };
  c.AccountPicked(3, nullptr);  // picking the entry without a road changes nothing stored
  EXPECT_EQ(accounts.Count(), 3);
  c.AccountPicked(3, road);
  EXPECT_EQ(roads, 1);
  EXPECT_FALSE(c.NewAccountSelected());
  EXPECT_EQ(view.albums, (std::vector<std::string>{"Trip", "ALS_DEFAULT"}));

  // With an account selected the upload may start.
  EXPECT_FALSE(c.CheckNewAccountEntry(road, &choose));
  // With the entry selected (nothing remembered at start), Upload runs the road instead.
  MainWindowController d(accounts, queue, view, settings);
  d.FillAccounts();
  d.SelectLastAccount();
  ASSERT_TRUE(d.NewAccountSelected());
  EXPECT_TRUE(d.CheckNewAccountEntry(
      [&] {
        accounts.Add(MakeAccount("Newer", ServiceKind::Flickr, {"Trip=7"}));
        d.FillAccounts();
        d.SelectAccountByName("Newer");
        return true;
      },
      &choose));
  EXPECT_TRUE(choose);
  EXPECT_EQ(view.dropDowns, 1);
}

TEST_F(MainWindowControllerTest, AlbumSelectionIgnoresCaseAndFallsBackToDefault) {
  AddAccounts();
  Remember("Holiday");
  MainWindowController c(accounts, queue, view, settings);
  c.FillAccounts();
  c.SelectLastAccount();
  c.SelectAlbum("rome");
  EXPECT_EQ(view.albumRow, 0);
  c.SelectAlbum("Gone");
  EXPECT_EQ(view.albumRow, 2);
  // "ALS_DEFAULT" is no album: a name equal to its text does not pick a real album either.
  c.SelectAlbum("ALS_DEFAULT");
  EXPECT_EQ(view.albumRow, 2);

  c.AlbumPicked(0);
  EXPECT_EQ(accounts.DefaultAlbumName(), "Rome");
  c.AlbumPicked(2);  // the default entry: the account remembers no album
  EXPECT_EQ(accounts.DefaultAlbumName(), "");
}

// The refresh button (and a run's refresh) fetch the list anew: the album chosen stays chosen
// when it is still there, wherever it moved; one that is gone gives way to the default entry,
// which is shown. The selector is never left blank, and a blank one is no choice.
TEST_F(MainWindowControllerTest, ARefreshKeepsTheChosenAlbumAndNeverLeavesTheSelectorBlank) {
  AddAccounts();
  Remember("Holiday");
  MainWindowController c(accounts, queue, view, settings);
  c.FillAccounts();
  c.SelectLastAccount();
  struct Step {
    int pick;  // album row picked before the refresh, -1 none
    std::vector<std::string> fetched;
    std::vector<std::string> shown;
    std::string chosen;
  } steps[] = {
      {0, {"Oslo=13", "rome=11"}, {"Oslo", "rome", "ALS_DEFAULT"}, "rome"},   // moved, case differs
      {-1, {"Rome=11", "Oslo=13"}, {"Rome", "Oslo", "ALS_DEFAULT"}, "Rome"},  // again, unpicked
      {1, {"Rome=11"}, {"Rome", "ALS_DEFAULT"}, "ALS_DEFAULT"},               // Oslo is gone
      {0, {}, {"ALS_DEFAULT"}, "ALS_DEFAULT"},
  };
  for (const auto& step : steps) {
    if (step.pick >= 0) c.AlbumPicked(step.pick);
    accounts.SetAlbums(step.fetched);
    c.AlbumsRefreshed();
    EXPECT_EQ(view.albums, step.shown);
    ASSERT_GE(view.albumRow, 0);
    EXPECT_EQ(view.albums[view.albumRow], step.chosen);
    EXPECT_TRUE(c.AlbumChosen());
  }
}

struct MarksView : RecordingView {
  int cleared = 0;
  void MarksCleared() override { ++cleared; }
};

// Marks say "sent to this account": whichever road makes another account current clears them
// (and the view is told), while staying on the same account keeps them.
TEST_F(MainWindowControllerTest, EveryRoadToAnotherAccountClearsTheMarks) {
  AddAccounts();
  Remember("Holiday");
  MarksView marks;
  MainWindowController c(accounts, queue, marks, settings);
  c.FillAccounts();
  c.SelectLastAccount();
  for (const char* p : {"/p/a.jpg", "/p/b.jpg"}) queue.AddFile(p, 1, questions);
  struct Road {
    const char* name;
    std::function<void()> run;
    bool clears;
  } roads[] = {
      {"the same account picked again", [&] { c.AccountPicked(0, nullptr); }, false},
      {"another account picked", [&] { c.AccountPicked(1, nullptr); }, true},
      {"a new account made in the accounts dialog",
       [&] {
         accounts.Add(MakeAccount("Trips", ServiceKind::Flickr, {}));
         c.AccountCreated();
       },
       true},
      {"the account list changed under the same account", [&] { c.AccountsChanged(); }, false},
      {"another account edited",
       [&] {
         accounts.SetCurrentIndex(1);
         c.AccountEdited();
       },
       true},
      {"the current account deleted",
       [&] {
         DeleteAccount(accounts, accounts.CurrentIndex());
         c.AccountDeleted();
       },
       true},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    queue.SetUploaded(0, true);
    const int before = marks.cleared;
    road.run();
    EXPECT_EQ(!queue.AnyUploaded(), road.clears);
    EXPECT_EQ(marks.cleared - before, road.clears ? 1 : 0);
  }
}

// "Create new account..." picked and the dialog cancelled: the selector goes back to the account
// that was current, which stays current with its albums, its chosen album and the queue's marks.
TEST_F(MainWindowControllerTest, CancellingTheCreateNewEntryChangesNothing) {
  AddAccounts();
  Remember("Family");
  MainWindowController c(accounts, queue, view, settings);
  c.FillAccounts();
  c.SelectLastAccount();
  queue.AddFile("/p/a.jpg", 1, questions);
  queue.SetUploaded(0, true);
  c.AlbumPicked(1);  // the default entry, not the remembered Kids
  const auto albums = view.albums;
  int roads = 0;
  c.AccountPicked(3, [&] { return ++roads, false; });
  EXPECT_EQ(roads, 1);
  EXPECT_EQ(view.accountRow, 1);
  EXPECT_FALSE(c.NewAccountSelected());
  EXPECT_EQ(accounts.CurrentIndex(), 1);
  EXPECT_TRUE(queue.Item(0).uploaded);
  EXPECT_EQ(view.albums, albums);
  EXPECT_EQ(c.SelectedAlbumRow(), 1);
  EXPECT_EQ(c.CurrentService(), ServiceKind::Picasa);
  // With no account current (nothing remembered), the entry stays where it is.
  Remember("");
  MainWindowController fresh(accounts, queue, view, settings);
  fresh.FillAccounts();
  fresh.SelectLastAccount();
  fresh.AccountPicked(3, [] { return false; });
  EXPECT_TRUE(fresh.NewAccountSelected());
}

// Where the service makes albums the selector ends with "New album...": picking it changes
// neither the selection nor the account's album, and the default entry stays where runs find it.
TEST_F(MainWindowControllerTest, NewAlbumEntryFollowsTheDefaultAndIsNoAlbum) {
  AddAccounts();
  Remember("Holiday");
  MainWindowController c(accounts, queue, view, settings);
  c.canCreateAlbum = [this] { return accounts.At(accounts.CurrentIndex()).service != ServiceKind::Facebook; };
  c.serviceTitles = [](ServiceKind s) {
    return s == ServiceKind::Picasa ? std::string("Google Photos") : "X";
  };
  c.FillAccounts();
  c.SelectLastAccount();
  EXPECT_EQ(view.accounts[1], "Family (Google Photos)");
  EXPECT_EQ(view.albums, (std::vector<std::string>{"Rome", "Paris", "ALS_DEFAULT", "ALS_NEW_ALBUM"}));
  EXPECT_EQ(view.albumRow, 1);
  EXPECT_EQ(c.DefaultAlbumRow(), 2);
  EXPECT_TRUE(c.IsNewAlbumRow(3));
  c.AlbumPicked(3);
  EXPECT_EQ(view.albumRow, 1);
  EXPECT_EQ(accounts.DefaultAlbumName(), "Paris");
  // A name as the entry's text is no album, and a name that is gone picks the default entry.
  c.SelectAlbum("ALS_NEW_ALBUM");
  EXPECT_EQ(view.albumRow, 2);
  c.AlbumsRefreshedToDefault();
  EXPECT_EQ(view.albumRow, 2);
  EXPECT_EQ(c.SelectedAlbumName(), "ALS_DEFAULT");

  // A service that makes no albums has no such entry.
  c.AccountPicked(2, [] { return false; });
  EXPECT_EQ(view.albums, std::vector<std::string>{"ALS_DEFAULT"});
  EXPECT_FALSE(c.IsNewAlbumRow(1));
}

// The language changes (a hand-off) after a run chose another album than the remembered one:
// the selector keeps showing it, and it is still the one the next run sends to.
TEST_F(MainWindowControllerTest, ALanguageChangeKeepsTheAlbumShownAndUsed) {
  AddAccounts();
  Remember("Holiday");
  MainWindowController c(accounts, queue, view, settings);
  c.FillAccounts();
  c.SelectLastAccount();
  ASSERT_EQ(c.SelectedAlbumName(), "Paris");           // the remembered one
  for (const std::string chosen : {"Rome", "Gone"}) {  // "Gone": the default entry
    SCOPED_TRACE(chosen);
    c.SelectAlbum(chosen);
    const int row = view.albumRow;
    const std::string name = c.SelectedAlbumName();
    c.LanguageChanged();
    EXPECT_EQ(view.albumRow, row);
    EXPECT_EQ(c.SelectedAlbumName(), name);
    EXPECT_EQ(view.accountRow, 0);
  }
}

TEST_F(MainWindowControllerTest, SettingsAreReadAtStartAndStoredAtTheEnd) {
  AddAccounts();
  SettingsStore(settings).SetStayOnTop(true);
  Remember("Family");
  {
    MainWindowController c(accounts, queue, view, settings);
    EXPECT_TRUE(c.StayOnTop());
    c.FillAccounts();
    c.SelectLastAccount();
    c.AccountPicked(2, nullptr);
    c.BeforeHelp();  // help switches stay-on-top off for good
    EXPECT_FALSE(view.onTop);
    c.StoreSettings();
  }
  SettingsStore reg(settings);
  EXPECT_FALSE(reg.GetStayOnTop());
  EXPECT_EQ(reg.LastAccountName(), "Friends");
  EXPECT_EQ(reg.ReadInteger("ServIndx", -1), ServiceNumber(ServiceKind::Facebook));
}

TEST(MainWindowGeometry, FitToMonitorAndDropHint) {
  EXPECT_EQ(FitToMonitor({1600, 1200}, {1280, 1024}), (WindowSize{1080, 824}));
  EXPECT_EQ(FitToMonitor({984, 629}, {1280, 1024}), (WindowSize{984, 629}));
  EXPECT_EQ(DropHintPlace(0, 42, 984, 521, 200, 21), (HintPlace{392, 292}));
}

TEST(MainWindowHelp, HelpPathOnlyWhenThePageExists) {
  test::TempDir dir;
  EXPECT_EQ(HelpFilePath(dir.path()), "");
  std::filesystem::create_directories(dir.path() + "/help/english");
  dir.write("help/english/sky-lift.html", "<html></html>");
  EXPECT_EQ(HelpFilePath(dir.path()), dir.path() + "/help/english/sky-lift.html");
}

}  // namespace
}  // namespace skylift

namespace skylift {
namespace {

// What the accounts dialogs leave behind in the selectors.
TEST_F(MainWindowControllerTest, AccountsDialogRoadsRefillTheSelectors) {
  AddAccounts();
  Remember("Family");
  MainWindowController c(accounts, queue, view, settings);
  c.FillAccounts();
  c.SelectLastAccount();

  // New: appended, current, selected by name; after the refresh the default album is chosen.
  accounts.Add(MakeAccount("Trips", ServiceKind::Facebook, {}));
  c.AccountCreated();
  EXPECT_EQ(view.accounts.size(), 5u);
  EXPECT_EQ(view.accountRow, 3);
  accounts.SetAlbums({"Beach=b1", "Alps=b2"});
  c.AlbumsRefreshedToDefault();
  EXPECT_EQ(view.albums, (std::vector<std::string>{"Beach", "Alps", "ALS_DEFAULT"}));
  EXPECT_EQ(view.albumRow, 2);

  // Edit: the current entry shows the new name in place.
  accounts.SetCurrentIndex(1);
  Account renamed = accounts.At(1);
  renamed.name = "Family 2026";
  accounts.SetCurrent(renamed);
  c.AccountEdited();
  EXPECT_EQ(view.accounts[1], "Family 2026 (Picasa)");
  EXPECT_EQ(view.accountRow, 1);

  // Delete the first of the accounts: the one after it moves up and the one before (none, so the
  // first) is current; deleting every account leaves only the create-new entry.
  DeleteAccount(accounts, 0);
  c.AccountDeleted();
  EXPECT_EQ(view.accountRow, 0);
  EXPECT_EQ(view.accounts[0], "Family 2026 (Picasa)");
  while (accounts.Count() > 0) {
    DeleteAccount(accounts, 0);
    c.AccountDeleted();
  }
  EXPECT_EQ(view.accounts.size(), 1u);
  EXPECT_TRUE(c.NewAccountSelected());
  EXPECT_EQ(view.albums, std::vector<std::string>{"ALS_DEFAULT"});
}

}  // namespace
}  // namespace skylift
