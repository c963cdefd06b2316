// What the Library API client decides without a server: which files may go, descriptions,
// Google's error answers and the daily quota.
#include <gtest/gtest.h>

#include "services/photos/PhotosLibrary.h"

namespace skylift {
namespace {

TEST(PhotosLibrary, FilesGoogleRefusesAreKnownBeforeSending) {
  const struct {
    const char* name;
    uint64_t size;
    const char* mime;  // empty: refused type
    const char* why;   // part of the refusal; empty: may go
  } cases[] = {
      {"a.jpg", 1, "image/jpeg", ""},
      {"dir.d/B.JPEG", 1000, "image/jpeg", ""},
      {"c.png", 5, "image/png", ""},
      {"d.heic", 5, "image/heic", ""},
      {"e.NEF", 5, "image/x-nikon-nef", ""},
      {"f.tif", kPhotosMaxPhotoBytes, "image/tiff", ""},
      {"g.jpg", kPhotosMaxPhotoBytes + 1, "image/jpeg", "200 MB"},
      {"h.jpg", 0, "image/jpeg", "empty"},
      {"i.jxl", 10, "", ".jxl"},
      {"j.jp2", 10, "", ".jp2"},
      {"k.psd", 10, "", ".psd"},
      {"noext", 10, "", "without a known picture type"},
      {"dot.jpg/noext", 10, "", "without a known picture type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PhotosMimeType(c.name).value_or(""), c.mime);
    const std::string why = PhotosRefusal(c.name, c.size);
    if (!*c.why) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

TEST(PhotosLibrary, DescriptionsAreCutAtACharacter) {
  EXPECT_EQ(PhotosDescription("IMG_0001.jpg"), "IMG_0001.jpg");
  const std::string ascii(1500, 'a');
  EXPECT_EQ(PhotosDescription(ascii).size(), kPhotosMaxDescription);
  // 999 two-byte characters stay whole, the thousandth goes.
  std::string umlauts;
  for (int i = 0; i < 1000; ++i) umlauts += "\xc3\xa4";
  EXPECT_EQ(PhotosDescription(umlauts), umlauts.substr(0, 2 * kPhotosMaxDescription));
}

TEST(PhotosLibrary, ReadsGoogleErrors) {
  const struct {
    const char* body;
    const char* message;
    bool daily;
  } cases[] = {
      {R"({"error":{"code":400,"message":"Request contains an invalid album id.","status":"INVALID_ARGUMENT"}})",
       "Request contains an invalid album id. (INVALID_ARGUMENT)", false},
      {R"({"error":{"code":429,"message":"Quota exceeded for quota metric 'All requests' and limit 'All requests per day' of service 'photoslibrary.googleapis.com'","status":"RESOURCE_EXHAUSTED"}})",
       "Quota exceeded for quota metric 'All requests' and limit 'All requests per day' of service "
       "'photoslibrary.googleapis.com' (RESOURCE_EXHAUSTED)",
       true},
      {R"({"error":{"code":429,"message":"Quota exceeded for quota metric 'Write requests' and limit 'Write requests per minute per user'","status":"RESOURCE_EXHAUSTED"}})",
       "Quota exceeded for quota metric 'Write requests' and limit 'Write requests per minute per user' "
       "(RESOURCE_EXHAUSTED)",
       false},
      {R"({"error":{"details":[{"metadata":{"quota_limit":"ApiCallsPerProjectPerDay"}}],"status":"RESOURCE_EXHAUSTED"}})",
       "RESOURCE_EXHAUSTED", true},
      {"<html>\n502 Bad Gateway\n</html>", "<html> 502 Bad Gateway </html>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GoogleErrorMessage(c.body), c.message) << c.body;
    EXPECT_EQ(IsDailyQuota(c.body), c.daily) << c.body;
  }
}

// The daily quota comes back at midnight in Pacific time, PST or PDT as the US rules have it.
TEST(PhotosLibrary, QuotaResetsAtTheNextPacificMidnight) {
  const struct {
    const char* when;
    int64_t now, reset;  // Unix seconds (UTC)
  } cases[] = {
      {"winter (PST)", 1736942400, 1737014400},               // 2025-01-15 12:00Z -> 01-16 08:00Z
      {"summer (PDT)", 1752580800, 1752649200},               // 2025-07-15 12:00Z -> 07-16 07:00Z
      {"the day before DST begins", 1741464000, 1741507200},  // 2025-03-08 20:00Z -> 03-09 08:00Z
      {"the day DST begins", 1741521600, 1741590000},         // 2025-03-09 12:00Z -> 03-10 07:00Z
      {"the day before DST ends", 1762027200, 1762066800},    // 2025-11-01 20:00Z -> 11-02 07:00Z
      {"the day DST ends", 1762084800, 1762156800},           // 2025-11-02 12:00Z -> 11-03 08:00Z
      {"at midnight itself: the next one", 1737014400, 1737100800},
      {"new year in UTC, not yet in California", 1767236400, 1767254400},
  };
  for (const auto& c : cases) EXPECT_EQ(NextPacificMidnight(c.now), c.reset) << c.when;
  EXPECT_EQ(TimeUntil(0, 20 * 60), "in about 20 min");
  EXPECT_EQ(TimeUntil(0, 3 * 3600 + 5 * 60 + 1), "in about 3 h 6 min");
}

}  // namespace
}  // namespace skylift
