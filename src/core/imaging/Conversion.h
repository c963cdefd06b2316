#pragma once
// The conversion step of the upload run: decides whether a queued file goes out as it is or as
// a JPEG made from it, and makes that JPEG.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "imaging/PixImage.h"

namespace skylift {

// Size choices besides a positive pixel count.
inline constexpr int32_t kSizeOriginal = 0;
inline constexpr int32_t kSizeUnreadable = -1;  // the size field held neither a list entry nor a number
// The file itself whatever its format (PNG, HEIF, camera raw, ...): "original" for a service
// that keeps every format, such as the user's own Immich server.
inline constexpr int32_t kSizeAsItIs = -3;
inline constexpr int32_t kUploadJpegQuality = 70;

// Whether the file name's extension (from its last dot, any case) is one of the JPEG family.
bool IsJpegFile(std::string_view path);

// Reserves a new, empty, user-only file "tmp*.tmp" in the program's own folder for converted
// copies under the user's temp folder (see ConvertedFiles.h) and returns its path; empty when
// none can be made.
std::string MakeTempFileName();

using ImageFactory = std::function<std::unique_ptr<ImageObject>()>;

// Returns the path to upload: the queued path itself (a JPEG at original size), a temporary JPEG
// that the caller deletes after the upload, or empty when the file cannot be prepared. A reserved
// temporary file that is not returned is removed before this returns. The factory replaces the
// image object (tests); by default it is a PixImage.
std::string ConvertForUpload(const std::string& path, int32_t sizeChoice, const ImageFactory& factory = {});

// ConvertForUpload with the reason of a failure.
struct PreparedFile {
  std::string path;   // as ConvertForUpload returns it
  std::string error;  // why path is empty ("image too large: ...", "No space left on device", ...)
};
PreparedFile PrepareForUpload(const std::string& path, int32_t sizeChoice, const ImageFactory& factory = {});

}  // namespace skylift
