#pragma once
// One file's turn in an upload run, and what the run's pieces share about a file's failure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accounts/ServiceSession.h"
#include "queue/RunRecord.h"

namespace skylift {

struct RunTurn {
  size_t index = 0;                    // in items_
  int slot = -1;                       // its place among the files sent (on the pool); -1: already there
  int position = -1;                   // in the run's journal; -1: not journaled
  FileOnRecord rec;                    // what the record knows of it
  std::optional<UploadReceipt> known;  // what the service's own duplicate check answered
  bool maybeSent = false;              // an earlier attempt's bytes went out and no answer came
  bool allSent = false;                // ... every one of them: they may arrive after it ended
  int64_t sentAt = 0;                  // when they went
  bool sentAgain = false;              // sent again without knowing whether they arrived
};

// The reason of a failed upload for the file's line: the receipt's, else the log lines the
// attempt added, else a plain word.
std::string FailureReason(const UploadReceipt& receipt, const std::vector<std::string>& log, size_t logged);
// A file's line names the file, once.
std::string NameTheFile(const std::string& name, const std::string& reason);
// Deletes the prepared copy `send` unless it is the queued file itself.
void RemoveTemp(const std::string& send, const std::string& path);

}  // namespace skylift
