#include "imaging/ImageSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "imaging/ImageFile.h"
#include "imaging/ImagingRuntime.h"
#include "imaging/RawDecoder.h"
#include "imaging/VipsSupport.h"

namespace skylift {

namespace {

constexpr int kJpegMaxSide = 65500;  // libjpeg's limit

// A failed save as the user can act on it. The pixels are decoded while the file is written,
// so the failure may be the reading (a damaged file: libvips' words) or the writing (the file
// and the system's reason, such as a full disk).
std::string SaveFailure(const std::string& path, const std::string& vipsError) {
  static const std::string kUnix = "unix error: ";
  const size_t at = vipsError.find(kUnix);
  if (at == std::string::npos || vipsError.find("write error") == std::string::npos) return vipsError;
  const size_t from = at + kUnix.size();
  const size_t end = vipsError.find("; ", from);
  return "cannot write " + path + ": " +
         vipsError.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

VipsKernel VipsKernelFor(ResizeKernel kernel) {
  switch (kernel) {
    case ResizeKernel::Nearest:
      return VIPS_KERNEL_NEAREST;
    case ResizeKernel::Linear:
      return VIPS_KERNEL_LINEAR;
    case ResizeKernel::Cubic:
      return VIPS_KERNEL_CUBIC;
    case ResizeKernel::Mitchell:
      return VIPS_KERNEL_MITCHELL;
    case ResizeKernel::Lanczos2:
      return VIPS_KERNEL_LANCZOS2;
    case ResizeKernel::Lanczos3:
      break;
  }
  return VIPS_KERNEL_LANCZOS3;
}

// The built-in sRGB profile, loaded once.
VipsBlob* SrgbProfile() {
  static VipsBlob* blob = [] {
    VipsBlob* b = nullptr;
    if (vips_profile_load("srgb", &b, nullptr) != 0) {
      vips_error_clear();
      return static_cast<VipsBlob*>(nullptr);
    }
    return b;
  }();
  return blob;
}

// Largest JPEG DCT scale (1/2, 1/4, 1/8) that still leaves at least the target size, so the
// final resize only ever reduces. libvips itself would only do this from a factor of 4 up.
int JpegShrinkFor(int storedW, int storedH, int targetW, int targetH) {
  for (int s : {8, 4, 2}) {
    const int w = storedW / s;  // the decoder may round down
    const int h = storedH / s;
    if (w >= targetW && h >= targetH) return s;
  }
  return 1;
}

// How a picture decoded whole is named in the reason it is refused.
std::string WholeDecodeName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      return "progressive JPEG";
    case ImageFormat::Png:
      return "interlaced PNG";
    case ImageFormat::Gif:
      return "GIF";
    case ImageFormat::WebP:
      return "WebP picture";
    case ImageFormat::Heif:
      return "HEIF picture";
    case ImageFormat::Jpeg2000:
      return "JPEG 2000 picture";
    case ImageFormat::JpegXl:
      return "JPEG XL picture";
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::Tiff:
    case ImageFormat::CameraRaw:
    case ImageFormat::None:
      break;
  }
  return "picture";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct ImageSession::State {
  // Settings
  bool shrinkOnLoad = false;
  bool autoRotate = false;
  bool toSrgb = false;
  JpegOptions jpeg;
  int64_t memoryBudget = 0;

  // The loaded picture
  bool loaded = false;
  UniqueFd fd;
  ImageFormat format = ImageFormat::None;
  RawDecoder raw;                // open when the file goes through LibRaw
  int storedW = 0, storedH = 0;  // as stored in the file (for raw: as LibRaw will deliver)
  int orientation = 1;
  int bands = 0, bits = 0, pages = 1;
  bool interlaced = false;    // interlaced PNG or progressive JPEG: decoded whole, not in strips
  std::string chroma;         // JPEG: chroma subsampling, such as "4:2:0"
  int stripLines = 0;         // height of libvips' strip buffers for this picture
  int64_t workingBytes = 0;   // what the last decode held at once, roughly
  double xres = 0, yres = 0;  // pixels per millimetre
  DecodeWatch watch;          // the decoders' warnings about this picture

  // The recorded resize
  int boxW = 0, boxH = 0;
  ResizeKernel kernel = ResizeKernel::Lanczos3;
  bool keepAspect = true;

  std::string error;

  bool Turns() const { return autoRotate && OrientationSwapsSides(orientation); }
  int Width() const { return Turns() ? storedH : storedW; }
  int Height() const { return Turns() ? storedW : storedH; }

  void Unload() {
    raw.Close();
    fd.Reset();
    loaded = false;
    format = ImageFormat::None;
    storedW = storedH = bands = bits = 0;
    orientation = 1;
    pages = 1;
    interlaced = false;
    chroma.clear();
    stripLines = 0;
    workingBytes = 0;
    xres = yres = 0;
    boxW = boxH = 0;
  }

  bool Fail(std::string why) {
    error = std::move(why);
    return false;
  }

  // A fresh reader over the open file: each decode starts from its first byte.
  VipsSourcePtr NewSource() {
    if (::lseek(fd.Get(), 0, SEEK_SET) != 0) return nullptr;
    return VipsSourcePtr(vips_source_new_from_descriptor(fd.Get()));
  }

  bool OpenVips(VipsImagePtr& out, int shrink) {
    VipsImage* img = nullptr;
    const char* loader = VipsLoaderFor(format);
    int rc = 0;
    VipsSourcePtr src;
    if (format == ImageFormat::Bmp) {
      // By name, but the name of the descriptor already checked.
      const std::string byFd = DescriptorPath(fd.Get());
      rc = vips_call(loader, byFd.c_str(), &img, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                     VIPS_FAIL_ON_TRUNCATED, nullptr);
    } else if (!(src = NewSource())) {
      return Fail("cannot read the file");
    } else if (format == ImageFormat::Jpeg && shrink > 1) {
      rc = vips_call(loader, src.get(), &img, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                     VIPS_FAIL_ON_TRUNCATED, "shrink", shrink, nullptr);
    } else {
      rc = vips_call(loader, src.get(), &img, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                     VIPS_FAIL_ON_TRUNCATED, nullptr);
    }
    if (rc != 0) {
      if (img != nullptr) g_object_unref(img);
      return Fail(TakeVipsError());
    }
    out.reset(img);
    return true;
  }

  bool Load(const std::string& path) {
    Unload();
    error.clear();
    if (!EnsureVips()) return Fail("imaging library not available");
    fd = OpenImageFile(path, error);
    if (!fd) return false;
    format = SniffImageFile(fd.Get());
    if (format == ImageFormat::None) return Fail("not a recognised image file");
    if (!CanLoadImageFormat(format)) return Fail("no loader for this format");

    if (format == ImageFormat::CameraRaw || format == ImageFormat::Tiff) {
      if (raw.Open(fd.Get(), path, autoRotate)) {
        storedW = raw.Width();
        storedH = raw.Height();
        orientation = 1;  // LibRaw turns the picture itself
        bands = 3;
        bits = 8;
        if (int64_t(storedW) * storedH > kMaxImagePixels) return Fail(TooLarge());
        loaded = true;
        return true;
      }
      if (format == ImageFormat::CameraRaw) return Fail("camera raw file not readable");
    }

    VipsImagePtr head;
    if (!OpenVips(head, 1)) return false;
    storedW = head->Xsize;
    storedH = head->Ysize;
    if (storedW <= 0 || storedH <= 0) return Fail("bad image size");
    if (int64_t(storedW) * storedH > kMaxImagePixels) return Fail(TooLarge());
    orientation = vips_image_get_orientation(head.get());
    bands = head->Bands;
    bits = int(vips_format_sizeof(head->BandFmt)) * 8;
    int n = 1;
    if (vips_image_get_typeof(head.get(), VIPS_META_N_PAGES) &&
        vips_image_get_int(head.get(), VIPS_META_N_PAGES, &n) == 0)
      pages = n;
    xres = head->Xres;
    yres = head->Yres;
    int tileW = 0, tileH = 0, il = 0;
    vips_get_tile_size(head.get(), &tileW, &tileH, &stripLines);
    interlaced = vips_image_get_typeof(head.get(), "interlaced") &&
                 vips_image_get_int(head.get(), "interlaced", &il) == 0 && il != 0;
    const char* subsample = nullptr;
    if (vips_image_get_typeof(head.get(), "jpeg-chroma-subsample") &&
        vips_image_get_string(head.get(), "jpeg-chroma-subsample", &subsample) == 0 && subsample != nullptr)
      chroma = subsample;
    loaded = true;
    return true;
  }

  std::string TooLarge() const {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "image too large: %d x %d pixels (%.1f megapixels); at most %.1f megapixels can be "
                  "converted",
                  storedW, storedH, double(storedW) * storedH / 1e6, double(kMaxImagePixels) / 1e6);
    return buf;
  }

