#pragma once
// What the window tests against skylift-sandbox share: the sandbox with Google's accounts host on
// TLS, a watcher that answers modal dialogs as a person would, the account form's steps, and the
// window opened on a configuration, its hub waited for, files queued and a run made.
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QSignalSpy>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "AccountPropertiesDialog.h"
#include "AccountsDialog.h"
#include "FailedFilesDialog.h"
#include "GuiTestMain.h"
#include "GuiText.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "TestCa.h"
#include "app/UrlOpener.h"
#include "settings/SettingsStore.h"

namespace skylift::test {

using gui::AccountPropertiesDialog;
using gui::AccountsDialog;
using gui::MainWindow;
using gui::MessageDialog;
using gui::StartUp;
namespace fs = std::filesystem;

inline const std::string kSamples = SKYLIFT_SOURCE_DIR "/samples";
inline const char* kEmail = "sandboxuser@gmail.com";
inline const char* kPassword = "sandbox-password";

// Tests never start a browser; the sandbox approves log-ins by itself. Addresses opened (the
// Picasa album page) are kept.
struct NoBrowser : UrlOpener {
  std::vector<std::string> opened;
  bool Open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
};

// The sandbox with Google's accounts host on TLS (a throw-away CA) and files kept in `data`.
struct SandboxWithTls {
  explicit SandboxWithTls(std::vector<std::string> extra = {})
      : ca(certs.path()), cert(ca.Issue("sandbox", {"127.0.0.1"})), sb(Args(std::move(extra))) {}
  std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> args{"--approve-all", "--data",    data.path(), "--tls-cert",
                                  cert.certFile,   "--tls-key", cert.keyFile};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  ServiceConfig Config() const { return test::SandboxConfig(sb, ca.certFile()); }
  // Photo files the sandbox stored for a service, as "album folder/name".
  std::vector<std::string> Stored(const std::string& service) const {
    std::vector<std::string> out;
    const fs::path root = data.path() + "/" + service;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file())
        out.push_back(e.path().parent_path().filename().string() + "/" + e.path().filename().string());
    return out;
  }
  test::TempDir data;
  test::TempDir certs;
  test::TestCa ca;
  test::IssuedCert cert;
  test::Sandbox sb;
};

// Answers the modal dialogs that come up while the test waits, from the event loop: message
// dialogs are recorded and closed with the button whose text is `answer` (else the first); the
// account properties dialog gets the next step of the script each time it is ready for input.
class Modals : public QObject {
 public:
  using Step = std::function<void(AccountPropertiesDialog*)>;
  Modals() {
    connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
    timer_.start(10);
  }
  void Script(std::vector<Step> steps) {
    steps_.assign(steps.begin(), steps.end());
    ready_ = nullptr;
  }
  bool ScriptDone() const { return steps_.empty(); }
  // What the watcher does with the accounts dialog, or a question asking for a text, when it shows.
  std::function<void(AccountsDialog*)> onAccounts;
  std::function<void(QInputDialog*)> onInput;
  QString answer;
  bool hold = false;  // leave message dialogs open
  std::vector<QString> messages;
  bool Saw(const QString& part) const {
    for (const auto& m : messages)
      if (m.contains(part)) return true;
    return false;
  }

