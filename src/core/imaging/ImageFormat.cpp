#include "imaging/ImageFormat.h"

#include <cstring>

namespace skylift {

namespace {

bool At(const uint8_t* d, size_t n, size_t off, std::string_view sig) {
  return off + sig.size() <= n && std::memcmp(d + off, sig.data(), sig.size()) == 0;
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// ISO base media file: the major brand and the compatible brands we can see decide.
ImageFormat SniffFtyp(const uint8_t* d, size_t n) {
  if (!At(d, n, 4, "ftyp") || n < 12) return ImageFormat::None;
  const size_t boxSize = Be32(d);
  if (boxSize < 16) return ImageFormat::None;
  const size_t end = boxSize < n ? boxSize : n;
  auto brand = [&](size_t off) { return std::string_view(reinterpret_cast<const char*>(d + off), 4); };
  if (brand(8) == "crx ") return ImageFormat::CameraRaw;
  for (size_t off = 8; off + 4 <= end; off += 4) {
    if (off == 12) continue;  // minor version
    const std::string_view b = brand(off);
    if (b == "heic" || b == "heix" || b == "hevc" || b == "hevx" || b == "heim" || b == "heis" ||
        b == "mif1" || b == "msf1" || b == "avif" || b == "avis")
      return ImageFormat::Heif;
  }
  return ImageFormat::None;
}

bool LooksLikeBmp(const uint8_t* d, size_t n) {
  if (!At(d, n, 0, "BM") || n < 26) return false;
  // The pixel-data offset lies past the headers and the info header has one of the known sizes.
  const uint32_t infoSize = Le32(d + 14);
  const uint32_t dataOffset = Le32(d + 10);
  const bool knownInfo = infoSize == 12 || infoSize == 40 || infoSize == 52 || infoSize == 56 ||
                         infoSize == 64 || infoSize == 108 || infoSize == 124;
  return knownInfo && dataOffset >= 14 + infoSize;
}

}  // namespace

ImageFormat SniffImageFormat(const uint8_t* d, size_t n) {
  if (d == nullptr || n < 4) return ImageFormat::None;

  if (At(d, n, 0, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (At(d, n, 0, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
  if (At(d, n, 0, "GIF87a") || At(d, n, 0, "GIF89a")) return ImageFormat::Gif;

  // Raw formats that dress up as TIFF variants come before the TIFF test.
  if (At(d, n, 0, std::string_view("II*\0", 4)) && At(d, n, 8, "CR")) return ImageFormat::CameraRaw;
  if (At(d, n, 0, "IIRO") || At(d, n, 0, "IIRS") || At(d, n, 0, "MMOR")) return ImageFormat::CameraRaw;
  if (At(d, n, 0, std::string_view("IIU\0", 4))) return ImageFormat::CameraRaw;
  if (At(d, n, 0, "II") && At(d, n, 6, "HEAPCCDR")) return ImageFormat::CameraRaw;
  if (At(d, n, 0, "FUJIFILMCCD-RAW")) return ImageFormat::CameraRaw;
  if (At(d, n, 0, std::string_view("\0MRM", 4))) return ImageFormat::CameraRaw;
  if (At(d, n, 0, "FOVb")) return ImageFormat::CameraRaw;

  if (At(d, n, 0, std::string_view("II*\0", 4)) || At(d, n, 0, std::string_view("MM\0*", 4)) ||
      At(d, n, 0, std::string_view("II+\0", 4)) || At(d, n, 0, std::string_view("MM\0+", 4)))
    return ImageFormat::Tiff;

  if (At(d, n, 0, "RIFF") && At(d, n, 8, "WEBP")) return ImageFormat::WebP;
  if (At(d, n, 0, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12))) return ImageFormat::Jpeg2000;
  if (At(d, n, 0, "\xFF\x4F\xFF\x51")) return ImageFormat::Jpeg2000;
  if (At(d, n, 0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12))) return ImageFormat::JpegXl;
  if (At(d, n, 0, "\xFF\x0A")) return ImageFormat::JpegXl;
  if (const ImageFormat f = SniffFtyp(d, n); f != ImageFormat::None) return f;
  if (LooksLikeBmp(d, n)) return ImageFormat::Bmp;
  return ImageFormat::None;
}

std::string_view ImageFormatName(ImageFormat f) {
  switch (f) {
    case ImageFormat::None:
      return "none";
    case ImageFormat::Jpeg:
      return "jpeg";
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Gif:
      return "gif";
    case ImageFormat::Tiff:
      return "tiff";
    case ImageFormat::WebP:
      return "webp";
    case ImageFormat::Heif:
      return "heif";
    case ImageFormat::Jpeg2000:
      return "jpeg2000";
    case ImageFormat::JpegXl:
      return "jpegxl";
    case ImageFormat::Bmp:
      return "bmp";
    case ImageFormat::CameraRaw:
      return "camera-raw";
  }
  return "none";
}

}  // namespace skylift