  // Formats libvips decodes strip by strip, top to bottom, without holding the whole picture.
  bool Streamed() const {
    return !raw.IsOpen() && !interlaced &&
           (format == ImageFormat::Jpeg || format == ImageFormat::Png || format == ImageFormat::Tiff);
  }

  // What a decode that holds the whole picture takes, from the header, measured on libvips 8.14
  // and the Debian 12 decoders with 12-megapixel pictures: the decoded picture in the loader's
  // form plus what the decoding library keeps beside it.
  int64_t WholeBytes(bool half) const {
    if (raw.IsOpen()) return raw.DevelopBytes(half);
    if (Streamed()) return 0;
    const int64_t pixels = int64_t(storedW) * storedH;
    const int64_t b = std::max(bands, 1);
    const int64_t sample = std::max(bits / 8, 1);
    switch (format) {
      case ImageFormat::Jpeg: {
        // libjpeg keeps every DCT coefficient (2 bytes) of a progressive picture; colour
        // samples are fewer where the chroma is subsampled.
        double samples = double(b);
        if (b >= 3 && (chroma.rfind("4:2:0", 0) == 0 || chroma.rfind("4:1:1", 0) == 0))
          samples = 1 + double(b - 1) / 4;
        else if (b >= 3 && (chroma.rfind("4:2:2", 0) == 0 || chroma.rfind("4:4:0", 0) == 0))
          samples = 1 + double(b - 1) / 2;
        return int64_t(double(pixels) * samples * 2);
      }
      case ImageFormat::Png:  // interlaced: the whole picture at its own depth
        return pixels * b * sample;
      case ImageFormat::Gif:  // the decoder's RGBA frame and libvips' copy
        return pixels * (4 + b);
      case ImageFormat::WebP:  // RGBA and the YUV planes, then libvips' copy
        return pixels * (2 * b * sample + 2);
      case ImageFormat::Heif:  // YUV planes, interleaved RGB, libvips' copy
        return pixels * (2 * b * sample + 3);
      case ImageFormat::Jpeg2000:  // OpenJPEG's 32-bit samples, then libvips' copy
        return pixels * b * (4 + sample);
      case ImageFormat::JpegXl:
        return pixels * (2 * b * sample + 1);
      case ImageFormat::Bmp:  // the file read whole, ImageMagick's 16-bit RGBA, libvips' copy
        return pixels * (2 * b * sample + 8);
      case ImageFormat::Tiff:
      case ImageFormat::CameraRaw:
      case ImageFormat::None:
        break;
    }
    return pixels * b * sample;
  }

