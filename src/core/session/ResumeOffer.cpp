#include "session/ResumeOffer.h"

#include "accounts/RecordAccount.h"
#include "settings/LanguageTables.h"
#include "text/SafeFormat.h"

namespace skylift {

std::optional<ResumeOffer> FindResumeOffer(const std::vector<RunInfo>& runs, const AccountList& accounts) {
  for (const RunInfo& run : runs) {
    int found = -1;
    for (int i = 0; i < accounts.Count() && found < 0; ++i) {
      const AccountKey key = RecordAccountKey(accounts.At(i));
      if (!key.userId.empty() && key == run.plan.account) found = i;
    }
    for (int i = 0; i < accounts.Count() && found < 0; ++i)
      if (!run.plan.accountName.empty() && accounts.At(i).name == run.plan.accountName &&
          ServiceNumber(accounts.At(i).service) == run.plan.account.service)
        found = i;
    if (found < 0) continue;
    ResumeOffer offer;
    offer.runId = run.id;
    offer.accountIndex = found;
    offer.albumName = run.plan.album.id.empty() ? std::string() : run.plan.album.name;
    offer.total = run.files.size();
    for (const RunFile& f : run.files)
      if (f.state == RunFileState::Waiting || f.state == RunFileState::Sending ||
          f.state == RunFileState::SentUnconfirmed || f.state == RunFileState::Failed)
        offer.paths.push_back(f.path);
    if (offer.paths.empty()) continue;
    return offer;
  }
  return std::nullopt;
}

std::string ResumeQuestion(const ResumeOffer& offer, const AccountList& accounts) {
  const std::string account = offer.accountIndex >= 0 && offer.accountIndex < accounts.Count()
                                  ? accounts.At(offer.accountIndex).name
                                  : "";
  const std::string album = offer.albumName.empty() ? Lang("ALS_DEFAULT") : offer.albumName;
  return SafeFormat(Lang("ALS_RESUME_RUN"), {account, album, static_cast<int64_t>(offer.paths.size()),
                                             static_cast<int64_t>(offer.total)});
}

}  // namespace skylift
