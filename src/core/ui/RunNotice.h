#pragma once
// The desktop's notice when an upload run ends: only for a run long enough that the user may
// have turned to something else, and only while the window is not the one in front (a person
// looking at it reads the summary there).
#include <chrono>
#include <optional>
#include <string>

#include "queue/UploadRun.h"

namespace skylift {

inline constexpr std::chrono::seconds kLongRun{30};

// The notice's text for a run that took `took` (empty: no notice): the summary, or the reason a
// run ended before its files. A run the user never let start (a log-in cancelled) says nothing.
std::optional<std::string> RunNoticeText(const UploadOutcome& outcome, const std::string& error,
                                         std::chrono::steady_clock::duration took, bool windowActive,
                                         std::chrono::seconds longRun = kLongRun);

}  // namespace skylift
