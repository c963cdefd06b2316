#include "imaging/PixCore.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libraw/libraw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "imaging/ImageFormat.h"
#include "text/StrUtil.h"

namespace skylift {

namespace {

// ---------------------------------------------------------------------------------------------
// libvips start-up: once per process. Operation caching is off: every session decodes its own
// file once, so the cache would only hold memory (and open files) for nothing.

constexpr int kMaxWorkers = 4;
constexpr int kJpegMaxSide = 65500;  // libjpeg's limit

std::once_flag g_vipsOnce;
bool g_vipsReady = false;
std::string g_moduleDir;  // where the installed libvips keeps its plug-in modules

// The folder of the libvips plug-in modules, next to the libvips in use.
std::string FindModuleDir() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&vips_init), &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string lib = info.dli_fname;
  const size_t slash = lib.rfind('/');
  if (slash == std::string::npos) return {};
  return lib.substr(0, slash) + "/vips-modules-" + std::to_string(vips_version(0)) + "." +
         std::to_string(vips_version(1));
}

bool EnsureVips() {
  std::call_once(g_vipsOnce, [] {
    // At start libvips loads every plug-in module it has (ImageMagick, poppler, OpenSlide, ...
    // with all their libraries), which costs more than preparing a typical photo and adds
    // megabytes. Only the HEIF, JPEG XL and BMP loaders are ever wanted here, so start it with
    // an install folder that has no modules and load those three on demand. libvips reads (and
    // itself sets) VIPSHOME only during start-up; a value the user set is left alone.
    g_moduleDir = FindModuleDir();
    static const char* kNoModules = "/nonexistent/skylift-no-vips-modules";
    const bool redirect = !g_moduleDir.empty() && std::getenv("VIPSHOME") == nullptr;
    if (redirect) ::setenv("VIPSHOME", kNoModules, 0);
    const bool ok = VIPS_INIT("skylift") == 0;
    if (redirect) {
      const char* now = std::getenv("VIPSHOME");
      if (now != nullptr && std::strcmp(now, kNoModules) == 0) ::unsetenv("VIPSHOME");
    } else {
      g_moduleDir.clear();  // modules were loaded the usual way
    }
    if (!ok) return;
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    // From 8 workers on, libvips doubles every strip buffer, and one photo at a time gains
    // little from that many. A count the user set is left alone.
    if (std::getenv("VIPS_CONCURRENCY") == nullptr && vips_concurrency_get() > kMaxWorkers)
      vips_concurrency_set(kMaxWorkers);
    g_vipsReady = true;
  });
  return g_vipsReady;
}

// Loads one plug-in module by file name; its initialiser registers its loaders.
void LoadVipsModule(const char* fileName) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  if (g_moduleDir.empty()) return;
  const std::string path = g_moduleDir + "/" + fileName;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle != nullptr) return;  // already there (a module is never unloaded)
  handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return;
  using InitFn = const char* (*)(void*);
  if (auto init = reinterpret_cast<InitFn>(::dlsym(handle, "g_module_check_init"))) init(nullptr);
}

// libvips' own warnings go to the handler the program set, as one printable line each,
// instead of straight to standard error in GLib's raw form.
std::once_flag g_logOnce;
std::mutex g_warnMutex;
std::shared_ptr<const ImagingWarningHandler> g_warnHandler;

std::string PrintableLine(const char* message) {
  std::string out;
  for (const char* p = message; p != nullptr && *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\n' || c == '\r' || c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void OnVipsLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  std::shared_ptr<const ImagingWarningHandler> handler;
  {
    std::lock_guard<std::mutex> lock(g_warnMutex);
    handler = g_warnHandler;
  }
  if (!handler || !*handler) {
    g_log_default_handler(domain, level, message, nullptr);
    return;
  }
  try {
    (*handler)(PrintableLine(message));
  } catch (...) {
    // a failing handler must not unwind through libvips
  }
}

const char* ModuleFor(ImageFormat f) {
  switch (f) {
    case ImageFormat::Heif:
      return "vips-heif.so";
    case ImageFormat::JpegXl:
      return "vips-jxl.so";
    case ImageFormat::Bmp:
      return "vips-magick.so";
    default:
      return nullptr;
  }
}

template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, GUnref<VipsImage>>;
using SourcePtr = std::unique_ptr<VipsSource, GUnref<VipsSource>>;
using TargetPtr = std::unique_ptr<VipsTarget, GUnref<VipsTarget>>;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Opens a regular, non-empty file for reading. O_NONBLOCK keeps a FIFO that is named like an
// image from blocking the open; it is refused right after by the type check.
UniqueFd OpenImageFile(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "empty path";
    return {};
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return {};
  }
  if (st.st_size == 0) {
    error = "empty file";
    return {};
  }
  return fd;
}

