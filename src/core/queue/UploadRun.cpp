#include "queue/UploadRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "accounts/FailureCause.h"
#include "accounts/RecordAccount.h"
#include "accounts/ServiceHub.h"
#include "accounts/SessionCheck.h"
#include "app/UrlOpener.h"
#include "imaging/Conversion.h"
#include "net/ByteSource.h"
#include "queue/RunRecord.h"
#include "queue/RunSummary.h"
#include "queue/RunTurn.h"
#include "queue/UploadRetry.h"
#include "settings/LanguageTables.h"
#include "text/SafeFormat.h"

namespace skylift {
namespace {

// A first line that names the cause, with the reason under it, naming the service that failed.
std::string ErrorWithReason(ServiceKind service, FailureCause cause, const std::string& reason) {
  return FailureHeadline(cause) + "\n" + std::string(ServiceName(service)) + ": " + reason;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

UploadRun::UploadRun(const FileQueue& queue, ServiceHub& hub, UploadView& view, PasswordReLogin* relogin)
    : items_(queue.Items()), hub_(hub), view_(view), relogin_(relogin) {}

void UploadRun::CancelTransfer() {
  abort_.store(true);
  cancel_.store(true);  // before the hub's abort: Run looks at it after its work has begun
  wait_.Abort();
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

void UploadRun::Outcome(const RunTurn& turn, FileState state, const std::string& detail, UploadResult& result,
                        const std::string& photoId, const std::string& photoUrl) {
  const QueueItem& item = items_[turn.index];
  view_.FileStateChanged(item.id, state, detail);
  FileOutcome out;
  out.itemId = item.id;
  out.path = item.sourcePath;
  out.name = item.displayName;
  out.state = state;
  out.detail = detail;
  out.photoId = photoId;
  out.photoUrl = photoUrl;
  result.files.push_back(std::move(out));
}

void UploadRun::Fail(RunTurn& turn, const std::string& line, RunRecord& record, UploadResult& result) {
  const QueueItem& item = items_[turn.index];
  // Each line the file's turn left in the error log says which file it is about.
  auto& log = hub_.ErrorLog();
  for (size_t i = std::min(fileLog_, log.size()); i < log.size(); ++i)
    if (log[i].find(item.displayName) == std::string::npos) log[i] = item.displayName + ": " + log[i];
  const std::string named = NameTheFile(item.displayName, line);
  record.SetState(turn.position, RunFileState::Failed, named);
  Outcome(turn, FileState::Failed, named, result);
  ++result.failed;
}

std::vector<RunTurn> UploadRun::TakeFiles(const UploadOptions& options, RunRecord& record) {
  std::vector<RunTurn> turns;
  const std::unordered_set<uint64_t> only(options.onlyItems.begin(), options.onlyItems.end());
  for (size_t i = 0; i < items_.size(); ++i) {
    if (only.empty() ? items_[i].uploaded : !only.count(items_[i].id)) continue;
    RunTurn t;
    t.index = i;
    turns.push_back(t);
  }
  if (turns.empty()) return turns;
  if (options.resume && options.resume->journal) {
    // The journal's files by path, in its order: a file queued twice takes the places in turn.
    std::map<std::string, std::vector<const RunFile*>> places;
    for (auto it = options.resume->info.files.rbegin(); it != options.resume->info.files.rend(); ++it)
      places[it->path].push_back(&*it);
    for (RunTurn& t : turns) {
      auto found = places.find(items_[t.index].sourcePath);
      if (found == places.end() || found->second.empty()) continue;
      const RunFile* f = found->second.back();
      found->second.pop_back();
      t.position = f->position;
      t.maybeSent = f->state == RunFileState::Sending || f->state == RunFileState::SentUnconfirmed;
      t.allSent = f->state == RunFileState::SentUnconfirmed;
      t.sentAt = f->changedAt;
    }
    record.Continue(std::move(options.resume->journal));
  } else if (record.Active()) {
    RunPlan plan;
    plan.account = record.account();
    Account rec;
    hub_.GetCurrentAccount(rec);
    plan.accountName = rec.name;
    plan.album = album_;
    plan.sizeLimit = options.sizeChoice;
    plan.again = options.again;
    plan.options = "jobs=" + std::to_string(options.jobs);
    std::vector<std::string> paths;
    for (size_t k = 0; k < turns.size(); ++k) {
      turns[k].position = static_cast<int>(k);
      paths.push_back(items_[turns[k].index].sourcePath);
    }
    record.Begin(plan, paths);
    if (!record.Journaled())
      for (RunTurn& t : turns) t.position = -1;
  }
  return turns;
}

void UploadRun::LookUp(std::vector<RunTurn>& turns, const UploadOptions& options, RunRecord& record,
                       int jobs) {
  if (options.again) return;
  std::vector<std::string> paths;
  paths.reserve(turns.size());
  for (const RunTurn& t : turns) paths.push_back(items_[t.index].sourcePath);
  std::vector<FileOnRecord> found = record.LookUp(paths, jobs, abort_);
  for (size_t k = 0; k < turns.size(); ++k) turns[k].rec = std::move(found[k]);

  // What the record does not know, the service may (its own check, by checksum). A file an
  // earlier attempt of this run may have sent is looked for at its turn instead, where the
  // service can tell: found, it is this run's upload, not one that was there before.
  const bool findsSent = hub_.CanFindSentFile(service_);
  std::vector<size_t> unknown;
  std::vector<std::string> ask;
  for (size_t k = 0; k < turns.size(); ++k) {
    if (turns[k].rec.Known() || (turns[k].maybeSent && findsSent)) continue;
    unknown.push_back(k);
    ask.push_back(items_[turns[k].index].sourcePath);
  }
  if (ask.empty() || abort_.load()) return;
  const auto answers = hub_.FindKnownFiles(service_, ask);
  for (size_t j = 0; j < unknown.size() && j < answers.size(); ++j)
    if (answers[j] && (answers[j]->stored || answers[j]->alreadyThere) && !answers[j]->photoId.empty())
      turns[unknown[j]].known = answers[j];
}

void UploadRun::AlreadyThere(RunTurn& turn, RunRecord& record, UploadResult& result) {
  const QueueItem& item = items_[turn.index];
  fileLog_ = hub_.ErrorLog().size();
  UploadEntry entry = turn.rec.entry;
  if (!turn.rec.Known() && turn.known) {
    // Found by the service's check: on record from now on, in no album we know of.
    entry.photoId = turn.known->photoId;
    entry.photoUrl = turn.known->photoUrl;
    if (record.Active() && turn.rec.hash.size() == 32) {
      NewUpload u;
      u.account = record.account();
      u.file = turn.rec.key;
      u.contentHash = turn.rec.hash;
      u.photoId = entry.photoId;
      u.photoUrl = entry.photoUrl;
      u.origin = UploadOrigin::FoundAtService;
      entry.id = record.Uploaded(-1, u);
    }
  }
  const bool inAlbum = album_.id.empty() || std::any_of(entry.albums.begin(), entry.albums.end(),
                                                        [&](const AlbumRef& a) { return a.id == album_.id; });
  if (!inAlbum) {
    const size_t logged = hub_.ErrorLog().size();
    if (!hub_.CanAddToAlbum(service_)) {
      const std::string line = item.displayName + ": already uploaded, and " +
                               std::string(ServiceName(service_)) + " cannot put a photo into album " +
                               album_.name + " afterwards: upload it again on purpose to have it there";
      hub_.ErrorLog().push_back(line);
      Fail(turn, line, record, result);
      return;
    }
    if (!hub_.AddToAlbum(entry.photoId, service_, albumName_)) {
      const std::string line = item.displayName + ": already uploaded, but it could not be put into album " +
                               album_.name + ": " + FailureReason({}, hub_.ErrorLog(), logged);
      Fail(turn, line, record, result);
      return;
    }
    record.AddedToAlbum(entry.id, album_);
  }
  record.AlreadyUploaded(turn.position, entry.id);
  const std::string line = SafeFormat(Lang("ALS_ALREADY_UPLOADED_FILE"), {item.displayName});
  view_.ShowStatus(StatusPanel::Messages, line);
  view_.ItemMarked(item.id);
  Outcome(turn, FileState::AlreadyUploaded, line, result, entry.photoId, entry.photoUrl);
  ++result.alreadyUploaded;
}

void UploadRun::Stored(RunTurn& turn, const UploadReceipt& receipt, RunRecord& record, UploadResult& result,
                       StoredHow how) {
  const QueueItem& item = items_[turn.index];
  NewUpload u;
  u.account = record.account();
  u.file = turn.rec.key;
  u.contentHash = turn.rec.hash;
  u.photoId = receipt.photoId;
  u.photoUrl = receipt.photoUrl;
  u.album = album_;
  u.origin =
      how == StoredHow::Sent && !receipt.alreadyThere ? UploadOrigin::Sent : UploadOrigin::FoundAtService;
  if (how == StoredHow::FoundSent && !album_.id.empty()) {
    // Found after its answer was lost: the album may be what never happened.
    const size_t logged = hub_.ErrorLog().size();
    if (!hub_.CanAddToAlbum(service_) || !hub_.AddToAlbum(receipt.photoId, service_, albumName_)) {
      u.album = {};
      record.Uploaded(-1, u);
      Fail(turn,
           "uploaded, but it could not be put into album " + album_.name + ": " +
               FailureReason({}, hub_.ErrorLog(), logged),
           record, result);
      return;
    }
  }
  record.Uploaded(turn.position, u);
  if (turn.sentAgain) ++result.sentAgainUnconfirmed;
  view_.ItemMarked(item.id);
  if (how == StoredHow::Sent && receipt.alreadyThere) {
    // The service had these bytes already (its own duplicate check): nothing new arrived.
    const std::string line = SafeFormat(Lang("ALS_ALREADY_UPLOADED_FILE"), {item.displayName});
    view_.ShowStatus(StatusPanel::Messages, line);
    Outcome(turn, FileState::AlreadyUploaded, line, result, receipt.photoId, receipt.photoUrl);
    ++result.alreadyUploaded;
    return;
  }
  view_.ShowStatus(StatusPanel::Messages, SafeFormat(Lang("ALS_SUCC_UPLOAD_FILE"), {item.displayName}));
  Outcome(turn, FileState::Uploaded, {}, result, receipt.photoId, receipt.photoUrl);
  ++result.uploaded;
}

std::optional<UploadReceipt> UploadRun::LookForSent(RunTurn& turn, const UploadRequest& request) {
  if (!hub_.CanFindSentFile(service_)) {
    turn.sentAgain = true;  // it cannot be told: it goes again, and the summary says so
    return std::nullopt;
  }
  // Bytes a process handed over just before it died still reach the service after it: they
  // are given a moment before the file counts as not there.
  constexpr int64_t kLateArrivalSeconds = 3;
  for (int look = 0; look < 2; ++look) {
    try {
      std::optional<UploadReceipt> found = hub_.FindSentFile(request, service_, albumName_, turn.sentAt);
      if (found && !found->photoId.empty()) return found;
    } catch (const std::exception&) {
      turn.sentAgain = true;
      return std::nullopt;
    }
    const int64_t wait = turn.sentAt + kLateArrivalSeconds - Now();
    if (!turn.allSent || wait <= 0 || look > 0) break;
    if (!WaitUnlessAborted(&wait_, Millis(wait * 1000))) break;
  }
  return std::nullopt;
}

void UploadRun::SendOne(size_t k, RunTurn& turn, PreparePool& pool, RunRecord& record, UploadResult& result,
                        const UploadOptions& options) {
  const QueueItem& item = items_[turn.index];
  fileLog_ = hub_.ErrorLog().size();
  current_.store(k);
  view_.ItemStarted(k, item);
  view_.FileStateChanged(item.id, FileState::Preparing, {});
  // Looked at again now: the path may name something else than what was queued.
  const QueuedFileCheck check = CheckQueuedFile(item.sourcePath, item.identity, options.isImage);
  if (!check.Ok()) {
    const std::string line = item.displayName + ": not sent: " + check.Problem();
    view_.ShowStatus(StatusPanel::Messages, Lang("ALS_UPLOAD_ERR") + " " + item.displayName);
    hub_.ErrorLog().push_back(line);
    Fail(turn, line, record, result);
    return;
  }
  // Changed since it was looked up: it may be on record after all (or no longer).
  if (record.Active() && !options.again && record.LookAgain(turn.rec, item.sourcePath, check.fd()) &&
      turn.rec.Known()) {
    RemoveTemp(pool.Take(k).path, item.sourcePath);
    AlreadyThere(turn, record, result);
    return;
  }
  // Held until the file is sent: it owns the copies made beside the bytes (a stripped copy, a
  // sidecar).
  const PreparedUpload prepared = pool.Take(k);
  const std::string& send = prepared.path;
  for (const std::string& w : prepared.warnings) hub_.ErrorLog().push_back(item.displayName + ": " + w);
  if (cancel_.load()) {
    // Its turn came and it was not sent: it counts as failed, like a transfer cut short.
    RemoveTemp(send, item.sourcePath);
    view_.ShowStatus(StatusPanel::Messages, Lang("ALS_UPLOAD_ERR") + " " + item.displayName);
    Fail(turn, Lang("ALS_NOT_SENT_ABORTED"), record, result);
    return;
  }
  if (send.empty()) {
    const std::string line = Lang("ALS_CONVERT_ERR") + " " + item.displayName + ": " + prepared.error;
    view_.ShowStatus(StatusPanel::Messages, Lang("ALS_CONVERT_ERR") + " " + item.displayName);
    hub_.ErrorLog().push_back(line);
    Fail(turn, line, record, result);
    return;
  }
  if (record.Active()) record.Complete(turn.rec, item.sourcePath, check.fd());

  UploadRequest request;
  request.path = send;
  request.sourcePath = item.sourcePath;
  request.fileName = item.displayName;
  request.fields = prepared.fields;

  // A file whose bytes an earlier run sent without an answer: looked for before it goes again.
  if (turn.maybeSent) {
    if (const std::optional<UploadReceipt> found = LookForSent(turn, request)) {
      RemoveTemp(send, item.sourcePath);
      Stored(turn, *found, record, result, StoredHow::FoundSent);
      return;
    }
  }

  struct stat st {};
  const int64_t bytes = ::stat(send.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  Backoff backoff(retries_);
  UploadReceipt receipt;
  std::string failure;
  for (;;) {
    record.SetState(turn.position, RunFileState::Sending);
    turn.sentAt = Now();
    view_.SendingFile(k, bytes);
    view_.FileStateChanged(item.id, FileState::Sending, {});
    const size_t logged = hub_.ErrorLog().size();
    std::exception_ptr error;
    {
      // Sent as it is: the bytes read are those of the file checked, whatever its name names now.
      const PinnedFile pin(item.sourcePath, check.fd());
      // Once every byte is handed over, the file may arrive even if this process dies.
      allSent_ = [&record, &turn] {
        record.SetState(turn.position, RunFileState::SentUnconfirmed);
        turn.sentAt = Now();
      };
      receipt = hub_.UploadToService(request, service_, albumName_, &error);
      allSent_ = nullptr;
    }
    if (receipt.stored) break;
    failure = FailureReason(receipt, hub_.ErrorLog(), logged);
    const UploadFailure kind = ClassifyUploadFailure(error);
    // After Abort the file under way ends with its attempt: it is not tried again.
    if (kind == UploadFailure::Lasting || abort_.load() || !receipt.photoId.empty()) break;
    if (kind == UploadFailure::MaybeArrived) {
      record.SetState(turn.position, RunFileState::SentUnconfirmed);
      if (const std::optional<UploadReceipt> found = LookForSent(turn, request)) {
        hub_.ErrorLog().resize(logged);
        RemoveTemp(send, item.sourcePath);
        Stored(turn, *found, record, result, StoredHow::FoundSent);
        return;
      }
    }
    std::optional<Millis> requested;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      requested = RequestedWait(e);
    } catch (...) {
    }
    const std::optional<Millis> wait = backoff.Next(requested);
    if (!wait) break;
    // The attempt is made again: its failure is no failure of the file (yet).
    hub_.ErrorLog().resize(logged);
    const std::string line =
        RetryLine(item.displayName, *wait, backoff.attempts() + 1, retries_.maxTries, RetryReasonText(error));
    view_.ShowStatus(StatusPanel::Messages, line);
    view_.FileStateChanged(item.id, FileState::Retrying, line);
    // An abort ends the wait at once; the file failed for the reason it waited for.
    if (!WaitUnlessAborted(&wait_, *wait)) break;
  }
  RemoveTemp(send, item.sourcePath);
  if (receipt.stored || receipt.alreadyThere) {
    Stored(turn, receipt, record, result, StoredHow::Sent);
    return;
  }
  if (!receipt.photoId.empty() && record.Active()) {
    // It arrived outside its album: on record, so that the next run puts it there rather than
    // sending it again.
    NewUpload u;
    u.account = record.account();
    u.file = turn.rec.key;
    u.contentHash = turn.rec.hash;
    u.photoId = receipt.photoId;
    record.Uploaded(-1, u);
  }
  view_.ShowStatus(StatusPanel::Messages, Lang("ALS_UPLOAD_ERR") + " " + item.displayName);
  Fail(turn, failure, record, result);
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
  albumName_.clear();
  album_ = {};
  if (!options.albumName.empty() && !hub_.AlbumIdOf(options.albumName).empty()) {
    albumName_ = options.albumName;
    album_ = {hub_.AlbumIdOf(albumName_), albumName_};
  }
  view_.AlbumSelected(albumName_);

  Account rec;
  hub_.GetCurrentAccount(rec);
  service_ = rec.service;
  retries_ = options.retries.value_or(hub_.UploadRetries());
  RunRecord record(options.record, RecordAccountKey(rec), [this](const std::string& problem) {
    hub_.ErrorLog().push_back("The upload record: " + problem);
  });

  std::vector<RunTurn> turns = TakeFiles(options, record);
  if (turns.empty()) {
    result.nothingToUpload = true;
    return result;
  }
  for (const RunTurn& t : turns) view_.FileStateChanged(items_[t.index].id, FileState::Waiting, {});

  const int32_t jobs =
      options.prepareAhead ? (options.jobs > 0 ? std::min(options.jobs, kMaxJobs) : DefaultJobs()) : 1;
  LookUp(turns, options, record, jobs);
  // Files an earlier run handed over whole but heard nothing of go last: by their turn, bytes
  // that were still on their way have arrived, and the service can tell.
  std::stable_partition(turns.begin(), turns.end(), [](const RunTurn& t) { return !t.allSent; });
  // The files to send get their places on the pool, which prepares them ahead in that order;
  // the ones already there are dealt with at their turn, so that lines come in queue order.
  std::vector<PrepareEntry> entries;
  for (RunTurn& t : turns) {
    if (t.rec.Known() || t.known) continue;
    t.slot = static_cast<int>(entries.size());
    const QueueItem& item = items_[t.index];
    entries.push_back({item.sourcePath, item.displayName, item.edits});
  }
  view_.SetProgressMax(static_cast<int64_t>(entries.size()) * 100);
  hub_.OnProgress = [this](int percent) {
    view_.SetProgress(static_cast<int64_t>(current_.load()) * 100 + percent, percent);
    if (percent >= 100 && allSent_) std::exchange(allSent_, nullptr)();
  };
  PrepareLimits limits;
  limits.jobs = jobs;
  limits.ahead = options.prepareAhead ? DefaultAhead(limits.jobs) : 0;
  limits.memoryBudget = options.memoryBudget == 0 ? DefaultMemoryBudget() : options.memoryBudget;
  PreparePool pool(std::move(entries), options.sizeChoice, limits, options.photo, options.convert);

  size_t next = 0;
  if (hub_.MaxInFlight(service_) > 1) {
    next = SendAhead(turns, pool, record, result, options);
  } else {
    for (; next < turns.size(); ++next) {
      // Abort is looked at between files: the file under way is finished first.
      if (abort_.load()) break;
      RunTurn& t = turns[next];
      if (t.slot < 0) {
        AlreadyThere(t, record, result);
        continue;
      }
      SendOne(static_cast<size_t>(t.slot), t, pool, record, result, options);
      if (cancel_.load() || !stopReason_.empty()) {
        ++next;
        break;
      }
    }
  }
  // The files whose turn never came.
  const std::string notSent = stopReason_.empty() ? Lang("ALS_NOT_SENT_ABORTED") : stopReason_;
  for (; next < turns.size(); ++next) {
    Outcome(turns[next], FileState::Skipped, items_[turns[next].index].displayName + ": " + notSent, result);
    ++result.notSent;
  }
  // A cancelled run stops its services' transfers itself: that needs no message.
  if (!stopReason_.empty() && !cancel_.load()) {
    // The service takes nothing more today (its quota) or without a new sign-in: say why, and
    // what went before it.
    view_.ShowError(FailureHeadline(FailureCause::ServiceFailed) + "\n" + hub_.ServiceTitle(service_) + ": " +
                    stopReason_ + "\n" + SafeFormat(Lang("ALS_RUN_STOPPED"), {int64_t{result.uploaded}}));
  }
  // Files prepared for a turn that never came are not left behind.
  pool.Stop();
  hub_.OnProgress = nullptr;
  result.aborted = cancel_.load() || (abort_.load() && result.notSent > 0);
  // The journal goes once every file had its turn; an aborted or stopped run can be taken up
  // again.
  if (result.aborted || !stopReason_.empty())
    unfinished_ = record.TakeJournal();
  else
    record.Finish();
  // In queue order, whatever order the answers came in.
  std::unordered_map<uint64_t, size_t> place;
  for (size_t i = 0; i < items_.size(); ++i) place.emplace(items_[i].id, i);
  std::stable_sort(result.files.begin(), result.files.end(), [&](const FileOutcome& a, const FileOutcome& b) {
    return place[a.itemId] < place[b.itemId];
  });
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
  out.summary = RunSummaryText(out.result);
  view.ShowStatus(StatusPanel::Messages, out.summary);
  out.hasLog = !hub.ErrorLog().empty();
  Account rec;
  hub.GetCurrentAccount(rec);
  // A run that sent nothing has no photo to show: the page would name no user and no photo.
  if (rec.service == ServiceKind::Picasa && out.result.uploaded > 0) {
    out.albumLink = hub.AlbumLink(ServiceKind::Picasa);
    if (opener && !out.albumLink.empty()) opener->Open(out.albumLink);
  }
  return out;
}

}  // namespace skylift
