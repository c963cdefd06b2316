#pragma once
// Which of the window's commands can be used in which state, as plain data the window binds its
// controls to.
namespace skylift {

struct SessionState {
  bool accountsLoaded = false;  // the account file has been read and the selectors filled
  bool running = false;         // an upload run is under way
  bool hubBusy = false;         // a hub job is under way or waiting
  bool refreshing = false;      // an album refresh is under way (the top bar waits for it)
  bool queueEmpty = true;
  bool hasSelection = false;  // rows selected in the queue
};

struct CommandsEnabled {
  bool mainMenu = false;
  bool manageAccounts = false;  // the main menu's "Manage accounts"
  bool accountSelector = false;
  bool albumSelector = false;
  bool refreshAlbums = false;
  bool upload = false;  // also with the create-new entry selected: it then opens the new-account dialog
  bool queueList = false;
  bool addFiles = false;
  bool addFolder = false;
  bool removeButton = false;
  bool removeSelected = false;      // the list menu's Remove
  bool closeIsAbort = false;        // Close reads Abort during a run
  bool accountsDialogBusy = false;  // New, Edit and Delete wait for the hub
  friend bool operator==(const CommandsEnabled&, const CommandsEnabled&) = default;
};

CommandsEnabled EnabledCommands(const SessionState& state);

}  // namespace skylift
