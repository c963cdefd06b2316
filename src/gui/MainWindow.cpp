#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QThread>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "AccountPropertiesDialog.h"
#include "AccountsDialog.h"
#include "ConflictDialog.h"
#include "DialogBase.h"
#include "GuiText.h"
#include "Icons.h"
#include "MessageDialog.h"
#include "OptionsDialog.h"
#include "ProgressWindow.h"
#include "QueueModel.h"
#include "Schemes.h"
#include "app/HandOffChannel.h"
#include "app/SerialWorker.h"
#include "app/SingleInstance.h"
#include "app/UrlOpener.h"
#include "settings/SettingsStore.h"
#include "settings/PassPhrase.h"

namespace skylift::gui {
namespace {

constexpr int kBarHeight = 42;

// File names from a file manager's copy: text/uri-list, or GNOME's and KDE's
// x-special/gnome-copied-files ("copy" or "cut", then one URI a line).
std::vector<std::string> LocalFiles(const QMimeData* mime) {
  std::vector<std::string> out;
  if (!mime) return out;
  QList<QUrl> urls;
  if (mime->hasUrls()) {
    urls = mime->urls();
  } else if (mime->hasFormat("x-special/gnome-copied-files")) {
    const QStringList lines = QString::fromUtf8(mime->data("x-special/gnome-copied-files")).split('\n');
    for (int i = 1; i < lines.size(); ++i)
      if (!lines[i].trimmed().isEmpty()) urls.push_back(QUrl(lines[i].trimmed()));
  }
  for (const QUrl& u : urls)
    if (u.isLocalFile()) out.push_back(S(u.toLocalFile()));
  return out;
}

}  // namespace

// One adding operation (a dialog's files, a folder, a paste, a drop, a hand-off list): the
// walk runs on its worker, the batches wait here until the user-interface thread adds them.
struct MainWindow::AddingOp {
  std::unique_ptr<ScanAdder> adder;
  std::unique_ptr<FolderScan> scan;
  std::deque<FolderScan::Batch> pending;
  bool busy = false;  // a batch is being added (the conflict dialog may be open)
  bool done = false;  // the walk has ended
};

// The run's reports, from its worker to the window: every call becomes a queued call on the
// user-interface thread.
class MainWindow::RunView : public UploadView {
 public:
  explicit RunView(MainWindow* w) : w_(w) {}
  void ShowStatus(StatusPanel panel, const std::string& text) override {
    Post([w = w_, panel, text] { w->ShowStatus(panel, text); });
  }
  void SetProgressMax(int64_t max) override {
    Post(
        [w = w_, max] { w->progressBar_->setRange(0, static_cast<int>(std::min<int64_t>(max, INT32_MAX))); });
  }
  void SetProgress(int64_t position, int percent) override {
    // The client reports far more often than a screen can show: only the newest report waits
    // in the queue, so a fast link never floods the event loop.
    position_.store(position);
    percent_.store(percent);
    if (progressPending_.exchange(true)) return;
    Post([this, w = w_] {
      progressPending_.store(false);
      const int64_t position = position_.load();
      const int percent = percent_.load();
      w->progressBar_->setValue(static_cast<int>(std::min<int64_t>(position, w->progressBar_->maximum())));
      w->progressBar_->setTextVisible(true);
      w->progressBar_->setFormat(QString::number(percent) + " %");
      w->ShowTransfer(percent);
    });
  }
  void SendingFile(size_t, int64_t bytes) override {
    Post([w = w_, bytes] { w->meter_.Start(bytes, TransferMeter::Clock::now()); });
  }
  void ItemStarted(size_t, const QueueItem& item) override {
    Post([w = w_, id = item.id] {
      const int64_t row = w->queue_.IndexOfId(id);
      if (row < 0) return;
      const QModelIndex idx = w->model_->index(static_cast<int>(row), 0);
      w->list_->selectionModel()->select(idx,
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      w->list_->scrollTo(idx);
    });
  }
  void ItemMarked(uint64_t itemId) override {
    Post([w = w_, itemId] {
      const int64_t row = w->queue_.IndexOfId(itemId);
      if (row < 0) return;
      w->queue_.SetUploaded(static_cast<size_t>(row), true);
      const QModelIndex idx = w->model_->index(static_cast<int>(row), 0);
      emit w->model_->dataChanged(idx, idx, {Qt::CheckStateRole});
    });
  }
  void ShowError(const std::string& text) override {
    Post([w = w_, text] { gui::ShowError(text, w); });
  }
  void AlbumSelected(const std::string& albumName) override {
    Post([w = w_, albumName] {
      if (w->controller_) w->controller_->SelectAlbum(albumName);
    });
  }

 private:
  template <class F>
  void Post(F f) {
    QMetaObject::invokeMethod(w_, std::move(f), Qt::QueuedConnection);
  }
  MainWindow* w_;
  std::atomic<int64_t> position_{0};
  std::atomic<int> percent_{0};
  std::atomic<bool> progressPending_{false};
};

MainWindow::MainWindow(StartUp startUp)
    : startUp_(std::move(startUp)), hubWork_(std::make_unique<SerialWorker>()) {
  if (!startUp_.opener) startUp_.opener = std::make_shared<XdgUrlOpener>();
  setObjectName("fmSkylift");
  setWindowTitle(kAppTitle);
  setWindowIcon(QIcon(":/icons/skylift.svg"));
  previousLang_ = LangObj();
  SetLanguageTables(&lang_);
  BuildWidgets();
  StartDecisions();

  progress_ = new ProgressWindow(this);
  connect(progress_, &ProgressWindow::abortRequested, this, [this] { AbortAdding(); });
  options_ = new OptionsDialog(this);
  options_->LoadChoice();
  {
    SettingsStore settings;
    stayOnTop_ = settings.GetStayOnTop();
  }
  queue_.OnChanged = [this] { QueueChanged(); };
  ApplyLanguage();
  if (!languagesFound_) return;

  // Drops and the clipboard.
  list_->setAcceptDrops(true);
  list_->viewport()->setAcceptDrops(true);
  list_->viewport()->installEventFilter(this);
  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdatePaste(); });
  UpdatePaste();

