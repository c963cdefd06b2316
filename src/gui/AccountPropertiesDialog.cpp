#include "AccountPropertiesDialog.h"

#include <QApplication>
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
#include "Icons.h"
#include "ImmichAccountFields.h"
#include "MessageDialog.h"
#include "Schemes.h"
#include "settings/SettingsStore.h"

namespace skylift::gui {

AccountPropertiesDialog::AccountPropertiesDialog(const AccountForm& start, QWidget* parent)
    : DialogBase(parent), editMode_(start.editMode) {
  setObjectName("fmNewAccnt");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(4);
  auto field = [&](QLabel*& label, QWidget* edit) {
    label = new QLabel(this);
    label->setBuddy(edit);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addSpacing(6);
  };
  name_ = new QLineEdit(this);
  field(nameLabel_, name_);
  service_ = new QComboBox(this);
  // Each row carries its service's stored number.
  for (const ServiceKind service : kServiceKinds)
    service_->addItem(QIcon(ServiceIconPath(service)), Q(std::string(ServiceName(service))),
                      ServiceNumber(service));
  field(serviceLabel_, service_);
  mail_ = new QLineEdit(this);
  mail_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
  field(mailLabel_, mail_);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  field(passwordLabel_, password_);
  immich_ = new ImmichAccountFields(start.server, start.apiKey, this);
  layout->addWidget(immich_);
  googleNote_ = new QLabel(this);
  googleNote_->setWordWrap(true);
  layout->addWidget(googleNote_);
  keep_ = new QCheckBox(this);
  layout->addWidget(keep_);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  ok_ = new QPushButton(QIcon(":/icons/check.svg"), QString(), this);
  cancel_ = new QPushButton(QIcon(":/icons/close.svg"), QString(), this);
  ok_->setMinimumSize(173, 30);
  cancel_->setMinimumSize(175, 30);
  ok_->setDefault(true);
  buttons->addWidget(ok_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);

  name_->setText(Q(start.name));
  const int row = service_->findData(ServiceNumber(start.service));
  service_->setCurrentIndex(row >= 0 ? row : 0);
  mail_->setText(Q(start.email));
  password_->setText(Q(start.password));
  keep_->setChecked(start.keepInfo);
  ServiceChanged();

  connect(service_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { ServiceChanged(); });
  connect(ok_, &QPushButton::clicked, this, [this] { Confirmed(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  mail_->installEventFilter(this);
  password_->installEventFilter(this);

  // The caption is the same in every language.
  setWindowTitle("Account Properties");
  ApplyLanguage();
  ApplyUiFonts(this);
  resize(374, 336);
  name_->setFocus();
  name_->selectAll();
}

void AccountPropertiesDialog::ApplyLanguage() {
  const std::pair<QLabel*, QWidget*> fields[] = {
      {nameLabel_, name_}, {serviceLabel_, service_}, {mailLabel_, mail_}, {passwordLabel_, password_}};
  const char* keys[] = {"ALS_ACCNT_NAME", "ALS_SERVICE", "ALS_EMAIL", "cap_password"};
  for (size_t i = 0; i < std::size(keys); ++i) {
    fields[i].first->setText(LM(keys[i]));
    fields[i].second->setAccessibleName(LC(keys[i]));
  }
  keep_->setText(LM("ALS_KEEP_REG_INFO"));
  googleNote_->setText(L("ALS_GOOGLE_SIGN_IN_NOTE"));
  ShowOkText();
  cancel_->setText(LM("ALS_MESSAGE_BUTTON_CANCEL"));
  cancel_->setToolTip(LC("ALS_MESSAGE_BUTTON_CANCEL"));
  cancel_->setAccessibleName(LC("ALS_MESSAGE_BUTTON_CANCEL"));
  immich_->ApplyLanguage();
}

// On Google's browser road the button says where it leads.
void AccountPropertiesDialog::ShowOkText() {
  const char* key = GoogleInBrowser() ? "ALS_SIGN_IN_WITH_GOOGLE" : "ALS_OK";
  ok_->setText(LM(key));
  ok_->setToolTip(LC(key));
  ok_->setAccessibleName(LC(key));
}

void AccountPropertiesDialog::SetImmichHttp(const HttpClientOptions& http) { immich_->SetHttpOptions(http); }

ServiceKind AccountPropertiesDialog::SelectedService() const {
  return ServiceFromNumber(service_->currentData().toInt());
}

void AccountPropertiesDialog::SetServiceLooks(const std::vector<ServiceLook>& looks) {
  looks_ = looks;
  for (const ServiceLook& look : looks_)
    if (const int row = service_->findData(ServiceNumber(look.service)); row >= 0)
      service_->setItemText(row, Q(look.title));
  ServiceChanged();
}

bool AccountPropertiesDialog::TakesPassword(ServiceKind service) const {
  for (const ServiceLook& look : looks_)
    if (look.service == service) return look.password;
  return service == ServiceKind::Picasa;
}

bool AccountPropertiesDialog::GoogleInBrowser() const {
  return SelectedService() == ServiceKind::Picasa && !TakesPassword(ServiceKind::Picasa);
}

void AccountPropertiesDialog::ServiceChanged() {
  // Only Picasa's ClientLogin takes an address and a password; Flickr, Facebook and Google's road
  // of today go through the browser, Immich takes a server's address and an API key.
  const bool password = TakesPassword(SelectedService());
  for (QWidget* w : std::initializer_list<QWidget*>{mailLabel_, mail_, passwordLabel_, password_})
    w->setVisible(password);
  immich_->setVisible(SelectedService() == ServiceKind::Immich);
  googleNote_->setVisible(GoogleInBrowser());
  ShowOkText();
}

AccountForm AccountPropertiesDialog::Form() const {
  AccountForm form;
  form.editMode = editMode_;
  form.name = S(name_->text());
  form.service = SelectedService();
  form.email = S(mail_->text());
  form.password = S(password_->text());
  form.server = immich_->Server();
  form.apiKey = immich_->Key();
  form.keepInfo = keep_->isChecked();
  return form;
}

void AccountPropertiesDialog::Confirmed() {
  if (Busy() || !confirm) return;
  const AccountForm form = Form();
  if (checkName) {
    const ConfirmOutcome check = checkName(form);
    if (check.kind == ConfirmOutcome::Kind::NameRefused) {
      ShowMessage(check.message, kAppTitle, MessageKind::Warning, MessagePreset::Ok, DefaultButton::First,
                  MessageCheckKind::None, nullptr, this);
      name_->setFocus();
      name_->selectAll();
      emit attemptFailed(Q(check.message));
      return;
    }
  }
  attempt_ = std::make_shared<Attempt>();
  SetBusy(true);
  confirm(form, attempt_);
}

void AccountPropertiesDialog::AttemptEnded(const ConfirmOutcome& outcome) {
  if (!attempt_) return;
  attempt_.reset();
  SetBusy(false);
  if (outcome.kind == ConfirmOutcome::Kind::Accepted) {
    accept();
    // The browser had the front: the window the dialog came from gets it back.
    if (QWidget* owner = parentWidget()) {
      owner->window()->raise();
      owner->window()->activateWindow();
    }
    return;
  }
  ShowMessage(outcome.message, kAppTitle,
              outcome.kind == ConfirmOutcome::Kind::NameRefused ? MessageKind::Warning : MessageKind::Error,
              MessagePreset::Ok, DefaultButton::First, MessageCheckKind::None, nullptr, this);
  if (outcome.kind == ConfirmOutcome::Kind::NameRefused) {
    name_->setFocus();
    name_->selectAll();
  }
  ComeToFront();
  emit attemptFailed(Q(outcome.message));
}

void AccountPropertiesDialog::SetBusy(bool busy) {
  ok_->setEnabled(!busy);
  for (QWidget* w : std::initializer_list<QWidget*>{name_, service_, mail_, password_, keep_})
    w->setEnabled(!busy);
  immich_->SetBusy(busy);
  if (busy)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
  cancel_->setEnabled(true);
}

void AccountPropertiesDialog::ComeToFront() {
  // After the browser step the dialog is behind the browser: bring it back.
  raise();
  activateWindow();
}

void AccountPropertiesDialog::done(int result) {
  // The check box's state is kept whichever way the dialog closes.
  SettingsStore().SetKeepLoginDetails(keep_->isChecked());
  if (attempt_) {
    attempt_->wanted = false;
    attempt_.reset();
    if (abandon) abandon();
  }
  DialogBase::done(result);
}

bool AccountPropertiesDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (watched == mail_) {
        password_->setFocus();
        return true;
      }
      if (watched == password_) {
        Confirmed();
        return true;
      }
    }
  }
  return DialogBase::eventFilter(watched, event);
}

}  // namespace skylift::gui
