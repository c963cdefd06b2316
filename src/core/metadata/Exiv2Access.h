#pragma once
// The one road to exiv2 in the process. exiv2's EXIF and IPTC code is reentrant, but its XMP
// toolkit keeps process-wide state: XmpParser::initialize must run once before any thread uses
// it, and parsing or encoding a packet may register namespaces in static tables. So the library
// is started once (std::call_once, with a lock for namespace registration), every call that
// parses or encodes metadata runs under one process-wide lock, and the log handler, a global,
// is set once and sends each thread's messages to that thread's collector.
#include <exiv2/exiv2.hpp>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/MetadataText.h"

namespace skylift::metadata {

// Starts exiv2 once; safe from any thread. False when the XMP toolkit could not start (XMP is
// then skipped and said so in the warnings).
bool EnsureExiv2();

// Held around every exiv2 call that reads, decodes, encodes or writes metadata.
std::unique_lock<std::mutex> LockExiv2();

// Collects exiv2's warnings and errors raised on this thread while it lives (nested collectors:
// the innermost gets them). Lines are printable: control characters are escaped.
class Exiv2Messages {
 public:
  explicit Exiv2Messages(std::vector<std::string>& into);
  ~Exiv2Messages();
  Exiv2Messages(const Exiv2Messages&) = delete;
  Exiv2Messages& operator=(const Exiv2Messages&) = delete;

 private:
  std::vector<std::string>* previous_;
};

// exiv2 0.27 hands out std::auto_ptr, which newer compilers flag; ours hold a unique_ptr.
using ImagePtr = std::unique_ptr<Exiv2::Image>;

// A file whose format exiv2 does not know: it has no metadata to read, which is no damage.
class UnknownImageFormat : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens a regular file for exiv2 by path, never through exiv2's URL handling (a name such as
// "http:..." stays a file). Throws UnknownImageFormat, Exiv2::AnyError or std::exception (a
// file that is not a regular file).
ImagePtr OpenImage(const std::string& path);

}  // namespace skylift::metadata