  // Refuses, with the reason, a picture that must be decoded whole and would take more than the
  // memory budget: it cannot be read in strips, and shrink-on-load does not help it.
  bool FitsMemoryBudget(int64_t whole) {
    const int64_t budget = memoryBudget > 0 ? memoryBudget : DefaultImagingMemoryBudget();
    if (whole <= budget) return true;
    const std::string kind = raw.IsOpen() ? "camera raw file" : WholeDecodeName(format);
    const std::string depth = raw.IsOpen() ? "" : " at " + std::to_string(bits) + " bits";
    char buf[300];
    std::snprintf(buf, sizeof buf,
                  "image too large to decode whole: %s of %d x %d pixels%s would need about %lld MB at once; "
                  "at most %lld MB may be used",
                  kind.c_str(), storedW, storedH, depth.c_str(), static_cast<long long>(whole >> 20),
                  static_cast<long long>(budget >> 20));
    return Fail(buf);
  }

  // What a streamed decode holds at once, measured on libvips 8.14: up to four strip buffers of
  // the loader's rows, about ten when an integer shrink follows (it reads many rows for each row
  // it gives), and two strip buffers of the 8-bit result. Grows with the width, not the height.
  int64_t StripBytes(int shrink, int outW, int outH) const {
    const int64_t inW = (int64_t(storedW) + shrink - 1) / shrink;
    const int64_t inH = (int64_t(storedH) + shrink - 1) / shrink;
    const int64_t pixel = int64_t(std::max(bands, 1)) * std::max(bits / 8, 1);
    const int64_t lines = std::max(stripLines, 1);
    const bool shrinks = inW >= 2 * int64_t(std::max(outW, 1)) || inH >= 2 * int64_t(std::max(outH, 1));
    return std::min(inH, (shrinks ? 10 : 4) * lines) * inW * pixel +
           2 * lines * int64_t(std::max(outW, outH)) * 3;
  }

