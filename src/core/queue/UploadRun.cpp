#include "queue/UploadRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "accounts/FailureCause.h"
#include "accounts/ServiceHub.h"
#include "accounts/SessionCheck.h"
#include "app/UrlOpener.h"
#include "imaging/Conversion.h"
#include "net/ByteSource.h"
#include "settings/LanguageTables.h"
#include "text/SafeFormat.h"

namespace skylift {
namespace {

// A first line that names the cause, with the reason under it, naming the service that failed.
std::string ErrorWithReason(ServiceKind service, FailureCause cause, const std::string& reason) {
  return FailureHeadline(cause) + "\n" + std::string(ServiceName(service)) + ": " + reason;
}

// The reason of a failed upload for the file's line: the receipt's, else the log lines the
// attempt added, else a plain word.
std::string FailureReason(const UploadReceipt& receipt, const std::vector<std::string>& log, size_t logged) {
  if (!receipt.error.empty()) return receipt.error;
  std::string reason;
  for (size_t i = logged; i < log.size(); ++i) reason += (reason.empty() ? "" : " ") + log[i];
  return reason.empty() ? "the service did not take it" : reason;
}

// A file's line names the file, once.
std::string NameTheFile(const std::string& name, const std::string& reason) {
  if (reason.compare(0, name.size(), name) == 0) return reason;
  return name + ": " + reason;
}

void RemoveTemp(const std::string& send, const std::string& path) {
  if (!send.empty() && send != path) ::unlink(send.c_str());  // a failure to delete is ignored
}

}  // namespace

UploadRun::UploadRun(const FileQueue& queue, ServiceHub& hub, UploadView& view, PasswordReLogin* relogin)
    : items_(queue.Items()), hub_(hub), view_(view), relogin_(relogin) {}

void UploadRun::CancelTransfer() {
  abort_.store(true);
  cancel_.store(true);  // before the hub's abort: Run looks at it after its work has begun
  hub_.AbortTransfer();
}

bool UploadRun::LogIn() {
  const SessionCheck check = EnsureSession(hub_, relogin_);
  if (check.result == SessionCheck::Result::CheckFailed)
    view_.ShowError(ErrorWithReason(check.service, check.cause, check.error));
  if (!check.ok()) {
    view_.ShowStatus(StatusPanel::Messages, Lang("ALS_AUTH_FAIL"));
    return false;
  }
  view_.ShowStatus(StatusPanel::Messages, Lang("ALS_AUTH_SUCC"));
  return true;
}

UploadResult UploadRun::Run(const UploadOptions& options) {
  UploadResult result;
  // An abort left from earlier work is dropped here; one for this run holds from here on.
  const ServiceHub::WorkScope work = hub_.BeginWork();
  if (cancel_.load()) hub_.AbortTransfer();
  if (!LogIn()) return result;

  // The chosen album is confirmed only by a list the service gave: when the list cannot be
  // fetched or read, the files would land in the default album, so the run does not start.
  try {
    hub_.RefreshAlbums();
  } catch (const std::exception& e) {
    Account current;
    hub_.GetCurrentAccount(current);
    view_.ShowError(ErrorWithReason(current.service, CauseOf(e), e.what()));
    return result;
  }
  result.uploaded = 0;
  std::string albumName;
  if (!options.albumName.empty() && !hub_.AlbumIdOf(options.albumName).empty()) albumName = options.albumName;
  view_.AlbumSelected(albumName);

  Account rec;
  hub_.GetCurrentAccount(rec);
  const auto service = rec.service;
  const size_t count = items_.size();
  view_.SetProgressMax(static_cast<int64_t>(count) * 100);
  hub_.OnProgress = [this](int percent) {
    view_.SetProgress(static_cast<int64_t>(current_.load()) * 100 + percent, percent);
  };

  // The files to send, in queue order; their preparation runs ahead on the pool.
  std::vector<size_t> toSend;
  std::vector<std::string> paths;
  for (size_t i = 0; i < count; ++i) {
    if (items_[i].uploaded) continue;
    toSend.push_back(i);
    paths.push_back(items_[i].sourcePath);
  }
  PrepareLimits limits;
  limits.jobs =
      options.prepareAhead ? (options.jobs > 0 ? std::min(options.jobs, kMaxJobs) : DefaultJobs()) : 1;
  limits.ahead = options.prepareAhead ? DefaultAhead(limits.jobs) : 0;
  limits.memoryBudget = options.memoryBudget == 0 ? DefaultMemoryBudget() : options.memoryBudget;
  PreparePool pool(std::move(paths), options.sizeChoice, limits, options.convert);

  for (const size_t i : toSend) view_.FileStateChanged(items_[i].id, FileState::Waiting, {});

  size_t k = 0;
  for (; k < toSend.size(); ++k) {
    const size_t i = toSend[k];
    const QueueItem& item = items_[i];
    current_.store(i);
    view_.ItemStarted(i, item);
    view_.FileStateChanged(item.id, FileState::Preparing, {});
    // Looked at again now: the path may name something else than what was queued.
    const QueuedFileCheck check = CheckQueuedFile(item.sourcePath, item.identity, options.isImage);
    if (!check.Ok()) {
      const std::string line = item.displayName + ": not sent: " + check.Problem();
      view_.ShowStatus(StatusPanel::Messages, Lang("ALS_UPLOAD_ERR") + " " + item.displayName);
      view_.FileStateChanged(item.id, FileState::Failed, line);
      hub_.ErrorLog().push_back(line);
      ++result.failed;
      if (abort_.load()) {
        ++k;
        break;
      }
      continue;
    }
    const PreparedFile prepared = pool.Take(k);
    const std::string& send = prepared.path;
    if (cancel_.load()) {
      // Its turn came and it was not sent: it counts as failed, like a transfer cut short.
      RemoveTemp(send, item.sourcePath);
      view_.ShowStatus(StatusPanel::Messages, Lang("ALS_UPLOAD_ERR") + " " + item.displayName);
      view_.FileStateChanged(item.id, FileState::Failed,
                             item.displayName + ": " + Lang("ALS_NOT_SENT_ABORTED"));
      ++result.failed;
      ++k;
      break;
    }
    if (send.empty()) {
      const std::string line = Lang("ALS_CONVERT_ERR") + " " + item.displayName + ": " + prepared.error;
      view_.ShowStatus(StatusPanel::Messages, Lang("ALS_CONVERT_ERR") + " " + item.displayName);
      view_.FileStateChanged(item.id, FileState::Failed, line);
      hub_.ErrorLog().push_back(line);
      ++result.failed;
      continue;  // Abort is looked at only after an upload attempt
    }

    struct stat st {};
    view_.SendingFile(i, ::stat(send.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0);
    view_.FileStateChanged(item.id, FileState::Sending, {});
    UploadReceipt receipt;
    const size_t logged = hub_.ErrorLog().size();
    try {
      // Sent as it is: the bytes read are those of the file checked, whatever its name names now.
      const PinnedFile pin(item.sourcePath, check.fd());
      UploadRequest request;
      request.path = send;
      request.sourcePath = item.sourcePath;
      request.fileName = item.displayName;
      receipt = hub_.UploadToService(std::move(request), service, albumName);
    } catch (const std::exception& e) {
      receipt = {};
      receipt.error = e.what();
    }
    RemoveTemp(send, item.sourcePath);
    if (receipt.stored) {
      view_.ShowStatus(StatusPanel::Messages, SafeFormat(Lang("ALS_SUCC_UPLOAD_FILE"), {item.displayName}));
      view_.ItemMarked(item.id);
      view_.FileStateChanged(item.id, FileState::Uploaded, {});
      ++result.uploaded;
    } else {
      view_.ShowStatus(StatusPanel::Messages, Lang("ALS_UPLOAD_ERR") + " " + item.displayName);
      view_.FileStateChanged(item.id, FileState::Failed,
                             NameTheFile(item.displayName, FailureReason(receipt, hub_.ErrorLog(), logged)));
      ++result.failed;
    }
    if (abort_.load()) {
      ++k;
      break;
    }
  }
  // The files whose turn never came.
  for (size_t rest = k; rest < toSend.size(); ++rest) {
    const QueueItem& item = items_[toSend[rest]];
    view_.FileStateChanged(item.id, FileState::Skipped,
                           item.displayName + ": " + Lang("ALS_NOT_SENT_ABORTED"));
    ++result.notSent;
  }
  result.aborted = abort_.load() && (k < toSend.size() || cancel_.load());
  // Files prepared for a turn that never came are not left behind.
  pool.Stop();
  hub_.OnProgress = nullptr;
  return result;
}

UploadOutcome RunUploadButton(UploadRun& run, ServiceHub& hub, UploadView& view, const UploadOptions& options,
                              UrlOpener* opener) {
  UploadOutcome out;
  // One piece of work with the album link after it: a cancelled run opens no page.
  const ServiceHub::WorkScope work = hub.BeginWork();
  hub.ClearLog();
  view.ShowStatus(StatusPanel::Messages, "");
  view.ShowStatus(StatusPanel::State, Lang("ALS_UPLOADING"));
  out.result = run.Run(options);
  if (out.result.uploaded == -1) return out;
  out.summary =
      SafeFormat(Lang("ALS_QUEUE_RESULTS_OUT"), {int64_t{out.result.uploaded}, int64_t{out.result.failed}});
  view.ShowStatus(StatusPanel::Messages, out.summary);
  out.hasLog = !hub.ErrorLog().empty();
  Account rec;
  hub.GetCurrentAccount(rec);
  if (rec.service == ServiceKind::Picasa) {
    out.albumLink = hub.AlbumLink(ServiceKind::Picasa);
    if (opener && !out.albumLink.empty()) opener->Open(out.albumLink);
  }
  return out;
}

}  // namespace skylift
