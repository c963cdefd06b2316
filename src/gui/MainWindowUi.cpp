#include "MainWindowUi.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "GuiText.h"
#include "PreviewPane.h"
#include "QueueModel.h"
#include "ThumbnailProvider.h"
#include "ui/MainWindowController.h"

namespace skylift::gui {
namespace {

constexpr int kBarHeight = 42;

QWidget* Bar(const char* name, QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName(name);
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setMinimumHeight(kBarHeight);
  return bar;
}

// The keys of the window's commands, as desktops have them where they have one.
QKeySequence UploadKey() { return QKeySequence(Qt::CTRL | Qt::Key_U); }
QKeySequence AddFolderKey() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O); }
QKeySequence ManageAccountsKey() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A); }
QKeySequence PreferencesKey() { return QKeySequence(Qt::CTRL | Qt::Key_Comma); }
QKeySequence MainMenuKey() { return QKeySequence(Qt::Key_F10); }
QKeySequence AbortKey() { return QKeySequence(Qt::Key_Escape); }

// A key that presses a button, while the button could be pressed by hand.
void PressWith(QWidget* window, QAbstractButton* button, const QKeySequence& key) {
  auto* shortcut = new QShortcut(key, window);
  QObject::connect(shortcut, &QShortcut::activated, button, [button] {
    if (button->isEnabled() && button->isVisible()) button->click();
  });
}

}  // namespace

QString WithKey(const QString& text, const QKeySequence& key) {
  return key.isEmpty() ? text : text + " (" + key.toString(QKeySequence::NativeText) + ")";
}

