#pragma once
// The questions a worker asks the user (the browser prompt, the authorisation code, stay-on-top
// lifted around a log-in, the Picasa password during a run): each is put on the user-interface
// thread while the worker waits for the answer; a closing window releases a waiting worker.
#include <QPointer>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "accounts/AccountEditor.h"
#include "accounts/ServiceHub.h"

class QWidget;

namespace skylift::gui {

class AccountPropertiesDialog;

class UiQuestions : public HubPrompts {
 public:
  struct Hooks {
    std::function<bool()> stayOnTop;         // any thread
    std::function<void(bool)> setStayOnTop;  // user-interface thread
    // The properties dialog for the password asked again, over the window.
    std::function<AccountPropertiesDialog*(const AccountForm&)> makeDialog;
    // The properties dialog on screen changed (null: none).
    std::function<void(AccountPropertiesDialog*)> dialogShown;
  };
  UiQuestions(QWidget* window, Hooks hooks);
  ~UiQuestions() override;

  // HubPrompts, asked on a worker.
  void BrowserPrompt(const std::string& text) override;
  std::string AskCode(const std::string& text) override;
  bool StayOnTop() const override;
  void SetStayOnTop(bool on) override;

  // The Picasa password asked again during a run (a conversation: the run's thread logs in
  // itself and hands each outcome back to the dialog).
  PasswordReLogin& ReLogin();

  // Runs `question` on the user-interface thread and waits for it; false when the window closed
  // first. On the user-interface thread itself it just runs it.
  bool AskOnUi(std::function<void()> question);
  // The window closes: waiting workers stop waiting.
  void Close() { closing_.store(true); }

 private:
  class RunReLogin;
  // On a worker: waits for an answer from the user-interface thread; false when the window
  // closed first (a closing window drops the queued question, so it would never come).
  template <class T>
  bool WaitUnlessClosing(std::future<T>& answer) const {
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (closing_.load()) return false;
    return true;
  }
  // Where a worker's question is shown: over the modal dialog on screen, else the window.
  QWidget* QuestionParent();

  QWidget* window_;
  Hooks hooks_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<RunReLogin> relogin_;
};

}  // namespace skylift::gui
