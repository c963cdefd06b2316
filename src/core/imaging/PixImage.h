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
struct RgbaBitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes

  RgbaBitmap() = default;
  RgbaBitmap(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, 0) {}
};

struct PixelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// What the conversion step needs from an image object; lets the decisions be exercised apart
// from the library.
class ImageObject {
 public:
  virtual ~ImageObject() = default;
  virtual bool LoadFromFile(const std::string& path) = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual bool ResizeToFit(int32_t side) = 0;
  virtual bool SaveAsJpeg(const std::string& path, int32_t quality) = 0;
  // Paints the image into rect of the canvas, proportions kept and centred; false when there is
  // nothing to paint.
  virtual bool Draw(RgbaBitmap& canvas, const PixelRect& rect) = 0;
  // Why the last operation failed, in words a user can act on; empty when unknown.
  virtual std::string LastError() const { return {}; }
};

class PixImage : public ImageObject {
 public:
  PixImage();
  ~PixImage() override;
  PixImage(const PixImage&) = delete;
  PixImage& operator=(const PixImage&) = delete;

  bool LoadFromFile(const std::string& path) override;
  int32_t Width() const override { return info_[0]; }
  int32_t Height() const override { return info_[1]; }
  bool ResizeToFit(int32_t side) override;
  bool SaveAsJpeg(const std::string& path, int32_t quality) override;
  bool Draw(RgbaBitmap& canvas, const PixelRect& rect) override;

  std::string LastError() const override;

 private:
  PcSession session_ = nullptr;
  std::u16string iccProfile_;
  std::array<int32_t, 10> info_{};
  int32_t resizeMethod_ = 6;
};

}  // namespace skylift
