#include "session/UploadSession.h"

#include "session/Dispatcher.h"
#include "session/HubJobs.h"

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

void TransferStatus::Start(int64_t bytes, TransferMeter::Clock::time_point now) {
  meter_.Start(bytes, now);
  shown_ = {};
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
        try {
          outcome = RunUploadButton(*run, *hub, *view, options, opener);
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
  run_.reset();
  posted_.reset();
  running_ = false;
}

}  // namespace skylift
