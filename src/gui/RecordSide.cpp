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
#include "text/SafeFormat.h"

namespace skylift::gui {

RecordSide::RecordSide(MainWindow& window, std::string path)
    : w_(window), path_(std::move(path)), worker_(std::make_unique<SerialWorker>()) {
  if (!path_.empty()) w_.upload_.SetRecordPath(path_);
  connect(w_.ui_.history, &QAction::triggered, this, [this] { ShowHistory(); });
  // After the account file: the offer names an account, and both read the disk.
  connect(&w_, &MainWindow::accountsLoaded, this, [this] { Open(); });
}

// A look-up under way ends first; what it posts to this object is then dropped.
RecordSide::~RecordSide() { worker_.reset(); }

std::string RecordSide::Question(const ResumeOffer& offer) {
  const std::string album = offer.run.plan.album.id.empty() ? Lang("ALS_DEFAULT") : offer.run.plan.album.name;
  return SafeFormat(Lang("ALS_RESUME_RUN"), {offer.accountName, album, static_cast<int64_t>(offer.filesLeft),
                                             static_cast<int64_t>(offer.run.files.size())});
}

void RecordSide::Open() {
  if (opened_) return;
  if (path_.empty()) {
    opened_ = true;
    emit ready();
    return;
  }
  // The accounts as they are now, for the worker to match the runs against.
  std::vector<Account> accounts;
  if (w_.hub_)
    for (int i = 0; i < w_.hub_->Accounts().Count(); ++i) accounts.push_back(w_.hub_->Accounts().At(i));
  worker_->Post([this, path = path_, accounts = std::move(accounts)] {
    RecordOpening opening;
    std::shared_ptr<UploadRecord> record = UploadRecord::Open(path, &opening);
    AccountList list;
    for (const Account& a : accounts) list.Add(a);
    std::optional<ResumeOffer> offer = FindResumableRun(*record, list);
    if (offer && offer->accountName.empty()) offer.reset();  // its account is no longer stored
    QMetaObject::invokeMethod(
        this,
        [this, record, offer = std::move(offer), message = opening.message] {
          Opened(record, offer, message);
        },
        Qt::QueuedConnection);
  });
}

void RecordSide::Opened(std::shared_ptr<UploadRecord> record, std::optional<ResumeOffer> offer,
                        const std::string& message) {
  // One record for the window: a run that began meanwhile opened it already; else the runs
  // take this one. The history reads the same.
  if (std::shared_ptr<UploadRecord> runs = w_.upload_.Record()) {
    record_ = std::move(runs);
  } else {
    record_ = std::move(record);
    w_.upload_.UseRecord(record_);
  }
  opened_ = true;
  if (!message.empty()) w_.ShowStatus(StatusPanel::Messages, message);
  if (offer && offer->filesLeft > 0 && w_.hub_ && !w_.ending_)
    Offer(*offer);
  else
    emit ready();
}

void RecordSide::Offer(const ResumeOffer& offer) {
  const int answer = ShowMessage(Question(offer), kAppTitle, MessageKind::Question, MessagePreset::YesNo,
                                 DefaultButton::First, MessageCheckKind::None, nullptr, &w_);
  if (answer != kMrYes) {
    // Not now: the files stay in the queue (an ordinary Upload sends them, the record keeps
    // what arrived from being sent twice); the run is not offered again.
    if (answer == kMrNo) worker_->Post([record = record_, id = offer.run.id] { ForgetRun(*record, id); });
    emit ready();
    return;
  }
  worker_->Post([this, record = record_, offer] {
    std::optional<ResumeStart> taken = TakeUpRun(*record, offer);
    auto start = taken ? std::make_shared<ResumeStart>(std::move(*taken)) : nullptr;
    QMetaObject::invokeMethod(
        this, [this, start] { Continue(start); }, Qt::QueuedConnection);
  });
}

void RecordSide::Continue(const std::shared_ptr<ResumeStart>& start) {
  if (!start || !w_.hub_ || !w_.controller_ || w_.ending_) {
    if (!start) w_.ShowStatus(StatusPanel::Messages, Lang("ALS_RUN_TAKEN_ELSEWHERE"));
    emit ready();
    return;
  }
  if (w_.jobs_.Busy() || w_.Adding()) {
    // A refresh, a save of the account file or an add first: the run takes its turn after it.
    auto* once = new QObject(this);
    auto again = [this, once, start, done = std::make_shared<bool>(false)] {
      if (*done || w_.jobs_.Busy() || w_.Adding()) return;
      *done = true;
      once->deleteLater();
      Continue(start);
    };
    connect(&w_, &MainWindow::hubIdle, once, again);
    connect(&w_, &MainWindow::addingFinished, once, again);
    return;
  }
  // The same account and album as before.
  const AccountList& accounts = w_.hub_->Accounts();
  for (int i = 0; i < accounts.Count(); ++i)
    if (accounts.At(i).name == start->accountName && accounts.CurrentIndex() != i)
      w_.roads_->AccountPicked(i);
  w_.controller_->SelectAlbum(start->albumName);
  // Its files that are not queued (any more) come back first; then the run goes on with them.
  std::vector<std::string> missing;
  for (const std::string& path : start->paths) {
    bool queued = false;
    for (const QueueItem& item : w_.queue_.Items()) queued = queued || item.sourcePath == path;
    if (!queued) missing.push_back(path);
  }
  if (!missing.empty()) {
    w_.AddPaths(missing);
    if (w_.Adding()) {
      Continue(start);  // waits for the add above
      return;
    }
  }
  w_.run_->StartResumed(*start);
  emit ready();
}

void RecordSide::ShowHistory() {
  std::vector<HistoryDialog::AccountChoice> accounts;
  if (w_.hub_)
    for (int i = 0; i < w_.hub_->Accounts().Count(); ++i) {
      const Account& a = w_.hub_->Accounts().At(i);
      const AccountKey key = RecordAccountKey(a);
      if (!key.userId.empty()) accounts.push_back({a.name, key});
    }
  HistoryDialog dialog(record_ ? record_ : w_.upload_.Record(), std::move(accounts), &w_);
  dialog.exec();
}

}  // namespace skylift::gui