ImageFormat SniffFd(int fd) {
  uint8_t head[kSniffBytes];
  ssize_t got;
  do {
    got = ::pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return ImageFormat::None;
  return SniffImageFormat(head, size_t(got));
}

const char* LoaderFor(ImageFormat f) {
  switch (f) {
    case ImageFormat::Jpeg:
      return "jpegload_source";
    case ImageFormat::Png:
      return "pngload_source";
    case ImageFormat::Gif:
      return "gifload_source";
    case ImageFormat::Tiff:
      return "tiffload_source";
    case ImageFormat::WebP:
      return "webpload_source";
    case ImageFormat::Heif:
      return "heifload_source";
    case ImageFormat::Jpeg2000:
      return "jp2kload_source";
    case ImageFormat::JpegXl:
      return "jxlload_source";
    case ImageFormat::Bmp:
      return "magickload";  // ImageMagick 6 reads files, not sources
    case ImageFormat::None:
    case ImageFormat::CameraRaw:
      break;
  }
  return nullptr;
}

// Some loaders are plug-in modules of the installed libvips; ask whether this one is there.
bool CanLoad(ImageFormat f) {
  // LibRaw and libvips' core loaders are always there; asking about them would start libvips,
  // which the file test does not otherwise need.
  if (f == ImageFormat::CameraRaw || f == ImageFormat::Tiff || f == ImageFormat::Jpeg ||
      f == ImageFormat::Png || f == ImageFormat::Gif)
    return true;
  const char* loader = LoaderFor(f);
  if (loader == nullptr || !EnsureVips()) return false;
  if (vips_type_find("VipsOperation", loader) != 0) return true;
  if (const char* module = ModuleFor(f)) LoadVipsModule(module);
  return vips_type_find("VipsOperation", loader) != 0;
}

std::string TakeVipsError() {
  char* e = vips_error_buffer_copy();
  std::string s = e != nullptr ? e : "";
  g_free(e);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // libvips stacks one message a line (most general first); a reason is one line.
  for (size_t at; (at = s.find('\n')) != std::string::npos;) s.replace(at, 1, "; ");
  return s.empty() ? "imaging error" : s;
}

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

// Replaces img by the result of one operation; on failure img stays and false comes back.
template <class Op>
bool Apply(ImagePtr& img, Op&& op) {
  VipsImage* out = nullptr;
  if (op(img.get(), &out) != 0) {
    if (out != nullptr) g_object_unref(out);
    return false;
  }
  img.reset(out);
  return true;
}

// Metadata may be changed only on an image nobody else holds: give it a private header.
bool Own(ImagePtr& img) {
  return Apply(img, [](VipsImage* in, VipsImage** out) { return vips_copy(in, out, nullptr); });
}

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

VipsKernel KernelFor(int method) {
  switch (method) {
    case 0:
      return VIPS_KERNEL_NEAREST;
    case 1:
      return VIPS_KERNEL_LINEAR;
    case 2:
      return VIPS_KERNEL_CUBIC;
    case 3:
      return VIPS_KERNEL_MITCHELL;
    case 4:
      return VIPS_KERNEL_LANCZOS2;
    default:
      return VIPS_KERNEL_LANCZOS3;
  }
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

}  // namespace

// ---------------------------------------------------------------------------------------------

struct PixSessionState {
  // Settings
  bool fastScale = false;
  bool autoRotate = false;
  bool toSrgb = false;
  int quality = 75;
  bool optimize = false;
  bool progressive = false;

  // The loaded image
  bool loaded = false;
  UniqueFd fd;
  ImageFormat format = ImageFormat::None;
  std::unique_ptr<LibRaw> raw;   // set when the file goes through LibRaw
  int storedW = 0, storedH = 0;  // as stored in the file (for raw: as LibRaw will deliver)
  int orientation = 1;
  int bands = 0, bits = 0, pages = 1;
  bool interlaced = false;    // interlaced PNG or progressive JPEG: decoded whole, not in strips
  int stripLines = 0;         // height of libvips' strip buffers for this picture
  int64_t workingBytes = 0;   // what the last decode held at once, roughly
  double xres = 0, yres = 0;  // pixels per millimetre

  // The recorded resize
  int boxW = 0, boxH = 0, method = 6;
  bool keepAspect = true;

  std::string error;

  bool Turns() const { return autoRotate && OrientationSwapsSides(orientation); }
  int Width() const { return Turns() ? storedH : storedW; }
  int Height() const { return Turns() ? storedW : storedH; }

  void Unload() {
    raw.reset();
    fd.reset();
    loaded = false;
    format = ImageFormat::None;
    storedW = storedH = bands = bits = 0;
    orientation = 1;
    pages = 1;
    interlaced = false;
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
  SourcePtr NewSource() {
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return nullptr;
    return SourcePtr(vips_source_new_from_descriptor(fd.get()));
  }

  bool OpenVips(ImagePtr& out, int shrink) {
    VipsImage* img = nullptr;
    const char* loader = LoaderFor(format);
    int rc;
    SourcePtr src;
    if (format == ImageFormat::Bmp) {
      // By name, but the name of the descriptor already checked.
      const std::string byFd = "/proc/self/fd/" + std::to_string(fd.get());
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

  bool TryOpenRaw(const std::string& path) {
    std::unique_ptr<LibRaw> lr(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
    if (!lr) return false;
    // Read through the descriptor already checked, not by name again.
    std::string byFd = "/proc/self/fd/" + std::to_string(fd.get());
    const std::string& name = ::access(byFd.c_str(), R_OK) == 0 ? byFd : path;
    if (lr->open_file(name.c_str()) != LIBRAW_SUCCESS) return false;
    const auto& sz = lr->imgdata.sizes;
    if (sz.width == 0 || sz.height == 0) return false;
    const bool swap = autoRotate && (sz.flip & 4) != 0;
    storedW = swap ? sz.height : sz.width;
    storedH = swap ? sz.width : sz.height;
    orientation = 1;  // LibRaw turns the picture itself
    bands = 3;
    bits = 8;
    raw = std::move(lr);
    return true;
  }

  bool Load(const std::string& path) {
    Unload();
    error.clear();
    if (!EnsureVips()) return Fail("imaging library not available");
    fd = OpenImageFile(path, error);
    if (!fd) return false;
    format = SniffFd(fd.get());
    if (format == ImageFormat::None) return Fail("not a recognised image file");
    if (!CanLoad(format)) return Fail("no loader for this format");

    if (format == ImageFormat::CameraRaw || format == ImageFormat::Tiff) {
      if (TryOpenRaw(path)) {
        if (int64_t(storedW) * storedH > kPcMaxPixels) return Fail(TooLarge());
        loaded = true;
        return true;
      }
      if (format == ImageFormat::CameraRaw) return Fail("camera raw file not readable");
    }

    ImagePtr head;
    if (!OpenVips(head, 1)) return false;
    storedW = head->Xsize;
    storedH = head->Ysize;
    if (storedW <= 0 || storedH <= 0) return Fail("bad image size");
    if (int64_t(storedW) * storedH > kPcMaxPixels) return Fail(TooLarge());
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
    loaded = true;
    return true;
  }

  std::string TooLarge() const {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "image too large: %d x %d pixels (%.1f megapixels); at most %.1f megapixels can be "
                  "converted",
                  storedW, storedH, double(storedW) * storedH / 1e6, double(kPcMaxPixels) / 1e6);
    return buf;
  }

  // Formats libvips decodes strip by strip, top to bottom, without holding the whole picture.
  bool Streamed() const {
    return !raw && !interlaced &&
           (format == ImageFormat::Jpeg || format == ImageFormat::Png || format == ImageFormat::Tiff);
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
    const int W = Width(), H = Height();
    tw = W;
    th = H;
    if (boxW <= 0 || boxH <= 0 || (W <= boxW && H <= boxH)) return false;
    if (keepAspect) {
      const double scale = std::min(double(boxW) / W, double(boxH) / H);
      tw = std::clamp(int(std::lround(W * scale)), 1, boxW);
      th = std::clamp(int(std::lround(H * scale)), 1, boxH);
    } else {
      tw = std::min(W, boxW);
      th = std::min(H, boxH);
    }
    return true;
  }

  bool DecodeRaw(ImagePtr& out, bool half) {
    auto& p = raw->imgdata.params;
    p.output_bps = 8;
    p.output_color = 1;  // sRGB
    p.use_camera_wb = 1;
    p.half_size = half ? 1 : 0;
    p.user_flip = autoRotate ? -1 : 0;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
      return Fail("camera raw file cannot be developed");
    int err = 0;
    libraw_processed_image_t* im = raw->dcraw_make_mem_image(&err);
    if (im == nullptr) return Fail("camera raw file cannot be developed");
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> hold(
        im, [](libraw_processed_image_t* q) { LibRaw::dcraw_clear_mem(q); });
    if (im->type != LIBRAW_IMAGE_BITMAP || im->bits != 8 || (im->colors != 3 && im->colors != 1))
      return Fail("unexpected camera raw output");
    VipsImage* v = vips_image_new_from_memory_copy(im->data, im->data_size, im->width, im->height, im->colors,
                                                   VIPS_FORMAT_UCHAR);
    if (v == nullptr) return Fail(TakeVipsError());
    v->Type = im->colors == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    out.reset(v);
    SetRawMetadata(out.get());
    raw->recycle();
    return true;
  }

  // Raw files have no EXIF block libvips can carry over; give the result the capture facts.
  void SetRawMetadata(VipsImage* img) const {
    const auto& id = raw->imgdata.idata;
    const auto& o = raw->imgdata.other;
    auto set = [&](const char* field, const std::string& v) {
      if (!v.empty()) vips_image_set_string(img, field, v.c_str());
    };
    set("exif-ifd0-Make", id.make);
    set("exif-ifd0-Model", id.model);
    if (o.timestamp > 0) {
      std::tm tm{};
      const time_t t = o.timestamp;
      if (localtime_r(&t, &tm) != nullptr) {
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
        set("exif-ifd2-DateTimeOriginal", buf);
        set("exif-ifd0-DateTime", buf);
      }
    }
    if (o.shutter > 0) {
      const std::string v = o.shutter >= 1 ? std::to_string(std::lround(o.shutter)) + "/1"
                                           : "1/" + std::to_string(std::lround(1.0 / o.shutter));
      set("exif-ifd2-ExposureTime", v);
    }
    if (o.aperture > 0) set("exif-ifd2-FNumber", std::to_string(std::lround(o.aperture * 10)) + "/10");
    if (o.focal_len > 0) set("exif-ifd2-FocalLength", std::to_string(std::lround(o.focal_len * 10)) + "/10");
    if (o.iso_speed > 0) set("exif-ifd2-ISOSpeedRatings", std::to_string(std::lround(o.iso_speed)));
  }

  // Decodes at the smallest size the recorded box allows and brings the pixels into their final
  // shape: flattened, resized, sRGB, upright.
  bool Render(ImagePtr& img) {
    if (!loaded) return Fail("no image loaded");
    int tw = 0, th = 0;
    const bool resize = Target(tw, th);
    // The same target as stored in the file (before turning).
    const int sw = Turns() ? th : tw;
    const int sh = Turns() ? tw : th;

    if (raw) {
      const bool half = fastScale && resize && tw * 2 <= Width() && th * 2 <= Height();
      if (!DecodeRaw(img, half)) return false;
      workingBytes = int64_t(img->Xsize) * img->Ysize * img->Bands;
    } else {
      const int shrink =
          (format == ImageFormat::Jpeg && fastScale && resize) ? JpegShrinkFor(storedW, storedH, sw, sh) : 1;
      workingBytes = StripBytes(shrink, sw, sh);
      if (Streamed() && workingBytes > kPcMaxWorkingBytes) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "image too wide: %d x %d pixels at %d bits would need about %lld MB at once "
                      "to convert; at most %lld MB may be used",
                      storedW, storedH, bits, static_cast<long long>(workingBytes >> 20),
                      static_cast<long long>(kPcMaxWorkingBytes >> 20));
        return Fail(buf);
      }
      if (!Streamed())
        workingBytes += int64_t(storedW) * storedH * std::max(bands, 1) * std::max(bits / 8, 1);
      if (autoRotate && orientation != 1) workingBytes += int64_t(tw) * th * 3;  // turned in memory
      if (!OpenVips(img, shrink)) return false;
      // A file rewritten since its header was read must not slip past the size check.
      auto near = [shrink](int got, int stored) {
        return got == stored / shrink || got == (stored + shrink - 1) / shrink;
      };
      if (!near(img->Xsize, storedW) || !near(img->Ysize, storedH))
        return Fail("file changed while being read");
    }

    if (img->BandFmt == VIPS_FORMAT_USHORT) {
      // The result is 8-bit anyway: reducing first makes the resize and colour work half as
      // heavy. An embedded profile describes the colours at any depth, so it stays valid.
      const VipsInterpretation was = img->Type;
      if (!Apply(img, [](VipsImage* in, VipsImage** out) {
            return vips_cast(in, out, VIPS_FORMAT_UCHAR, "shift", TRUE, nullptr);
          }))
        return Fail(TakeVipsError());
      const VipsInterpretation now = was == VIPS_INTERPRETATION_RGB16    ? VIPS_INTERPRETATION_sRGB
                                     : was == VIPS_INTERPRETATION_GREY16 ? VIPS_INTERPRETATION_B_W
                                                                         : was;
      if (now != was && !Apply(img, [now](VipsImage* in, VipsImage** out) {
            return vips_copy(in, out, "interpretation", now, nullptr);
          }))
        return Fail(TakeVipsError());
    }

    if (vips_image_hasalpha(img.get())) {
      // JPEG has no transparency: put the picture on white.
      const double white = img->BandFmt == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
      VipsArrayDouble* bg = vips_array_double_newv(1, white);
      const bool ok = Apply(img, [&](VipsImage* in, VipsImage** out) {
        return vips_flatten(in, out, "background", bg, "max_alpha", white, nullptr);
      });
      vips_area_unref(VIPS_AREA(bg));
      if (!ok) return Fail(TakeVipsError());
    }

    if (resize) {
      int rw = sw, rh = sh;
      if (raw) {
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
      if (img->Xsize != rw || img->Ysize != rh) {
        const double hs = double(rw) / img->Xsize;
        const double vs = double(rh) / img->Ysize;
        if (!Apply(img, [&](VipsImage* in, VipsImage** out) {
              return vips_resize(in, out, hs, "vscale", vs, "kernel", KernelFor(method), nullptr);
            }))
          return Fail(TakeVipsError());
        if (img->Xsize != rw || img->Ysize != rh) {
          // Rounding inside the resampler can leave one pixel over or under.
          if (!Apply(img, [&](VipsImage* in, VipsImage** out) {
                return vips_embed(in, out, 0, 0, rw, rh, "extend", VIPS_EXTEND_COPY, nullptr);
              }))
            return Fail(TakeVipsError());
        }
      }
    }

    if (toSrgb && !ToSrgb(img)) return false;

    if (!raw && autoRotate && orientation != 1) {
      // Turning reads the picture out of order: give it a memory copy (already reduced when a
      // resize was due).
      VipsImage* mem = vips_image_copy_memory(img.get());
      if (mem == nullptr) return Fail(TakeVipsError());
      img.reset(mem);
      if (!Apply(img, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); }))
        return Fail(TakeVipsError());
      if (!Own(img)) return Fail(TakeVipsError());
      vips_image_set_int(img.get(), VIPS_META_ORIENTATION, 1);
      // The embedded preview still shows the old orientation.
      vips_image_remove(img.get(), "jpeg-thumbnail-data");
    }
    return true;
  }

  bool ToSrgb(ImagePtr& img) {
    bool converted = false;
    if (vips_image_get_typeof(img.get(), VIPS_META_ICC_NAME)) {
      converted = Apply(img, [](VipsImage* in, VipsImage** out) {
        return vips_icc_transform(in, out, "srgb", "embedded", TRUE, "depth", 8, "intent",
                                  VIPS_INTENT_RELATIVE, nullptr);
      });
      if (!converted) {
        // A broken or mismatched profile: fall back to the plain colour-space rules.
        vips_error_clear();
        if (!Own(img)) return Fail(TakeVipsError());
        vips_image_remove(img.get(), VIPS_META_ICC_NAME);
      }
    }
    if (!converted &&
        (img->Type != VIPS_INTERPRETATION_sRGB || img->BandFmt != VIPS_FORMAT_UCHAR || img->Bands != 3)) {
      if (!Apply(img, [](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
          }))
        return Fail(TakeVipsError());
    }
    if (img->BandFmt != VIPS_FORMAT_UCHAR && !Apply(img, [](VipsImage* in, VipsImage** out) {
          return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr);
        }))
      return Fail(TakeVipsError());
    if (img->Bands > 3 && !Apply(img, [](VipsImage* in, VipsImage** out) {
          return vips_extract_band(in, out, 0, "n", 3, nullptr);
        }))
      return Fail(TakeVipsError());
    if (!Own(img)) return Fail(TakeVipsError());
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
    ImagePtr img;
    if (!Render(img)) return false;
    // Optimised Huffman tables and progressive order make libjpeg keep every DCT coefficient of
    // the picture for a second pass (2 bytes a sample, 1.5 samples a pixel with halved chroma):
    // for a very large picture that alone is hundreds of megabytes. Plain tables then.
    const int64_t coefficients = int64_t(img->Xsize) * img->Ysize * 3;
    const bool twoPass = coefficients <= kPcMaxWorkingBytes - std::min(workingBytes, kPcMaxWorkingBytes);
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return Fail("cannot write " + path + ": " + std::strerror(errno));
    TargetPtr target(vips_target_new_to_descriptor(out.get()));
    bool ok = target != nullptr &&
              vips_jpegsave_target(img.get(), target.get(), "Q", quality, "optimize_coding",
                                   optimize && twoPass ? TRUE : FALSE, "interlace",
                                   progressive && twoPass ? TRUE : FALSE, "strip", FALSE, nullptr) == 0;
    if (!ok) error = SaveFailure(path, TakeVipsError());
    target.reset();
    if (::close(out.release()) != 0 && ok) {
      ok = false;
      error = "cannot write " + path + ": " + std::strerror(errno);
    }
    if (!ok) ::unlink(path.c_str());
    return ok;
  }

  bool Pixels(std::vector<uint8_t>& rgba, int32_t& w, int32_t& h) {
    ImagePtr img;
    if (!Render(img)) return false;
    if (!toSrgb && !ToSrgb(img)) return false;
    if (!Apply(img,
               [](VipsImage* in, VipsImage** out) { return vips_bandjoin_const1(in, out, 255.0, nullptr); }))
      return Fail(TakeVipsError());
    size_t size = 0;
    void* mem = vips_image_write_to_memory(img.get(), &size);
    if (mem == nullptr) return Fail(TakeVipsError());
    w = img->Xsize;
    h = img->Ysize;
    const auto* bytes = static_cast<const uint8_t*>(mem);
    rgba.assign(bytes, bytes + size);
    g_free(mem);
    return rgba.size() == size_t(w) * size_t(h) * 4 || Fail("unexpected pixel layout");
  }
};

