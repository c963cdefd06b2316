#include "ui/RunNotice.h"

namespace skylift {

std::optional<std::string> RunNoticeText(const UploadOutcome& outcome, const std::string& error,
                                         std::chrono::steady_clock::duration took, bool windowActive,
                                         std::chrono::seconds longRun) {
  if (windowActive || took < longRun) return std::nullopt;
  if (!error.empty()) return error.substr(0, error.find('\n'));  // the line that names the cause
  if (outcome.result.uploaded == -1 || outcome.summary.empty()) return std::nullopt;
  return outcome.summary;
}

}  // namespace skylift
