#pragma once
// Recognises image files by their first bytes. Pure byte matching: no decoder is involved, so
// the answer is cheap and cannot be fooled by a file's name.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace skylift {

enum class ImageFormat {
  None,
  Jpeg,
  Png,
  Gif,
  Tiff,  // plain TIFF, or a TIFF-based camera raw (NEF, ARW, DNG, PEF, ...): the loader tells
  WebP,
  Heif,      // HEIC / AVIF
  Jpeg2000,  // JP2 container or bare J2K codestream
  JpegXl,
  Bmp,
  CameraRaw,  // raw formats with a signature of their own (CR2, CR3, CRW, RAF, ORF, RW2, MRW, X3F)
};

// How many leading bytes SniffImageFormat wants; fewer are fine for short files.
inline constexpr size_t kSniffBytes = 64;

ImageFormat SniffImageFormat(const uint8_t* data, size_t size);
inline ImageFormat SniffImageFormat(std::string_view bytes) {
  return SniffImageFormat(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string_view ImageFormatName(ImageFormat f);

}  // namespace skylift
