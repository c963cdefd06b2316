#pragma once
// The multipart/related body of a Picasa photo upload: a short preamble, an Atom entry part with
// the photo's title and summary, and the media part, with the fixed boundary END_OF_PART. The media part is
// streamed from disk while the body is sent, never copied into memory.
#include <memory>
#include <string>
#include <string_view>

#include "net/ByteSource.h"

namespace skylift {

// The title and summary as the entry carries them: UTF-8, with "&", "<" and ">" written as entities. Bytes
// that are not valid UTF-8, and characters XML does not allow, become U+FFFD so that the entry
// stays well-formed whatever the file name holds.
std::string AtomTitleText(std::string_view title);

class PicasaUploadBody : public SegmentedBody {
 public:
  PicasaUploadBody();

  // multipart/related; boundary="END_OF_PART";
  const std::string& ContentType() const { return contentType_; }

  // The preamble and the Atom entry part, up to and including the next delimiter. The summary
  // (the caption the album shows) is written before the line break the empty summary holds.
  void AddEntry(std::string_view title, std::string_view summary = {});
  // Opens the file for reading and adds it as the media part. Throws ByteSourceError when the
  // file cannot be opened; the body is then unchanged.
  void AddFile(const std::string& fileName, std::string_view fileContentType);
  // The media part (named after its content type) and the closing delimiter.
  void AddStream(std::shared_ptr<ByteSource> stream, std::string_view fileContentType);

 private:
  std::string contentType_;
};

}  // namespace skylift
