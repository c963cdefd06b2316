#pragma once
// The window's offer at start to go on with a run that a crash, a kill or a power cut left
// unfinished: the newest such run whose account is still stored, the files it has left (those
// not yet uploaded, in the run's order), and the question put to the user.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountList.h"
#include "record/RecordEntries.h"

namespace skylift {

struct ResumeOffer {
  int64_t runId = 0;
  int accountIndex = -1;           // the stored account the run went to
  std::string albumName;           // the album it chose; empty: the default album
  std::vector<std::string> paths;  // its files that still need work, in the run's order
  size_t total = 0;                // every file of the run
};

// `runs` as UploadRecord::UnfinishedRuns gives them (newest first). An account is found by its
// key in the record (a renamed account is still found), else by the name it had.
std::optional<ResumeOffer> FindResumeOffer(const std::vector<RunInfo>& runs, const AccountList& accounts);

// "An upload to <account>, album <album>, did not finish: N of M files were not sent yet. ..."
std::string ResumeQuestion(const ResumeOffer& offer, const AccountList& accounts);

}  // namespace skylift
