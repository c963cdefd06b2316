// Which commands the window offers in which state.
#include "session/CommandState.h"

#include <gtest/gtest.h>

namespace skylift {
namespace {

TEST(EnabledCommands, FollowTheSessionsState) {
  SessionState idle;
  idle.accountsLoaded = true;
  idle.queueEmpty = false;
  const struct {
    const char* what;
    SessionState state;
    bool topBar, manage, upload, queue, abort, dialogBusy;
  } cases[] = {
      {"before the account file is read", SessionState{false, false, false, false, false, false}, false,
       false, false, true, false, false},
      {"ready with files", idle, true, true, true, true, false, false},
      {"empty queue", SessionState{true, false, false, false, true, false}, true, true, false, true, false,
       false},
      // A log-in of the properties dialog: Upload waits, the top bar does not.
      {"a hub job", SessionState{true, false, true, false, false, false}, true, true, false, true, false,
       true},
      // An album refresh: its result refills the selectors, which wait for it.
      {"a refresh", SessionState{true, false, true, true, false, false}, false, true, false, true, false,
       true},
      {"a run", SessionState{true, true, true, false, false, true}, false, true, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandsEnabled e = EnabledCommands(c.state);
    EXPECT_EQ(e.accountSelector, c.topBar);
    EXPECT_EQ(e.albumSelector, c.topBar);
    EXPECT_EQ(e.refreshAlbums, c.topBar);
    EXPECT_EQ(e.mainMenu, !c.state.running && !c.state.refreshing);
    EXPECT_EQ(e.manageAccounts, c.manage);
    EXPECT_EQ(e.upload, c.upload);
    EXPECT_EQ(e.queueList, c.queue);
    EXPECT_EQ(e.addFiles, c.queue);
    EXPECT_EQ(e.addFolder, c.queue);
    EXPECT_EQ(e.removeButton, c.queue);
    EXPECT_EQ(e.closeIsAbort, c.abort);
    EXPECT_EQ(e.accountsDialogBusy, c.dialogBusy);
    EXPECT_EQ(e.removeSelected, c.state.hasSelection);
  }
}

}  // namespace
}  // namespace skylift