// ---------------------------------------------------------------------------------------------

namespace {
// Errors thrown by the libraries' C++ parts must not cross into callers.
template <class F>
int32_t Guard(PcSession s, F&& f) {
  if (s == nullptr) return 0;
  try {
    return f() ? 1 : 0;
  } catch (const std::exception& e) {
    s->error = e.what();
  } catch (...) {
    s->error = "imaging error";
  }
  return 0;
}
}  // namespace

void SetImagingWarningHandler(ImagingWarningHandler handler) {
  auto shared = std::make_shared<const ImagingWarningHandler>(std::move(handler));
  {
    std::lock_guard<std::mutex> lock(g_warnMutex);
    g_warnHandler = std::move(shared);
  }
  std::call_once(g_logOnce, [] {
    g_log_set_handler("VIPS",
                      GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                     G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      OnVipsLog, nullptr);
  });
}

PcSession pc_cNewSession() {
  if (!EnsureVips()) return nullptr;
  return new (std::nothrow) PixSessionState();
}

int32_t pc_cDestroySession(PcSession s) {
  delete s;
  return 1;
}

int32_t pc_cSetFastScaleThumbnails(PcSession s, int32_t on) {
  return Guard(s, [&] { return s->fastScale = on != 0, true; });
}

void pc_cSetThreads(int32_t threads) {
  const char* fromUser = std::getenv("VIPS_CONCURRENCY");
  if (fromUser != nullptr && *fromUser != '\0') return;
  if (EnsureVips()) vips_concurrency_set(threads < 0 ? 0 : threads);
}

