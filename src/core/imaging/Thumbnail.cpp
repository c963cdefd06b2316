#include "imaging/Thumbnail.h"

#include <sys/stat.h>

#include "imaging/ImageFile.h"

namespace skylift {

std::optional<RgbaBitmap> MakeThumbnail(const std::string& path, int32_t side) {
  if (side <= 0) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!IsSupportedImageFile(path)) return std::nullopt;
  try {
    PixImage dib;
    if (!dib.LoadFromFile(path)) return std::nullopt;
    RgbaBitmap bmp(side, side);
    // Drawing records the box before decoding, so the file is decoded at a reduced size.
    if (!dib.Draw(bmp, PixelRect{0, 0, side, side})) return std::nullopt;
    return bmp;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace skylift
