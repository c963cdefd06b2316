#include "AccountRoads.h"

#include <QInputDialog>
#include <QPointer>

#include "AccountPropertiesDialog.h"
#include "AccountsDialog.h"
#include "GuiText.h"
#include "UiQuestions.h"
#include "MessageDialog.h"
#include "QueueModel.h"
#include "settings/PassPhrase.h"
#include "settings/SettingsStore.h"

namespace skylift::gui {

void AccountRoads::RefreshAlbums() {
  if (w_.jobs_.Busy()) return;
  // The button checks the session first; a session that is not good does nothing.
  StartRefresh(true, [this] {
    w_.controller_->AlbumsRefreshed();
    w_.DropDownAlbums();
  });
}

void AccountRoads::StartRefresh(bool checkSession, std::function<void()> refreshed) {
  if (!w_.flows_ || !w_.controller_ || !w_.hub_->Accounts().HasCurrent()) return;
  ++w_.refreshing_;
  w_.flows_->RefreshAlbums(checkSession,
                           [this, refreshed = std::move(refreshed)](bool loggedIn, const std::string& error) {
                             --w_.refreshing_;
                             w_.UpdateCommands();
                             if (!error.empty())
                               w_.ShowErrorBox(error);
                             else if (loggedIn)
                               refreshed();
                             emit w_.albumsRefreshed();
                           });
}

void AccountRoads::AccountPicked(int row) {
  if (!w_.controller_) return;
  w_.controller_->AccountPicked(row, [this] { return NewAccount(MainWindow::AfterAccount::DefaultAlbum); });
  if (!w_.controller_->NewAccountSelected() && w_.flows_) w_.flows_->Chosen();
  w_.model_->MarksChanged();
  w_.UpdateCommands();
}

void AccountRoads::AlbumPicked(int row) {
  if (!w_.controller_) return;
  const bool newAlbum = w_.controller_->IsNewAlbumRow(row);
  w_.controller_->AlbumPicked(row);  // the new-album entry leaves the selection where it was
  if (newAlbum)
    NewAlbum();
  else if (w_.flows_)
    w_.flows_->Store();
}

void AccountRoads::NewAlbum() {
  if (!w_.flows_ || !w_.controller_ || w_.jobs_.Busy()) return;
  bool ok = false;
  const QString name =
      QInputDialog::getText(&w_, kAppTitle, L("ALS_NEW_ALBUM_NAME"), QLineEdit::Normal, QString(), &ok);
  if (!ok || name.trimmed().isEmpty()) return;
  // Made on the hub worker; the selectors wait for it like a refresh.
  ++w_.refreshing_;
  w_.UpdateCommands();
  w_.flows_->CreateAlbum(S(name.trimmed()), [this](const std::string& album, const std::string& error) {
    --w_.refreshing_;
    w_.UpdateCommands();
    if (!error.empty()) {
      w_.ShowErrorBox(error);
    } else {
      w_.controller_->AlbumsRefreshed();
      w_.controller_->SelectAlbum(album);
    }
    emit w_.albumsRefreshed();
  });
}

void AccountRoads::ShowAccountsDialog() {
  if (!w_.hub_ || !w_.accountsDialog_ || w_.upload_.Running()) return;
  w_.accountsDialog_->SetInitialRow(InitialAccountRow(w_.hub_->Accounts()));
  w_.accountsDialog_->exec();
}

AccountPropertiesDialog* AccountRoads::MakePropertiesDialog(const AccountForm& start, QWidget* parent) {
  auto* dialog = new AccountPropertiesDialog(start, parent);
  dialog->SetServiceLooks(ServiceLooks(*w_.hub_));
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->SetImmichHttp(w_.startUp_.config.HttpOptions());
  if (w_.stayOnTop_.load()) dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  dialog->checkName = [this](const AccountForm& form) { return CheckAccountName(*w_.hub_, form); };
  dialog->abandon = [this] {
    if (w_.hub_) w_.hub_->AbortTransfer();
  };
  return dialog;
}

bool AccountRoads::RunPropertiesDialog(bool editMode) {
  QWidget* parent = w_.accountsDialog_ && w_.accountsDialog_->isVisible()
                        ? static_cast<QWidget*>(w_.accountsDialog_)
                        : static_cast<QWidget*>(&w_);
  if (w_.stayOnTop_.load() && w_.accountsDialog_)
    w_.accountsDialog_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const AccountForm start = StartAccountForm(*w_.hub_, editMode, SettingsStore().KeepLoginDetails());
  std::unique_ptr<AccountPropertiesDialog> dialog(MakePropertiesDialog(start, parent));
  QPointer<AccountPropertiesDialog> guard(dialog.get());
  dialog->confirm = [this, guard](const AccountForm& form,
                                  std::shared_ptr<AccountPropertiesDialog::Attempt> attempt) {
    w_.flows_->Confirm(
        form, [guard, attempt = std::move(attempt)] { return attempt->wanted && guard; },
        [guard](const ConfirmOutcome& out) { guard->AttemptEnded(out); });
  };
  w_.activeProperties_ = dialog.get();
  const bool ok = dialog->exec() == QDialog::Accepted;
  w_.activeProperties_ = nullptr;
  return ok;
}

bool AccountRoads::NewAccount(MainWindow::AfterAccount after) {
  if (!w_.hub_ || !w_.controller_ || w_.jobs_.Busy()) return false;
  if (!RunPropertiesDialog(false)) return false;
  w_.controller_->AccountCreated();
  if (w_.accountsDialog_) w_.accountsDialog_->Fill(w_.hub_->Accounts());
  RefreshAfterAccount(after);
  return true;
}

bool AccountRoads::EditAccount(int index) {
  if (!w_.hub_ || !w_.controller_ || w_.jobs_.Busy() || index < 0 || index >= w_.hub_->Accounts().Count())
    return false;
  const int before = w_.hub_->Accounts().CurrentIndex();
  w_.hub_->Accounts().SetCurrentIndex(index);
  if (!RunPropertiesDialog(true)) {
    // Nothing changed: the account the selector shows stays the one a run would use.
    w_.hub_->Accounts().SetCurrentIndex(before);
    return false;
  }
  w_.controller_->AccountEdited();
  Account rec;
  w_.hub_->GetCurrentAccount(rec);
  if (w_.accountsDialog_) w_.accountsDialog_->UpdateEntry(index, rec);
  RefreshAfterAccount(MainWindow::AfterAccount::DefaultAlbum);
  return true;
}

void AccountRoads::DeleteAccountAt(int index) {
  if (!w_.flows_ || !w_.controller_ || w_.jobs_.Busy()) return;
  w_.flows_->Delete(index);
  w_.controller_->AccountDeleted();  // the marks go with the account that was current
  if (w_.accountsDialog_) w_.accountsDialog_->Fill(w_.hub_->Accounts());
  w_.UpdateCommands();
}

void AccountRoads::RefreshAfterAccount(MainWindow::AfterAccount after) {
  // The log-in brought the albums already; the refresh makes sure the list is the service's
  // own and picks the default album.
  StartRefresh(false, [this, after] {
    w_.controller_->AlbumsRefreshedToDefault();
    w_.model_->MarksChanged();
    if (after == MainWindow::AfterAccount::AskAlbum && w_.controller_->DefaultAlbumRow() > 0) {
      ShowInformation("ALS_SELECT_ALBUM", &w_);
      w_.DropDownAlbums();
    }
  });
}

void AccountRoads::Load() {
  // Another process holding the account file's lock is waited for aloud: the notice goes to the
  // status bar, since the window shows nothing of the accounts meanwhile.
  LockWait wait = AccountList::DefaultLockWait();
  wait.onWaiting = [this] {
    QMetaObject::invokeMethod(
        &w_, [this] { ShowLockNotice(); }, Qt::QueuedConnection);
  };
  // Deriving the cipher key and reading the account file take a moment: the first frame must
  // not wait for them.
  w_.loader_ =
      std::async(std::launch::async, [this, config = w_.startUp_.config, file = w_.startUp_.accountFile,
                                      setup = w_.startUp_.setupCipher, opener = w_.startUp_.opener, wait] {
        std::string message;
        std::unique_ptr<ServiceHub> hub;
        std::string error;
        const bool cipher = setup ? setup(config, error) : SetupProcessCipher(config, &error);
        if (!cipher) message = "cannot set up the account cipher: " + error;
        try {
          hub = std::make_unique<ServiceHub>(config, *w_.questions_, opener, file, &wait);
          if (message.empty()) message = hub->LoadResult().message;
        } catch (const std::exception& e) {
          message = e.what();
        }
        // Owned by the queued call: freed with it if the window is gone before it runs.
        auto holder = std::make_shared<std::unique_ptr<ServiceHub>>(std::move(hub));
        QMetaObject::invokeMethod(
            &w_, [this, holder, message] { Loaded(std::move(*holder), message); }, Qt::QueuedConnection);
      });
}

void AccountRoads::Loaded(std::unique_ptr<ServiceHub> hub, const std::string& message) {
  if (!hub) {
    gui::ShowError(message.empty() ? "ALS_MESSAGE_00" : message, &w_);
    return;
  }
  w_.hub_ = std::move(hub);
  // Saves are made on this thread: a stuck holder of the lock holds them up only briefly; a save
  // that gave up is made again once the lock is free.
  LockWait saves = AccountList::DefaultLockWait();
  saves.onWaiting = nullptr;
  if (saves.timeout.count() < 0 || saves.timeout > kSaveWait) saves.timeout = kSaveWait;
  w_.hub_->Accounts().SetLockWait(saves);
  w_.flows_ = std::make_unique<AccountFlows>(*w_.hub_, w_.jobs_);
  w_.flows_->onStoreMessage = [this](const std::string& m) { w_.ShowStatus(StatusPanel::Messages, m); };
  if (w_.hub_->LoadResult().status == AccountFileLoad::Status::Busy) {
    // No empty selectors in silence: the notice stays until the file is read on the hub worker.
    ShowLockNotice();
    w_.flows_->LoadWhenFree([this](const AccountFileLoad& r) { Fill(r.message); });
    return;
  }
  Fill(message);
}

void AccountRoads::ShowLockNotice() {
  lockNotice_ = true;
  w_.ShowStatus(StatusPanel::Messages, kAccountLockNotice);
}

void AccountRoads::Fill(const std::string& message) {
  MainWindowView& view = w_;
  w_.controller_ = std::make_unique<MainWindowController>(w_.hub_->Accounts(), w_.queue_, view);
  w_.controller_->SetStayOnTop(w_.stayOnTop_);
  ServiceHub* hub = w_.hub_.get();
  w_.controller_->serviceTitles = [hub](ServiceKind s) { return hub->ServiceTitle(s); };
  w_.controller_->canCreateAlbum = [hub] { return hub->CanCreateAlbum(); };
  // A job changes the list on its worker (fresh log-in, refreshed albums): the selectors follow
  // once it is over, so the list is never read while the worker writes it.
  w_.hub_->Accounts().OnChange = [this](AccountList&) { w_.jobs_.AccountsChanged(); };
  w_.accountsDialog_ = new AccountsDialog(
      {[this] { NewAccount(MainWindow::AfterAccount::DefaultAlbum); },
       [this](int index) { EditAccount(index); }, [this](int index) { DeleteAccountAt(index); }},
      &w_);
  w_.accountsDialog_->serviceTitles = w_.controller_->serviceTitles;
  w_.accountsDialog_->Fill(w_.hub_->Accounts());
  w_.controller_->FillAccounts();
  w_.controller_->SelectLastAccount();
  w_.UpdateCommands();
  if (!message.empty() || lockNotice_) w_.ShowStatus(StatusPanel::Messages, message);
  lockNotice_ = false;
  if (!w_.startUpMessage_.empty()) w_.ShowStatus(StatusPanel::Messages, w_.startUpMessage_);
  emit w_.accountsLoaded();
}

}  // namespace skylift::gui