  // Target size in upright terms; false when no resize is due.
  bool Target(int& tw, int& th) const {
    const int w = Width(), h = Height();
    tw = w;
    th = h;
    if (boxW <= 0 || boxH <= 0 || (w <= boxW && h <= boxH)) return false;
    if (keepAspect) {
      const double scale = std::min(double(boxW) / w, double(boxH) / h);
      tw = std::clamp(int(std::lround(w * scale)), 1, boxW);
      th = std::clamp(int(std::lround(h * scale)), 1, boxH);
    } else {
      tw = std::min(w, boxW);
      th = std::min(h, boxH);
    }
    return true;
  }

  // Decodes at the smallest size the recorded box allows and brings the pixels into their final
  // shape: flattened, resized, sRGB, upright.
  bool Render(VipsImagePtr& img) {
    if (!loaded) return Fail("no image loaded");
    watch.Reset();
    int tw = 0, th = 0;
    const bool resize = Target(tw, th);
    // The same target as stored in the file (before turning).
    const int sw = Turns() ? th : tw;
    const int sh = Turns() ? tw : th;

    if (raw.IsOpen()) {
      const bool half = shrinkOnLoad && resize && tw * 2 <= Width() && th * 2 <= Height();
      workingBytes = WholeBytes(half);
      if (!FitsMemoryBudget(workingBytes)) return false;
      if (!raw.Develop(img, half, error)) return false;
    } else {
      const int shrink = (format == ImageFormat::Jpeg && shrinkOnLoad && resize)
                             ? JpegShrinkFor(storedW, storedH, sw, sh)
                             : 1;
      workingBytes = StripBytes(shrink, sw, sh);
      if (Streamed() && workingBytes > kMaxStreamedBytes) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "image too wide: %d x %d pixels at %d bits would need about %lld MB at once "
                      "to convert; at most %lld MB may be used",
                      storedW, storedH, bits, static_cast<long long>(workingBytes >> 20),
                      static_cast<long long>(kMaxStreamedBytes >> 20));
        return Fail(buf);
      }
      if (autoRotate && orientation != 1) workingBytes += int64_t(tw) * th * 3;  // turned in memory
      if (!Streamed()) {
        workingBytes += WholeBytes(false);
        if (!FitsMemoryBudget(workingBytes)) return false;
      }
      if (!OpenVips(img, shrink)) return false;
      // A file rewritten since its header was read must not slip past the size check.
      auto near = [shrink](int got, int stored) {
        return got == stored / shrink || got == (stored + shrink - 1) / shrink;
      };
      if (!near(img->Xsize, storedW) || !near(img->Ysize, storedH))
        return Fail("file changed while being read");
      // Decoders fill what they cannot read with grey and only warn; hear those warnings.
      img = watch.Watched(std::move(img));
      if (!img) return Fail(TakeVipsError());
    }

