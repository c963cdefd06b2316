#pragma once
// The Preferences' part about what travels with the photos: where titles come from, and the
// location switches ("Remove location before sending", place names too, all metadata but the
// capture date, orientation and colour profile). Shown from the stored settings each time the
// dialog opens, stored by its Ok button. User-interface thread only.
#include <QGroupBox>

#include "accounts/AccountList.h"
#include "queue/PhotoDetails.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace skylift {
class SettingsStore;
}

namespace skylift::gui {

class PhotoOptionsBox : public QGroupBox {
  Q_OBJECT
 public:
  explicit PhotoOptionsBox(QWidget* parent = nullptr);
  void ApplyLanguage();
  void Load(SettingsStore& settings);
  void Store(SettingsStore& settings) const;

  QComboBox* TitleFrom() const { return titleFrom_; }
  QCheckBox* StripLocation() const { return location_; }
  QCheckBox* StripPlaces() const { return places_; }
  QCheckBox* StripMetadata() const { return all_; }

 private:
  void UpdateEnabled();

  QLabel* titleLabel_ = nullptr;
  QComboBox* titleFrom_ = nullptr;
  QCheckBox* location_ = nullptr;
  QCheckBox* places_ = nullptr;
  QCheckBox* all_ = nullptr;
};

// The run's photo choices from the settings; before the first run to a service with the
// location switch off, a note (not modal: the run goes on) says that positions are sent.
PhotoOptions PhotoOptionsForRun(ServiceKind service, QWidget* parent);

}  // namespace skylift::gui
