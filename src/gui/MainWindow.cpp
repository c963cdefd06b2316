#include "MainWindow.h"

#include <iostream>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "AccountPropertiesDialog.h"
#include "AccountRoads.h"
#include "AccountsDialog.h"
#include "ConflictDialog.h"
#include "DetailsPane.h"
#include "PreviewPane.h"
#include "DialogBase.h"
#include "FileDrops.h"
#include "GuiText.h"
#include "Icons.h"
#include "MessageDialog.h"
#include "OptionsDialog.h"
#include "ProgressWindow.h"
#include "QueueModel.h"
#include "QueueView.h"
#include "RecordSide.h"
#include "RunView.h"
#include "Schemes.h"
#include "StatusMessages.h"
#include "ThumbnailProvider.h"
#include "UiQuestions.h"
#include "WindowSettings.h"
#include "app/HandOffChannel.h"
#include "app/SingleInstance.h"
#include "app/TerminalText.h"
#include "app/UrlOpener.h"
#include "imaging/ThumbnailCache.h"
#include "record/UploadRecord.h"
#include "session/CommandState.h"
#include "session/EndSignals.h"
#include "settings/PassPhrase.h"
#include "settings/SettingsStore.h"
#include "ui/Preferences.h"

namespace skylift::gui {

MainWindow::MainWindow(StartUp startUp) : startUp_(std::move(startUp)) {
  if (!startUp_.opener) startUp_.opener = std::make_shared<XdgUrlOpener>();
  setObjectName("fmSkylift");
  setWindowTitle(kAppTitle);
  setWindowIcon(QIcon(":/icons/skylift.svg"));
  previousLang_ = LangObj();
  SetLanguageTables(&lang_);
  model_ = new QueueModel(queue_, this);
  ui_.SetupUi(this, model_);
  details_ = new DetailsPane(queue_, ui_.list, static_cast<QWidget*>(ui_.preview));
  ui_.preview->DetailsSlot()->addWidget(details_, 1);
  messages_ = new StatusMessages(ui_.messagesPanel);
  roads_ = std::make_unique<AccountRoads>(*this);
  run_ = std::make_unique<RunView>(*this);
  settings_ = std::make_unique<WindowSettings>(*this);
  settings_->RestorePlace();
  recordSide_ = std::make_unique<RecordSide>(*this, startUp_.recordFile.value_or(UploadRecordPath()));
  queueView_ = std::make_unique<QueueView>(
      *this, startUp_.queueStore.value_or(QueueStorePath()),
      startUp_.thumbnailFolder.value_or(ThumbnailCacheFolder(ThumbnailProvider::kListSide)),
      startUp_.listPictures);
  questions_ = std::make_unique<UiQuestions>(
      this, UiQuestions::Hooks{
                [this] { return stayOnTop_.load(); }, [this](bool on) { SetStayOnTopNow(on); },
                [this](const AccountForm& start) { return roads_->MakePropertiesDialog(start, this); },
                [this](AccountPropertiesDialog* d) { activeProperties_ = d; }});
  Bind();
  StartDecisions();

  progress_ = new ProgressWindow(this);
  connect(progress_, &ProgressWindow::abortRequested, this, [this] { adding_.Abort(); });
  options_ = new OptionsDialog(this);
  options_->LoadChoice();
  options_->SetLanguages(lang_.Languages());
  options_->SetLanguageAndScheme(lang_.Language(), CurrentColorScheme());
  stayOnTop_ = SettingsStore().GetStayOnTop();
  queue_.OnChanged = [this] { QueueChanged(); };
  queue_.OnEdited = [this] { queueView_->Changed(); };
  ApplyLanguage();
  if (!languagesFound_) return;

  // Drops and the clipboard.
  ui_.list->setAcceptDrops(true);
  ui_.list->viewport()->setAcceptDrops(true);
  ui_.list->viewport()->installEventFilter(
      new FileDropFilter([this](const auto& files) { AddPaths(files); }, this));
  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdatePaste(); });
  UpdatePaste();

  if (startUp_.instance) {
    handOff_ = std::make_unique<HandOffServer>([this](const std::string& path) { HandOff(path); });
    if (handOff_->Listen(*startUp_.instance)) {
      // The event loop watches the channel: no polling timer.
      handOffNotifier_ = new QSocketNotifier(handOff_->fd(), QSocketNotifier::Read, this);
      connect(handOffNotifier_, &QSocketNotifier::activated, this, [this] { handOff_->Pump(0); });
    }
  }
  jobs_.onAccountsChanged = [this] {
    if (controller_) controller_->AccountsChanged();
  };
  jobs_.onBusyChanged = [this] { UpdateCommands(); };
  jobs_.onIdle = [this] { emit hubIdle(); };
  jobs_.onError = [this](const std::string& error) { ShowErrorBox(error); };
  roads_->Load();
}

