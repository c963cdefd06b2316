#include "imaging/PixImage.h"

#include <algorithm>
#include <cstring>

#include "text/StrUtil.h"

namespace skylift {

PixImage::PixImage() {
  session_ = pc_cNewSession();
  pc_cSetFastScaleThumbnails(session_, 1);
  iccProfile_ = u".\\ICCProfile\\sRGB Color Space Profile.icm";
  resizeMethod_ = 6;
  pc_cSetAutoRotate(session_, 1);
}

PixImage::~PixImage() {
  if (session_ != nullptr) {
    pc_cUnload(session_);
    pc_cDestroySession(session_);
  }
}

bool PixImage::LoadFromFile(const std::string& path) {
  info_.fill(0);
  if (session_ == nullptr) return false;
  const bool loaded = (pc_cLoadImage(session_, path, 0, 0, 0) & 0xFF) != 0;
  // The profile folder is the part of the profile path up to its last separator.
  const std::u16string& icc = iccProfile_;
  const size_t slash = icc.find_last_of(u"\\/");
  const std::string folder = Utf16ToUtf8(slash == std::u16string::npos ? u"" : icc.substr(0, slash + 1));
  pc_cSetKodakPDCParams(session_, folder, 0, 1, 1, 1, 2.2);
  pc_cSetAutoICCProfileW(session_, iccProfile_);
  if (!loaded) return false;
  return pc_cGetImageInfo(session_, &info_[0], &info_[1], &info_[2], &info_[3], &info_[4], &info_[5],
                          &info_[6], &info_[7], &info_[8]) != 0;
}

bool PixImage::ResizeToFit(int32_t side) {
  return (pc_cOpResizeEx(session_, side, side, resizeMethod_, 1) & 0xFF) != 0;
}

bool PixImage::SaveAsJpeg(const std::string& path, int32_t quality) {
  pc_cSetJPEGParams(session_, quality, quality / 100.0, 1, 0);
  return (pc_cSave(session_, path, kPcFormatJpeg, 0, 0, 0) & 0xFF) != 0;
}

bool PixImage::Draw(RgbaBitmap& canvas, const PixelRect& rect) {
  const int32_t boxW = rect.right - rect.left;
  const int32_t boxH = rect.bottom - rect.top;
  if (session_ == nullptr || boxW <= 0 || boxH <= 0) return false;
  if (canvas.pixels.size() != size_t(canvas.width) * size_t(canvas.height) * 4) return false;
  if (pc_cOpResizeEx(session_, boxW, boxH, resizeMethod_, 1) == 0) return false;
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  if (pc_cGetPixelsRGBA(session_, px, w, h) == 0 || w > boxW || h > boxH) return false;
  const int32_t x0 = rect.left + (boxW - w) / 2;
  const int32_t y0 = rect.top + (boxH - h) / 2;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t cy = y0 + y;
    if (cy < 0 || cy >= canvas.height) continue;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t cx = x0 + x;
      if (cx < 0 || cx >= canvas.width) continue;
      std::memcpy(&canvas.pixels[(size_t(cy) * canvas.width + cx) * 4], &px[(size_t(y) * w + x) * 4], 4);
    }
  }
  return true;
}

std::string PixImage::LastError() const { return pc_cGetLastError(session_); }

}  // namespace skylift