    if (img->BandFmt == VIPS_FORMAT_USHORT) {
      // The result is 8-bit anyway: reducing first makes the resize and colour work half as
      // heavy. An embedded profile describes the colours at any depth, so it stays valid.
      const VipsInterpretation was = img->Type;
      if (!ApplyVips(img, [](VipsImage* in, VipsImage** out) {
            return vips_cast(in, out, VIPS_FORMAT_UCHAR, "shift", TRUE, nullptr);
          }))
        return Fail(TakeVipsError());
      const VipsInterpretation now = was == VIPS_INTERPRETATION_RGB16    ? VIPS_INTERPRETATION_sRGB
                                     : was == VIPS_INTERPRETATION_GREY16 ? VIPS_INTERPRETATION_B_W
                                                                         : was;
      if (now != was && !ApplyVips(img, [now](VipsImage* in, VipsImage** out) {
            return vips_copy(in, out, "interpretation", now, nullptr);
          }))
        return Fail(TakeVipsError());
    }

    if (vips_image_hasalpha(img.get())) {
      // JPEG has no transparency: put the picture on white.
      const double white = img->BandFmt == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
      VipsArrayDouble* bg = vips_array_double_newv(1, white);
      const bool ok = ApplyVips(img, [&](VipsImage* in, VipsImage** out) {
        return vips_flatten(in, out, "background", bg, "max_alpha", white, nullptr);
      });
      vips_area_unref(VIPS_AREA(bg));
      if (!ok) return Fail(TakeVipsError());
    }

    if (resize && !Resize(img, sw, sh)) return false;
    if (toSrgb && !ToSrgb(img)) return false;