MainWindow::~MainWindow() {
  // The next start must not wait for this one: the jobs below and the last save may wait for
  // another process's hold on the account file.
  if (handOffNotifier_) handOffNotifier_->setEnabled(false);
  if (handOff_) handOff_->Close();
  if (startUp_.instance) startUp_.instance->Release();
  questions_->Close();  // a worker waiting for an answer stops waiting
  upload_.CancelNow();
  if (hub_) hub_->AbortTransfer();
  jobs_.Stop();  // the job under way ends on its abort; the rest are dropped
  upload_.Stopped();
  queueView_->SaveNow(true);  // the marks the run gave are in
  if (loader_.valid()) loader_.wait();
  // What the workers posted goes now, while what it refers to still exists (a hub read after
  // the window began to close is freed with its call).
  QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
  if (controller_) controller_->StoreSettings();
  settings_->StorePlace();
  if (hub_) hub_->Accounts().OnChange = nullptr;
  controller_.reset();
  flows_.reset();
  if (hub_) {
    // The last save waits for the lock as long as any; what it could not store is said here,
    // since the window is gone.
    hub_->Accounts().SetLockWait(AccountList::DefaultLockWait());
    const AccountFileSave saved = hub_->SaveAccountsAtEnd();
    if (!saved.ok)
      std::cerr << "skylift: the account changes were not stored: " << TerminalText(saved.message) << "\n"
                << std::flush;
  }
  hub_.reset();
  queueView_.reset();
  queue_.OnChanged = nullptr;
  queue_.OnEdited = nullptr;
  SetLanguageTables(previousLang_);
}

void MainWindow::Bind() {
  connect(ui_.preferences, &QAction::triggered, this, [this] { ShowOptions(); });
  connect(ui_.help, &QAction::triggered, this, [this] { ShowHelp(); });
  connect(ui_.about, &QAction::triggered, this, [this] { ShowAbout(); });
  connect(ui_.manageAccounts, &QAction::triggered, this, [this] { ShowAccountsDialog(); });
  connect(ui_.menu, &QMenu::aboutToShow, this, [this] {
    HideDropHint();
    ui_.help->setEnabled(!HelpFilePath(startUp_.dataDir).empty());
  });
  connect(ui_.mainMenu, &QToolButton::clicked, this, [this] { ShowAccountsDialog(); });
  connect(ui_.upload, &QPushButton::clicked, this, [this] { StartUpload(); });
  connect(ui_.accounts, qOverload<int>(&QComboBox::activated), this, [this](int row) {
    if (!filling_) roads_->AccountPicked(row);
  });
  connect(ui_.albums, qOverload<int>(&QComboBox::activated), this, [this](int row) {
    if (!filling_) roads_->AlbumPicked(row);
  });
  connect(ui_.refresh, &QToolButton::clicked, this, [this] { RefreshAlbums(); });
  ui_.list->installEventFilter(this);
  connect(ui_.list, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { queueView_->ShowListMenu(p); });
  connect(ui_.list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    details_->ShowSelected();
    UpdateCommands();
  });
  connect(ui_.selectAll, &QAction::triggered, this, [this] { SelectAll(); });
  connect(ui_.remove, &QAction::triggered, this, [this] { RemoveSelected(); });
  connect(ui_.clearAll, &QAction::triggered, this, [this] { ClearAll(); });
  connect(ui_.paste, &QAction::triggered, this, [this] { Paste(); });
  modelTimer_.setInterval(30);
  modelTimer_.setSingleShot(true);
  connect(&modelTimer_, &QTimer::timeout, this, [this] { FlushQueueView(); });
  hintTimer_.setInterval(500);
  hintTimer_.setSingleShot(true);
  connect(&hintTimer_, &QTimer::timeout, this, [this] { ShowDropHint(); });
  connect(ui_.removeAll, &QAction::triggered, this, [this] { ClearAll(); });
  connect(ui_.removeUploaded, &QAction::triggered, this, [this] { RemoveUploaded(); });
  connect(ui_.removeMenu, &QMenu::aboutToShow, this,
          [this] { ui_.removeUploaded->setVisible(queue_.AnyUploaded()); });
  connect(ui_.addFiles, &QPushButton::clicked, this, [this] {
    HideDropHint();
    std::vector<std::string> paths;
    for (const QString& f : QFileDialog::getOpenFileNames(this, QString())) paths.push_back(S(f));
    AddPaths(paths);
  });
  connect(ui_.addFolder, &QPushButton::clicked, this, [this] {
    HideDropHint();
    const QString dir =
        QFileDialog::getExistingDirectory(this, L("ALS_SELECT_DIR"), QString(), QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty()) AddPaths({S(dir)});
  });
  connect(ui_.removeButton, &QToolButton::clicked, this, [this] { RemoveSelected(); });
  connect(ui_.close, &QPushButton::clicked, this, [this] {
    HideDropHint();
    if (upload_.Running())
      AbortUpload();
    else
      close();
  });
  connect(messages_, &StatusMessages::activated, this, [this](StatusMessages::Link link) {
    if (link == StatusMessages::Link::ErrorLog) run_->ShowLog();
  });
}

