#include "queue/UploadRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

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
std::string ErrorWithReason(const std::string& service, FailureCause cause, const std::string& reason) {
  return FailureHeadline(cause) + "\n" + service + ": " + reason;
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
    view_.ShowError(ErrorWithReason(hub_.ServiceTitle(check.service), check.cause, check.error));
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
    view_.ShowError(ErrorWithReason(hub_.ServiceTitle(current.service), CauseOf(e), e.what()));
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

  // A service that sends several files side by side takes them as they are prepared and answers
  // in any order; the others are sent one at a time in the loop itself.
  const size_t maxInFlight = hub_.MaxInFlight(service);
  struct InFlight {
    size_t item;
    std::string send;
    QueuedFileCheck check;  // keeps the checked file open until its bytes are sent
  };
  std::map<uint64_t, InFlight> inFlight;
  std::string stopReason;
  auto finished = [&](const QueueItem& item, const std::string& send, const UploadReceipt& receipt) {
    RemoveTemp(send, item.sourcePath);
    if (receipt.stored) {
      view_.ShowStatus(StatusPanel::Messages, SafeFormat(Lang("ALS_SUCC_UPLOAD_FILE"), {item.displayName}));
      view_.ItemMarked(item.id);
      ++result.uploaded;
    } else {
      view_.ShowStatus(StatusPanel::Messages, Lang("ALS_UPLOAD_ERR") + " " + item.displayName);
      ++result.failed;
    }
    if (receipt.stopsRun && stopReason.empty()) stopReason = receipt.error;
  };
  auto collect = [&](bool flush) {
    for (const auto& [ticket, receipt] : hub_.Collect(service, flush)) {
      auto it = inFlight.find(ticket);
      if (it == inFlight.end()) continue;
      current_.store(it->second.item);
      finished(items_[it->second.item], it->second.send, receipt);
      inFlight.erase(it);
    }
  };

  for (size_t k = 0; k < toSend.size() && stopReason.empty(); ++k) {
    const size_t i = toSend[k];
    const QueueItem& item = items_[i];
    current_.store(i);
    view_.ItemStarted(i, item);
    // Looked at again now: the path may name something else than what was queued.
    QueuedFileCheck check = CheckQueuedFile(item.sourcePath, item.identity, options.isImage);
    if (!check.Ok()) {
      view_.ShowStatus(StatusPanel::Messages, Lang("ALS_UPLOAD_ERR") + " " + item.displayName);
      hub_.ErrorLog().push_back(item.displayName + ": not sent: " + check.Problem());
      ++result.failed;
      if (abort_.load()) break;
      continue;
    }
    const PreparedFile prepared = pool.Take(k);
    const std::string& send = prepared.path;
    if (cancel_.load()) {
      // Its turn came and it was not sent: it counts as failed, like a transfer cut short.
      RemoveTemp(send, item.sourcePath);
      view_.ShowStatus(StatusPanel::Messages, Lang("ALS_UPLOAD_ERR") + " " + item.displayName);
      ++result.failed;
      break;
    }
    if (send.empty()) {
      view_.ShowStatus(StatusPanel::Messages, Lang("ALS_CONVERT_ERR") + " " + item.displayName);
      hub_.ErrorLog().push_back(Lang("ALS_CONVERT_ERR") + " " + item.displayName + ": " + prepared.error);
      ++result.failed;
      continue;  // Abort is looked at only after an upload attempt
    }

    struct stat st {};
    view_.SendingFile(i, ::stat(send.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0);
    if (maxInFlight > 1) {
      UploadRequest request;
      // Read later on the service's own threads: through the descriptor that was checked.
      request.path = send == item.sourcePath ? "/proc/self/fd/" + std::to_string(check.fd()) : send;
      request.sourcePath = item.sourcePath;
      request.fileName = item.displayName;
      const uint64_t ticket = k;
      inFlight.emplace(ticket, InFlight{i, send, std::move(check)});
      hub_.Submit(ticket, std::move(request), service, albumName);
      if (inFlight.size() >= maxInFlight) collect(false);
      if (abort_.load()) break;
      continue;
    }
    bool sent = false;
    try {
      // Sent as it is: the bytes read are those of the file checked, whatever its name names now.
      const PinnedFile pin(item.sourcePath, check.fd());
      UploadRequest request;
      request.path = send;
      request.sourcePath = item.sourcePath;
      request.fileName = item.displayName;
      sent = hub_.UploadToService(std::move(request), service, albumName).stored;
    } catch (...) {
      sent = false;
    }
    RemoveTemp(send, item.sourcePath);
    if (sent) {
      view_.ShowStatus(StatusPanel::Messages, SafeFormat(Lang("ALS_SUCC_UPLOAD_FILE"), {item.displayName}));
      view_.ItemMarked(item.id);
      ++result.uploaded;
    } else {
      view_.ShowStatus(StatusPanel::Messages, Lang("ALS_UPLOAD_ERR") + " " + item.displayName);
      ++result.failed;
    }
    if (abort_.load()) break;
  }
  while (!inFlight.empty()) {
    const size_t before = inFlight.size();
    collect(true);
    if (inFlight.size() < before) continue;
    // The service lost track of them: none counts as sent.
    for (auto& [ticket, f] : inFlight) finished(items_[f.item], f.send, UploadReceipt{});
    inFlight.clear();
  }
  // A cancelled run stops its services' transfers itself: that needs no message.
  if (!stopReason.empty() && !cancel_.load()) {
    // The service takes nothing more today (its quota) or without a new sign-in: say why, and
    // what went before it.
    view_.ShowError(ErrorWithReason(hub_.ServiceTitle(service), FailureCause::ServiceFailed, stopReason) +
                    "\n" + SafeFormat(Lang("ALS_RUN_STOPPED"), {int64_t{result.uploaded}}));
  }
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
