#pragma once
// Runs left unfinished (the program was killed, the machine went down, the user logged out, or
// a run was aborted), as the window offers them at its start and `skylift-cli upload --resume`
// takes them up. A run is offered only once the process that owned it is gone.
//
// The window: at start, on a worker, open the record (UploadRecord::Open(UploadRecordPath()):
// it may check the whole file) and hand it to UploadSession::UseRecord, so that the runs share
// it; then FindResumableRun; when it gives an offer, ask the user
// ("continue the upload of N files to <account>, <album>?"); Yes: TakeUpRun, queue its paths,
// choose its account and album, and start the run with UploadOptions::resume (the size and
// the rest from the ResumeStart); No: ForgetRun.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountList.h"
#include "queue/UploadRun.h"
#include "record/UploadRecord.h"

namespace skylift {

struct ResumeOffer {
  RunInfo run;
  // The stored account the run belongs to: the one with the same user id at the same service
  // (so a renamed account is still found), else the one of the same name; empty: none.
  std::string accountName;
  size_t filesLeft = 0;  // files that were not uploaded yet
};

// The newest unfinished run of a process that is gone; with `accountName`, only that account's.
// Nullopt when there is none (or the record cannot be read).
std::optional<ResumeOffer> FindResumableRun(UploadRecord& record, const AccountList& accounts,
                                            const std::string& accountName = {});

struct ResumeStart {
  std::shared_ptr<ResumedRun> resumed;  // for UploadOptions::resume
  std::string accountName;              // the account to choose
  std::string albumName;                // the album to choose; empty: the default album
  int32_t sizeChoice = 0;               // UploadOptions::sizeChoice of the run
  bool again = false;                   // the run sent even what was on record
  std::vector<std::string> paths;       // the files to queue, in the run's order
};

// Takes the run over for this process. Nullopt when another process took it first, or it is gone.
std::optional<ResumeStart> TakeUpRun(UploadRecord& record, const ResumeOffer& offer);
// The user does not want it: it is dropped (the record keeps what was uploaded).
bool ForgetRun(UploadRecord& record, int64_t runId);

}  // namespace skylift
