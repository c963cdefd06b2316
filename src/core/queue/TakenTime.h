#pragma once
// When a queued photo was taken, as the queue keeps, shows and sorts it.
#include <optional>
#include <string>

#include "metadata/PhotoMetadata.h"

namespace skylift {

// "YYYY-MM-DD HH:MM:SS": the wall-clock time the camera recorded (its offset is left out, so
// photos sort by the hour of the day they were taken where they were taken; a date alone gives
// 00:00:00); empty for none. Texts of this form sort as the times do.
std::string TakenTimeText(const std::optional<CaptureTime>& taken);

// The capture time from the file's metadata and its sidecars (ReadPhotoMetadata); empty when it
// has none or cannot be read. Takes a few milliseconds: for a worker thread.
std::string ReadTakenTime(const std::string& path);

}  // namespace skylift
