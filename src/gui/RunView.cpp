#include "RunView.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <unordered_set>

#include "AccountsDialog.h"
#include "FailedFilesDialog.h"
#include "GuiText.h"
#include "MessageDialog.h"
#include "Notifier.h"
#include "OptionsDialog.h"
#include "PhotoOptionsBox.h"
#include "QueueModel.h"
#include "StatusMessages.h"
#include "QueueView.h"
#include "ThumbnailProvider.h"
#include "UiQuestions.h"
#include "accounts/AccountSettings.h"
#include "settings/SettingsStore.h"
#include "queue/RunSummary.h"
#include "ui/RunNotice.h"

namespace skylift::gui {

RunView::RunView(MainWindow& window) : w_(window) {
  MainWindowUi& ui = w_.ui_;
  QObject::connect(ui.retryFailed, &QPushButton::clicked, &w_, [this] { RetryFailed(); });
  QObject::connect(ui.retryFailedAction, &QAction::triggered, &w_, [this] { RetryFailed(); });
  QObject::connect(ui.uploadAgain, &QAction::triggered, &w_, [this] { UploadAgain(); });
  QObject::connect(ui.listMenu, &QMenu::aboutToShow, &w_, [this] {
    const bool idle = !w_.upload_.Running();
    w_.ui_.uploadAgain->setVisible(idle && w_.ui_.list->selectionModel()->hasSelection());
    w_.ui_.retryFailedAction->setVisible(idle && !w_.model_->FailedItems().empty());
  });
  QObject::connect(w_.model_, &QAbstractItemModel::modelReset, &w_, [this] { UpdateRetry(); });
  QObject::connect(w_.model_, &QAbstractItemModel::rowsRemoved, &w_, [this] { UpdateRetry(); });
  UpdateRetry();
}

RunView::~RunView() = default;

void RunView::Start(Scope scope, const ResumeStart* resume) {
  if (w_.upload_.Running() || !w_.hub_ || !w_.controller_ || w_.queue_.Empty() || w_.jobs_.Busy()) return;
  // No account yet: the new-account road instead of a run; the user then picks an album.
  if (w_.controller_->CheckNewAccountEntry(
          [this] { return w_.NewAccount(MainWindow::AfterAccount::AskAlbum); }))
    return;
  // A blank album selector is no choice of the default album: the user picks one first.
  if (!w_.controller_->AlbumChosen()) {
    w_.ShowStatus(StatusPanel::Messages, "ALS_CHOOSE_ALBUM");
    w_.DropDownAlbums();
    return;
  }
  UploadOptions options;
  Account current;
  w_.hub_->GetCurrentAccount(current);
  options.sizeChoice = RunSizeFor(current.service, w_.options_->GetFileSize(current.service));
  options.albumName = w_.controller_->SelectedAlbumName();
  options.jobs = SettingsStore().GetUploadJobs();  // as `skylift-cli options --jobs` stored it
  options.photo = PhotoOptionsForRun(current.service, &w_);
  if (scope == Scope::Failed) {
    options.onlyItems = w_.model_->FailedItems();
  } else if (scope == Scope::SelectedAgain) {
    for (const QModelIndex& i : w_.ui_.list->selectionModel()->selectedRows())
      if (static_cast<size_t>(i.row()) < w_.queue_.Count())
        options.onlyItems.push_back(w_.queue_.Item(static_cast<size_t>(i.row())).id);
    std::sort(options.onlyItems.begin(), options.onlyItems.end());
    options.again = true;
  } else if (scope == Scope::Resume && resume) {
    // The run as it was asked for then: its files, its size, whether it sent files on record.
    const std::unordered_set<std::string> paths(resume->paths.begin(), resume->paths.end());
    for (const QueueItem& item : w_.queue_.Items())
      if (paths.count(item.sourcePath)) options.onlyItems.push_back(item.id);
    options.resume = resume->resumed;
    options.sizeChoice = resume->sizeChoice;
    options.again = resume->again;
  }
  if (scope != Scope::Queue && options.onlyItems.empty()) return;
  w_.ClearLog();
  started_ = std::chrono::steady_clock::now();
  w_.ui_.retryFailed->hide();
  w_.queueView_->Thumbnails()->Pause(true);
  if (!w_.upload_.Begin(
          w_.queue_, *w_.hub_, *this, &w_.questions_->ReLogin(), w_.startUp_.opener.get(), options,
          [this](const UploadOutcome& outcome, const std::string& error) { Done(outcome, error); })) {
    w_.queueView_->Thumbnails()->Pause(false);
    return;
  }
  w_.UpdateCommands();
  w_.ShowStatus(StatusPanel::State, "ALS_UPLOADING");
  w_.ShowStatus(StatusPanel::Messages, "");
}

void RunView::UpdateRetry() {
  w_.ui_.retryFailed->setVisible(!w_.upload_.Running() && !w_.model_->FailedItems().empty());
}

void RunView::Abort() {
  if (!w_.upload_.Running()) return;
  w_.upload_.Abort();
  w_.ShowStatus(StatusPanel::State, Lang("ALS_ABORTING") + "... ");
}

bool RunView::MayClose(bool ending) {
  if (w_.upload_.Running()) {
    if (w_.upload_.ClosePending()) return false;
    if (ending || ShowMessage("ALS_ABORT", kAppTitle, MessageKind::Question, MessagePreset::YesNo,
                              DefaultButton::Second, MessageCheckKind::None, nullptr, &w_) == kMrYes)
      w_.upload_.CloseAfterRun();
    return false;
  }
  // The user said Yes to closing during the run already, or the program must end.
  if (ending || w_.upload_.ClosePending() || !AskBeforeClosing(w_.queue_)) return true;
  return ShowMessage("ALS_CLOSE_UNSENT", kAppTitle, MessageKind::Question, MessagePreset::YesNo,
                     DefaultButton::Second, MessageCheckKind::None, nullptr, &w_) == kMrYes;
}

void RunView::ShowProgressInTitle() {
  const QProgressBar* bar = w_.ui_.progressBar;
  QString title = kAppTitle;
  if (w_.upload_.Running() && w_.isMinimized() && bar->maximum() > 0)
    title = Q(BarText(bar->value(), bar->maximum())) + QString(" \u2013 ") + kAppTitle;
  if (w_.windowTitle() != title) w_.setWindowTitle(title);
}

void RunView::ShowLog() {
  if (!w_.hub_) return;
  std::vector<FailedFilesDialog::Failure> failures;
  for (const uint64_t id : w_.model_->FailedItems()) {
    const int64_t row = w_.queue_.IndexOfId(id);
    const QueueModel::RowState* state = w_.model_->StateOf(id);
    if (row < 0 || !state) continue;
    const QueueItem& item = w_.queue_.Item(static_cast<size_t>(row));
    failures.push_back({item.displayName, item.folder, state->detail});
  }
  if (failures.empty()) {
    std::string text;
    for (const auto& line : w_.hub_->ErrorLog()) text += (text.empty() ? "" : "\n") + line;
    ShowLines(text, MessageKind::Error, &w_);  // lines as the log holds them
    return;
  }
  FailedFilesDialog dialog(failures, w_.hub_->ErrorLog(), &w_);
  dialog.exec();
  if (dialog.RetryChosen()) RetryFailed();
}

void RunView::SetProgressMax(int64_t max) {
  w_.ui_.progressBar->setRange(0, static_cast<int>(std::min<int64_t>(max, INT32_MAX)));
  transfer_.Begin(max, TransferMeter::Clock::now());
}

void RunView::SetProgress(int64_t position, int percent) {
  QProgressBar* bar = w_.ui_.progressBar;
  bar->setValue(static_cast<int>(std::min<int64_t>(position, bar->maximum())));
  bar->setTextVisible(true);
  // The bar's own figure, so the text and the bar agree.
  bar->setFormat(Q(BarText(bar->value(), bar->maximum())));
  ShowProgressInTitle();
  if (sendingItem_) w_.model_->SetSendingPercent(sendingItem_, percent);
  if (w_.upload_.Aborts() > 0) return;  // "Aborting" stays up
  // File N of M, the rate, and the time the whole run has left.
  const auto progress = transfer_.RunText(position, percent, TransferMeter::Clock::now());
  if (!progress) return;
  const QString text = L("ALS_UPLOADING") + (progress->empty() ? QString() : " " + Q(*progress));
  w_.ui_.ShowStatus(StatusPanel::State, text);
  w_.ui_.statePanel->setToolTip(text);
  bar->setToolTip(text);
}

void RunView::SendingFile(size_t, int64_t bytes) { transfer_.Start(bytes, TransferMeter::Clock::now()); }

void RunView::ItemStarted(size_t, const QueueItem& item) {
  const int64_t row = w_.queue_.IndexOfId(item.id);
  if (row < 0) return;
  const QModelIndex idx = w_.model_->index(static_cast<int>(row), 0);
  w_.ui_.list->selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  w_.ui_.list->scrollTo(idx);
}

void RunView::ItemMarked(uint64_t itemId) {
  const int64_t row = w_.queue_.IndexOfId(itemId);
  if (row < 0) return;
  w_.queue_.SetUploaded(static_cast<size_t>(row), true);
  const QModelIndex idx = w_.model_->index(static_cast<int>(row), 0);
  emit w_.model_->dataChanged(idx, idx, {Qt::CheckStateRole});
}

void RunView::FileStateChanged(uint64_t itemId, FileState state, const std::string& detail) {
  w_.model_->SetState(itemId, state, detail);
  if (state == FileState::Sending)
    sendingItem_ = itemId;
  else if (itemId == sendingItem_)
    sendingItem_ = 0;
}

void RunView::ShowError(const std::string& text) { gui::ShowError(text, &w_); }

void RunView::AlbumSelected(const std::string& albumName) {
  if (w_.controller_) w_.controller_->SelectAlbum(albumName);
}

void RunView::ShowStatus(StatusPanel panel, const std::string& text) {
  // The log-in's outcome may stay up after the run: kept as its key, it follows the language.
  for (const char* key : {"ALS_AUTH_FAIL", "ALS_AUTH_SUCC"})
    if (panel == StatusPanel::Messages && text == Lang(key)) return w_.ShowStatus(panel, key);
  w_.ShowStatus(panel, text);
}

void RunView::Done(const UploadOutcome& outcome, const std::string& error) {
  w_.queueView_->Thumbnails()->Pause(false);
  w_.UpdateCommands();
  w_.ui_.ResetProgress();
  w_.ShowStatus(StatusPanel::State, "");
  ShowProgressInTitle();
  // The list is enabled again: the focus goes back to it, never to Close, where a key meant for
  // the run's last state would end the program.
  w_.ui_.list->setFocus(Qt::OtherFocusReason);
  if (w_.jobs_.TakeHeldChange()) {
    // The run's fresh log-in or albums: the selectors follow, keeping the chosen album.
    const std::string album = w_.controller_->SelectedAlbumName();
    w_.controller_->AccountsChanged();
    w_.controller_->SelectAlbum(album);
    if (w_.accountsDialog_) w_.accountsDialog_->Fill(w_.hub_->Accounts());
  }
  w_.flows_->Store();
  if (!error.empty()) {
    w_.ShowErrorBox(error);
  } else if (outcome.result.uploaded != -1) {
    // Said again in a new language with the same counts.
    w_.messages_->Show(std::function<std::string()>([r = outcome.result] { return RunSummaryText(r); }));
    // The link leads to the log and to the list of the files that failed, with their reasons.
    if (outcome.hasLog || !w_.model_->FailedItems().empty()) w_.ShowLogLink();
  }
  UpdateRetry();
  NoticeEnd(outcome, error);
  emit w_.uploadFinished();
  if (w_.upload_.ClosePending()) w_.close();
}

void RunView::NoticeEnd(const UploadOutcome& outcome, const std::string& error) {
  if (w_.upload_.ClosePending() || w_.ending_) return;  // the window is going: nothing to come back to
  const bool inFront = w_.isActiveWindow() && !w_.isMinimized();
  const auto text =
      RunNoticeText(outcome, error, std::chrono::steady_clock::now() - started_, inFront, noticeAfter);
  if (!text) return;
  if (!notifier_) notifier_ = std::make_unique<Notifier>(&w_);
  notifier_->Notify(kAppTitle, Q(*text));
}

}  // namespace skylift::gui