  if (startUp_.instance) {
    handOff_ = std::make_unique<HandOffServer>([this](const std::string& path) { HandOff(path); });
    if (handOff_->Listen(*startUp_.instance)) {
      // The event loop watches the channel: no polling timer.
      handOffNotifier_ = new QSocketNotifier(handOff_->fd(), QSocketNotifier::Read, this);
      connect(handOffNotifier_, &QSocketNotifier::activated, this, [this] { PumpHandOff(); });
    }
  }
  LoadAccounts();
}

MainWindow::~MainWindow() {
  closing_ = true;  // a worker waiting for an answer stops waiting
  ops_.clear();     // each scan's worker is stopped and joined
  if (run_) run_->CancelTransfer();
  if (hub_) hub_->AbortTransfer();
  hubWork_.reset();  // the job under way ends on its abort; the rest are dropped
  if (loader_.valid()) loader_.wait();
  if (controller_) controller_->StoreSettings();
  if (hub_) hub_->Accounts().OnChange = nullptr;
  controller_.reset();
  hub_.reset();  // writes the account file
  queue_.OnChanged = nullptr;
  SetLanguageTables(previousLang_);
}

void MainWindow::BuildWidgets() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Top bar: main menu, account and album selectors, refresh, Upload at the right edge.
  auto* top = new QWidget(central);
  top->setObjectName("TopBar");
  top->setAttribute(Qt::WA_StyledBackground);
  top->setMinimumHeight(kBarHeight);
  auto* tl = new QHBoxLayout(top);
  tl->setContentsMargins(6, 4, 6, 4);
  mainMenu_ = new QToolButton(top);
  mainMenu_->setIcon(QIcon(":/icons/menu.svg"));
  mainMenu_->setIconSize(QSize(24, 24));
  mainMenu_->setPopupMode(QToolButton::InstantPopup);
  menu_ = new QMenu(mainMenu_);
  miAccnts_ = menu_->addAction(QIcon(":/icons/new-account.svg"), QString());
  miPrefer_ = menu_->addAction(QIcon(":/icons/menu.svg"), QString(), this, [this] { ShowOptions(); });
  miHelp_ = menu_->addAction(QIcon(":/icons/msg-question.svg"), QString(), this, [this] { ShowHelp(); });
  miHelp_->setShortcut(QKeySequence::HelpContents);
  miHelp_->setShortcutContext(Qt::ApplicationShortcut);
  addAction(miHelp_);
  miAbout_ = menu_->addAction(QIcon(":/icons/skylift.svg"), QString(), this, [this] { ShowAbout(); });
  connect(miAccnts_, &QAction::triggered, this, [this] { ShowAccountsDialog(); });
  // Until the account file is read there is nothing to manage.
  miAccnts_->setEnabled(false);
  mainMenu_->setMenu(menu_);
  connect(menu_, &QMenu::aboutToShow, this, [this] {
    HideDropHint();
    miHelp_->setEnabled(!HelpFilePath(startUp_.dataDir).empty());
  });
  accountsLabel_ = new QLabel(top);
  accounts_ = new QComboBox(top);
  accounts_->setEditable(false);
  accounts_->setMinimumWidth(220);
  accounts_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  accountsLabel_->setBuddy(accounts_);
  albumsLabel_ = new QLabel(top);
  albums_ = new QComboBox(top);
  albums_->setEditable(false);
  albums_->setMinimumWidth(220);
  albumsLabel_->setBuddy(albums_);
  refresh_ = new QToolButton(top);
  refresh_->setIcon(QIcon(":/icons/refresh.svg"));
  upload_ = new QPushButton(QIcon(":/icons/upload.svg"), QString(), top);
  upload_->setIconSize(QSize(24, 24));
  upload_->setMinimumHeight(32);
  connect(upload_, &QPushButton::clicked, this, [this] { StartUpload(); });
  tl->addWidget(mainMenu_);
  tl->addSpacing(8);
  tl->addWidget(accountsLabel_);
  tl->addWidget(accounts_);
  tl->addSpacing(8);
  tl->addWidget(albumsLabel_);
  tl->addWidget(albums_);
  tl->addWidget(refresh_);
  tl->addStretch(1);
  tl->addWidget(upload_);
  layout->addWidget(top);

  connect(accounts_, qOverload<int>(&QComboBox::activated), this, [this](int row) {
    if (!controller_ || filling_) return;
    controller_->AccountPicked(row, [this] { return NewAccount(AfterAccount::DefaultAlbum); });
    model_->MarksChanged();
    UpdateCommands();
  });
  connect(albums_, qOverload<int>(&QComboBox::activated), this, [this](int row) {
    if (controller_ && !filling_) controller_->AlbumPicked(row);
  });
  connect(refresh_, &QToolButton::clicked, this, [this] { RefreshAlbums(); });

  // The queue.
  list_ = new QTableView(central);
  list_->setObjectName("lvFiles");
  model_ = new QueueModel(queue_, this);
  list_->setModel(model_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(false);
  list_->setAlternatingRowColors(true);
  list_->setWordWrap(false);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(20);
  list_->horizontalHeader()->setSectionsClickable(false);
  list_->horizontalHeader()->setHighlightSections(false);
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->setColumnWidth(0, 300);
  list_->setColumnWidth(1, 110);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->installEventFilter(this);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { ListMenu(p); });
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateCommands(); });
  layout->addWidget(list_, 1);

  listMenu_ = new QMenu(list_);
  selectAll_ = listMenu_->addAction(QString(), this, [this] { SelectAll(); });
  selectAll_->setShortcut(QKeySequence::SelectAll);
  remove_ = listMenu_->addAction(QIcon(":/icons/remove.svg"), QString(), this, [this] { RemoveSelected(); });
  remove_->setShortcut(QKeySequence::Delete);
  clearAll_ = listMenu_->addAction(QString(), this, [this] { ClearAll(); });
  listMenu_->addSeparator();
  paste_ = listMenu_->addAction(QString(), this, [this] { Paste(); });
  paste_->setShortcut(QKeySequence::Paste);

  hint_ = new QLabel(list_);
  hint_->setObjectName("stBalloon");
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setWordWrap(true);
  hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hint_->hide();
  modelTimer_.setInterval(30);
  modelTimer_.setSingleShot(true);
  connect(&modelTimer_, &QTimer::timeout, this, [this] { FlushQueueView(); });
  hintTimer_.setInterval(500);
  hintTimer_.setSingleShot(true);
  connect(&hintTimer_, &QTimer::timeout, this, [this] { ShowDropHint(); });

  // Bottom bar: Add files, Add folder, Remove (with its menu) on the left, Close on the right.
  auto* bottom = new QWidget(central);
  bottom->setObjectName("BottomBar");
  bottom->setAttribute(Qt::WA_StyledBackground);
  bottom->setMinimumHeight(kBarHeight);
  auto* bl = new QHBoxLayout(bottom);
  bl->setContentsMargins(6, 4, 6, 4);
  addFiles_ = new QPushButton(QIcon(":/icons/add-files.svg"), QString(), bottom);
  addFolder_ = new QPushButton(QIcon(":/icons/add-folder.svg"), QString(), bottom);
  removeButton_ = new QToolButton(bottom);
  removeButton_->setIcon(QIcon(":/icons/remove.svg"));
  removeButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  removeButton_->setPopupMode(QToolButton::MenuButtonPopup);
  removeMenu_ = new QMenu(removeButton_);
  remAll_ = removeMenu_->addAction(QString(), this, [this] { ClearAll(); });
  removeUploaded_ = removeMenu_->addAction(QString(), this, [this] { RemoveUploaded(); });
  removeButton_->setMenu(removeMenu_);
  connect(removeMenu_, &QMenu::aboutToShow, this,
          [this] { removeUploaded_->setVisible(queue_.AnyUploaded()); });
  close_ = new QPushButton(QIcon(":/icons/close.svg"), QString(), bottom);
  for (QAbstractButton* b :
       std::initializer_list<QAbstractButton*>{addFiles_, addFolder_, removeButton_, close_}) {
    b->setIconSize(QSize(24, 24));
    b->setMinimumHeight(32);
  }
  bl->addWidget(addFiles_);
  bl->addWidget(addFolder_);
  bl->addWidget(removeButton_);
  bl->addStretch(1);
  bl->addWidget(close_);
  layout->addWidget(bottom);

  connect(addFiles_, &QPushButton::clicked, this, [this] {
    HideDropHint();
    const QStringList files = QFileDialog::getOpenFileNames(this, QString());
    std::vector<std::string> paths;
    for (const QString& f : files) paths.push_back(S(f));
    if (!paths.empty()) AddPaths(paths);
  });
  connect(addFolder_, &QPushButton::clicked, this, [this] {
    HideDropHint();
    const QString dir =
        QFileDialog::getExistingDirectory(this, L("ALS_SELECT_DIR"), QString(), QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty()) AddPaths({S(dir)});
  });
  connect(removeButton_, &QToolButton::clicked, this, [this] { RemoveSelected(); });
  connect(close_, &QPushButton::clicked, this, [this] {
    HideDropHint();
    if (running_)
      AbortUpload();
    else
      close();
  });

  setCentralWidget(central);

  // Status bar: state, progress, messages (which can become a link to the error log).
  panel0_ = new QLabel(this);
  panel0_->setMinimumWidth(280);  // room for the rate and time left without moving the bar
  progressBar_ = new QProgressBar(this);
  progressBar_->setFixedWidth(150);
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  panel2_ = new QLabel(this);
  panel2_->setTextFormat(Qt::PlainText);
  connect(panel2_, &QLabel::linkActivated, this, [this] {
    if (!hub_) return;
    std::string text;
    for (const auto& line : hub_->ErrorLog()) text += (text.empty() ? "" : "\n") + line;
    ShowMessage(text, kAppTitle, MessageKind::Error, MessagePreset::Ok, DefaultButton::First,
                MessageCheckKind::None, nullptr, this);
  });
  statusBar()->addWidget(panel0_);
  statusBar()->addWidget(progressBar_);
  statusBar()->addWidget(panel2_, 1);
  statusBar()->setSizeGripEnabled(true);

  setMinimumSize(992 - 8, 615 - 40);
  resize(984, 629);
}

