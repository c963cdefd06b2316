// The upload run's road for services that take several files before they answer for them.
#include <map>

#include "accounts/ServiceHub.h"
#include "queue/RunTurn.h"
#include "queue/UploadRun.h"
#include "settings/LanguageTables.h"

namespace skylift {

size_t UploadRun::SendAhead(std::vector<RunTurn>& turns, PreparePool& pool, RunRecord& record,
                            UploadResult& result, const UploadOptions& options) {
  // The service takes several files before it answers for them: they are handed over in queue
  // order, at most MaxInFlight not yet answered, and marked as their answers come. Its own
  // session tries passing failures again.
  const size_t most = hub_.MaxInFlight(service_);
  struct Pending {
    std::string send;
    QueuedFileCheck check;
    PreparedUpload prepared;  // owns the copies beside the bytes until the answer comes
  };
  std::map<uint64_t, Pending> pending;  // by the index of the turn
  size_t done = 0;
  auto collect = [&](bool flush) {
    const size_t logged = hub_.ErrorLog().size();
    std::vector<std::pair<uint64_t, UploadReceipt>> answers;
    try {
      answers = hub_.CollectFromService(service_, flush);
    } catch (const std::exception& e) {
      // Whatever was under way has no answer: each of those files failed.
      for (auto& [ticket, p] : pending)
        answers.emplace_back(ticket, UploadReceipt{false, false, {}, {}, e.what()});
    }
    for (auto& [ticket, receipt] : answers) {
      auto it = pending.find(ticket);
      if (it == pending.end()) continue;
      RunTurn& turn = turns[ticket];
      RemoveTemp(it->second.send, items_[turn.index].sourcePath);
      pending.erase(it);
      ++done;
      view_.SetProgress(static_cast<int64_t>(done) * 100, 100);
      if (receipt.stopsRun && stopReason_.empty()) stopReason_ = receipt.error;
      if (receipt.stored || receipt.alreadyThere) {
        Stored(turn, receipt, record, result, StoredHow::Sent);
      } else {
        fileLog_ = logged;  // what the collection reported, the service's words for these files
        view_.ShowStatus(StatusPanel::Messages,
                         Lang("ALS_UPLOAD_ERR") + " " + items_[turn.index].displayName);
        Fail(turn, FailureReason(receipt, hub_.ErrorLog(), logged), record, result);
      }
    }
  };
  size_t next = 0;
  for (; next < turns.size() && !abort_.load() && stopReason_.empty(); ++next) {
    RunTurn& turn = turns[next];
    if (turn.slot < 0) {
      AlreadyThere(turn, record, result);
      continue;
    }
    const size_t k = static_cast<size_t>(turn.slot);
    const QueueItem& item = items_[turn.index];
    fileLog_ = hub_.ErrorLog().size();
    current_.store(k);
    view_.ItemStarted(k, item);
    view_.FileStateChanged(item.id, FileState::Preparing, {});
    QueuedFileCheck check = CheckQueuedFile(item.sourcePath, item.identity, options.isImage);
    if (!check.Ok()) {
      const std::string line = item.displayName + ": not sent: " + check.Problem();
      hub_.ErrorLog().push_back(line);
      Fail(turn, line, record, result);
      continue;
    }
    PreparedUpload prepared = pool.Take(k);
    for (const std::string& w : prepared.warnings) hub_.ErrorLog().push_back(item.displayName + ": " + w);
    if (prepared.path.empty()) {
      const std::string line = Lang("ALS_CONVERT_ERR") + " " + item.displayName + ": " + prepared.error;
      hub_.ErrorLog().push_back(line);
      Fail(turn, line, record, result);
      continue;
    }
    if (record.Active()) record.Complete(turn.rec, item.sourcePath, check.fd());
    UploadRequest request;
    // Read later on the service's own threads: an original through the descriptor that was
    // checked, whatever its name names by then.
    request.sendsSource = prepared.path == item.sourcePath;
    request.path = request.sendsSource ? "/proc/self/fd/" + std::to_string(check.fd()) : prepared.path;
    request.sourcePath = item.sourcePath;
    request.fileName = item.displayName;
    request.fields = prepared.fields;
    // Bytes an earlier run sent without an answer: looked for before they go again.
    if (turn.maybeSent) {
      if (const std::optional<UploadReceipt> found = LookForSent(turn, request)) {
        RemoveTemp(prepared.path, item.sourcePath);
        Stored(turn, *found, record, result, StoredHow::FoundSent);
        continue;
      }
    }
    record.SetState(turn.position, RunFileState::Sending);
    view_.FileStateChanged(item.id, FileState::Sending, {});
    const size_t logged = hub_.ErrorLog().size();
    try {
      hub_.SubmitToService(next, request, service_, albumName_);
      const std::string send = prepared.path;
      pending.emplace(next, Pending{send, std::move(check), std::move(prepared)});
    } catch (const std::exception& e) {
      RemoveTemp(prepared.path, item.sourcePath);
      if (hub_.ErrorLog().size() == logged)
        hub_.ErrorLog().push_back(ErrorLogLine(service_, "", item.displayName + ": " + e.what()));
      Fail(turn, FailureReason({}, hub_.ErrorLog(), logged), record, result);
      continue;
    }
    while (pending.size() >= most) {
      const size_t before = pending.size();
      collect(false);
      if (pending.size() == before) break;  // nothing came back: go on handing over
    }
  }
  while (!pending.empty()) {
    const size_t before = pending.size();
    collect(true);
    if (pending.size() == before) {
      // The session answered for none of them: they failed.
      for (auto& [ticket, p] : pending) {
        RemoveTemp(p.send, items_[turns[ticket].index].sourcePath);
        Fail(turns[ticket], "no answer came for it", record, result);
      }
      pending.clear();
    }
  }
  return next;
}

}  // namespace skylift
