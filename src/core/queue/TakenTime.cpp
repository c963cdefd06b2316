#include "queue/TakenTime.h"

#include <cstdio>

#include "metadata/MetadataReader.h"

namespace skylift {

std::string TakenTimeText(const std::optional<CaptureTime>& taken) {
  if (!taken || taken->year <= 0 || taken->year > 9999) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", taken->year, taken->month, taken->day,
                taken->hour, taken->minute, taken->second);
  return buf;
}

std::string ReadTakenTime(const std::string& path) {
  return TakenTimeText(ReadPhotoMetadata(path).captureTime);
}

}  // namespace skylift