    if (!raw.IsOpen() && autoRotate && orientation != 1) {
      // Turning reads the picture out of order: give it a memory copy (already reduced when a
      // resize was due).
      VipsImage* mem = vips_image_copy_memory(img.get());
      if (mem == nullptr) return Fail(TakeVipsError());
      img.reset(mem);
      if (!ApplyVips(img, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); }))
        return Fail(TakeVipsError());
      if (!OwnVipsImage(img)) return Fail(TakeVipsError());
      vips_image_set_int(img.get(), VIPS_META_ORIENTATION, 1);
      // The embedded preview still shows the old orientation.
      vips_image_remove(img.get(), "jpeg-thumbnail-data");
    }
    return true;
  }

  // Scales to sw x sh (in stored terms), or, for raw, to the box around what LibRaw delivered.
  bool Resize(VipsImagePtr& img, int sw, int sh) {
    int rw = sw, rh = sh;
    if (raw.IsOpen()) {
      // LibRaw has turned the picture and may have corrected the pixel aspect or unrolled a
      // tilted sensor: fit what it delivered.
      const double scale = std::min(double(boxW) / img->Xsize, double(boxH) / img->Ysize);
      rw = std::clamp(int(std::lround(img->Xsize * scale)), 1, img->Xsize);
      rh = std::clamp(int(std::lround(img->Ysize * scale)), 1, img->Ysize);
      if (!keepAspect) {
        rw = std::min(img->Xsize, boxW);
        rh = std::min(img->Ysize, boxH);
      }
    }
    if (img->Xsize == rw && img->Ysize == rh) return true;
    const double hs = double(rw) / img->Xsize;
    const double vs = double(rh) / img->Ysize;
    if (!ApplyVips(img, [&](VipsImage* in, VipsImage** out) {
          return vips_resize(in, out, hs, "vscale", vs, "kernel", VipsKernelFor(kernel), nullptr);
        }))
      return Fail(TakeVipsError());
    if (img->Xsize != rw || img->Ysize != rh) {
      // Rounding inside the resampler can leave one pixel over or under.
      if (!ApplyVips(img, [&](VipsImage* in, VipsImage** out) {
            return vips_embed(in, out, 0, 0, rw, rh, "extend", VIPS_EXTEND_COPY, nullptr);
          }))
        return Fail(TakeVipsError());
    }
    return true;
  }

  bool ToSrgb(VipsImagePtr& img) {
    bool converted = false;
    if (vips_image_get_typeof(img.get(), VIPS_META_ICC_NAME)) {
      converted = ApplyVips(img, [](VipsImage* in, VipsImage** out) {
        return vips_icc_transform(in, out, "srgb", "embedded", TRUE, "depth", 8, "intent",
                                  VIPS_INTENT_RELATIVE, nullptr);
      });
      if (!converted) {
        // A broken or mismatched profile: fall back to the plain colour-space rules.
        vips_error_clear();
        if (!OwnVipsImage(img)) return Fail(TakeVipsError());
        vips_image_remove(img.get(), VIPS_META_ICC_NAME);
      }
    }
    if (!converted &&
        (img->Type != VIPS_INTERPRETATION_sRGB || img->BandFmt != VIPS_FORMAT_UCHAR || img->Bands != 3)) {
      if (!ApplyVips(img, [](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
          }))
        return Fail(TakeVipsError());
    }
    if (img->BandFmt != VIPS_FORMAT_UCHAR && !ApplyVips(img, [](VipsImage* in, VipsImage** out) {
          return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr);
        }))
      return Fail(TakeVipsError());
    if (img->Bands > 3 && !ApplyVips(img, [](VipsImage* in, VipsImage** out) {
          return vips_extract_band(in, out, 0, "n", 3, nullptr);
        }))
      return Fail(TakeVipsError());
    if (!OwnVipsImage(img)) return Fail(TakeVipsError());
    if (VipsBlob* p = SrgbProfile()) {
      size_t len = 0;
      const void* data = vips_blob_get(p, &len);
      vips_image_set_blob_copy(img.get(), VIPS_META_ICC_NAME, data, len);
    }
    return true;
  }

  bool SaveJpeg(const std::string& path) {
    int tw = 0, th = 0;
    Target(tw, th);
    if (tw > kJpegMaxSide || th > kJpegMaxSide) {
      return Fail("a JPEG can be at most " + std::to_string(kJpegMaxSide) +
                  " pixels a side; this image would be " + std::to_string(tw) + " x " + std::to_string(th));
    }
    const DecodeWatch::Scope scope(watch);
    VipsImagePtr img;
    if (!Render(img)) return false;
    // Optimised Huffman tables and progressive order make libjpeg keep every DCT coefficient of
    // the picture for a second pass (2 bytes a sample, 1.5 samples a pixel with halved chroma):
    // for a very large picture that alone is hundreds of megabytes. Plain tables then.
    const int64_t coefficients = int64_t(img->Xsize) * img->Ysize * 3;
    const bool twoPass = coefficients <= kMaxStreamedBytes - std::min(workingBytes, kMaxStreamedBytes);
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return Fail("cannot write " + path + ": " + std::strerror(errno));
    VipsTargetPtr target(vips_target_new_to_descriptor(out.Get()));
    bool ok = target != nullptr &&
              vips_jpegsave_target(img.get(), target.get(), "Q", jpeg.quality, "optimize_coding",
                                   jpeg.optimizeCoding && twoPass ? TRUE : FALSE, "interlace",
                                   jpeg.progressive && twoPass ? TRUE : FALSE, "strip", FALSE, nullptr) == 0;
    if (!ok) error = SaveFailure(path, TakeVipsError());
    // The decoder tells the last of its warnings when it is closed.
    img.reset();
    target.reset();
    if (::close(out.Release()) != 0 && ok) {
      ok = false;
      error = "cannot write " + path + ": " + std::strerror(errno);
    }
    if (ok && !DecodedWhole()) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok;
  }

  // False, with the reason, when a decoder said that part of the picture was missing: what it
  // made of it has grey where the picture should be.
  bool DecodedWhole() {
    if (const std::optional<std::string> why = watch.DataMissing())
      return Fail("the picture's data ends early or is damaged: " + *why);
    return true;
  }

  std::optional<RgbaBitmap> RenderRgba() {
    const DecodeWatch::Scope scope(watch);
    VipsImagePtr img;
    if (!Render(img)) return std::nullopt;
    if (!toSrgb && !ToSrgb(img)) return std::nullopt;
    if (!ApplyVips(img, [](VipsImage* in, VipsImage** out) {
          return vips_bandjoin_const1(in, out, 255.0, nullptr);
        })) {
      Fail(TakeVipsError());
      return std::nullopt;
    }
    size_t size = 0;
    void* mem = vips_image_write_to_memory(img.get(), &size);
    if (mem == nullptr) {
      Fail(TakeVipsError());
      return std::nullopt;
    }
    RgbaBitmap bitmap;
    bitmap.width = img->Xsize;
    bitmap.height = img->Ysize;
    const auto* bytes = static_cast<const uint8_t*>(mem);
    bitmap.pixels.assign(bytes, bytes + size);
    g_free(mem);
    img.reset();
    if (!DecodedWhole()) return std::nullopt;
    if (bitmap.pixels.size() != size_t(bitmap.width) * size_t(bitmap.height) * 4) {
      Fail("unexpected pixel layout");
      return std::nullopt;
    }
    return bitmap;
  }
};

