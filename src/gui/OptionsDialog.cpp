#include "OptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "GuiText.h"
#include "PhotoOptionsBox.h"
#include "Schemes.h"
#include "settings/SettingsStore.h"

namespace skylift::gui {

OptionsDialog::OptionsDialog(QWidget* parent) : DialogBase(parent) {
  setObjectName("fmOptions");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  sizeLabel_ = new QLabel(this);
  size_ = new QComboBox(this);
  size_->setEditable(true);
  size_->setInsertPolicy(QComboBox::NoInsert);
  size_->setMinimumWidth(313);
  size_->lineEdit()->installEventFilter(this);
  sizeLabel_->setBuddy(size_);
  onTop_ = new QCheckBox(this);
  layout->addWidget(sizeLabel_);
  layout->addWidget(size_);
  layout->addSpacing(16);
  layout->addWidget(onTop_);
  photo_ = new PhotoOptionsBox(this);
  layout->addSpacing(8);
  layout->addWidget(photo_);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(QIcon(":/icons/upload.svg"), QString(), this);
  cancel_ = new QPushButton(QIcon(":/icons/close.svg"), QString(), this);
  ok_->setMinimumWidth(133);
  cancel_->setMinimumWidth(133);
  ok_->setDefault(true);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);

  connect(size_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    choice_.SelectItem(index);
    ShowChoice();
  });
  connect(ok_, &QPushButton::clicked, this, [this] {
    SettingsStore settings;
    choice_.CheckDefaultSize(settings);
    photo_->Store(settings);
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  ApplyLanguage();
  ApplyUiFonts(this);
  resize(331, 242);
}

void OptionsDialog::showEvent(QShowEvent* event) {
  // What Cancel left unstored does not come back.
  SettingsStore settings;
  photo_->Load(settings);
  DialogBase::showEvent(event);
}

void OptionsDialog::ApplyLanguage() {
  setWindowTitle(LC("ALS_PREFERENCES"));
  sizeLabel_->setText(LC("ALS_DEF_FILE_SIZE"));
  onTop_->setText(LC("ALS_STAY_ON_TOP"));
  ok_->setText(LC("ALS_SAVE"));
  ok_->setToolTip(ok_->text());
  cancel_->setText(LC("ALS_FRM_CANCEL"));
  cancel_->setToolTip(cancel_->text());
  photo_->ApplyLanguage();
  choice_.ApplyLanguage();
  size_->clear();
  for (const auto& item : choice_.Items()) size_->addItem(Q(item));
  size_->setAccessibleName(sizeLabel_->text());
  ShowChoice();
}

void OptionsDialog::LoadChoice() {
  SettingsStore settings;
  choice_.Load(settings);
  ShowChoice();
}

void OptionsDialog::ShowChoice() {
  const QString text = Q(choice_.Text());
  const int index = size_->findText(text, Qt::MatchExactly);
  size_->setCurrentIndex(index);
  size_->setEditText(text);
}

bool OptionsDialog::StayOnTopBox() const { return onTop_->isChecked(); }
void OptionsDialog::SetStayOnTopBox(bool on) { onTop_->setChecked(on); }

bool OptionsDialog::eventFilter(QObject* watched, QEvent* event) {
  // Every key typed into the size field goes through the size choice's filter: digits build a
  // number of 1..5000, Backspace empties the field, anything else is dropped.
  if (watched == size_->lineEdit() && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString t = key->text();
    const bool backspace = key->key() == Qt::Key_Backspace;
    if (backspace || (t.size() == 1 && t.at(0).unicode() >= 0x20 && t.at(0).unicode() < 0x7f) ||
        (t.size() == 1 && t.at(0).unicode() >= 0x7f)) {
      const char c =
          backspace ? '\b' : (t.at(0).unicode() < 0x80 ? static_cast<char>(t.at(0).unicode()) : '?');
      choice_.KeyPress(c);
      ShowChoice();
      return true;
    }
  }
  return DialogBase::eventFilter(watched, event);
}

}  // namespace skylift::gui