int32_t pc_cSetAutoRotate(PcSession s, int32_t on) {
  return Guard(s, [&] { return s->autoRotate = on != 0, true; });
}

int32_t pc_cLoadImage(PcSession s, const std::string& path, int32_t, int32_t, int32_t) {
  return Guard(s, [&] {
    if (s->Load(path)) return true;
    const std::string why = s->error;
    s->Unload();
    s->error = why;
    return false;
  });
}

int32_t pc_cSetKodakPDCParams(PcSession s, const std::string&, int32_t, int32_t, int32_t, int32_t, double) {
  return s != nullptr ? 1 : 0;
}

int32_t pc_cSetAutoICCProfileW(PcSession s, std::u16string_view profilePath) {
  return Guard(s, [&] { return s->toSrgb = !profilePath.empty(), true; });
}

int32_t pc_cGetImageInfo(PcSession s, int32_t* width, int32_t* height, int32_t* bands, int32_t* bitsPerSample,
                         int32_t* orientation, int32_t* format, int32_t* xDpi, int32_t* yDpi,
                         int32_t* pages) {
  return Guard(s, [&] {
    if (!s->loaded) return s->Fail("no image loaded");
    auto put = [](int32_t* p, int32_t v) {
      if (p != nullptr) *p = v;
    };
    put(width, s->Width());
    put(height, s->Height());
    put(bands, s->bands);
    put(bitsPerSample, s->bits);
    put(orientation, s->autoRotate ? 1 : s->orientation);
    put(format, int32_t(s->format));
    put(xDpi, int32_t(std::lround(s->xres * 25.4)));
    put(yDpi, int32_t(std::lround(s->yres * 25.4)));
    put(pages, s->pages);
    return true;
  });
}

