#include "imaging/ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "imaging/VipsSupport.h"

namespace skylift {

namespace {

// The plug-in module of the installed libvips that brings a format's loader.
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

}  // namespace

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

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
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return {};
  }
  if (st.st_size == 0) {
    error = "empty file";
    return {};
  }
  return fd;
}

ImageFormat SniffImageFile(int fd) {
  uint8_t head[kSniffBytes];
  ssize_t got = 0;
  do {
    got = ::pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return ImageFormat::None;
  return SniffImageFormat(head, size_t(got));
}

const char* VipsLoaderFor(ImageFormat format) {
  switch (format) {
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

bool CanLoadImageFormat(ImageFormat format) {
  // LibRaw and libvips' core loaders are always there; asking about them would start libvips,
  // which the file test does not otherwise need.
  if (format == ImageFormat::CameraRaw || format == ImageFormat::Tiff || format == ImageFormat::Jpeg ||
      format == ImageFormat::Png || format == ImageFormat::Gif)
    return true;
  const char* loader = VipsLoaderFor(format);
  return loader != nullptr && HaveVipsOperation(loader, ModuleFor(format));
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool IsSupportedImageFile(const std::string& path) {
  try {
    std::string error;
    const UniqueFd fd = OpenImageFile(path, error);
    if (!fd) return false;
    const ImageFormat f = SniffImageFile(fd.Get());
    return f != ImageFormat::None && CanLoadImageFormat(f);
  } catch (...) {
    return false;
  }
}

}  // namespace skylift
