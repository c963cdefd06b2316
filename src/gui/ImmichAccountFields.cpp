#include "ImmichAccountFields.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include "GuiText.h"
#include "accounts/ImmichForm.h"
#include "text/StrUtil.h"

namespace skylift::gui {

ImmichAccountFields::ImmichAccountFields(const std::string& server, const std::string& key, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  serverLabel_ = new QLabel(this);
  server_ = new QLineEdit(this);
  server_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
  server_->setPlaceholderText("https://photos.example.org");
  serverLabel_->setBuddy(server_);
  warning_ = new QLabel(this);
  warning_->setWordWrap(true);
  warning_->setStyleSheet("color: #b00020;");
  keyLabel_ = new QLabel(this);
  key_ = new QLineEdit(this);
  key_->setEchoMode(QLineEdit::Password);
  keyLabel_->setBuddy(key_);
  test_ = new QPushButton(this);
  result_ = new QLabel(this);
  result_->setWordWrap(true);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(serverLabel_);
  layout->addWidget(server_);
  layout->addWidget(warning_);
  layout->addSpacing(6);
  layout->addWidget(keyLabel_);
  auto* keyRow = new QHBoxLayout;
  keyRow->addWidget(key_, 1);
  keyRow->addWidget(test_);
  layout->addLayout(keyRow);
  layout->addWidget(result_);

  server_->setText(Q(server));
  key_->setText(Q(key));
  connect(server_, &QLineEdit::textChanged, this, [this] {
    UpdateWarning();
    result_->clear();
  });
  connect(key_, &QLineEdit::textChanged, this, [this] { result_->clear(); });
  connect(test_, &QPushButton::clicked, this, [this] { StartTest(); });
  ApplyLanguage();
  UpdateWarning();
}

ImmichAccountFields::~ImmichAccountFields() {
  if (abort_) abort_->Abort();
}

void ImmichAccountFields::ApplyLanguage() {
  serverLabel_->setText(LM("ALS_IMMICH_SERVER"));
  server_->setAccessibleName(LC("ALS_IMMICH_SERVER"));
  keyLabel_->setText(LM("ALS_IMMICH_API_KEY"));
  key_->setAccessibleName(LC("ALS_IMMICH_API_KEY"));
  test_->setText(LM("ALS_IMMICH_TEST"));
  test_->setToolTip(LC("ALS_IMMICH_TEST"));
  test_->setAccessibleName(LC("ALS_IMMICH_TEST"));
  warning_->setText(L("ALS_IMMICH_HTTP_WARNING"));
}

std::string ImmichAccountFields::Server() const { return Trim(S(server_->text())); }
std::string ImmichAccountFields::Key() const { return Trim(S(key_->text())); }

void ImmichAccountFields::UpdateWarning() {
  // Said while the address is typed, before the key is ever sent to it.
  warning_->setVisible(IsPlainHttpAddress(Server()));
}

void ImmichAccountFields::SetBusy(bool busy) {
  for (QWidget* w : std::initializer_list<QWidget*>{server_, key_}) w->setEnabled(!busy);
  test_->setEnabled(!busy && !Testing());
}

void ImmichAccountFields::StartTest() {
  if (Testing()) return;
  abort_ = std::make_shared<AbortSignal>();
  test_->setEnabled(false);
  result_->setText(L("ALS_IMMICH_TESTING"));
  // The address may need resolving and the server may be slow: on a worker, the answer back
  // on this thread, dropped when the form is gone.
  QPointer<ImmichAccountFields> guard(this);
  QThreadPool::globalInstance()->start([guard, server = Server(), key = Key(), http = http_, abort = abort_] {
    const ImmichKeyTest test = TestImmichKey(server, key, http, abort);
    QMetaObject::invokeMethod(
        qApp,
        [guard, abort, ok = test.ok, message = Q(test.message)] {
          if (guard && guard->abort_ == abort) guard->TestEnded(ok, message);
        },
        Qt::QueuedConnection);
  });
}

void ImmichAccountFields::TestEnded(bool ok, const QString& message) {
  abort_.reset();
  test_->setEnabled(server_->isEnabled());
  result_->setText(message);
  result_->setStyleSheet(ok ? "color: #1b5e20;" : "color: #b00020;");
  emit testFinished(ok, message);
}

}  // namespace skylift::gui
