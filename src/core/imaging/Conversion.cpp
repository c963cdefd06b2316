#include "imaging/Conversion.h"

#include <unistd.h>

#include <array>
#include <exception>

#include "imaging/ConvertedFiles.h"
#include "text/StrUtil.h"

namespace skylift {

bool IsJpegFile(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  static constexpr std::array<std::string_view, 8> kFamily = {".JPEG", ".JPG", ".JPE", ".JLS",
                                                              ".JPF",  ".J2K", ".JPC", ".JP2"};
  const std::string ext = UpperCase(name.substr(dot));
  for (std::string_view e : kFamily)
    if (ext == e) return true;
  return false;
}

std::string MakeTempFileName() { return ReserveConvertedFile(); }

std::string ConvertForUpload(const std::string& path, int32_t sizeChoice, const ImageFactory& factory) {
  return PrepareForUpload(path, sizeChoice, factory).path;
}

PreparedFile PrepareForUpload(const std::string& path, int32_t sizeChoice, const ImageFactory& factory) {
  std::string result;
  std::string error;
  const bool isJpeg = sizeChoice != kSizeAsItIs && IsJpegFile(path);
  const int32_t size = sizeChoice;
  std::string tempError;
  const std::string temp = ReserveConvertedFile(&tempError);
  try {
    std::unique_ptr<ImageObject> dib = factory ? factory() : std::make_unique<PixImage>();
    if (!dib) {
      error = "imaging library not available";
    } else if ((isJpeg && size == kSizeOriginal) || size == kSizeAsItIs) {
      result = path;  // sent as it is, never decoded
    } else if (dib->LoadFromFile(path)) {
      // Only ever made smaller: a picture that fits stays as it is, and so does every picture
      // when the size is unreadable (re-encoded at its own size).
      const bool fits = size >= dib->Width() && size >= dib->Height();
      const bool resize = size != kSizeOriginal && !fits && size != kSizeUnreadable;
      const bool ok = !resize || dib->ResizeToFit(size);
      if (ok && temp.empty()) {
        error = tempError;
      } else if (ok && dib->SaveAsJpeg(temp, kUploadJpegQuality)) {
        result = temp;
      } else {
        error = dib->LastError();
      }
    } else {
      error = dib->LastError();
    }
  } catch (const std::exception& e) {
    result.clear();
    error = e.what();
  } catch (...) {
    result.clear();
    error.clear();
  }
  // A reserved name that is not handed out would otherwise pile up in the temp folder.
  if (!temp.empty() && result != temp) ::unlink(temp.c_str());
  if (result.empty() && error.empty()) error = "cannot be converted";
  if (!result.empty()) error.clear();
  return {result, error};
}

}  // namespace skylift