void MainWindowUi::SetupUi(QMainWindow* window, QueueModel* model) {
  model_ = model;
  auto* central = new QWidget(window);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Top bar: main menu, account and album selectors, refresh, Upload at the right edge.
  QWidget* top = Bar("TopBar", central);
  auto* tl = new QHBoxLayout(top);
  tl->setContentsMargins(6, 4, 6, 4);
  mainMenu = new QToolButton(top);
  mainMenu->setObjectName("gbtnMain");
  mainMenu->setIcon(QIcon(":/icons/menu.svg"));
  mainMenu->setIconSize(QSize(24, 24));
  // The button opens the accounts dialog, its arrow the menu; the menu so hangs under the
  // button on the accessibility bus as well.
  mainMenu->setPopupMode(QToolButton::MenuButtonPopup);
  menu = new QMenu(mainMenu);
  manageAccounts = menu->addAction(QIcon(":/icons/new-account.svg"), QString());
  manageAccounts->setShortcut(ManageAccountsKey());
  window->addAction(manageAccounts);
  history = menu->addAction(QIcon(":/icons/state-uploaded.svg"), QString());
  preferences = menu->addAction(QIcon(":/icons/menu.svg"), QString());
  preferences->setShortcut(PreferencesKey());
  window->addAction(preferences);
  help = menu->addAction(QIcon(":/icons/msg-question.svg"), QString());
  help->setShortcut(QKeySequence::HelpContents);
  help->setShortcutContext(Qt::ApplicationShortcut);
  window->addAction(help);
  about = menu->addAction(QIcon(":/icons/skylift.svg"), QString());
  mainMenu->setMenu(menu);
  accountsLabel = new QLabel(top);
  accountsLabel->setObjectName("lbAccnts");
  accounts = new QComboBox(top);
  accounts->setObjectName("cbAccnts");
  accounts->setEditable(false);
  accounts->setMinimumWidth(220);
  accounts->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  accountsLabel->setBuddy(accounts);
  albumsLabel = new QLabel(top);
  albumsLabel->setObjectName("lbAlbums");
  albums = new QComboBox(top);
  albums->setObjectName("cbAlbums");
  albums->setEditable(false);
  albums->setMinimumWidth(220);
  albumsLabel->setBuddy(albums);
  refresh = new QToolButton(top);
  refresh->setObjectName("gbtnRefreshAlbums");
  refresh->setIcon(QIcon(":/icons/refresh.svg"));
  upload = new QPushButton(QIcon(":/icons/upload.svg"), QString(), top);
  upload->setObjectName("gbtnUpload");
  upload->setIconSize(QSize(24, 24));
  upload->setMinimumHeight(32);
  tl->addWidget(mainMenu);
  tl->addSpacing(8);
  tl->addWidget(accountsLabel);
  tl->addWidget(accounts);
  tl->addSpacing(8);
  tl->addWidget(albumsLabel);
  tl->addWidget(albums);
  tl->addWidget(refresh);
  tl->addStretch(1);
  tl->addWidget(upload);
  layout->addWidget(top);

  // The queue, and beside it the preview of the selected file.
  splitter = new QSplitter(Qt::Horizontal, central);
  splitter->setChildrenCollapsible(false);
  list = new QTableView(splitter);
  list->setObjectName("lvFiles");
  list->setModel(model);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the list instead of walking its cells: the rows are chosen with the arrows.
  list->setTabKeyNavigation(false);
  list->setShowGrid(false);
  list->setAlternatingRowColors(true);
  list->setWordWrap(false);
  list->verticalHeader()->hide();
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows as high as their pictures.
  list->setIconSize(QSize(ThumbnailProvider::kListSide, ThumbnailProvider::kListSide));
  list->verticalHeader()->setDefaultSectionSize(ThumbnailProvider::kListSide + 4);
  // A click on a column's header sorts the queue by it.
  list->horizontalHeader()->setSectionsClickable(true);
  list->horizontalHeader()->setHighlightSections(false);
  list->horizontalHeader()->setStretchLastSection(true);
  list->horizontalHeader()->setSortIndicatorShown(false);
  // Shown as name, state, size, date taken, folder (the folder takes the rest of the width).
  QHeaderView* header = list->horizontalHeader();
  header->moveSection(header->visualIndex(kStateColumn), 1);
  header->moveSection(header->visualIndex(kTakenColumn), 3);
  // Room for the folder beside the preview at the window's first size.
  list->setColumnWidth(kNameColumn, 220);
  list->setColumnWidth(kStateColumn, 150);
  list->setColumnWidth(kSizeColumn, 70);
  list->setColumnWidth(kTakenColumn, 130);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  preview = new PreviewPane(splitter);
  splitter->addWidget(list);
  splitter->addWidget(preview);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  layout->addWidget(splitter, 1);

  listMenu = new QMenu(list);
  selectAll = listMenu->addAction(QString());
  selectAll->setShortcut(QKeySequence::SelectAll);
  remove = listMenu->addAction(QIcon(":/icons/remove.svg"), QString());
  remove->setShortcut(QKeySequence::Delete);
  clearAll = listMenu->addAction(QString());
  listMenu->addSeparator();
  uploadAgain = listMenu->addAction(QIcon(":/icons/upload.svg"), QString());
  retryFailedAction = listMenu->addAction(QIcon(":/icons/state-retrying.svg"), QString());
  listMenu->addSeparator();
  sortMenu = listMenu->addMenu(QString());
  for (int column : {kNameColumn, kSizeColumn, kFolderColumn, kTakenColumn})
    sortBy[column] = sortMenu->addAction(QString());
  listMenu->addSeparator();
  paste = listMenu->addAction(QString());
  paste->setShortcut(QKeySequence::Paste);

  hint = new QLabel(list);
  hint->setObjectName("stBalloon");
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  hint->setAttribute(Qt::WA_TransparentForMouseEvents);
  hint->hide();

  // Bottom bar: Add files, Add folder, Remove (with its menu) on the left, Close on the right.
  QWidget* bottom = Bar("BottomBar", central);
  auto* bl = new QHBoxLayout(bottom);
  bl->setContentsMargins(6, 4, 6, 4);
  addFiles = new QPushButton(QIcon(":/icons/add-files.svg"), QString(), bottom);
  addFiles->setObjectName("gbtnAddFiles");
  addFolder = new QPushButton(QIcon(":/icons/add-folder.svg"), QString(), bottom);
  addFolder->setObjectName("gbtnAddFolder");
  removeButton = new QToolButton(bottom);
  removeButton->setObjectName("gbtnRemove");
  removeButton->setIcon(QIcon(":/icons/remove.svg"));
  removeButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  removeButton->setPopupMode(QToolButton::MenuButtonPopup);
  removeMenu = new QMenu(removeButton);
  removeAll = removeMenu->addAction(QString());
  removeUploaded = removeMenu->addAction(QString());
  removeButton->setMenu(removeMenu);
  close = new QPushButton(QIcon(":/icons/close.svg"), QString(), bottom);
  close->setObjectName("btnCloseAbort");
  for (QAbstractButton* b :
       std::initializer_list<QAbstractButton*>{addFiles, addFolder, removeButton, close}) {
    b->setIconSize(QSize(24, 24));
    b->setMinimumHeight(32);
  }
  bl->addWidget(addFiles);
  bl->addWidget(addFolder);
  bl->addWidget(removeButton);
  bl->addStretch(1);
  bl->addWidget(close);
  layout->addWidget(bottom);
  window->setCentralWidget(central);

  // Status bar: state, progress, messages (which can become a link to the error log).
  statePanel = new QLabel(window);
  statePanel->setObjectName("StBarState");
  statePanel->setMinimumWidth(280);  // room for the rate and time left without moving the bar
  progressBar = new QProgressBar(window);
  progressBar->setObjectName("StBarProgress");
  progressBar->setFixedWidth(150);
  progressBar->setRange(0, 100);
  progressBar->setValue(0);
  progressBar->setTextVisible(false);
  messagesPanel = new QLabel(window);
  messagesPanel->setObjectName("StBarMessages");
  messagesPanel->setTextFormat(Qt::PlainText);
  window->statusBar()->addWidget(statePanel);
  window->statusBar()->addWidget(progressBar);
  window->statusBar()->addWidget(messagesPanel, 1);
  retryFailed = new QPushButton(QIcon(":/icons/state-retrying.svg"), QString(), window);
  retryFailed->hide();
  window->statusBar()->addPermanentWidget(retryFailed);
  window->statusBar()->setSizeGripEnabled(true);

  window->setMinimumSize(992 - 8, 615 - 40);
  window->resize(984, 629);

  // Keys of the commands; each presses its button only while the button could be pressed.
  PressWith(window, upload, UploadKey());
  PressWith(window, addFiles, QKeySequence::Open);
  PressWith(window, addFolder, AddFolderKey());
  PressWith(window, refresh, QKeySequence::Refresh);
  auto* quit = new QShortcut(QKeySequence::Quit, window);
  QObject::connect(quit, &QShortcut::activated, window, [window] { window->close(); });
  auto* abortKey = new QShortcut(AbortKey(), window);
  QObject::connect(abortKey, &QShortcut::activated, close, [this] {
    if (closeIsAbort_ && close->isEnabled()) close->click();
  });
  auto* menuKey = new QShortcut(MainMenuKey(), window);
  QObject::connect(menuKey, &QShortcut::activated, mainMenu, [this] {
    if (mainMenu->isEnabled()) mainMenu->showMenu();
  });
}

