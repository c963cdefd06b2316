#include "session/UploadSession.h"

#include <algorithm>

#include "session/Dispatcher.h"
#include "session/HubJobs.h"
#include "settings/LanguageTables.h"
#include "text/SafeFormat.h"

namespace skylift {

PostedUploadView::PostedUploadView(Dispatcher& owner, UploadView& target) : owner_(owner), target_(target) {}

void PostedUploadView::ShowStatus(StatusPanel panel, const std::string& text) {
  owner_.Post([t = &target_, panel, text] { t->ShowStatus(panel, text); });
}

void PostedUploadView::SetProgressMax(int64_t max) {
  owner_.Post([t = &target_, max] { t->SetProgressMax(max); });
}

void PostedUploadView::SetProgress(int64_t position, int percent) {
  progress_->position.store(position);
  progress_->percent.store(percent);
  if (progress_->pending.exchange(true)) return;
  owner_.Post([t = &target_, p = progress_] {
    p->pending.store(false);
    t->SetProgress(p->position.load(), p->percent.load());
  });
}

void PostedUploadView::ItemStarted(size_t runIndex, const QueueItem& item) {
  owner_.Post([t = &target_, runIndex, item] { t->ItemStarted(runIndex, item); });
}

void PostedUploadView::SendingFile(size_t runIndex, int64_t bytes) {
  owner_.Post([t = &target_, runIndex, bytes] { t->SendingFile(runIndex, bytes); });
}

void PostedUploadView::ItemMarked(uint64_t itemId) {
  owner_.Post([t = &target_, itemId] { t->ItemMarked(itemId); });
}

void PostedUploadView::FileStateChanged(uint64_t itemId, FileState state, const std::string& detail) {
  owner_.Post([t = &target_, itemId, state, detail] { t->FileStateChanged(itemId, state, detail); });
}

void PostedUploadView::ShowError(const std::string& text) {
  owner_.Post([t = &target_, text] { t->ShowError(text); });
}

void PostedUploadView::AlbumSelected(const std::string& albumName) {
  owner_.Post([t = &target_, albumName] { t->AlbumSelected(albumName); });
}

std::string TransferText(const TransferMeter::Reading& reading) {
  std::string text = RateText(reading.bytesPerSecond);
  if (!text.empty() && reading.secondsLeft > 0) text += ", " + TimeLeftText(reading.secondsLeft) + " left";
  return text;
}

std::string BarText(int64_t position, int64_t max) {
  const int64_t percent = max > 0 ? std::clamp<int64_t>(position * 100 / max, 0, 100) : 0;
  return std::to_string(percent) + " %";
}

std::string RunProgressText(const RunProgressReading& r) {
  std::string text;
  if (r.fileCount > 0)
    text = SafeFormat(Lang("ALS_FILE_N_OF_M"), {std::min(r.fileNumber, r.fileCount), r.fileCount});
  const std::string rate = RateText(r.bytesPerSecond);
  if (!rate.empty()) text += (text.empty() ? "" : ", ") + rate;
  if (r.runSecondsLeft > 0)
    text += (text.empty() ? "" : ", ") + SafeFormat(Lang("ALS_TIME_LEFT"), {TimeLeftText(r.runSecondsLeft)});
  return text;
}

void TransferStatus::Begin(int64_t max, TransferMeter::Clock::time_point) {
  max_ = max;
  firstSent_ = {};
  lastStart_ = {};
  started_ = 0;
  shown_ = {};
}

void TransferStatus::Start(int64_t bytes, TransferMeter::Clock::time_point now) {
  meter_.Start(bytes, now);
  if (firstSent_ == TransferMeter::Clock::time_point{}) firstSent_ = now;
  lastStart_ = now;
  ++started_;
  shown_ = {};
}

RunProgressReading TransferStatus::Read(int64_t position, int percent,
                                        TransferMeter::Clock::time_point now) const {
  RunProgressReading r;
  r.percent = max_ > 0 ? static_cast<int>(std::clamp<int64_t>(position * 100 / max_, 0, 100)) : 0;
  r.fileCount = max_ / 100;
  // The file whose part of the bar fills: a file at 100 % is still the one under way.
  r.fileNumber = position > 0 ? (position - 1) / 100 + 1 : 1;
  r.bytesPerSecond = meter_.Read(percent, now).bytesPerSecond;
  using Secs = std::chrono::duration<double>;
  const int64_t done = started_ - 1;
  if (done >= 1 && r.fileCount > done) {
    // Whole files foretell the rest: a file's bar fills as its bytes leave for the network, long
    // before the service has them, so only the time from one file's start to the next's counts.
    const double perFile = Secs(lastStart_ - firstSent_).count() / static_cast<double>(done);
    r.runSecondsLeft =
        std::max(0.0, perFile * static_cast<double>(r.fileCount - done) - Secs(now - lastStart_).count());
  } else if (firstSent_ != TransferMeter::Clock::time_point{} && position > 0 && max_ > position) {
    // The first file alone: its own part of the bar, over what is left of the run.
    const double secs = Secs(now - firstSent_).count();
    if (secs >= 1)
      r.runSecondsLeft = secs * static_cast<double>(max_ - position) / static_cast<double>(position);
  }
  return r;
}

std::optional<std::string> TransferStatus::RunText(int64_t position, int percent,
                                                   TransferMeter::Clock::time_point now) {
  if (percent < 100 && shown_ != TransferMeter::Clock::time_point{} &&
      now - shown_ < std::chrono::milliseconds(250))
    return std::nullopt;
  shown_ = now;
  return RunProgressText(Read(position, percent, now));
}

std::optional<std::string> TransferStatus::Text(int percent, TransferMeter::Clock::time_point now) {
  // A few times a second is as fast as anyone reads a rate.
  if (percent < 100 && shown_ != TransferMeter::Clock::time_point{} &&
      now - shown_ < std::chrono::milliseconds(250))
    return std::nullopt;
  shown_ = now;
  return TransferText(meter_.Read(percent, now));
}

UploadSession::UploadSession(HubJobs& jobs, Dispatcher& owner) : jobs_(jobs), owner_(owner) {}

void UploadSession::UseRecord(std::shared_ptr<UploadRecord> record) {
  std::lock_guard lock(recordMutex_);
  record_ = std::move(record);
}

void UploadSession::SetRecordPath(std::string path) {
  std::lock_guard lock(recordMutex_);
  recordPath_ = std::move(path);
}

std::shared_ptr<UploadRecord> UploadSession::Record() const {
  std::lock_guard lock(recordMutex_);
  return record_;
}

std::shared_ptr<UploadRecord> UploadSession::OpenRecord(UploadView& view) {
  std::lock_guard lock(recordMutex_);
  if (!record_) {
    RecordOpening opening;
    record_ = UploadRecord::Open(recordPath_.empty() ? UploadRecordPath() : recordPath_, &opening);
    if (!opening.message.empty()) view.ShowError(opening.message);
  }
  return record_;
}

UploadSession::~UploadSession() { CancelNow(); }

bool UploadSession::Begin(const FileQueue& queue, ServiceHub& hub, UploadView& view, PasswordReLogin* relogin,
                          UrlOpener* opener, const UploadOptions& options, Done done) {
  if (running_) return false;
  running_ = true;
  aborts_ = 0;
  closeAfterRun_ = false;
  posted_ = std::make_unique<PostedUploadView>(owner_, view);
  run_ = std::make_unique<UploadRun>(queue, hub, *posted_, relogin);
  // The run's held account changes are applied by the run's end, which keeps the chosen album.
  jobs_.Run(
      [this, run = run_.get(), hub = &hub, view = posted_.get(), opener, options, done = std::move(done)] {
        UploadOutcome outcome;
        std::string error;
        UploadOptions these = options;
        try {
          // The last run's leftover is covered by this one, or was let go by the user.
          if (leftJournal_) {
            try {
              leftJournal_->Finish();
            } catch (const std::exception&) {
            }
            leftJournal_.reset();
          }
          // Held for the whole run: UseRecord may put another record in its place meanwhile.
          std::shared_ptr<UploadRecord> held;
          if (!these.record) {
            held = OpenRecord(*view);
            these.record = held.get();
          }
          outcome = RunUploadButton(*run, *hub, *view, these, opener);
          leftJournal_ = run->TakeUnfinishedJournal();
        } catch (const std::exception& e) {
          error = *e.what() ? e.what() : "error";
        }
        // The run's reports were all posted before this ending.
        return std::function<void()>([this, outcome, error, done] {
          run_.reset();
          running_ = false;
          if (done) done(outcome, error);
        });
      },
      false);
  return true;
}

int UploadSession::Abort() {
  if (!running_ || !run_) return aborts_;
  ++aborts_;
  if (aborts_ == 1)
    run_->Abort();
  else
    run_->CancelTransfer();
  return aborts_;
}

void UploadSession::CloseAfterRun() {
  if (!running_) return;
  closeAfterRun_ = true;
  if (run_) run_->CancelTransfer();
}

void UploadSession::CancelNow() {
  if (run_) run_->CancelTransfer();
}

void UploadSession::Stopped() {
  leftJournal_.reset();
  run_.reset();
  posted_.reset();
  running_ = false;
}

}  // namespace skylift