AccountPropertiesDialog* MainWindow::ActiveProperties() const { return activeProperties_.data(); }

QLabel* MainWindow::StatusLabel(StatusPanel panel) const {
  return panel == StatusPanel::State ? ui_.statePanel : ui_.messagesPanel;
}

void MainWindow::ShowErrorBox(const std::string& reason) {
  gui::ShowError(Lang("ALS_MESSAGE_00") + "\n" + reason, this);
}

void MainWindow::StartDecisions() {
  lang_.ScanFolder(startUp_.dataDir + "/lang/");
  languagesFound_ = lang_.LanguageCount() > 0;
  const HandOffChoice start = handOffs_.AtStart(startUp_.args, startUpMessage_);
  // A hand-off file without a language or a scheme would leave every text showing its key and
  // the window unpainted: the choice of Preferences, else the system's, stands in.
  SettingsStore settings;
  SelectStartLanguage(lang_, start.language, settings);
  gui::SetColorScheme(StartColorScheme(start.colorScheme, settings));
}

// --- MainWindowView ---------------------------------------------------------------------------

void MainWindow::ShowAccounts(const std::vector<std::string>& entries, int selected) {
  filling_ = true;
  ui_.accounts->clear();
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool last = i + 1 == entries.size();
    ServiceKind service = ServiceKind::None;
    if (!last && hub_ && static_cast<int>(i) < hub_->Accounts().Count())
      service = hub_->Accounts().At(static_cast<int>(i)).service;
    ui_.accounts->addItem(QIcon(ServiceIconPath(service)), Q(entries[i]));
  }
  ui_.accounts->setCurrentIndex(selected);
  filling_ = false;
}

void MainWindow::ShowAlbums(const std::vector<std::string>& entries, int selected) {
  filling_ = true;
  ui_.albums->clear();
  for (const auto& e : entries) ui_.albums->addItem(Q(e));
  ui_.albums->setCurrentIndex(selected);
  filling_ = false;
}

void MainWindow::SetAccountsPicture(ServiceKind service) {
  ui_.manageAccounts->setIcon(QIcon(ServiceIconPath(service)));
}

void MainWindow::ApplyStayOnTop(bool on) {
  stayOnTop_ = on;
  if (QWindow* w = windowHandle()) {
    // Changing the flag through the native window keeps its place and size.
    w->setFlag(Qt::WindowStaysOnTopHint, on);
  } else {
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
  }
}

void MainWindow::DropDownAlbums() { ui_.albums->showPopup(); }

void MainWindow::MarksCleared() { model_->MarksChanged(); }

// --- adding -----------------------------------------------------------------------------------

QueueQuestions::ConflictReply MainWindow::AskConflict(const std::string& newPath,
                                                      const std::string& queuedPath,
                                                      const std::string& newName) {
  if (conflictAnswerer) return conflictAnswerer(newPath, queuedPath, newName);
  progress_->SetShowAllowed(false);
  ConflictDialog dialog(newPath, queuedPath, newName, this);
  dialog.exec();
  progress_->SetShowAllowed(true);
  return {dialog.Answer(), dialog.ApplyForNext()};
}

void MainWindow::AddPaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  HideDropHint();
  adding_.Add(paths);
}

void MainWindow::AddingStarted() {
  progress_->BeginWork();
  setCursor(Qt::BusyCursor);
}

void MainWindow::ShowPath(const std::string& path) { progress_->ShowPath(Q(path)); }

void MainWindow::BatchAdded() {
  // The view learns of new rows at most once a frame: telling it per batch costs more than
  // adding the batch.
  if (queueDirty_ && !modelTimer_.isActive()) modelTimer_.start();
}

void MainWindow::AddingFinished() {
  FlushQueueView();
  progress_->EndWork();
  unsetCursor();
  emit addingFinished();
}

