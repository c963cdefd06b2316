#include "PhotoOptionsBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "GuiText.h"
#include "MessageDialog.h"
#include "settings/SettingsStore.h"
#include "text/SafeFormat.h"

namespace skylift::gui {

PhotoOptionsBox::PhotoOptionsBox(QWidget* parent) : QGroupBox(parent) {
  setObjectName("PhotoOptions");
  auto* layout = new QVBoxLayout(this);
  titleLabel_ = new QLabel(this);
  titleFrom_ = new QComboBox(this);
  titleLabel_->setBuddy(titleFrom_);
  location_ = new QCheckBox(this);
  places_ = new QCheckBox(this);
  all_ = new QCheckBox(this);
  layout->addWidget(titleLabel_);
  layout->addWidget(titleFrom_);
  layout->addSpacing(6);
  layout->addWidget(location_);
  auto* indented = new QHBoxLayout;
  indented->addSpacing(20);
  indented->addWidget(places_);
  layout->addLayout(indented);
  layout->addWidget(all_);
  // Place names go only with the position; all metadata takes both anyway.
  connect(location_, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(all_, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  ApplyLanguage();
}

void PhotoOptionsBox::ApplyLanguage() {
  setTitle(LC("ALS_PHOTO_DETAILS"));
  titleLabel_->setText(LC("ALS_TITLE_FROM"));
  const int current = titleFrom_->currentIndex();
  titleFrom_->clear();
  titleFrom_->addItem(L("ALS_TITLE_FROM_METADATA"));  // TitleSource's numbers, in order
  titleFrom_->addItem(L("ALS_TITLE_FROM_NAME"));
  titleFrom_->setCurrentIndex(current < 0 ? 0 : current);
  titleFrom_->setAccessibleName(titleLabel_->text());
  location_->setText(L("ALS_STRIP_LOCATION"));
  places_->setText(L("ALS_STRIP_PLACES"));
  all_->setText(L("ALS_STRIP_METADATA"));
}

void PhotoOptionsBox::Load(SettingsStore& settings) {
  titleFrom_->setCurrentIndex(settings.GetTitleFrom() == 1 ? 1 : 0);
  const int level = settings.GetStripLocation();
  location_->setChecked(level == 1 || level == 2);
  places_->setChecked(level == 2);
  all_->setChecked(settings.GetStripAllMetadata());
  UpdateEnabled();
}

void PhotoOptionsBox::Store(SettingsStore& settings) const {
  settings.SetTitleFrom(titleFrom_->currentIndex() == 1 ? 1 : 0);
  settings.SetStripLocation(!location_->isChecked() ? 0 : places_->isChecked() ? 2 : 1);
  settings.SetStripAllMetadata(all_->isChecked());
}

void PhotoOptionsBox::UpdateEnabled() {
  location_->setEnabled(!all_->isChecked());
  places_->setEnabled(location_->isChecked() && !all_->isChecked());
}

PhotoOptions PhotoOptionsForRun(ServiceKind service, QWidget* parent) {
  SettingsStore settings;
  PhotoOptions options = LoadPhotoOptions(settings);
  if (TakeLocationNote(settings, service, options)) {
    auto* note = new MessageDialog(SafeFormat(Lang("ALS_LOCATION_NOTE"), {std::string(ServiceName(service))}),
                                   kAppTitle, MessageKind::Information, MessagePreset::Ok,
                                   DefaultButton::First, MessageCheckKind::None, parent);
    note->setObjectName("LocationNote");
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->setModal(false);
    note->show();
  }
  return options;
}

}  // namespace skylift::gui
