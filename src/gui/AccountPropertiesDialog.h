#pragma once
// The account properties dialog: a new account, or the current one changed. It draws the form
// (core AccountForm) and forwards the confirm to whoever owns the log-in: the window runs it on
// its hub worker (or, during a run, hands it to the run's thread). While an attempt is under way
// the dialog shows it is busy; Cancel stays usable and abandons the attempt. User-interface
// thread only.
#include <functional>
#include <memory>
#include <vector>

#include "DialogBase.h"
#include "accounts/AccountEditor.h"
#include "net/HttpClient.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace skylift::gui {

class ImmichAccountFields;

class AccountPropertiesDialog : public DialogBase {
  Q_OBJECT
 public:
  // One confirm's log-in. `wanted` turns false when the user abandoned it: its result must then
  // change nothing.
  struct Attempt {
    bool wanted = true;
  };
  // Starts the log-in (and the store) for `form`; the owner calls AttemptEnded on this dialog's
  // thread when it is over, unless the attempt is no longer wanted.
  using Confirm = std::function<void(const AccountForm& form, std::shared_ptr<Attempt> attempt)>;

  AccountPropertiesDialog(const AccountForm& start, QWidget* parent);
  void ApplyLanguage() override;
  // How each service is named and signs in (ServiceLooks of the hub): a Google account on
  // Google's road of today shows "Google Photos" and a browser sign-in instead of the e-mail and
  // password. Without it, Picasa takes a password and the services show their own names.
  void SetServiceLooks(const std::vector<ServiceLook>& looks);

  Confirm confirm;
  // The name check before any log-in (reads the account list).
  std::function<ConfirmOutcome(const AccountForm&)> checkName;
  // Cancel during an attempt: stop the request under way.
  std::function<void()> abandon;

  // The outcome of the attempt under way: Accepted closes the dialog with OK; a refused name or
  // a failed log-in is shown and the dialog stays open with its contents.
  void AttemptEnded(const ConfirmOutcome& outcome);

  AccountForm Form() const;
  bool Busy() const { return attempt_ != nullptr; }
  void Confirmed();  // the confirm button

  QLineEdit* NameEdit() const { return name_; }
  QComboBox* ServiceBox() const { return service_; }
  QLineEdit* MailEdit() const { return mail_; }
  QLineEdit* PasswordEdit() const { return password_; }
  // The note on Google's browser sign-in (shown on that road only).
  QLabel* GoogleNote() const { return googleNote_; }
  QCheckBox* KeepBox() const { return keep_; }
  ImmichAccountFields* ImmichFields() const { return immich_; }
  // The network settings the Immich key's "Test" uses.
  void SetImmichHttp(const HttpClientOptions& http);
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 signals:
  // An attempt ended without closing the dialog (tests wait for it).
  void attemptFailed(const QString& message);

 public slots:
  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowOkText();
  void ServiceChanged();
  ServiceKind SelectedService() const;
  bool TakesPassword(ServiceKind service) const;
  bool GoogleInBrowser() const;
  void SetBusy(bool busy);
  void ComeToFront();

  bool editMode_ = false;
  std::shared_ptr<Attempt> attempt_;
  QLabel* nameLabel_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLabel* serviceLabel_ = nullptr;
  QComboBox* service_ = nullptr;
  QLabel* mailLabel_ = nullptr;
  QLineEdit* mail_ = nullptr;
  QLabel* passwordLabel_ = nullptr;
  QLineEdit* password_ = nullptr;
  ImmichAccountFields* immich_ = nullptr;
  QLabel* googleNote_ = nullptr;
  QCheckBox* keep_ = nullptr;
  std::vector<ServiceLook> looks_;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace skylift::gui