bool MainWindow::AbortRequested() { return progress_->Aborted(); }

void MainWindow::NotQueued(const std::vector<NotQueuedFile>& files) { messages_->ShowNotQueued(files); }

void MainWindow::FlushQueueView() {
  modelTimer_.stop();
  if (!queueDirty_) return;
  queueDirty_ = false;
  model_->QueueChanged();
  details_->ShowSelected();
  UpdateCommands();
}

void MainWindow::QueueChanged() {
  HideDropHint();
  queueView_->Changed();
  queueDirty_ = true;
  if (!adding_.InBatch()) FlushQueueView();
}

void MainWindow::HandOff(const std::string& path) {
  // Restore and raise first, whatever the file holds.
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  const std::string problem = handOffs_.Arrived(path, [this](const HandOffChoice& c) {
    const std::string before = lang_.Language();
    if (!c.language.empty()) lang_.SetLanguage(c.language);
    if (c.colorScheme != -1) SetColorScheme(c.colorScheme);
    if (lang_.Language() != before) ApplyLanguageToAll();
  });
  if (!problem.empty()) ShowStatus(StatusPanel::Messages, path + ": " + problem);
}

void MainWindow::UpdatePaste() {
  ui_.paste->setEnabled(!LocalFiles(QApplication::clipboard()->mimeData()).empty());
}

void MainWindow::Paste() { AddPaths(LocalFiles(QApplication::clipboard()->mimeData())); }

// --- removing ---------------------------------------------------------------------------------

void MainWindow::RemoveSelected() {
  HideDropHint();
  queueView_->RemoveSelected();
}

void MainWindow::ClearAll() { queue_.Clear(); }

void MainWindow::RemoveUploaded() { queue_.RemoveUploaded(); }

void MainWindow::SelectAll() { ui_.list->selectAll(); }

void MainWindow::UpdateCommands() {
  SessionState state;
  state.accountsLoaded = controller_ != nullptr;
  state.running = upload_.Running();
  state.hubBusy = jobs_.Busy();
  state.refreshing = refreshing_ > 0;
  state.queueEmpty = queue_.Empty();
  state.hasSelection = ui_.list->selectionModel()->hasSelection();
  const CommandsEnabled c = EnabledCommands(state);
  ui_.mainMenu->setEnabled(c.mainMenu);
  ui_.manageAccounts->setEnabled(c.manageAccounts);
  ui_.accounts->setEnabled(c.accountSelector);
  ui_.albums->setEnabled(c.albumSelector);
  ui_.refresh->setEnabled(c.refreshAlbums);
  ui_.preferences->setEnabled(c.mainMenu);
  ui_.upload->setEnabled(c.upload);
  for (QWidget* w : std::initializer_list<QWidget*>{ui_.list, ui_.addFiles, ui_.addFolder})
    w->setEnabled(c.queueList);
  ui_.removeButton->setEnabled(c.removeButton);
  details_->setEnabled(!state.running);  // a run sends what it took at its start
  ui_.remove->setEnabled(c.removeSelected);
  ui_.ShowCloseAsAbort(c.closeIsAbort);
  if (accountsDialog_) accountsDialog_->SetHubBusy(c.accountsDialogBusy);
  if (!state.running && queue_.Empty() && isVisible() && !ui_.hint->isVisible() && !Adding()) ShowDropHint();
}

// --- drop hint, status, language, scheme ------------------------------------------------------

void MainWindow::ShowDropHint() {
  if (queue_.Empty()) ui_.ShowDropHint();
}

void MainWindow::HideDropHint() { ui_.hint->hide(); }

void MainWindow::ShowStatus(StatusPanel panel, const std::string& text) {
  if (panel == StatusPanel::State)
    ui_.ShowStatus(panel, L(text));
  else
    messages_->Show(text);
}

void MainWindow::ShowLogLink() { messages_->MakeLink(StatusMessages::Link::ErrorLog); }

void MainWindow::ClearLog() {
  if (hub_) hub_->ClearLog();
  messages_->Clear();
}

void MainWindow::ApplyLanguage() {
  ui_.RetranslateUi();
  details_->ApplyLanguage();
  if (ui_.hint->isVisible()) ShowDropHint();
  // Entries of the selectors ("create new", "default") come from the table too.
  if (controller_) controller_->LanguageChanged();
  if (queueView_) queueView_->ApplyLanguage();
  ApplyUiFonts(this);
  UpdateCommands();
  ShowStatus(StatusPanel::State, "");
  messages_->Redraw();  // what the status bar says, said in the new language
}

