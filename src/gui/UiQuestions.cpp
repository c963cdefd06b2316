#include "UiQuestions.h"

#include <QApplication>
#include <QInputDialog>
#include <QThread>
#include <QWidget>

#include "AccountPropertiesDialog.h"
#include "GuiText.h"
#include "MessageDialog.h"
#include "settings/SettingsStore.h"

namespace skylift::gui {

// The properties dialog opens on the user-interface thread while the run's thread waits; each
// confirm comes back to the run's thread, which logs in and reports the outcome to the dialog.
class UiQuestions::RunReLogin : public PasswordReLogin {
 public:
  explicit RunReLogin(UiQuestions* q) : q_(q) {}

  std::optional<AccountForm> Ask(const AccountForm& form, const ConfirmOutcome* failure) override {
    auto answer = std::make_shared<std::promise<std::optional<AccountForm>>>();
    std::future<std::optional<AccountForm>> wait = answer->get_future();
    const std::optional<ConfirmOutcome> failed =
        failure ? std::optional<ConfirmOutcome>(*failure) : std::nullopt;
    const bool asked = q_->AskOnUi([this, form, failed, answer] {
      if (!failed) {
        Open(form, answer);
      } else if (dialog_ && dialog_->isVisible()) {
        pending_ = answer;
        dialog_->AttemptEnded(*failed);  // shows the error; the user corrects or cancels
      } else {
        answer->set_value(std::nullopt);
      }
    });
    if (!asked || !q_->WaitUnlessClosing(wait)) return std::nullopt;
    return wait.get();
  }

  void Accepted() override {
    q_->AskOnUi([this] {
      if (dialog_) dialog_->AttemptEnded(ConfirmOutcome{ConfirmOutcome::Kind::Accepted, {}});
    });
  }

 private:
  using Answer = std::shared_ptr<std::promise<std::optional<AccountForm>>>;

  void Open(const AccountForm& form, const Answer& answer) {
    pending_ = answer;
    AccountForm start = form;
    start.keepInfo = SettingsStore().KeepLoginDetails();
    dialog_ = q_->hooks_.makeDialog(start);
    dialog_->setAttribute(Qt::WA_DeleteOnClose, true);
    // During a run the list belongs to the run's thread, which is waiting: reading it is safe.
    dialog_->confirm = [this](const AccountForm& typed,
                              const std::shared_ptr<AccountPropertiesDialog::Attempt>&) { Give(typed); };
    QObject::connect(dialog_, &QDialog::finished, q_->window_, [this](int result) {
      if (result != QDialog::Accepted) Give(std::nullopt);
    });
    q_->hooks_.dialogShown(dialog_);
    dialog_->open();
  }

  void Give(std::optional<AccountForm> form) {
    if (Answer a = std::exchange(pending_, nullptr)) a->set_value(std::move(form));
  }

  UiQuestions* q_;
  QPointer<AccountPropertiesDialog> dialog_;  // user-interface thread only
  Answer pending_;                            // user-interface thread only
};

UiQuestions::UiQuestions(QWidget* window, Hooks hooks)
    : window_(window), hooks_(std::move(hooks)), relogin_(std::make_unique<RunReLogin>(this)) {}

UiQuestions::~UiQuestions() = default;

PasswordReLogin& UiQuestions::ReLogin() { return *relogin_; }

bool UiQuestions::AskOnUi(std::function<void()> question) {
  if (QThread::currentThread() == window_->thread()) {
    question();
    return true;
  }
  auto answered = std::make_shared<std::promise<void>>();
  std::future<void> wait = answered->get_future();
  QMetaObject::invokeMethod(
      window_,
      [question = std::move(question), answered] {
        question();
        answered->set_value();
      },
      Qt::QueuedConnection);
  return WaitUnlessClosing(wait);
}

QWidget* UiQuestions::QuestionParent() {
  QWidget* modal = QApplication::activeModalWidget();
  return modal ? modal : window_;
}

void UiQuestions::BrowserPrompt(const std::string& text) {
  AskOnUi([this, text] {
    ShowMessage(text, kAppTitle, MessageKind::Information, MessagePreset::Ok, DefaultButton::First,
                MessageCheckKind::None, nullptr, QuestionParent());
  });
}

std::string UiQuestions::AskCode(const std::string& text) {
  std::string code;
  AskOnUi([this, text, &code] {
    bool ok = false;
    const QString typed =
        QInputDialog::getText(QuestionParent(), kAppTitle, L(text), QLineEdit::Normal, QString(), &ok);
    if (ok) code = S(typed.trimmed());
  });
  return code;
}

bool UiQuestions::StayOnTop() const { return hooks_.stayOnTop(); }

void UiQuestions::SetStayOnTop(bool on) {
  // Lifted around a log-in (on the hub worker) so the browser can come to the front.
  AskOnUi([this, on] { hooks_.setStayOnTop(on); });
}

}  // namespace skylift::gui