// ---------------------------------------------------------------------------------------------

namespace {

// Errors thrown by the libraries' C++ parts (LibRaw, allocation) end the call, not the program.
template <class F>
auto Guarded(std::string& error, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "imaging error";
  }
  return {};
}

}  // namespace

ImageSession::ImageSession() : state_(std::make_unique<State>()) {}
ImageSession::~ImageSession() = default;

void ImageSession::SetShrinkOnLoad(bool on) { state_->shrinkOnLoad = on; }
void ImageSession::SetAutoRotate(bool on) { state_->autoRotate = on; }
void ImageSession::SetConvertToSrgb(bool on) { state_->toSrgb = on; }
void ImageSession::SetMemoryBudget(int64_t bytes) { state_->memoryBudget = std::max<int64_t>(bytes, 0); }

bool ImageSession::Load(const std::string& path) {
  State& s = *state_;
  const bool loaded = Guarded(s.error, [&] { return s.Load(path); });
  if (!loaded) {
    const std::string why = s.error;
    s.Unload();
    s.error = why;
  }
  return loaded;
}

bool ImageSession::IsLoaded() const { return state_->loaded; }

std::optional<ImageInfo> ImageSession::Info() const {
  const State& s = *state_;
  if (!s.loaded) return std::nullopt;
  ImageInfo info;
  info.width = s.Width();
  info.height = s.Height();
  info.bands = s.bands;
  info.bitsPerSample = s.bits;
  info.orientation = s.autoRotate ? 1 : s.orientation;
  info.format = s.format;
  info.xDpi = int32_t(std::lround(s.xres * 25.4));
  info.yDpi = int32_t(std::lround(s.yres * 25.4));
  info.pages = s.pages;
  return info;
}

int64_t ImageSession::WholeDecodeBytes() const { return state_->loaded ? state_->WholeBytes(false) : 0; }

bool ImageSession::SetResizeBox(int32_t width, int32_t height, ResizeKernel kernel, bool keepAspect) {
  State& s = *state_;
  if (!s.loaded) return s.Fail("no image loaded");
  if (width <= 0 || height <= 0) return s.Fail("bad resize box");
  s.boxW = width;
  s.boxH = height;
  s.kernel = kernel;
  s.keepAspect = keepAspect;
  return true;
}

bool ImageSession::SetJpegOptions(const JpegOptions& options) {
  State& s = *state_;
  if (options.quality < 1 || options.quality > 100) return s.Fail("bad JPEG quality");
  s.jpeg = options;
  return true;
}

bool ImageSession::SaveJpeg(const std::string& path) {
  State& s = *state_;
  if (path.empty()) return s.Fail("empty path");
  return Guarded(s.error, [&] { return s.SaveJpeg(path); });
}

std::optional<RgbaBitmap> ImageSession::RenderRgba() {
  State& s = *state_;
  return Guarded(s.error, [&] { return s.RenderRgba(); });
}

void ImageSession::Unload() { state_->Unload(); }

const std::string& ImageSession::LastError() const { return state_->error; }

}  // namespace skylift