void MainWindow::ApplyLanguageToAll() {
  ApplyLanguage();
  DialogBase::RefreshAll();
}

void MainWindow::SetColorScheme(int scheme) {
  gui::SetColorScheme(scheme);
  ApplyUiFonts(this);
  for (DialogBase* d : DialogBase::FormList()) ApplyUiFonts(d);
}

void MainWindow::ShowOptions() { settings_->ShowPreferences(); }

void MainWindow::ShowHelp() {
  if (controller_)
    controller_->BeforeHelp();
  else if (stayOnTop_)
    ApplyStayOnTop(false);
  const std::string page = HelpFilePath(startUp_.dataDir);
  if (!page.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(Q(page)));
}

void MainWindow::ShowAbout() {
  ShowMessage(std::string("@Skylift ") + SKYLIFT_VERSION +
                  "\n\nA desktop photo uploader for Flickr, Facebook, Picasa Web Albums and Google "
                  "Photos, and for your own Immich server.\n"
                  "Licence: proprietary.",
              kAppTitle, MessageKind::Information, MessagePreset::Ok, DefaultButton::First,
              MessageCheckKind::None, nullptr, this);
}

void MainWindow::SetStayOnTopNow(bool on) {
  if (controller_)
    controller_->SetStayOnTop(on);
  else
    ApplyStayOnTop(on);
}

// --- accounts: AccountRoads -------------------------------------------------------------------

void MainWindow::ShowAccountsDialog() { roads_->ShowAccountsDialog(); }
bool MainWindow::NewAccount(AfterAccount after) { return roads_->NewAccount(after); }
bool MainWindow::EditAccount(int index) { return roads_->EditAccount(index); }
void MainWindow::DeleteAccountAt(int index) { roads_->DeleteAccountAt(index); }
void MainWindow::RefreshAlbums() { roads_->RefreshAlbums(); }

// --- the upload run ---------------------------------------------------------------------------

void MainWindow::EndSession() {
  ending_ = true;
  // A dialog left open would keep the program alive after the window has gone.
  while (QWidget* modal = QApplication::activeModalWidget())
    if (!modal->close()) break;
  close();
}

void MainWindow::EndOnSignals(EndSignals& endSignals) {
  if (endSignals.fd() < 0) return;
  auto* notifier = new QSocketNotifier(endSignals.fd(), QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this, &endSignals] {
    if (endSignals.Take() != 0) EndSession();
  });
}

void MainWindow::StoreNow() {
  if (controller_) controller_->StoreSettings();
  settings_->StorePlace();
  if (flows_) flows_->Store();
  queueView_->SaveNow(true);
}

void MainWindow::StartUpload() { run_->Start(); }
void MainWindow::AbortUpload() { run_->Abort(); }

// --- events -----------------------------------------------------------------------------------

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!languagesFound_) return;
  ApplyStayOnTop(stayOnTop_);
  if (!shownOnce_) {
    shownOnce_ = true;
    // The kept queue first, then the files handed over on the command line.
    queueView_->Load([this] { handOffs_.QueueStartFiles(startUp_.files); });
    if (const QScreen* s = screen(); s && !settings_->PlaceRestored()) {
      const QSize avail = s->availableGeometry().size();
      const WindowSize fit = FitToMonitor({width(), height()}, {avail.width(), avail.height()});
      if (fit.width != width() || fit.height != height()) resize(fit.width, fit.height);
    }
    hintTimer_.start();
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  queueView_->ScheduleVisible();
  if (shownOnce_ && !hintTimer_.isActive()) {
    if (queue_.Empty())
      ShowDropHint();
    else
      HideDropHint();
  }
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) HideDropHint();
  if (event->type() == QEvent::WindowStateChange && isMinimized()) HideDropHint();
  if (event->type() == QEvent::WindowStateChange) run_->ShowProgressInTitle();
  QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!run_->MayClose(ending_)) {
    event->ignore();
    return;
  }
  adding_.Abort();
  QMainWindow::closeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_.list && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    // Ctrl+Tab leaves the list as Tab does, where controls use Tab themselves.
    if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && (k->modifiers() & Qt::ControlModifier)) {
      focusNextPrevChild(k->key() == Qt::Key_Tab && !(k->modifiers() & Qt::ShiftModifier));
      return true;
    }
    if (k->matches(QKeySequence::SelectAll)) {
      SelectAll();
      return true;
    }
    if (k->key() == Qt::Key_Delete) {
      if (ui_.removeButton->isEnabled()) RemoveSelected();
      return true;
    }
    if (k->matches(QKeySequence::Paste)) {
      Paste();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace skylift::gui
