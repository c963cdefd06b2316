#pragma once
// The words a run ends with, in the user's language.
#include <string>

#include "queue/UploadView.h"

namespace skylift {

// "Upload finished: 3 uploaded, 0 failed"; with files already there "Upload finished: 3
// uploaded, 40 already uploaded, 0 failed"; an aborted run "Upload aborted: ..., 12 not sent";
// a queue whose every file carried the mark "nothing to upload: every file is marked
// uploaded". Files sent again without knowing whether they had arrived are named after it.
std::string RunSummaryText(const UploadResult& result);

}  // namespace skylift