void MainWindowUi::RetranslateUi() {
  // The caption carries its Alt letter; the tool tip says the command and its key.
  auto caption = [](QAbstractButton* b, const char* key, const QKeySequence& shortcut) {
    b->setText(LM(key));
    b->setToolTip(WithKey(LC(key), shortcut));
    b->setAccessibleName(LC(key));
  };
  accountsLabel->setText(LM("ALS_PUBLISH_AS"));
  accounts->setToolTip(LC("ALS_ACCNT_NAME"));
  accounts->setAccessibleName(LC("ALS_PUBLISH_AS"));
  albumsLabel->setText(LM("ALS_TO_ALBUM"));
  albums->setToolTip(LC("ALS_ALBUM_NAME"));
  albums->setAccessibleName(LC("ALS_TO_ALBUM"));
  caption(upload, "ALS_UPLOAD", UploadKey());
  caption(addFiles, "ALS_ADD_FILES", QKeySequence::Open);
  caption(addFolder, "ALS_ADD_FOLDER", AddFolderKey());
  caption(removeButton, "ALS_FRM_REMOVE", QKeySequence::Delete);
  ShowCloseAsAbort(closeIsAbort_);
  refresh->setToolTip(WithKey(LC("ALS_REFRESH_ALBUMS"), QKeySequence::Refresh));
  refresh->setAccessibleName(LC("ALS_REFRESH_ALBUMS"));
  mainMenu->setToolTip(WithKey(LC("ALS_MANAGE_ACCNTS"), ManageAccountsKey()) + "\n" +
                       WithKey(LC("ALS_MAIN_MENU"), MainMenuKey()));
  mainMenu->setAccessibleName(LC("ALS_MANAGE_ACCNTS"));
  mainMenu->setAccessibleDescription(WithKey(LC("ALS_MAIN_MENU"), MainMenuKey()));
  menu->setTitle(LC("ALS_MAIN_MENU"));
  menu->setAccessibleName(LC("ALS_MAIN_MENU"));
  model_->ApplyLanguage();
  selectAll->setText(LM("ALS_NAVPANEL_CHECK_ALL"));
  remove->setText(LM("ALS_FRM_REMOVE"));
  clearAll->setText(LM("ALS_FRM_REMOVEALL"));
  removeAll->setText(clearAll->text());
  removeUploaded->setText(LM("ALS_REM_UPPLOADED"));
  paste->setText(LM("ALS_PASTE"));
  sortMenu->setTitle(LM("ALS_SORT_BY"));
  uploadAgain->setText(LM("ALS_UPLOAD_AGAIN"));
  retryFailedAction->setText(LM("ALS_RETRY_FAILED"));
  caption(retryFailed, "ALS_RETRY_FAILED", QKeySequence());
  history->setText(LM("ALS_UPLOAD_HISTORY"));
  for (int column = 0; column < kQueueColumns; ++column)
    if (sortBy[column])
      sortBy[column]->setText(model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
  manageAccounts->setText(LM("ALS_MANAGE_ACCNTS"));
  preferences->setText(LM("ALS_PREFERENCES"));
  help->setText(LM("ALS_HELP"));
  about->setText(LM("menu_about"));
  list->setAccessibleName(LC("ALS_QUEUE_LIST"));
  progressBar->setAccessibleName(LC("ALS_UPLOAD_PROGRESS"));
}

void MainWindowUi::ShowCloseAsAbort(bool abort) {
  closeIsAbort_ = abort;
  const char* key = abort ? "ALS_ABORT" : "ALS_FRM_CLOSE";
  close->setText(LM(key));
  close->setToolTip(WithKey(LC(key), abort ? AbortKey() : QKeySequence(QKeySequence::Quit)));
  close->setAccessibleName(LC(key));
  close->setIcon(QIcon(abort ? ":/icons/abort.svg" : ":/icons/close.svg"));
}

}  // namespace skylift::gui

