#include "RecordSide.h"

#include <QAction>

#include "AccountRoads.h"
#include "GuiText.h"
#include "HistoryDialog.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "QueueModel.h"
#include "RunView.h"
#include "accounts/RecordAccount.h"
#include "app/SerialWorker.h"
#include "queue/UploadRun.h"
#include "record/UploadRecord.h"

namespace skylift::gui {

RecordSide::RecordSide(MainWindow& window, std::string path)
    : w_(window), path_(std::move(path)), worker_(std::make_unique<SerialWorker>()) {
  connect(w_.ui_.history, &QAction::triggered, this, [this] { ShowHistory(); });
  // After the account file: the offer names an account, and both read the disk.
  connect(&w_, &MainWindow::accountsLoaded, this, [this] { Open(); });
}

// A look-up under way ends first; what it posts to this object is then dropped.
RecordSide::~RecordSide() { worker_.reset(); }

void RecordSide::Open() {
  if (opened_ || path_.empty()) {
    if (!opened_) {
      opened_ = true;
      emit ready();
    }
    return;
  }
  worker_->Post([this, path = path_] {
    RecordOpening opening;
    std::shared_ptr<UploadRecord> record = UploadRecord::Open(path, &opening);
    std::vector<RunInfo> runs;
    try {
      runs = record->UnfinishedRuns();
    } catch (const std::exception&) {
      runs.clear();  // the journal cannot be read now: nothing is offered, the record still serves
    }
    QMetaObject::invokeMethod(
        this,
        [this, record, runs = std::move(runs), message = opening.message] { Opened(record, runs, message); },
        Qt::QueuedConnection);
  });
}

void RecordSide::Opened(std::shared_ptr<UploadRecord> record, std::vector<RunInfo> runs,
                        std::string message) {
  record_ = std::move(record);
  opened_ = true;
  if (!message.empty()) w_.ShowStatus(StatusPanel::Messages, message);
  std::optional<ResumeOffer> offer;
  if (w_.hub_ && !w_.ending_) offer = FindResumeOffer(runs, w_.hub_->Accounts());
  if (offer)
    Offer(*offer);
  else
    emit ready();
}

void RecordSide::Offer(const ResumeOffer& offer) {
  const int answer =
      ShowMessage(ResumeQuestion(offer, w_.hub_->Accounts()), kAppTitle, MessageKind::Question,
                  MessagePreset::YesNo, DefaultButton::First, MessageCheckKind::None, nullptr, &w_);
  if (answer != kMrYes) {
    // Not now: the files stay in the queue (an ordinary Upload sends them, the record keeps
    // what arrived from being sent twice); the run is not offered again.
    if (answer == kMrNo) worker_->Post([record = record_, id = offer.runId] { record->AbandonRun(id); });
    emit ready();
    return;
  }
  worker_->Post([this, record = record_, offer] {
    auto taken = std::make_shared<ResumedRun>();
    taken->journal = record->ResumeRun(offer.runId);
    if (taken->journal) taken->info = taken->journal->Info();
    QMetaObject::invokeMethod(
        this, [this, offer, taken] { Continue(offer, taken); }, Qt::QueuedConnection);
  });
}

void RecordSide::Continue(const ResumeOffer& offer, std::shared_ptr<ResumedRun> taken) {
  if (!taken->journal || !w_.hub_ || !w_.controller_ || w_.ending_) {
    if (!taken->journal) w_.ShowStatus(StatusPanel::Messages, Lang("ALS_RUN_TAKEN_ELSEWHERE"));
    emit ready();
    return;
  }
  // The same account and album as before.
  if (w_.hub_->Accounts().CurrentIndex() != offer.accountIndex) w_.roads_->AccountPicked(offer.accountIndex);
  w_.controller_->SelectAlbum(offer.albumName);
  // Its files that are not queued (any more) come back first; then the run goes on with them.
  std::vector<std::string> missing;
  for (const std::string& path : offer.paths) {
    bool queued = false;
    for (const QueueItem& item : w_.queue_.Items()) queued = queued || item.sourcePath == path;
    if (!queued) missing.push_back(path);
  }
  auto go = [this, offer, taken] {
    if (w_.jobs_.Busy()) {
      // A refresh or a save of the account file first: the run takes its turn after it.
      auto* once = new QObject(this);
      connect(&w_, &MainWindow::hubIdle, once, [this, once, offer, taken] {
        once->deleteLater();
        Continue(offer, taken);
      });
      return;
    }
    std::vector<uint64_t> ids;
    for (const QueueItem& item : w_.queue_.Items())
      for (const std::string& path : offer.paths)
        if (item.sourcePath == path) ids.push_back(item.id);
    w_.run_->Start(RunView::Scope::Only, taken, ids);
    emit ready();
  };
  if (missing.empty()) {
    go();
    return;
  }
  auto* once = new QObject(this);
  connect(&w_, &MainWindow::addingFinished, once, [once, go] {
    once->deleteLater();
    go();
  });
  w_.AddPaths(missing);
}

void RecordSide::ShowHistory() {
  std::vector<HistoryDialog::AccountChoice> accounts;
  if (w_.hub_)
    for (int i = 0; i < w_.hub_->Accounts().Count(); ++i) {
      const Account& a = w_.hub_->Accounts().At(i);
      const AccountKey key = RecordAccountKey(a);
      if (!key.userId.empty()) accounts.push_back({a.name, key});
    }
  HistoryDialog dialog(record_, std::move(accounts), &w_);
  dialog.exec();
}

}  // namespace skylift::gui
