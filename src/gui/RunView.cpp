#include "RunView.h"

#include <QLabel>
#include <QProgressBar>
#include <QTableView>

#include "AccountsDialog.h"
#include "GuiText.h"
#include "MessageDialog.h"
#include "OptionsDialog.h"
#include "PhotoOptionsBox.h"
#include "QueueModel.h"
#include "StatusMessages.h"
#include "UiQuestions.h"
#include "accounts/AccountSettings.h"
#include "settings/SettingsStore.h"
#include "queue/RunSummary.h"

namespace skylift::gui {

void RunView::Start() {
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
  w_.ClearLog();
  w_.upload_.Begin(w_.queue_, *w_.hub_, *this, &w_.questions_->ReLogin(), w_.startUp_.opener.get(), options,
                   [this](const UploadOutcome& outcome, const std::string& error) { Done(outcome, error); });
  w_.UpdateCommands();
  w_.ShowStatus(StatusPanel::State, "ALS_UPLOADING");
  w_.ShowStatus(StatusPanel::Messages, "");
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
  std::string text;
  for (const auto& line : w_.hub_->ErrorLog()) text += (text.empty() ? "" : "\n") + line;
  ShowLines(text, MessageKind::Error, &w_);  // lines as the log holds them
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
    if (outcome.hasLog) w_.ShowLogLink();
  }
  emit w_.uploadFinished();
  if (w_.upload_.ClosePending()) w_.close();
}

}  // namespace skylift::gui
