#pragma once
// The window's account roads: the accounts dialog, the properties dialog in new and edit mode,
// deletion and the album refresh that follows them, over core's AccountFlows (the log-in as a
// hub job, the list written on this thread and stored at once) and MainWindowController (the
// selectors). Part of the main window; every call is on the user-interface thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "MainWindow.h"

namespace skylift::gui {

class AccountRoads {
 public:
  explicit AccountRoads(MainWindow& window) : w_(window) {}

  // Deriving the cipher key and reading the account file take a moment: they run on a worker
  // after the first frame, and the selectors fill when the list arrives (Loaded).
  void Load();

  // The selectors: the account picked becomes the one used last (the create-new entry opens
  // the new-account road); the album picked is remembered by the account, stored at once.
  void AccountPicked(int row);
  void AlbumPicked(int row);
  // The album selector's "New album...": the name is asked here, the album made on the hub
  // worker and chosen.
  void NewAlbum();

  void ShowAccountsDialog();
  bool NewAccount(MainWindow::AfterAccount after);
  bool EditAccount(int index);
  void DeleteAccountAt(int index);
  // The refresh button: the session is checked first, then the albums fetched.
  void RefreshAlbums();
  AccountPropertiesDialog* MakePropertiesDialog(const AccountForm& start, QWidget* parent);

 private:
  void Loaded(std::unique_ptr<ServiceHub> hub, const std::string& message);
  // The list is read: the selectors and the accounts dialog are made from it.
  void Fill(const std::string& message);
  void ShowLockNotice();
  bool RunPropertiesDialog(bool editMode);
  void RefreshAfterAccount(MainWindow::AfterAccount after);
  // The current account's albums fetched on the hub worker (after a session check when asked);
  // `refreshed` runs here when they arrived.
  void StartRefresh(bool checkSession, std::function<void()> refreshed);

  // How long a save waits on this thread for another process's hold on the account file.
  static constexpr std::chrono::milliseconds kSaveWait{2000};

  MainWindow& w_;
  bool lockNotice_ = false;  // the status bar says the account file is waited for
};

}  // namespace skylift::gui