namespace skylift::gui {

void MainWindowUi::ShowDropHint() {
  hint->setText(L("ALS_DROP_FILES_TT"));
  QFont f = hint->font();
  f.setPointSize(10);
  hint->setFont(f);
  const int w =
      std::min(list->width() - 20, std::max(200, hint->fontMetrics().horizontalAdvance(hint->text()) + 24));
  hint->setFixedWidth(std::max(w, 50));
  hint->adjustSize();
  const HintPlace p = DropHintPlace(0, 0, list->width(), list->height(), hint->width(), hint->height());
  hint->move(p.left, p.top);
  hint->show();
  hint->raise();
}

void MainWindowUi::ShowStatus(StatusPanel panel, const QString& text) {
  const bool state = panel == StatusPanel::State;
  if (!state) messagesPanel->setTextFormat(Qt::PlainText);
  (state ? statePanel : messagesPanel)->setText(text);
  // An empty state panel gives its room to the messages, whose summaries run long in some
  // languages; during a run it holds the state, the rate and the time left.
  if (state) statePanel->setVisible(!text.isEmpty());
}

void MainWindowUi::ResetProgress() {
  progressBar->setRange(0, 100);
  progressBar->setValue(0);
  progressBar->setTextVisible(false);
  progressBar->setToolTip(QString());
  statePanel->setToolTip(QString());
}

}  // namespace skylift::gui
