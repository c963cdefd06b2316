#pragma once
// The image object: one image held by one imaging-library session, with the few operations the
// upload conversion and the duplicate-name thumbnails need.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/PixCore.h"

namespace skylift {

// An 8-bit RGBA picture, rows top to bottom, no padding.
struct TRgbaBitmap {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;  // Width * Height * 4 bytes

  TRgbaBitmap() = default;
  TRgbaBitmap(int32_t w, int32_t h) : Width(w), Height(h), Pixels(size_t(w) * size_t(h) * 4, 0) {}
};

struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// What the conversion step needs from an image object; lets the decisions be exercised apart
// from the library.
class TCustomPolyDib {
 public:
  virtual ~TCustomPolyDib() = default;
  virtual bool LoadFromFile(const std::string& path) = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual bool ResizeToFit(int32_t side) = 0;
  virtual bool SaveAsJpeg(const std::string& path, int32_t quality) = 0;
  // Paints the image into rect of the canvas, proportions kept and centred; false when there is
  // nothing to paint.
  virtual bool Draw(TRgbaBitmap& canvas, const TRect& rect) = 0;
  // Why the last operation failed, in words a user can act on; empty when unknown.
  virtual std::string LastError() const { return {}; }
};

class TPolyDib : public TCustomPolyDib {
 public:
  TPolyDib();
  ~TPolyDib() override;
  TPolyDib(const TPolyDib&) = delete;
  TPolyDib& operator=(const TPolyDib&) = delete;

  bool LoadFromFile(const std::string& path) override;
  int32_t Width() const override { return FInfo[0]; }
  int32_t Height() const override { return FInfo[1]; }
  bool ResizeToFit(int32_t side) override;
  bool SaveAsJpeg(const std::string& path, int32_t quality) override;
  bool Draw(TRgbaBitmap& canvas, const TRect& rect) override;

  std::string LastError() const override;

 private:
  PcSession FSession = nullptr;
  std::u16string FIccProfile;
  std::array<int32_t, 10> FInfo{};
  int32_t FResizeMethod = 6;
};

}  // namespace skylift