AccountPropertiesDialog* MainWindow::ActiveProperties() const { return activeProperties_.data(); }

QLabel* MainWindow::StatusLabel(StatusPanel panel) const {
  return panel == StatusPanel::State ? panel0_ : panel2_;
}

void MainWindow::StartDecisions() {
  lang_.ScanFolder(startUp_.dataDir + "/lang/");
  languagesFound_ = lang_.LanguageCount() > 0;
  bool applied = false, schemeApplied = false;
  if (auto path = COpenHandOffPath(startUp_.args)) {
    const HandOffFileResult r = ProcessOpenFile(openApp_, *path);
    if (r.loaded && !r.languageName.empty()) lang_.SetLanguage(r.languageName);
    if (r.loaded && r.colorScheme != -1) {
      gui::SetColorScheme(r.colorScheme);
      schemeApplied = true;
    }
    applied = r.loaded;
  }
  // A hand-off file without a language or a scheme would leave every text showing its key and
  // the window unpainted: the system's language and the stored scheme stand in.
  if (!applied || lang_.LanguageIndex() < 0) lang_.SelectSystemLanguage();
  if (!schemeApplied) {
    SettingsStore settings;
    gui::SetColorScheme(settings.GetColorScheme());
  }
}

void MainWindow::LoadAccounts() {
  accounts_->setEnabled(false);
  albums_->setEnabled(false);
  refresh_->setEnabled(false);
  // Deriving the cipher key and reading the account file take a moment: the first frame must
  // not wait for them.
  loader_ = std::async(std::launch::async, [this, config = startUp_.config, file = startUp_.accountFile,
                                            setup = startUp_.setupCipher, opener = startUp_.opener] {
    std::string message;
    std::unique_ptr<ServiceHub> hub;
    std::string error;
    const bool cipher = setup ? setup(config, error) : SetupProcessCipher(config, &error);
    if (!cipher) message = "cannot set up the account cipher: " + error;
    try {
      HubPrompts& prompts = *this;
      hub = std::make_unique<ServiceHub>(config, prompts, opener, file);
      if (message.empty()) message = hub->LoadResult().message;
    } catch (const std::exception& e) {
      message = e.what();
    }
    // Owned by the queued call: freed with it if the window is gone before it runs.
    auto holder = std::make_shared<std::unique_ptr<ServiceHub>>(std::move(hub));
    QMetaObject::invokeMethod(
        this, [this, holder, message] { AccountsReady(std::move(*holder), message); }, Qt::QueuedConnection);
  });
}

