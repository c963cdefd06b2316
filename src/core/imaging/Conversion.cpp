#include "imaging/Conversion.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "app/Paths.h"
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

namespace {

std::string MakeTempFileName(std::string* error) {
  std::string dir = TempDir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string tpl = dir + "/tmpXXXXXX.tmp";
  std::vector<char> buf(tpl.begin(), tpl.end());
  buf.push_back('\0');
  // mkstemps creates the file (mode 0600) under a name nobody else holds.
  const int fd = ::mkstemps(buf.data(), 4);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot make a temporary file in " + dir + ": " + std::strerror(errno);
    return {};
  }
  ::close(fd);
  return std::string(buf.data());
}

}  // namespace

std::string MakeTempFileName() { return MakeTempFileName(nullptr); }

std::string ConvertForUpload(const std::string& path, int32_t sizeChoice, const ImageFactory& factory) {
  return PrepareForUpload(path, sizeChoice, factory).path;
}

PreparedFile PrepareForUpload(const std::string& path, int32_t sizeChoice, const ImageFactory& factory) {
  std::string result;
  std::string error;
  const bool isJpeg = IsJpegFile(path);
  const int32_t size = sizeChoice;
  std::string tempError;
  const std::string temp = MakeTempFileName(&tempError);
  try {
    std::unique_ptr<ImageObject> dib = factory ? factory() : std::make_unique<PixImage>();
    if (!dib) {
      error = "imaging library not available";
    } else if (isJpeg && size == kSizeOriginal) {
      result = path;  // sent as it is, never decoded
    } else if (dib->LoadFromFile(path)) {
      bool ok = true;
      if (size != kSizeOriginal) {
        if (size >= dib->Width() && size >= dib->Height()) {
          // fits already: only ever made smaller
        } else if (size == kSizeUnreadable) {
          // no usable size: re-encode at its own size
        } else {
          ok = dib->ResizeToFit(size);
        }
      }
      if (!ok) {
        error = dib->LastError();
      } else if (temp.empty()) {
        error = tempError;
      } else if (dib->SaveAsJpeg(temp, kUploadJpegQuality)) {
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
