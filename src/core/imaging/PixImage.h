#pragma once
// The image object: one image held by one image session, with the few operations the upload
// conversion and the duplicate-name thumbnails need.
#include <cstdint>
#include <string>

#include "imaging/ImageSession.h"

namespace skylift {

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
  // Decoded at a reduced size where a resize allows it, turned upright, in sRGB.
  PixImage();
  ~PixImage() override;
  PixImage(const PixImage&) = delete;
  PixImage& operator=(const PixImage&) = delete;

  // See ImageSession::SetMemoryBudget.
  void SetMemoryBudget(int64_t bytes) { session_.SetMemoryBudget(bytes); }
  // What decoding the loaded picture whole takes; 0 when it is decoded in strips.
  int64_t WholeDecodeBytes() const { return session_.WholeDecodeBytes(); }

  bool LoadFromFile(const std::string& path) override;
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  bool ResizeToFit(int32_t side) override;
  bool SaveAsJpeg(const std::string& path, int32_t quality) override;
  bool Draw(RgbaBitmap& canvas, const PixelRect& rect) override;

  std::string LastError() const override;

 private:
  ImageSession session_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace skylift