void MainWindow::AccountsReady(std::unique_ptr<ServiceHub> hub, std::string message) {
  if (!hub) {
    ShowError(message.empty() ? "ALS_MESSAGE_00" : message, this);
    return;
  }
  hub_ = std::move(hub);
  MainWindowView& view = *this;
  controller_ = std::make_unique<MainWindowController>(hub_->Accounts(), queue_, view);
  controller_->SetStayOnTop(stayOnTop_);
  // A run changes the account from its worker (fresh log-in, refreshed albums): the selectors
  // follow once the run is over, so the list is never read while the worker writes it.
  hub_->Accounts().OnChange = [this](AccountList&) {
    if (QThread::currentThread() != thread() || running_)
      accountsChangedDuringRun_ = true;
    else if (controller_)
      controller_->AccountsChanged();
  };
  accountsDialog_ = new AccountsDialog(
      {[this] { NewAccount(AfterAccount::DefaultAlbum); }, [this](int index) { EditAccount(index); },
       [this](int index) { DeleteAccountAt(index); }},
      this);
  accountsDialog_->Fill(hub_->Accounts());
  miAccnts_->setEnabled(true);
  controller_->FillAccounts();
  controller_->SelectLastAccount();
  UpdateCommands();
  accounts_->setEnabled(true);
  albums_->setEnabled(true);
  refresh_->setEnabled(true);
  if (!message.empty()) ShowStatus(StatusPanel::Messages, message);
  emit accountsLoaded();
}

// --- MainWindowView ---------------------------------------------------------------------------

void MainWindow::ShowAccounts(const std::vector<std::string>& entries, int selected) {
  filling_ = true;
  accounts_->clear();
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool last = i + 1 == entries.size();
    ServiceKind service = ServiceKind::None;
    if (!last && hub_ && static_cast<int>(i) < hub_->Accounts().Count())
      service = hub_->Accounts().At(static_cast<int>(i)).service;
    accounts_->addItem(QIcon(ServiceIconPath(service)), Q(entries[i]));
  }
  accounts_->setCurrentIndex(selected);
  filling_ = false;
}

void MainWindow::ShowAlbums(const std::vector<std::string>& entries, int selected) {
  filling_ = true;
  albums_->clear();
  for (const auto& e : entries) albums_->addItem(Q(e));
  albums_->setCurrentIndex(selected);
  filling_ = false;
}

void MainWindow::SetAccountsPicture(ServiceKind service) {
  miAccnts_->setIcon(QIcon(ServiceIconPath(service)));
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

void MainWindow::DropDownAlbums() { albums_->showPopup(); }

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
  auto op = std::make_unique<AddingOp>();
  AddingOp* raw = op.get();
  QueueQuestions& questions = *this;
  op->adder = std::make_unique<ScanAdder>(queue_, questions);
  op->adder->aborted = [this] { return progress_->Aborted(); };
  FolderScan::Callbacks cb;
  cb.onBatch = [this, raw](FolderScan::Batch batch) {
    QMetaObject::invokeMethod(
        this,
        [this, raw, b = std::move(batch)]() mutable {
          raw->pending.push_back(std::move(b));
          DrainOp(raw);
        },
        Qt::QueuedConnection);
  };
  cb.onPath = [this](const std::string& path) {
    QMetaObject::invokeMethod(
        this, [this, p = Q(path)] { progress_->ShowPath(p); }, Qt::QueuedConnection);
  };
  cb.onDone = [this, raw](bool) {
    QMetaObject::invokeMethod(
        this,
        [this, raw] {
          raw->done = true;
          DrainOp(raw);
        },
        Qt::QueuedConnection);
  };
  op->scan = std::make_unique<FolderScan>(paths, FileQueue::FileTest{}, std::move(cb));
  if (ops_.empty()) {
    progress_->BeginWork();
    SetBusy(true);
  }
  ops_.push_back(std::move(op));
  raw->scan->Start();
}

void MainWindow::DrainOp(AddingOp* op) {
  // A batch that arrives while the conflict dialog is open waits: the operation adds its files
  // in the order they were found.
  if (op->busy) return;
  op->busy = true;
  while (!op->pending.empty()) {
    FolderScan::Batch batch = std::move(op->pending.front());
    op->pending.pop_front();
    ++batchDepth_;
    const bool goOn = op->adder->Add(batch);
    --batchDepth_;
    // The view learns of new rows at most once a frame: telling it per batch costs more than
    // adding the batch.
    if (queueDirty_ && batchDepth_ == 0 && !modelTimer_.isActive()) modelTimer_.start();
    if (!goOn || progress_->Aborted()) {
      op->scan->Abort();
      op->pending.clear();
    }
  }
  op->busy = false;
  if (op->done) FinishOp(op);
}

void MainWindow::FinishOp(AddingOp* op) {
  auto it = std::find_if(ops_.begin(), ops_.end(), [op](const auto& p) { return p.get() == op; });
  if (it == ops_.end()) return;
  std::unique_ptr<AddingOp> owned = std::move(*it);
  ops_.erase(it);
  owned->scan->Wait();
  FlushQueueView();
  if (ops_.empty()) {
    progress_->EndWork();
    SetBusy(false);
    emit addingFinished();
  }
}

void MainWindow::AbortAdding() {
  for (auto& op : ops_) {
    op->scan->Abort();
    op->pending.clear();
  }
}

