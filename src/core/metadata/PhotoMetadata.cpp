#include "metadata/PhotoMetadata.h"

#include <cstdio>
#include <cstdlib>

namespace skylift {

namespace {

std::string Offset(int minutes, bool colon) {
  char buf[16];
  const int a = std::abs(minutes);
  std::snprintf(buf, sizeof buf, colon ? "%c%02d:%02d" : "%c%02d%02d", minutes < 0 ? '-' : '+', a / 60,
                a % 60);
  return buf;
}

}  // namespace

std::string CaptureTime::ToIso8601() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  std::string s = buf;
  if (!fraction.empty()) s += "." + fraction;
  if (offsetMinutes) s += *offsetMinutes == 0 ? std::string("Z") : Offset(*offsetMinutes, true);
  return s;
}

std::string CaptureTime::ToExifDateTime() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return buf;
}

std::string CaptureTime::ToExifOffset() const { return offsetMinutes ? Offset(*offsetMinutes, true) : ""; }

}  // namespace skylift
