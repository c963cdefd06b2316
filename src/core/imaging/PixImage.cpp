#include "imaging/PixImage.h"

#include <cstring>

namespace skylift {

namespace {
constexpr ResizeKernel kResizeKernel = ResizeKernel::Lanczos3;
}  // namespace

PixImage::PixImage() {
  session_.SetShrinkOnLoad(true);
  session_.SetAutoRotate(true);
  session_.SetConvertToSrgb(true);
}

PixImage::~PixImage() = default;

bool PixImage::LoadFromFile(const std::string& path) {
  width_ = height_ = 0;
  if (!session_.Load(path)) return false;
  const std::optional<ImageInfo> info = session_.Info();
  if (!info) return false;
  width_ = info->width;
  height_ = info->height;
  return true;
}

bool PixImage::ResizeToFit(int32_t side) { return session_.SetResizeBox(side, side, kResizeKernel); }

bool PixImage::SaveAsJpeg(const std::string& path, int32_t quality) {
  return session_.SetJpegOptions({.quality = quality, .optimizeCoding = true, .progressive = false}) &&
         session_.SaveJpeg(path);
}

bool PixImage::Draw(RgbaBitmap& canvas, const PixelRect& rect) {
  const int32_t boxW = rect.right - rect.left;
  const int32_t boxH = rect.bottom - rect.top;
  if (boxW <= 0 || boxH <= 0) return false;
  if (canvas.pixels.size() != size_t(canvas.width) * size_t(canvas.height) * 4) return false;
  if (!session_.SetResizeBox(boxW, boxH, kResizeKernel)) return false;
  const std::optional<RgbaBitmap> px = session_.RenderRgba();
  if (!px || px->width > boxW || px->height > boxH) return false;
  const int32_t w = px->width;
  const int32_t h = px->height;
  const int32_t x0 = rect.left + (boxW - w) / 2;
  const int32_t y0 = rect.top + (boxH - h) / 2;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t cy = y0 + y;
    if (cy < 0 || cy >= canvas.height) continue;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t cx = x0 + x;
      if (cx < 0 || cx >= canvas.width) continue;
      std::memcpy(&canvas.pixels[(size_t(cy) * canvas.width + cx) * 4], &px->pixels[(size_t(y) * w + x) * 4],
                  4);
    }
  }
  return true;
}

std::string PixImage::LastError() const { return session_.LastError(); }

}  // namespace skylift