void MainWindow::SetBusy(bool busy) {
  if (busy)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

void MainWindow::FlushQueueView() {
  modelTimer_.stop();
  if (!queueDirty_) return;
  queueDirty_ = false;
  model_->QueueChanged();
  UpdateCommands();
}

void MainWindow::QueueChanged() {
  HideDropHint();
  if (batchDepth_ > 0) {
    queueDirty_ = true;
    return;
  }
  queueDirty_ = true;
  FlushQueueView();
}

void MainWindow::HandOff(const std::string& path) {
  // Restore and raise first, whatever the file holds.
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  const std::string before = lang_.Language();
  const HandOffFileResult r = ProcessOpenFile(openApp_, path);
  if (r.loaded && !r.languageName.empty()) lang_.SetLanguage(r.languageName);
  if (r.loaded && r.colorScheme != -1) SetColorScheme(r.colorScheme);
  if (r.found) AddPaths(HandOffFiles());
  if (lang_.Language() != before) ApplyLanguageToAll();
}

std::vector<std::string> MainWindow::HandOffFiles() const {
  std::vector<std::string> files;
  for (const auto& entry : openApp_.Files())
    if (std::string path = HandOffEntryPath(entry); !path.empty()) files.push_back(std::move(path));
  return files;
}

void MainWindow::PumpHandOff() {
  if (handOff_) handOff_->Pump(0);
}

std::vector<std::string> MainWindow::ClipboardFiles() const {
  return LocalFiles(QApplication::clipboard()->mimeData());
}

void MainWindow::UpdatePaste() { paste_->setEnabled(!ClipboardFiles().empty()); }

void MainWindow::Paste() {
  const auto files = ClipboardFiles();
  if (!files.empty()) AddPaths(files);
}

// --- removing ---------------------------------------------------------------------------------

void MainWindow::SyncSelectionToQueue() {
  queue_.ClearSelection();
  for (const QModelIndex& i : list_->selectionModel()->selectedRows())
    if (static_cast<size_t>(i.row()) < queue_.Count()) queue_.SetSelected(static_cast<size_t>(i.row()), true);
}

void MainWindow::RemoveSelected() {
  HideDropHint();
  SyncSelectionToQueue();
  if (!queue_.RemoveSelected()) return;
  // The queue moved the selection to the neighbour; show it.
  list_->selectionModel()->clearSelection();
  for (size_t i = 0; i < queue_.Count(); ++i)
    if (queue_.Item(i).selected) {
      const QModelIndex idx = model_->index(static_cast<int>(i), 0);
      list_->selectionModel()->select(idx, QItemSelectionModel::Select | QItemSelectionModel::Rows);
      list_->setCurrentIndex(idx);
      list_->scrollTo(idx);
    }
}

void MainWindow::ClearAll() { queue_.Clear(); }

void MainWindow::RemoveUploaded() { queue_.RemoveUploaded(); }

void MainWindow::SelectAll() { list_->selectAll(); }

void MainWindow::UpdateCommands() {
  if (accountsDialog_) accountsDialog_->SetHubBusy(hubJobs_ > 0);
  if (running_) return;
  // With the create-new entry selected, Upload opens the new-account dialog.
  upload_->setEnabled(!queue_.Empty() && controller_ && hubJobs_ == 0);
  const bool any = list_->selectionModel()->hasSelection();
  removeButton_->setEnabled(true);
  remove_->setEnabled(any);
  if (queue_.Empty() && isVisible() && !hint_->isVisible() && !Adding()) ShowDropHint();
}

void MainWindow::ListMenu(const QPoint& pos) {
  const bool hasItems = !queue_.Empty();
  clearAll_->setVisible(hasItems);
  selectAll_->setVisible(hasItems);
  remove_->setVisible(hasItems && list_->selectionModel()->hasSelection());
  UpdatePaste();
  listMenu_->popup(list_->viewport()->mapToGlobal(pos));
}

// --- drop hint, status, language, scheme ------------------------------------------------------

void MainWindow::ShowDropHint() {
  if (!queue_.Empty()) return;
  hint_->setText(L("ALS_DROP_FILES_TT"));
  QFont f = hint_->font();
  f.setPointSize(10);
  hint_->setFont(f);
  const int w = std::min(list_->width() - 20,
                         std::max(200, hint_->fontMetrics().horizontalAdvance(hint_->text()) + 24));
  hint_->setFixedWidth(std::max(w, 50));
  hint_->adjustSize();
  const HintPlace p = DropHintPlace(0, 0, list_->width(), list_->height(), hint_->width(), hint_->height());
  hint_->move(p.left, p.top);
  hint_->show();
  hint_->raise();
}

void MainWindow::HideDropHint() { hint_->hide(); }

void MainWindow::ShowStatus(StatusPanel panel, const std::string& text) {
  // The middle panel is the progress bar: texts meant for it go to the messages.
  const bool state = panel == StatusPanel::State;
  QLabel* label = state ? panel0_ : panel2_;
  if (!state) panel2_->setTextFormat(Qt::PlainText);
  label->setText(L(text));
}

void MainWindow::ShowLogLink() {
  const QString text = panel2_->text().toHtmlEscaped();
  panel2_->setTextFormat(Qt::RichText);
  panel2_->setText(QString("<a href=\"log\" style=\"color:%1; text-decoration: underline;\">%2</a>")
                       .arg(palette().color(QPalette::Link).name(), text));
}

void MainWindow::ClearLog() {
  if (hub_) hub_->ClearLog();
  panel2_->setTextFormat(Qt::PlainText);
  panel2_->clear();
}

void MainWindow::ApplyLanguage() {
  auto caption = [](QAbstractButton* b, const char* key) {
    b->setText(LC(key));
    b->setToolTip(b->text());
    b->setAccessibleName(b->text());
  };
  accountsLabel_->setText(LC("ALS_PUBLISH_AS"));
  accounts_->setToolTip(LC("ALS_ACCNT_NAME"));
  accounts_->setAccessibleName(accountsLabel_->text());
  albumsLabel_->setText(LC("ALS_TO_ALBUM"));
  albums_->setToolTip(LC("ALS_ALBUM_NAME"));
  albums_->setAccessibleName(albumsLabel_->text());
  caption(upload_, "ALS_UPLOAD");
  caption(addFiles_, "ALS_ADD_FILES");
  caption(addFolder_, "ALS_ADD_FOLDER");
  caption(removeButton_, "ALS_FRM_REMOVE");
  caption(close_, "ALS_FRM_CLOSE");
  refresh_->setToolTip(LC("ALS_REFRESH_ALBUMS"));
  refresh_->setAccessibleName(refresh_->toolTip());
  mainMenu_->setToolTip(LC("ALS_MANAGE_ACCNTS"));
  mainMenu_->setAccessibleName(mainMenu_->toolTip());
  model_->ApplyLanguage();
  selectAll_->setText(LC("ALS_NAVPANEL_CHECK_ALL"));
  remove_->setText(LC("ALS_FRM_REMOVE"));
  clearAll_->setText(LC("ALS_FRM_REMOVEALL"));
  remAll_->setText(clearAll_->text());
  removeUploaded_->setText(LC("ALS_REM_UPPLOADED"));
  paste_->setText(LC("ALS_PASTE"));
  miAccnts_->setText(LC("ALS_MANAGE_ACCNTS"));
  miPrefer_->setText(LC("ALS_PREFERENCES"));
  miHelp_->setText(LC("ALS_HELP"));
  miAbout_->setText(LC("menu_about"));
  list_->setAccessibleName(LC("ALS_FILE_NAME"));
  if (hint_->isVisible()) ShowDropHint();
  // Entries of the selectors ("create new", "default") come from the table too.
  if (controller_) {
    const int row = controller_->SelectedAlbumRow();
    controller_->FillAccounts();
    controller_->FillAlbums();
    if (row >= 0) ShowAlbums(controller_->AlbumEntries(), row);
  }
  ApplyUiFonts(this);
  UpdateCommands();
  ShowStatus(StatusPanel::State, "");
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

void MainWindow::ShowOptions() {
  HideDropHint();
  options_->SetStayOnTopBox(stayOnTop_);
  options_->exec();
  if (options_->StayOnTopBox() != stayOnTop_) SetStayOnTop(options_->StayOnTopBox());
}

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
                  "\n\nA desktop photo uploader for Flickr, Facebook and Picasa Web Albums.\n"
                  "Licence: proprietary.",
              kAppTitle, MessageKind::Information, MessagePreset::Ok, DefaultButton::First,
              MessageCheckKind::None, nullptr, this);
}