 private:
  void Look() {
    QWidget* top = QApplication::activeModalWidget();
    if (auto* m = qobject_cast<MessageDialog*>(top)) {
      if (hold) return;
      messages.push_back(m->TextLabel()->text());
      QPushButton* chosen = m->Button(0);
      for (int i = 0; m->Button(i); ++i)
        if (!answer.isEmpty() && m->Button(i)->text().remove('&') == answer) chosen = m->Button(i);
      chosen->click();
    } else if (auto* f = qobject_cast<gui::FailedFilesDialog*>(top)) {
      // The summary's link after a run with failed files: the log, then each file and its reason.
      if (hold) return;
      QString text = f->Log()->toPlainText();
      for (int i = 0; i < f->List()->topLevelItemCount(); ++i)
        text += "\n" + f->List()->topLevelItem(i)->text(0) + ": " + f->List()->topLevelItem(i)->text(1);
      messages.push_back(text);
      f->CloseButton()->click();
    } else if (auto* d = qobject_cast<AccountPropertiesDialog*>(top)) {
      if (d->Busy() || steps_.empty()) return;
      if (ready_ != d) {
        // Ready now, and again each time an attempt ends without closing the dialog.
        ready_ = d;
        connect(d, &AccountPropertiesDialog::attemptFailed, this, [this, d] { again_ = d; });
        again_ = d;
      }
      if (again_ != d) return;
      again_ = nullptr;
      Step step = std::move(steps_.front());
      steps_.pop_front();
      Later([step, dialog = QPointer<AccountPropertiesDialog>(d)] {
        if (dialog) step(dialog);
      });
    } else if (auto* in = qobject_cast<QInputDialog*>(top)) {
      if (onInput)
        Later([f = std::exchange(onInput, nullptr), dialog = QPointer<QInputDialog>(in)] {
          if (dialog) f(dialog);
        });
    } else if (auto* a = qobject_cast<AccountsDialog*>(top)) {
      if (onAccounts)
        Later([f = std::exchange(onAccounts, nullptr), dialog = QPointer<AccountsDialog>(a)] {
          if (dialog) f(dialog);
        });
    }
  }
  // Outside the timer's slot: a step may open a modal dialog, and a timer does not fire again
  // while its slot runs.
  void Later(std::function<void()> f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); }
  QTimer timer_;
  std::deque<Step> steps_;
  QPointer<AccountPropertiesDialog> ready_, again_;
};

// Form steps.
inline Modals::Step Fill(const QString& name, ServiceKind service, const QString& email = {},
                         const QString& password = {}) {
  return [=](AccountPropertiesDialog* d) {
    d->NameEdit()->setText(name);
    d->ServiceBox()->setCurrentIndex(d->ServiceBox()->findData(ServiceNumber(service)));
    d->MailEdit()->setText(email);
    d->PasswordEdit()->setText(password);
    d->OkButton()->click();
  };
}
inline Modals::Step Password(const QString& password) {
  return [=](AccountPropertiesDialog* d) {
    d->PasswordEdit()->setText(password);
    d->OkButton()->click();
  };
}
inline Modals::Step Cancel() {
  return [](AccountPropertiesDialog* d) { d->CancelButton()->click(); };
}

// The window on `config`; addresses go to `opener` (a NoBrowser when none is given).
inline std::unique_ptr<MainWindow> Open(const ServiceConfig& config,
                                        const std::shared_ptr<UrlOpener>& opener = nullptr) {
  SettingsStore::SetServiceConfig(config);
  StartUp s;
  s.config = config;
  s.opener = opener ? opener : std::make_shared<NoBrowser>();
  return test::OpenWindow(std::move(s));
}

inline bool Idle(MainWindow& w) {
  if (w.HubBusy()) {
    QSignalSpy idle(&w, &MainWindow::hubIdle);
    if (!idle.wait(60000)) return false;
  }
  return true;
}

inline bool Queue(MainWindow& w, const std::vector<std::string>& paths) {
  w.AddPaths(paths);
  if (w.Adding()) {
    QSignalSpy done(&w, &MainWindow::addingFinished);
    if (!done.wait(30000)) return false;
  }
  return true;
}

// Upload pressed; true when the run ended.
inline bool Upload(MainWindow& w) {
  QSignalSpy finished(&w, &MainWindow::uploadFinished);
  w.UploadButton()->click();
  return w.Uploading() && finished.wait(120000);
}

// A new account through the properties dialog, and its album refresh.
inline bool MakeAccount(MainWindow& w, Modals& modals, const Modals::Step& fill) {
  modals.Script({fill});
  return w.NewAccount(MainWindow::AfterAccount::DefaultAlbum) && Idle(w);
}

// Copies of a JPEG that differ in a comment segment after the start marker: the same
// picture, other bytes, so the upload record takes each for a file of its own.
inline std::vector<std::string> Copies(const test::TempDir& dir, const std::string& sample, int count) {
  std::string bytes;
  {
    std::ifstream in(kSamples + "/" + sample, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) {
    const std::string path = dir.path() + "/photo-" + std::to_string(i) + ".jpg";
    const std::string comment = "copy " + std::to_string(i);
    const std::string segment = std::string("\xFF\xFE") + char(0) + char(comment.size() + 2) + comment;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, 2) + segment + bytes.substr(2);
    out.push_back(path);
  }
  return out;
}

}  // namespace skylift::test
