#pragma once
// What the main window does beyond drawing: the account and album selectors, the account picked
// by the user, the settings read when the window is made and stored when it goes, stay-on-top,
// the help page and the window's geometry rules. The window forwards its events here and draws
// what MainWindowView is told; the terminal front end uses the same selection rules.
//
// Threads: every call, and every MainWindowView call it makes, is on the user-interface thread.
// Work that talks to a service (the album refresh's log-in check and fetch) is not done here:
// the window runs it on a worker and calls AlbumsRefreshed with the result on its own thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/AccountEditor.h"
#include "accounts/AccountList.h"

namespace skylift {

class FileQueue;
class SettingsBackend;

class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  // The account selector's entries and the selected row (-1 for none).
  virtual void ShowAccounts(const std::vector<std::string>& entries, int selected) = 0;
  // The album selector's entries (names, then the default entry) and the selected row (-1).
  virtual void ShowAlbums(const std::vector<std::string>& entries, int selected) = 0;
  // The picture of the accounts menu item: 8 for "create new", else the service's number.
  // The account selector's picture: the service's, or ServiceKind::None for "Create new account".
  virtual void SetAccountsPicture(ServiceKind /*service*/) {}
  virtual void ApplyStayOnTop(bool /*on*/) {}
  // Opens the album selector's list (after a refresh, or when a new account needs a choice).
  virtual void DropDownAlbums() {}
  // Every uploaded mark of the queue was cleared (another account became current).
  virtual void MarksCleared() {}
};

// Runs the new-account road (the account properties dialog); true when an account was made.
using NewAccountRoad = std::function<bool()>;

class MainWindowController {
 public:
  // Reads "StayOnTop". `settings` null: the process's default settings store.
  MainWindowController(AccountList& accounts, FileQueue& queue, MainWindowView& view,
                       std::shared_ptr<SettingsBackend> settings = nullptr);
  MainWindowController(const MainWindowController&) = delete;
  MainWindowController& operator=(const MainWindowController&) = delete;

  // Stores "ServIndx", "StayOnTop" and "DefAlbumName" (the current account's name).
  void StoreSettings();

  // Account selector: one entry per account, then the create-new entry.
  void FillAccounts();
  // At start: the account used at the last exit, else the create-new entry.
  void SelectLastAccount();
  // The user picked row `row`. The last row runs `newAccount`; when that makes no account the
  // selector goes back to the account that was current and nothing changes.
  void AccountPicked(int row, const NewAccountRoad& newAccount);
  // Selects an account's entry by name (after the accounts dialogs changed the list).
  void SelectAccountByName(const std::string& name);
  bool NewAccountSelected() const;
  // When the create-new entry is selected, runs the road and returns true: an upload must not
  // start then. `albumChoiceNeeded` is set when an account was made with albums to choose from.
  bool CheckNewAccountEntry(const NewAccountRoad& newAccount, bool* albumChoiceNeeded = nullptr);

  void SetServiceKind(ServiceKind kind);
  // The album selector: the account's album names, the default entry, and "ALS_NEW_ALBUM" after
  // it when `canCreateAlbum` says the current account's service makes albums.
  void FillAlbums();
  // Selects `name` (case-insensitive); else the default entry.
  void SelectAlbum(const std::string& name);
  // The user picked album row `row`: the account remembers its name. The new-album entry is no
  // album: the selection stays where it was (the window asks for a name instead).
  void AlbumPicked(int row);
  bool IsNewAlbumRow(int row) const { return row >= 0 && row == newAlbumRow_; }
  // Whether the current account's service makes albums (ServiceHub::CanCreateAlbum); unset: no.
  std::function<bool()> canCreateAlbum;
  // How the account selector names the services (ServiceHub::ServiceTitle); unset: their names.
  ServiceTitles serviceTitles;
  // The album names were fetched anew into the current account: refill; the album chosen stays
  // chosen when the service still has it, else the default entry is chosen (never none).
  void AlbumsRefreshed();
  // The account list changed (OnChange).
  void AccountsChanged();
  // The language changed: the entries that come from the language table (create new, default
  // album) are rewritten, and the album shown stays the one a run would use.
  void LanguageChanged();

  // What follows the accounts dialogs. Each leaves the album refresh (a network call) to the
  // caller, who runs it on a worker and then calls AlbumsRefreshedToDefault.
  // A new account was made and is current: refill, select it by name.
  void AccountCreated();
  // The current account was edited: its selector entry is rewritten in place.
  void AccountEdited();
  // An account was deleted (the one before it is current): refill, select it, refill the albums.
  void AccountDeleted();
  // After the refresh that follows a new or edited account: the default album is chosen.
  void AlbumsRefreshedToDefault();

  ServiceKind CurrentService() const { return serviceKind_; }
  int SelectedAccountRow() const { return accountRow_; }
  int SelectedAlbumRow() const { return albumRow_; }
  const std::vector<std::string>& AccountEntries() const { return accountEntries_; }
  const std::vector<std::string>& AlbumEntries() const { return albumEntries_; }
  // The album selector's text: the selected album's name, or the default entry's text.
  std::string SelectedAlbumName() const;
  // The row of the default entry (after the album names).
  int DefaultAlbumRow() const { return defaultAlbumRow_; }
  // An entry of the album selector is chosen: a blank selector is no choice of the default
  // album, and a run must not start on it.
  bool AlbumChosen() const {
    return albumRow_ >= 0 && albumRow_ < static_cast<int>(albumEntries_.size()) && !IsNewAlbumRow(albumRow_);
  }

  bool StayOnTop() const { return stayOnTop_; }
  void SetStayOnTop(bool on);
  // Help lifts stay-on-top for good (the setting itself is switched off).
  void BeforeHelp();

 private:
  void ShowAlbumEntries(int selected);
  // The album names of the current account (or none), then the default and new-album entries.
  void MakeAlbumEntries(bool withNames);
  // Uploaded marks say "sent to this account": when the account the selector stands for is
  // another than the one they were made for, every mark is cleared, whichever road switched.
  void FollowCurrentAccount();
  std::string CurrentAccountKey() const;

  AccountList& accounts_;
  FileQueue& queue_;
  MainWindowView& view_;
  std::shared_ptr<SettingsBackend> settings_;
  std::vector<std::string> accountEntries_;
  std::vector<std::string> albumEntries_;
  int accountRow_ = -1;
  int albumRow_ = -1;
  int defaultAlbumRow_ = 0;
  int newAlbumRow_ = -1;
  ServiceKind serviceKind_ = ServiceKind::Flickr;
  bool stayOnTop_ = false;
  std::string marksFor_;  // CurrentAccountKey of the account the queue's marks belong to
};

// Closing with queued files that are not uploaded asks first: the queue goes with the window.
bool AskBeforeClosing(const FileQueue& queue);

// The help page under the program's data folder, or empty when it does not exist.
std::string HelpFilePath(const std::string& dataDir);

struct WindowSize {
  int width = 0, height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
// A window larger than its monitor shrinks to the monitor's size less 200 in that direction.
WindowSize FitToMonitor(WindowSize window, WindowSize monitor);

struct HintPlace {
  int left = 0, top = 0;
  friend bool operator==(const HintPlace&, const HintPlace&) = default;
};
// The drop hint centred over the queue list.
HintPlace DropHintPlace(int listLeft, int listTop, int listWidth, int listHeight, int hintWidth,
                        int hintHeight);

}  // namespace skylift