int32_t pc_cOpResizeEx(PcSession s, int32_t width, int32_t height, int32_t method, int32_t keepAspect) {
  return Guard(s, [&] {
    if (!s->loaded) return s->Fail("no image loaded");
    if (width <= 0 || height <= 0) return s->Fail("bad resize box");
    s->boxW = width;
    s->boxH = height;
    s->method = method;
    s->keepAspect = keepAspect != 0;
    return true;
  });
}

int32_t pc_cSetJPEGParams(PcSession s, int32_t quality, double qualityFraction, int32_t optimize,
                          int32_t progressive) {
  return Guard(s, [&] {
    int q = quality;
    if (q < 1 || q > 100) q = int(std::lround(qualityFraction * 100));
    if (q < 1 || q > 100) return s->Fail("bad JPEG quality");
    s->quality = q;
    s->optimize = optimize != 0;
    s->progressive = progressive != 0;
    return true;
  });
}

int32_t pc_cSave(PcSession s, const std::string& path, int32_t format, int32_t, int32_t, int32_t) {
  return Guard(s, [&] {
    if (format != kPcFormatJpeg) return s->Fail("unsupported save format");
    if (path.empty()) return s->Fail("empty path");
    return s->SaveJpeg(path);
  });
}

int32_t pc_cGetPixelsRGBA(PcSession s, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height) {
  return Guard(s, [&] { return s->Pixels(rgba, width, height); });
}

int32_t pc_cUnload(PcSession s) {
  return Guard(s, [&] { return s->Unload(), true; });
}

std::string pc_cGetLastError(PcSession s) { return s != nullptr ? s->error : "no session"; }

int32_t pc_cIsSupportedImageFile(const std::string& path, int32_t, int32_t) {
  try {
    std::string error;
    UniqueFd fd = OpenImageFile(path, error);
    if (!fd) return 0;
    const ImageFormat f = SniffFd(fd.get());
    return f != ImageFormat::None && CanLoad(f) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t pc_cIsSupportedImageFileW(std::u16string_view path, int32_t a, int32_t b) {
  return pc_cIsSupportedImageFile(Utf16ToUtf8(path), a, b);
}

}  // namespace skylift
