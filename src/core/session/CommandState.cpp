#include "session/CommandState.h"

namespace skylift {

CommandsEnabled EnabledCommands(const SessionState& s) {
  CommandsEnabled c;
  // The selectors and the main menu wait for an album refresh: its result refills them.
  const bool topBar = !s.running && !s.refreshing;
  c.mainMenu = topBar;
  c.manageAccounts = s.accountsLoaded;
  c.accountSelector = c.albumSelector = c.refreshAlbums = topBar && s.accountsLoaded;
  c.upload = !s.running && s.accountsLoaded && !s.hubBusy && !s.queueEmpty;
  c.queueList = c.addFiles = c.addFolder = c.removeButton = !s.running;
  c.removeSelected = s.hasSelection;
  c.closeIsAbort = s.running;
  c.accountsDialogBusy = s.hubBusy;
  return c;
}

}  // namespace skylift
