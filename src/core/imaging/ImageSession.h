#pragma once
// One picture held by the imaging layer: configure, load, read its facts, record a resize, write
// a JPEG (or hand out the pixels). Built on libvips; camera raw through LibRaw.
//
// Work is lazy: loading reads only the header (so Info stays cheap), a resize records the box,
// and the pixels are decoded once, when the JPEG is written, at the smallest size the box allows
// (JPEG DCT scaling, LibRaw half size). Pictures over kMaxImagePixels are refused before
// anything is decoded. Sessions are independent and may live on any thread; one session is
// used by one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/ImageFormat.h"

namespace skylift {

// Largest picture (width x height) a session accepts: 256 megapixels.
inline constexpr int64_t kMaxImagePixels = int64_t(1) << 28;
// Largest working memory one streamed decode may need. Baseline JPEG, non-interlaced PNG and
// striped TIFF are decoded in strips, so what they need grows with the width alone; a picture too
// wide for this is refused before anything is decoded.
inline constexpr int64_t kMaxStreamedBytes = int64_t(160) << 20;

// An 8-bit RGBA picture, rows top to bottom, no padding.
struct RgbaBitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes

  RgbaBitmap() = default;
  RgbaBitmap(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, 0) {}
};

// What a loaded picture is. Width and height are as the picture will come out (turned upright
// when auto-rotation is on), at full size; they do not follow a resize.
struct ImageInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bands = 0;
  int32_t bitsPerSample = 0;
  int32_t orientation = 1;  // the recorded EXIF orientation; 1 when auto-rotation turns it
  ImageFormat format = ImageFormat::None;
  int32_t xDpi = 0;
  int32_t yDpi = 0;
  int32_t pages = 1;
};

enum class ResizeKernel { Nearest, Linear, Cubic, Mitchell, Lanczos2, Lanczos3 };

struct JpegOptions {
  int32_t quality = 75;         // 1..100
  bool optimizeCoding = false;  // optimised Huffman tables
  bool progressive = false;     // progressive scan order
};

class ImageSession {
 public:
  ImageSession();
  ~ImageSession();
  ImageSession(const ImageSession&) = delete;
  ImageSession& operator=(const ImageSession&) = delete;

  // When a resize box is known before decoding, decode at a reduced size (shrink-on-load).
  void SetShrinkOnLoad(bool on);
  // Pictures are turned upright by their recorded orientation; the result is tagged upright.
  void SetAutoRotate(bool on);
  // Colours are converted to sRGB (by the embedded profile where there is one) and the result
  // carries the built-in sRGB profile.
  void SetConvertToSrgb(bool on);
  // Memory a picture that must be decoded whole (interlaced PNG, progressive JPEG, GIF, WebP,
  // HEIF, JPEG 2000, JPEG XL, BMP, camera raw) may take; one that needs more is refused before
  // anything is decoded. 0: DefaultImagingMemoryBudget().
  void SetMemoryBudget(int64_t bytes);

  // Opens the file (UTF-8 path) and reads its header. False with LastError when the file is not
  // a picture that can be loaded; nothing stays loaded then.
  bool Load(const std::string& path);
  bool IsLoaded() const;
  // Nothing when no picture is loaded.
  std::optional<ImageInfo> Info() const;
  // What decoding the loaded picture whole takes, estimated from its header; 0 for a picture
  // that is decoded in strips.
  int64_t WholeDecodeBytes() const;

  // Records a fit into a width x height box, proportions kept when keepAspect. Never enlarges.
  // False for an empty box or when nothing is loaded.
  bool SetResizeBox(int32_t width, int32_t height, ResizeKernel kernel = ResizeKernel::Lanczos3,
                    bool keepAspect = true);
  // False (and the options as they were) for a quality outside 1..100.
  bool SetJpegOptions(const JpegOptions& options);

  // Decodes, applies the recorded resize, colour conversion and rotation, and writes a JPEG at
  // the path whatever its name, keeping EXIF, IPTC and XMP. On failure no file is left there.
  bool SaveJpeg(const std::string& path);
  // The same picture as SaveJpeg would write, as 8-bit RGBA.
  std::optional<RgbaBitmap> RenderRgba();

  void Unload();

  // Why the last call failed, in words a user can act on; empty when it did not.
  const std::string& LastError() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skylift
