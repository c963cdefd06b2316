#pragma once
// The multipart/form-data body of an upload: text fields, one file, the closing delimiter.
// The file is not copied: the body is a sequence of segments and the file part is read from its
// source while the body is sent. ToString() gives the same bytes in memory.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "net/ByteSource.h"

namespace skylift {

// The boundary: 27 hyphens and the local time of `now` as "mmddyyhhnnsszzz" (42 characters).
std::string MakeFormBoundary(std::chrono::system_clock::time_point now);

// A file name fit to stand between the double quotes of a part header: a double quote, CR and LF
// would end the header or the quoted text early, so they are written as %22, %0D and %0A, as
// browsers do. Every other byte stays.
std::string QuoteSafeFileName(std::string_view name);

class MultipartFormBody : public SegmentedBody {
 public:
  MultipartFormBody();
  explicit MultipartFormBody(std::chrono::system_clock::time_point now);

  const std::string& Boundary() const { return boundary_; }
  const std::string& ContentType() const { return contentType_; }
  bool FirstPart() const { return firstPart_; }

  void AddField(std::string_view name, std::string_view value);
  // The file part's content is the whole of `source`, read when the body is sent.
  void AddStream(std::string_view fieldName, std::string_view fileName, std::string_view contentType,
                 std::shared_ptr<ByteSource> source);
  void Finish();

 protected:
  // For variants that write a file part of their own: a field after it then opens with CR LF.
  void NoteFilePart() { afterFile_ = true; }

 private:
  std::string boundary_;
  std::string contentType_;
  bool firstPart_ = true;
  bool afterFile_ = false;  // a file part was written since construction or Finish
};

}  // namespace skylift
