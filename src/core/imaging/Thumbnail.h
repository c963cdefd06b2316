#pragma once
// Small pictures for the duplicate-name question. Safe to call from a worker thread.
#include <cstdint>
#include <optional>
#include <string>

#include "imaging/PixImage.h"

namespace skylift {

inline constexpr int32_t kThumbnailSide = 48;

// A side x side RGBA picture with the image centred in it, proportions kept, transparent around
// it; nothing when the file does not exist or cannot be read as an image.
std::optional<RgbaBitmap> MakeThumbnail(const std::string& path, int32_t side = kThumbnailSide);

}  // namespace skylift
