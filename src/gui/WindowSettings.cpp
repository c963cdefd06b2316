#include "WindowSettings.h"

#include <QGuiApplication>
#include <QScreen>

#include "OptionsDialog.h"
#include "Schemes.h"
#include "settings/SettingsStore.h"
#include "text/StrUtil.h"
#include "ui/Preferences.h"

namespace skylift::gui {

void WindowSettings::RestorePlace() {
  SettingsStore settings;
  std::vector<ScreenArea> screens;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect r = s->availableGeometry();
    screens.push_back({r.x(), r.y(), r.width(), r.height()});
  }
  const WindowPlace place = PlaceOnScreens(StoredWindowPlace(settings), screens);
  if (!place.known) return;
  restored_ = true;
  w_.setGeometry(place.x, place.y, std::max(place.width, w_.minimumWidth()),
                 std::max(place.height, w_.minimumHeight()));
  if (place.maximized) w_.setWindowState(w_.windowState() | Qt::WindowMaximized);
}

void WindowSettings::StorePlace() {
  // Before the first show the window has no place of its own yet.
  if (!w_.shownOnce_) return;
  const bool maximized = w_.isMaximized();
  const QRect r = maximized || w_.isMinimized() ? w_.normalGeometry() : w_.geometry();
  if (!r.isValid()) return;
  SettingsStore settings;
  StoreWindowPlace(settings, {r.x(), r.y(), r.width(), r.height(), maximized, true});
}

void WindowSettings::ShowPreferences() {
  w_.HideDropHint();
  OptionsDialog* options = w_.options_;
  options->SetStayOnTopBox(w_.stayOnTop_);
  const std::string shownLanguage = w_.lang_.Language();
  const int shownScheme = CurrentColorScheme();
  options->SetLanguageAndScheme(shownLanguage, shownScheme);
  const bool ok = options->exec() == QDialog::Accepted;
  if (options->StayOnTopBox() != w_.stayOnTop_) w_.SetStayOnTopNow(options->StayOnTopBox());
  if (!ok) return;
  SettingsStore settings;
  const std::string language = options->ChosenLanguage();
  if (!language.empty() && !SameText(language, shownLanguage)) {
    w_.lang_.SetLanguage(language);
    settings.SetChosenLanguage(w_.lang_.Language());
    w_.ApplyLanguageToAll();
  }
  const int scheme = options->ChosenScheme();
  if (scheme != shownScheme) {
    w_.SetColorScheme(scheme);
    settings.SetChosenColorScheme(scheme);
  }
}

}  // namespace skylift::gui
