#pragma once
// Opening a picture file: only regular, non-empty files, recognised by their first bytes, with a
// loader at hand. The same descriptor is then decoded, so what was checked is what is read.
#include <string>

#include "imaging/ImageFormat.h"

namespace skylift {

// Whether an image session could load the file, decided from the first bytes of the file alone.
bool IsSupportedImageFile(const std::string& path);

// An open file descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset();

 private:
  int fd_ = -1;
};

// Opens a regular, non-empty file for reading; on failure `error` says why. A FIFO named like
// an image does not block the open; it is refused right after by the type check.
UniqueFd OpenImageFile(const std::string& path, std::string& error);

// The format the file's first bytes show; None for anything else.
ImageFormat SniffImageFile(int fd);

// Whether a loader for the format is at hand (some come as plug-in modules of libvips).
bool CanLoadImageFormat(ImageFormat format);

// libvips' loader for the format; null for none (and for camera raw, which LibRaw reads).
const char* VipsLoaderFor(ImageFormat format);

// "/proc/self/fd/N": the open file by name, for readers that take names only.
std::string DescriptorPath(int fd);

}  // namespace skylift
