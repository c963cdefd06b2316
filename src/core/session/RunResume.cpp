#include "session/RunResume.h"

#include "accounts/RecordAccount.h"

namespace skylift {
namespace {

bool Left(RunFileState s) {
  return s == RunFileState::Waiting || s == RunFileState::Sending || s == RunFileState::SentUnconfirmed ||
         s == RunFileState::Failed;
}

std::string AccountOf(const RunPlan& plan, const AccountList& accounts) {
  std::string byName;
  for (int i = 0; i < accounts.Count(); ++i) {
    const Account& a = accounts.At(i);
    if (ServiceNumber(a.service) != plan.account.service) continue;
    if (RecordAccountKey(a) == plan.account) return a.name;
    if (a.name == plan.accountName) byName = a.name;
  }
  return byName;
}

}  // namespace

std::optional<ResumeOffer> FindResumableRun(UploadRecord& record, const AccountList& accounts,
                                            const std::string& accountName) {
  std::vector<RunInfo> runs;
  try {
    runs = record.UnfinishedRuns();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  for (RunInfo& run : runs) {  // newest first
    ResumeOffer offer;
    offer.accountName = AccountOf(run.plan, accounts);
    if (!accountName.empty() && offer.accountName != accountName) continue;
    offer.filesLeft = run.Unfinished();
    offer.run = std::move(run);
    return offer;
  }
  return std::nullopt;
}

std::optional<ResumeStart> TakeUpRun(UploadRecord& record, const ResumeOffer& offer) {
  std::unique_ptr<ActiveRun> journal;
  RunInfo info;
  try {
    journal = record.ResumeRun(offer.run.id);
    if (!journal) return std::nullopt;
    info = journal->Info();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  ResumeStart start;
  start.accountName = offer.accountName;
  start.albumName = info.plan.album.name;
  start.sizeChoice = info.plan.sizeLimit;
  start.again = info.plan.again;
  for (const RunFile& f : info.files)
    if (Left(f.state)) start.paths.push_back(f.path);
  start.resumed = std::make_shared<ResumedRun>();
  start.resumed->journal = std::move(journal);
  start.resumed->info = std::move(info);
  return start;
}

bool ForgetRun(UploadRecord& record, int64_t runId) {
  try {
    return record.AbandonRun(runId);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace skylift
