#pragma once
// The multipart/form-data body of a Facebook photo upload. It is the generic upload body with
// three changes: a whole list of "name=value" lines can be added as fields, the file part's
// Content-Disposition names only the file (no field name), and the file is opened by path.
// The file is streamed from disk while the body is sent, never copied into memory.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/ByteSource.h"
#include "net/MultipartFormBody.h"

namespace skylift {

class FacebookUploadBody : public MultipartFormBody {
 public:
  using MultipartFormBody::MultipartFormBody;

  // One field per line, in list order; each line is split at its first "=" (a line without one
  // is a field with an empty value).
  void AddFields(const std::vector<std::string>& lines);
  // Opens the file for reading and adds it as the file part. Throws ByteSourceError when the
  // file cannot be opened; the body is then unchanged.
  void AddFile(const std::string& path, std::string_view fileContentType);
  // The file part from an open file; the file name (without folder) comes from the file's path.
  void AddStream(std::shared_ptr<FileSource> file, std::string_view fileContentType);
  // The file part from any source under the given file name (without folder).
  void AddStream(std::shared_ptr<ByteSource> source, std::string_view fileName,
                 std::string_view fileContentType);
};

// The last path element of `path` (the text after the last "/").
std::string FileNameOnly(std::string_view path);

}  // namespace skylift
