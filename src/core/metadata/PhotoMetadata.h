#pragma once
// What a photo says about itself: the descriptive and capture facts read from its EXIF, IPTC and
// XMP and from sidecar files beside it. Plain values, cheap to copy, so that the queue can keep
// one per file and edits can be laid over it.
#include <optional>
#include <string>
#include <vector>

namespace skylift {

// A wall-clock time as the camera recorded it, with its offset from UTC when one is known.
struct CaptureTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::string fraction;              // decimal digits after the second ("25" = .25 s), may be empty
  std::optional<int> offsetMinutes;  // east of UTC; absent: a local time of unknown zone
  bool timeKnown = true;             // false when the source gave a date alone (time is 00:00:00)

  // "2021-06-05T04:30:15+02:00"; without an offset "2021-06-05T04:30:15"; with a fraction
  // "...:15.25...". A date alone still gets 00:00:00, since services want a full timestamp.
  std::string ToIso8601() const;
  // The EXIF form "2021:06:05 04:30:15" and offset "+02:00" (empty when unknown).
  std::string ToExifDateTime() const;
  std::string ToExifOffset() const;

  bool operator==(const CaptureTime&) const = default;
};

struct GeoPosition {
  double latitude = 0;             // degrees, north positive
  double longitude = 0;            // degrees, east positive
  std::optional<double> altitude;  // metres above sea level

  bool operator==(const GeoPosition&) const = default;
};

struct PhotoMetadata {
  std::string title;
  std::string description;
  // Flat keywords in the order first met; the last part of each hierarchical keyword is one too.
  std::vector<std::string> keywords;
  // Hierarchical keywords, root first: {"Places", "Norway", "Bergen"}.
  std::vector<std::vector<std::string>> keywordPaths;
  std::optional<CaptureTime> captureTime;
  std::optional<GeoPosition> position;
  int orientation = 1;        // EXIF orientation 1..8
  std::optional<int> rating;  // -1 (rejected), 0..5
  std::string cameraMake;
  std::string cameraModel;

  std::vector<std::string> sidecars;  // sidecar files that were read, the one that won last
  std::vector<std::string> warnings;  // damaged or unreadable parts; what was read still holds
};

}  // namespace skylift
