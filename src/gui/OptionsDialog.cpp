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
#include <tuple>

#include "GuiText.h"
#include "PhotoOptionsBox.h"
#include "Schemes.h"
#include "settings/SettingsStore.h"
#include "ui/Preferences.h"

namespace skylift::gui {

OptionsDialog::OptionsDialog(QWidget* parent) : DialogBase(parent) {
  setObjectName("fmOptions");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  const auto sizeBox = [&](QLabel*& label, QComboBox*& box) {
    label = new QLabel(this);
    box = new QComboBox(this);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumWidth(313);
    box->lineEdit()->installEventFilter(this);
    label->setBuddy(box);
    layout->addWidget(label);
    layout->addWidget(box);
  };
  sizeBox(sizeLabel_, size_);
  layout->addSpacing(8);
  sizeBox(immichSizeLabel_, immichSize_);
  onTop_ = new QCheckBox(this);
  layout->addSpacing(16);
  layout->addWidget(onTop_);
  languageLabel_ = new QLabel(this);
  language_ = new QComboBox(this);
  languageLabel_->setBuddy(language_);
  schemeLabel_ = new QLabel(this);
  scheme_ = new QComboBox(this);
  schemeLabel_->setBuddy(scheme_);
  for (const SchemeChoice& c : SchemeChoices()) scheme_->addItem(QString(), c.number);
  layout->addSpacing(16);
  layout->addWidget(languageLabel_);
  layout->addWidget(language_);
  layout->addSpacing(8);
  layout->addWidget(schemeLabel_);
  layout->addWidget(scheme_);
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
  connect(immichSize_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    immichChoice_.SelectItem(index);
    ShowChoice();
  });
  connect(ok_, &QPushButton::clicked, this, [this] {
    SettingsStore settings;
    choice_.CheckDefaultSize(settings);
    photo_->Store(settings);
    immichChoice_.CheckDefaultSize(settings, SizeFor::OwnServer);
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  ApplyLanguage();
  ApplyUiFonts(this);
  resize(331, 292);
}

void OptionsDialog::showEvent(QShowEvent* event) {
  // What Cancel left unstored does not come back.
  SettingsStore settings;
  photo_->Load(settings);
  DialogBase::showEvent(event);
}

void OptionsDialog::ApplyLanguage() {
  setWindowTitle(LC("ALS_PREFERENCES"));
  sizeLabel_->setText(LM("ALS_DEF_FILE_SIZE"));
  immichSizeLabel_->setText(LM("ALS_IMMICH_FILE_SIZE"));
  onTop_->setText(LM("ALS_STAY_ON_TOP"));
  languageLabel_->setText(LM("ALS_LANGUAGE"));
  language_->setAccessibleName(LC("ALS_LANGUAGE"));
  schemeLabel_->setText(LM("ALS_COLOR_SCHEME"));
  scheme_->setAccessibleName(LC("ALS_COLOR_SCHEME"));
  for (int i = 0; i < scheme_->count(); ++i)
    scheme_->setItemText(i, LC(SchemeChoices()[static_cast<size_t>(i)].nameKey));
  ok_->setText(LM("ALS_SAVE"));
  ok_->setToolTip(LC("ALS_SAVE"));
  ok_->setAccessibleName(LC("ALS_SAVE"));
  cancel_->setText(LM("ALS_FRM_CANCEL"));
  cancel_->setToolTip(LC("ALS_FRM_CANCEL"));
  cancel_->setAccessibleName(LC("ALS_FRM_CANCEL"));
  photo_->ApplyLanguage();
  for (auto [choice, box, key] : {std::tuple{&choice_, size_, "ALS_DEF_FILE_SIZE"},
                                  std::tuple{&immichChoice_, immichSize_, "ALS_IMMICH_FILE_SIZE"}}) {
    choice->ApplyLanguage();
    box->clear();
    for (const auto& item : choice->Items()) box->addItem(Q(item));
    box->setAccessibleName(LC(key));
    box->lineEdit()->setAccessibleName(LC(key));
  }
  ShowChoice();
}

void OptionsDialog::SetLanguages(const std::vector<std::string>& languages) {
  language_->clear();
  for (const auto& line : languages) {
    const std::string name = line.substr(0, line.find('='));
    language_->addItem(Q(LanguageAutonym(name)), Q(name));
  }
}

void OptionsDialog::SetLanguageAndScheme(const std::string& language, int scheme) {
  language_->setCurrentIndex(
      std::max(0, language_->findData(Q(language), Qt::UserRole, Qt::MatchFixedString)));
  scheme_->setCurrentIndex(std::max(0, scheme_->findData(scheme)));
}

std::string OptionsDialog::ChosenLanguage() const { return S(language_->currentData().toString()); }

int OptionsDialog::ChosenScheme() const { return scheme_->currentData().toInt(); }

void OptionsDialog::LoadChoice() {
  SettingsStore settings;
  choice_.Load(settings);
  immichChoice_.Load(settings, SizeFor::OwnServer);
  ShowChoice();
}

void OptionsDialog::ShowChoice() {
  Show(choice_, size_);
  Show(immichChoice_, immichSize_);
}

void OptionsDialog::Show(const SizeChoice& choice, QComboBox* box) {
  const QString text = Q(choice.Text());
  const int index = box->findText(text, Qt::MatchExactly);
  box->setCurrentIndex(index);
  box->setEditText(text);
}

bool OptionsDialog::StayOnTopBox() const { return onTop_->isChecked(); }
void OptionsDialog::SetStayOnTopBox(bool on) { onTop_->setChecked(on); }

bool OptionsDialog::eventFilter(QObject* watched, QEvent* event) {
  // Every key typed into the size field goes through the size choice's filter: digits build a
  // number of 1..5000, Backspace empties the field, anything else is dropped.
  SizeChoice* choice = watched == size_->lineEdit()         ? &choice_
                       : watched == immichSize_->lineEdit() ? &immichChoice_
                                                            : nullptr;
  if (choice && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString t = key->text();
    const bool backspace = key->key() == Qt::Key_Backspace;
    if (backspace || (t.size() == 1 && t.at(0).unicode() >= 0x20 && t.at(0).unicode() < 0x7f) ||
        (t.size() == 1 && t.at(0).unicode() >= 0x7f)) {
      const char c =
          backspace ? '\b' : (t.at(0).unicode() < 0x80 ? static_cast<char>(t.at(0).unicode()) : '?');
      choice->KeyPress(c);
      ShowChoice();
      return true;
    }
  }
  return DialogBase::eventFilter(watched, event);
}

}  // namespace skylift::gui
