#pragma once
// Small sample pictures the imaging tests make for themselves, and a way to look at results.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skylift::test {

struct SampleOptions {
  int orientation = 1;           // EXIF orientation tag, 1 = upright
  bool metadata = false;         // EXIF camera facts, IPTC and XMP
  bool alpha = false;            // PNG/TIFF: add an alpha band
  bool sixteenBit = false;       // PNG/TIFF: 16 bits per sample
  bool cmykWithProfile = false;  // JPEG: CMYK with the built-in CMYK profile embedded
  bool splitColours = false;     // left half red, right half blue (instead of gradients)
  bool progressive = false;      // JPEG: progressive scans
  bool interlaced = false;       // PNG: Adam7 interlacing
};

// Writes a w x h picture; the format follows the suffix given ("jpeg", "png", "tiff", "gif",
// "webp", "bmp"), whatever the file's name. Options other than the size do not apply to BMP.
void WriteSample(const std::string& path, const std::string& format, int w, int h,
                 const SampleOptions& opt = {});

// A minimal camera-raw DNG: 64 x 48 RGGB mosaic, left half red, right half blue, with the given
// orientation, Make "Skylift", Model "Test", DateTime 2020:01:02 03:04:05.
void WriteDng(const std::string& path, int orientation = 1);

// A PNG whose header claims w x h pixels of the given depth (8 or 16) and bands (3: RGB, 4: RGBA),
// interlaced or not, followed by a few bytes of pixel data.
void WritePngHeaderOnly(const std::string& path, uint32_t w, uint32_t h, int bitDepth = 8, int bands = 3,
                        bool interlaced = false);

// A JPEG's bytes with the size in its frame header replaced: the picture data stays as it was,
// so a larger claim leaves the decoder without data for the rest.
std::string WithClaimedJpegSize(const std::string& jpeg, uint16_t w, uint16_t h);

// A big w x h RGB picture made without holding it in memory: black, 16 bits a sample when asked,
// written as "png" (not interlaced) or "jpeg" (baseline).
void WriteLargeSample(const std::string& path, const std::string& format, int w, int h, bool sixteenBit);

// A w x h 8-bit RGB PNG of random noise: it hardly compresses.
void WriteNoise(const std::string& path, int w, int h);

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// What a saved file holds, as libvips reads it.
struct ImageFacts {
  std::string loader;  // e.g. "jpegload"
  int width = 0, height = 0, bands = 0;
  int orientation = 1;
  std::string make, dateTimeOriginal;  // EXIF strings (libvips' rendering, starts with the value)
  std::string iptc, xmp, icc;          // raw metadata blobs
  std::vector<uint8_t> rgb;            // the pixels as 8-bit sRGB, 3 bands
  // Pixel at (x, y), 3 bytes.
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};
std::optional<ImageFacts> ReadFacts(const std::string& path);
// Loader, size and bands of a file from its header alone (for pictures too big to read whole).
std::optional<ImageFacts> ReadHeader(const std::string& path);

// The built-in sRGB profile bytes.
std::string SrgbProfileBytes();

// Names of the entries of a folder.
std::vector<std::string> ListFolder(const std::string& dir);

}  // namespace skylift::test