// --- events -----------------------------------------------------------------------------------

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!languagesFound_) return;
  ApplyStayOnTop(stayOnTop_);
  if (!shownOnce_) {
    shownOnce_ = true;
    // Files handed over on the command line are queued now.
    std::vector<std::string> files = HandOffFiles();
    files.insert(files.end(), startUp_.files.begin(), startUp_.files.end());
    AddPaths(files);
    if (const QScreen* s = screen()) {
      const QSize avail = s->availableGeometry().size();
      const WindowSize fit = FitToMonitor({width(), height()}, {avail.width(), avail.height()});
      if (fit.width != width() || fit.height != height()) resize(fit.width, fit.height);
    }
    hintTimer_.start();
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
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
  QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (running_) {
    // Closing in the middle of a run asks first; on Yes the transfer is cancelled and the
    // window closes once the worker is done.
    event->ignore();
    if (closeAfterRun_) return;
    if (ShowMessage("ALS_ABORT", kAppTitle, MessageKind::Question, MessagePreset::YesNo,
                    DefaultButton::Second, MessageCheckKind::None, nullptr, this) == kMrYes &&
        running_) {
      closeAfterRun_ = true;
      if (run_) run_->CancelTransfer();
    }
    return;
  }
  AbortAdding();
  QMainWindow::closeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport()) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* e = static_cast<QDropEvent*>(event);
      if (!LocalFiles(e->mimeData()).empty()) {
        e->acceptProposedAction();
        return true;
      }
    } else if (event->type() == QEvent::Drop) {
      auto* e = static_cast<QDropEvent*>(event);
      const auto files = LocalFiles(e->mimeData());
      if (!files.empty()) {
        e->acceptProposedAction();
        AddPaths(files);
        return true;
      }
    }
  }
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->matches(QKeySequence::SelectAll)) {
      SelectAll();
      return true;
    }
    if (k->key() == Qt::Key_Delete) {
      if (removeButton_->isEnabled()) RemoveSelected();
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

namespace skylift::gui {

// --- questions from workers ----------------------------------------------------------------------

bool MainWindow::AskOnUi(std::function<void()> question) {
  if (QThread::currentThread() == thread()) {
    question();
    return true;
  }
  auto answered = std::make_shared<std::promise<void>>();
  std::future<void> wait = answered->get_future();
  QMetaObject::invokeMethod(
      this,
      [question = std::move(question), answered] {
        question();
        answered->set_value();
      },
      Qt::QueuedConnection);
  return WaitUnlessClosing(wait);
}

QWidget* MainWindow::QuestionParent() {
  QWidget* modal = QApplication::activeModalWidget();
  return modal ? modal : this;
}

void MainWindow::BrowserPrompt(const std::string& text) {
  AskOnUi([this, text] {
    ShowMessage(text, kAppTitle, MessageKind::Information, MessagePreset::Ok, DefaultButton::First,
                MessageCheckKind::None, nullptr, QuestionParent());
  });
}

std::string MainWindow::AskCode(const std::string& text) {
  std::string code;
  AskOnUi([this, text, &code] {
    bool ok = false;
    const QString typed =
        QInputDialog::getText(QuestionParent(), kAppTitle, L(text), QLineEdit::Normal, QString(), &ok);
    if (ok) code = S(typed.trimmed());
  });
  return code;
}

bool MainWindow::StayOnTop() const { return stayOnTop_.load(); }

void MainWindow::SetStayOnTop(bool on) {
  // Lifted around a log-in (on the hub worker) so the browser can come to the front.
  AskOnUi([this, on] {
    if (controller_)
      controller_->SetStayOnTop(on);
    else
      ApplyStayOnTop(on);
  });
}

// --- work on the hub ---------------------------------------------------------------------------

void MainWindow::RunOnHub(std::function<std::function<void()>()> work) {
  ++hubJobs_;
  UpdateCommands();
  hubWork_->Post([this, work = std::move(work)] {
    std::function<void()> then;
    try {
      then = work();
    } catch (const std::exception& e) {
      const std::string error = *e.what() ? e.what() : "error";
      then = [this, error] { ShowError(Lang("ALS_MESSAGE_00") + "\n" + error, this); };
    }
    QMetaObject::invokeMethod(
        this,
        [this, then = std::move(then)] {
          --hubJobs_;
          // The job changed the account list on its thread: the selectors follow now. A run's
          // end keeps the chosen album and does this itself.
          if (!running_ && accountsChangedDuringRun_.exchange(false) && controller_)
            controller_->AccountsChanged();
          if (then) then();
          UpdateCommands();
          if (hubJobs_ == 0) emit hubIdle();
        },
        Qt::QueuedConnection);
  });
}

void MainWindow::RefreshAlbums() {
  if (hubJobs_ > 0) return;
  // The button checks the session first; a session that is not good does nothing.
  StartRefresh(true, [this] {
    controller_->AlbumsRefreshed();
    DropDownAlbums();
  });
}

void MainWindow::StartRefresh(bool checkSession, std::function<void()> refreshed) {
  if (!hub_ || !controller_ || !hub_->Accounts().HasCurrent()) return;
  Account rec;
  hub_->GetCurrentAccount(rec);
  SetTopBarEnabled(false);
  ServiceHub* hub = hub_.get();
  RunOnHub([this, hub, rec, checkSession, refreshed = std::move(refreshed)] {
    std::string error;
    bool loggedIn = true;
    try {
      // One scope over both calls: a closing window's abort between them must hold.
      const ServiceHub::WorkScope work = hub->BeginWork();
      if (checkSession) loggedIn = hub->CheckAccountSession(rec);
      if (loggedIn) hub->RefreshAlbums();
    } catch (const std::exception& e) {
      error = *e.what() ? e.what() : "error";
    }
    return std::function<void()>([this, loggedIn, error, refreshed] {
      SetTopBarEnabled(true);
      if (!error.empty())
        ShowError(Lang("ALS_MESSAGE_00") + "\n" + error, this);
      else if (loggedIn)
        refreshed();
      emit albumsRefreshed();
    });
  });
}

void MainWindow::SetTopBarEnabled(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{accounts_, albums_, refresh_, mainMenu_})
    w->setEnabled(on);
}

// --- accounts dialogs ---------------------------------------------------------------------------

void MainWindow::ShowAccountsDialog() {
  if (!hub_ || !accountsDialog_ || running_) return;
  accountsDialog_->SetInitialRow(InitialAccountRow(hub_->Accounts()));
  accountsDialog_->exec();
}

AccountPropertiesDialog* MainWindow::MakePropertiesDialog(const AccountForm& start, QWidget* parent) {
  auto* dialog = new AccountPropertiesDialog(start, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  if (stayOnTop_.load()) dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  dialog->checkName = [this](const AccountForm& form) { return CheckAccountName(*hub_, form); };
  dialog->abandon = [this] {
    if (hub_) hub_->AbortTransfer();
  };
  return dialog;
}

bool MainWindow::RunPropertiesDialog(bool editMode) {
  QWidget* parent =
      accountsDialog_ && accountsDialog_->isVisible() ? static_cast<QWidget*>(accountsDialog_) : this;
  if (stayOnTop_.load() && accountsDialog_) accountsDialog_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const AccountForm start = StartAccountForm(*hub_, editMode, SettingsStore().KeepLoginDetails());
  std::unique_ptr<AccountPropertiesDialog> dialog(MakePropertiesDialog(start, parent));
  QPointer<AccountPropertiesDialog> guard(dialog.get());
  ServiceHub* hub = hub_.get();
  dialog->confirm = [this, hub, guard](const AccountForm& form,
                                       std::shared_ptr<AccountPropertiesDialog::Attempt> attempt) {
    RunOnHub([this, hub, guard, form, attempt] {
      // An abort meant for an abandoned attempt must not fail this one (a new scope drops it);
      // one given during this attempt holds for all of it.
      const ServiceHub::WorkScope work = hub->BeginWork();
      const LogInOutcome login = LogInWithForm(*hub, form);
      return std::function<void()>([this, hub, guard, form, attempt, login] {
        if (!attempt->wanted || !guard) return;  // abandoned: nothing changes
        ConfirmOutcome out;
        if (login.ok) {
          // The list is written here, on its own thread.
          StoreAccount(*hub, form, login.account);
          out.kind = ConfirmOutcome::Kind::Accepted;
        } else {
          out.kind = ConfirmOutcome::Kind::LogInFailed;
          out.message = login.message;
        }
        guard->AttemptEnded(out);
      });
    });
  };
  activeProperties_ = dialog.get();
  const bool ok = dialog->exec() == QDialog::Accepted;
  activeProperties_ = nullptr;
  return ok;
}

bool MainWindow::NewAccount(AfterAccount after) {
  if (!hub_ || !controller_ || hubJobs_ > 0) return false;
  if (!RunPropertiesDialog(false)) return false;
  controller_->AccountCreated();
  if (accountsDialog_) accountsDialog_->Fill(hub_->Accounts());
  RefreshAfterAccount(after);
  return true;
}

bool MainWindow::EditAccount(int index) {
  if (!hub_ || !controller_ || hubJobs_ > 0 || index < 0 || index >= hub_->Accounts().Count()) return false;
  const int before = hub_->Accounts().CurrentIndex();
  hub_->Accounts().SetCurrentIndex(index);
  if (!RunPropertiesDialog(true)) {
    // Nothing changed: the account the selector shows stays the one a run would use.
    hub_->Accounts().SetCurrentIndex(before);
    return false;
  }
  controller_->AccountEdited();
  Account rec;
  hub_->GetCurrentAccount(rec);
  if (accountsDialog_) accountsDialog_->UpdateEntry(index, rec);
  RefreshAfterAccount(AfterAccount::DefaultAlbum);
  return true;
}

void MainWindow::DeleteAccountAt(int index) {
  if (!hub_ || !controller_ || hubJobs_ > 0) return;
  DeleteAccount(hub_->Accounts(), index);
  controller_->AccountDeleted();
  if (accountsDialog_) accountsDialog_->Fill(hub_->Accounts());
  queue_.UncheckAllFiles();
  model_->MarksChanged();
  UpdateCommands();
}

void MainWindow::RefreshAfterAccount(AfterAccount after) {
  // The log-in brought the albums already; the refresh makes sure the list is the service's
  // own and picks the default album.
  StartRefresh(false, [this, after] {
    controller_->AlbumsRefreshedToDefault();
    model_->MarksChanged();
    if (after == AfterAccount::AskAlbum && controller_->AlbumEntries().size() > 1) {
      ShowInformation("ALS_SELECT_ALBUM", this);
      DropDownAlbums();
    }
  });
}

// --- the upload run ---------------------------------------------------------------------------

// The Picasa password asked again during a run: the account properties dialog opens on the
// user-interface thread while the run's thread waits; each confirm comes back to the run's
// thread, which logs in and reports the outcome to the dialog.
class MainWindow::RunReLogin : public PasswordReLogin {
 public:
  explicit RunReLogin(MainWindow* w) : w_(w) {}

  std::optional<AccountForm> Ask(const AccountForm& form, const ConfirmOutcome* failure) override {
    auto answer = std::make_shared<std::promise<std::optional<AccountForm>>>();
    std::future<std::optional<AccountForm>> wait = answer->get_future();
    const std::optional<ConfirmOutcome> failed =
        failure ? std::optional<ConfirmOutcome>(*failure) : std::nullopt;
    const bool asked = w_->AskOnUi([this, form, failed, answer] {
      if (!failed) {
        Open(form, answer);
      } else if (dialog_ && dialog_->isVisible()) {
        pending_ = answer;
        dialog_->AttemptEnded(*failed);  // shows the error; the user corrects or cancels
      } else {
        answer->set_value(std::nullopt);
      }
    });
    if (!asked || !w_->WaitUnlessClosing(wait)) return std::nullopt;
    return wait.get();
  }

  void Accepted() override {
    w_->AskOnUi([this] {
      if (dialog_) dialog_->AttemptEnded(ConfirmOutcome{ConfirmOutcome::Kind::Accepted, {}});
    });
  }

 private:
  using Answer = std::shared_ptr<std::promise<std::optional<AccountForm>>>;

  void Open(const AccountForm& form, const Answer& answer) {
    pending_ = answer;
    AccountForm start = form;
    start.keepInfo = SettingsStore().KeepLoginDetails();
    dialog_ = w_->MakePropertiesDialog(start, w_);
    dialog_->setAttribute(Qt::WA_DeleteOnClose, true);
    // During a run the list belongs to the run's thread, which is waiting: reading it is safe.
    dialog_->confirm = [this](const AccountForm& typed, std::shared_ptr<AccountPropertiesDialog::Attempt>) {
      Give(typed);
    };
    dialog_->abandon = [this] {
      if (w_->hub_) w_->hub_->AbortTransfer();
    };
    QObject::connect(dialog_, &QDialog::finished, w_, [this](int result) {
      if (result != QDialog::Accepted) Give(std::nullopt);
    });
    w_->activeProperties_ = dialog_;
    dialog_->open();
  }

  void Give(std::optional<AccountForm> form) {
    if (Answer a = std::exchange(pending_, nullptr)) a->set_value(std::move(form));
  }

  MainWindow* w_;
  QPointer<AccountPropertiesDialog> dialog_;  // user-interface thread only
  Answer pending_;                            // user-interface thread only
};

void MainWindow::EnterUploadState() {
  running_ = true;
  for (QWidget* w : std::initializer_list<QWidget*>{mainMenu_, accounts_, albums_, refresh_, upload_, list_,
                                                    addFiles_, addFolder_, removeButton_})
    w->setEnabled(false);
  close_->setText(LC("ALS_ABORT"));
  close_->setToolTip(close_->text());
  close_->setIcon(QIcon(":/icons/abort.svg"));
  ShowStatus(StatusPanel::State, "ALS_UPLOADING");
  ShowStatus(StatusPanel::Messages, "");
}

void MainWindow::LeaveUploadState() {
  running_ = false;
  for (QWidget* w : std::initializer_list<QWidget*>{mainMenu_, accounts_, albums_, refresh_, list_, addFiles_,
                                                    addFolder_, removeButton_})
    w->setEnabled(true);
  close_->setText(LC("ALS_FRM_CLOSE"));
  close_->setToolTip(close_->text());
  close_->setIcon(QIcon(":/icons/close.svg"));
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  progressBar_->setToolTip(QString());
  ShowStatus(StatusPanel::State, "");
  panel0_->setToolTip(QString());
  UpdateCommands();
}

void MainWindow::ShowTransfer(int percent) {
  if (aborts_ > 0) return;  // "Aborting" stays up
  // A few times a second is as fast as anyone reads a rate.
  const auto now = std::chrono::steady_clock::now();
  if (percent < 100 && now - transferShown_ < std::chrono::milliseconds(250)) return;
  transferShown_ = now;
  const TransferMeter::Reading r = meter_.Read(percent, TransferMeter::Clock::now());
  QString text = L("ALS_UPLOADING");
  const std::string rate = RateText(r.bytesPerSecond);
  if (!rate.empty()) {
    text += " " + Q(rate);
    if (r.secondsLeft > 0) text += ", ~" + Q(TimeLeftText(r.secondsLeft));
  }
  panel0_->setText(text);
  panel0_->setToolTip(text);
  progressBar_->setToolTip(text);
}

void MainWindow::StartUpload() {
  if (running_ || !hub_ || !controller_ || queue_.Empty() || hubJobs_ > 0) return;
  if (controller_->NewAccountSelected()) {
    // No account yet: the new-account road instead of a run; the user then picks an album.
    NewAccount(AfterAccount::AskAlbum);
    return;
  }
  UploadOptions options;
  options.sizeChoice = options_->GetFileSize();
  options.albumName = controller_->SelectedAlbumName();
  options.jobs = SettingsStore().GetUploadJobs();  // as `skylift-cli options --jobs` stored it
  ClearLog();
  EnterUploadState();
  aborts_ = 0;
  runView_ = std::make_unique<RunView>(this);
  relogin_ = std::make_unique<RunReLogin>(this);
  run_ = std::make_unique<UploadRun>(queue_, *hub_, *runView_, relogin_.get());
  RunOnHub(
      [this, options, run = run_.get(), hub = hub_.get(), view = runView_.get(), opener = startUp_.opener] {
        UploadOutcome outcome;
        std::string error;
        try {
          outcome = RunUploadButton(*run, *hub, *view, options, opener.get());
        } catch (const std::exception& e) {
          error = *e.what() ? e.what() : "error";
        }
        // Freed here, with the run's last reports already queued before this.
        return std::function<void()>([this, outcome, error] { UploadDone(outcome, error); });
      });
}

void MainWindow::AbortUpload() {
  if (!running_ || !run_) return;
  ++aborts_;
  ShowStatus(StatusPanel::State, Lang("ALS_ABORTING") + "... ");
  if (aborts_ == 1)
    run_->Abort();
  else
    run_->CancelTransfer();
}

void MainWindow::UploadDone(const UploadOutcome& outcome, const std::string& error) {
  run_.reset();
  relogin_.reset();
  LeaveUploadState();
  if (accountsChangedDuringRun_.exchange(false)) {
    const std::string album = controller_->SelectedAlbumName();
    controller_->AccountsChanged();
    controller_->SelectAlbum(album);
    if (accountsDialog_) accountsDialog_->Fill(hub_->Accounts());
  }
  if (!error.empty()) {
    ShowError(Lang("ALS_MESSAGE_00") + "\n" + error, this);
  } else if (outcome.result.uploaded != -1) {
    ShowStatus(StatusPanel::Messages, outcome.summary);
    if (outcome.hasLog) ShowLogLink();
  }
  emit uploadFinished();
  if (closeAfterRun_) close();
}

}  // namespace skylift::gui
