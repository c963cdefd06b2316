#pragma once
// Camera raw files through LibRaw (inside imaging/ only): read from the descriptor already
// checked, developed to 8-bit sRGB with the camera's white balance, turned upright by LibRaw.
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/VipsSupport.h"

class LibRaw;

namespace skylift {

class RawDecoder {
 public:
  RawDecoder();
  ~RawDecoder();
  RawDecoder(const RawDecoder&) = delete;
  RawDecoder& operator=(const RawDecoder&) = delete;

  // Reads the file's header; false when LibRaw cannot read it. `path` is used only when the
  // descriptor cannot be named.
  bool Open(int fd, const std::string& path, bool autoRotate);
  bool IsOpen() const { return raw_ != nullptr; }
  void Close();

  // The size LibRaw will deliver at full size, turned when asked to turn.
  int Width() const { return width_; }
  int Height() const { return height_; }

  // What developing takes at once: the raw data, LibRaw's working picture (four 16-bit samples
  // a pixel) and the 8-bit result, twice (LibRaw's and the copy handed on).
  int64_t DevelopBytes(bool half) const;

  // Develops the picture, at half size when `half` (LibRaw's fast road), into `out`, which
  // carries the capture facts as EXIF fields. Once per Open. A file whose data ends early or
  // cannot be read fails (LibRaw would fill the missing part and go on).
  bool Develop(VipsImagePtr& out, bool half, std::string& error);

 private:
  void SetCaptureFacts(VipsImage* img) const;
  static void OnDataError(void* self, const char* file, int offset);

  std::unique_ptr<LibRaw> raw_;
  bool autoRotate_ = false;
  bool dataError_ = false;
  bool dataEnded_ = false;
  int width_ = 0, height_ = 0;
};

}  // namespace skylift
