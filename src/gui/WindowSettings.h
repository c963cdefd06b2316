#pragma once
// What the main window keeps between starts besides the selectors' settings: its place and size
// on the screen, and the language and colour scheme chosen in Preferences (core's Preferences
// decides the order of hand-off, choice and system). Part of the main window; user-interface
// thread only.
#include "MainWindow.h"

namespace skylift::gui {

class WindowSettings {
 public:
  explicit WindowSettings(MainWindow& window) : w_(window) {}

  // Before the first show: the stored place, kept on a screen there is now.
  void RestorePlace();
  // A stored place was taken (the designed size is not fitted to the screen then).
  bool PlaceRestored() const { return restored_; }
  // With the other settings: the place of the window as it is not maximised, and whether it is.
  void StorePlace();
  // Preferences: the options dialog with the window's choices. Stay-on-top follows the box
  // whichever button closed it; the language and scheme OK changed are applied and stored.
  void ShowPreferences();

 private:
  MainWindow& w_;
  bool restored_ = false;
};

}  // namespace skylift::gui
