#include "ui/RunNotice.h"

#include <gtest/gtest.h>

namespace skylift {
namespace {

TEST(RunNotice, LongRunsOnlyWhileTheWindowIsNotInFront) {
  using std::chrono::seconds;
  UploadOutcome done;
  done.result.uploaded = 5;
  done.summary = "Upload finished: 5 uploaded, 0 failed";
  UploadOutcome neverStarted;  // a log-in the user cancelled
  struct Case {
    const char* what;
    const UploadOutcome& outcome;
    std::string error;
    seconds took;
    bool active;
    std::optional<std::string> text;
  } cases[] = {
      {"long, window behind others", done, "", seconds(31), false, done.summary},
      {"long, window in front", done, "", seconds(300), true, std::nullopt},
      {"short", done, "", seconds(29), false, std::nullopt},
      {"ended before its files", neverStarted, "The log-in failed\nFlickr: the token was refused",
       seconds(40), false, "The log-in failed"},
      {"never let start", neverStarted, "", seconds(40), false, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunNoticeText(c.outcome, c.error, c.took, c.active), c.text) << c.what;
  EXPECT_EQ(RunNoticeText(done, "", seconds(0), false, seconds(0)), done.summary);
}

}  // namespace
}  // namespace skylift
