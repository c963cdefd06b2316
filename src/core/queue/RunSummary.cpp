#include "queue/RunSummary.h"

#include "settings/LanguageTables.h"
#include "text/SafeFormat.h"

namespace skylift {

std::string RunSummaryText(const UploadResult& r) {
  if (r.nothingToUpload) return Lang("ALS_NOTHING_TO_UPLOAD");
  const int64_t uploaded = r.uploaded < 0 ? 0 : r.uploaded;
  std::string text;
  if (r.aborted)
    text = SafeFormat(Lang("ALS_QUEUE_RESULTS_ABORTED"),
                      {uploaded, int64_t{r.alreadyUploaded}, int64_t{r.failed}, int64_t{r.notSent}});
  else if (r.alreadyUploaded > 0)
    text = SafeFormat(Lang("ALS_QUEUE_RESULTS_KNOWN"),
                      {uploaded, int64_t{r.alreadyUploaded}, int64_t{r.failed}});
  else
    text = SafeFormat(Lang("ALS_QUEUE_RESULTS_OUT"), {uploaded, int64_t{r.failed}});
  if (r.sentAgainUnconfirmed > 0)
    text += "; " + SafeFormat(Lang("ALS_SENT_AGAIN_UNCONFIRMED"), {int64_t{r.sentAgainUnconfirmed}});
  return text;
}

}  // namespace skylift
