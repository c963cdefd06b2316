#include "imaging/PolyDib.h"

#include <algorithm>
#include <cstring>

#include "text/StrUtil.h"

namespace skylift {

TPolyDib::TPolyDib() {
  FSession = pc_cNewSession();
  pc_cSetFastScaleThumbnails(FSession, 1);
  FIccProfile = u".\\ICCProfile\\sRGB Color Space Profile.icm";
  FResizeMethod = 6;
  pc_cSetAutoRotate(FSession, 1);
}

TPolyDib::~TPolyDib() {
  if (FSession != nullptr) {
    pc_cUnload(FSession);
    pc_cDestroySession(FSession);
  }
}

bool TPolyDib::LoadFromFile(const std::string& path) {
  FInfo.fill(0);
  if (FSession == nullptr) return false;
  const bool loaded = (pc_cLoadImage(FSession, path, 0, 0, 0) & 0xFF) != 0;
  // The profile folder is the part of the profile path up to its last separator.
  const std::u16string& icc = FIccProfile;
  const size_t slash = icc.find_last_of(u"\\/");
  const std::string folder = Utf16ToUtf8(slash == std::u16string::npos ? u"" : icc.substr(0, slash + 1));
  pc_cSetKodakPDCParams(FSession, folder, 0, 1, 1, 1, 2.2);
  pc_cSetAutoICCProfileW(FSession, FIccProfile);
  if (!loaded) return false;
  return pc_cGetImageInfo(FSession, &FInfo[0], &FInfo[1], &FInfo[2], &FInfo[3], &FInfo[4], &FInfo[5],
                          &FInfo[6], &FInfo[7], &FInfo[8]) != 0;
}

bool TPolyDib::ResizeToFit(int32_t side) {
  return (pc_cOpResizeEx(FSession, side, side, FResizeMethod, 1) & 0xFF) != 0;
}

bool TPolyDib::SaveAsJpeg(const std::string& path, int32_t quality) {
  pc_cSetJPEGParams(FSession, quality, quality / 100.0, 1, 0);
  return (pc_cSave(FSession, path, kPcFormatJpeg, 0, 0, 0) & 0xFF) != 0;
}

bool TPolyDib::Draw(TRgbaBitmap& canvas, const TRect& rect) {
  const int32_t boxW = rect.Right - rect.Left;
  const int32_t boxH = rect.Bottom - rect.Top;
  if (FSession == nullptr || boxW <= 0 || boxH <= 0) return false;
  if (canvas.Pixels.size() != size_t(canvas.Width) * size_t(canvas.Height) * 4) return false;
  if (pc_cOpResizeEx(FSession, boxW, boxH, FResizeMethod, 1) == 0) return false;
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  if (pc_cGetPixelsRGBA(FSession, px, w, h) == 0 || w > boxW || h > boxH) return false;
  const int32_t x0 = rect.Left + (boxW - w) / 2;
  const int32_t y0 = rect.Top + (boxH - h) / 2;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t cy = y0 + y;
    if (cy < 0 || cy >= canvas.Height) continue;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t cx = x0 + x;
      if (cx < 0 || cx >= canvas.Width) continue;
      std::memcpy(&canvas.Pixels[(size_t(cy) * canvas.Width + cx) * 4], &px[(size_t(y) * w + x) * 4], 4);
    }
  }
  return true;
}

std::string TPolyDib::LastError() const { return pc_cGetLastError(FSession); }

}  // namespace skylift
