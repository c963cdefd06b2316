#include "metadata/JpegSegments.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/AtomicFile.h"

namespace skylift::metadata {

namespace {

constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kCom = 0xFE;
constexpr uint8_t kApp0 = 0xE0, kApp2 = 0xE2, kApp14 = 0xEE, kApp15 = 0xEF;
// Larger files are refused rather than read whole.
constexpr size_t kMaxJpegBytes = size_t{1} << 31;

bool PayloadStarts(const uint8_t* payload, size_t size, std::string_view id) {
  return size >= id.size() && std::memcmp(payload, id.data(), id.size()) == 0;
}

bool KeepSegment(uint8_t marker, const uint8_t* payload, size_t size, KeptSegments kept) {
  if (marker == kCom) return kept == KeptSegments::ColourAndComments;
  if (marker < kApp0 || marker > kApp15) return true;  // tables, frame, scan headers: the picture
  if (marker == kApp0)
    return PayloadStarts(payload, size, std::string_view("JFIF\0", 5)) ||
           PayloadStarts(payload, size, std::string_view("JFXX\0", 5));
  if (marker == kApp2) return PayloadStarts(payload, size, std::string_view("ICC_PROFILE\0", 12));
  if (marker == kApp14) return PayloadStarts(payload, size, "Adobe");
  return false;
}

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  bool Put(const uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error_ = std::strerror(w < 0 ? errno : EIO);
        return false;
      }
      p += w;
      n -= size_t(w);
    }
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  int fd_;
  std::string error_;
};

bool ReadWhole(const std::string& path, std::string& bytes, std::string& error) {
  SmallFileRead read = ReadSmallFile(path, kMaxJpegBytes);
  switch (read.status) {
    case SmallFileRead::Status::Ok:
      bytes = std::move(read.bytes);
      return true;
    case SmallFileRead::Status::NotRegular:
    case SmallFileRead::Status::TooLarge:
      error = path + ": not a regular file of at most 2 GB";
      return false;
    case SmallFileRead::Status::Missing:
      error = "cannot open " + path + ": " + std::strerror(read.error);
      return false;
    case SmallFileRead::Status::Error:
      break;
  }
  error = "cannot read " + path + ": " + std::strerror(read.error);
  return false;
}

// Walks the file and writes what stays. Returns false with the reason on a damaged structure.
bool Copy(const uint8_t* d, size_t size, KeptSegments kept, Writer& out, SegmentCopy& result) {
  if (size < 4 || d[0] != 0xFF || d[1] != kSoi) {
    result.error = "not a JPEG file";
    return false;
  }
  if (!out.Put(d, 2)) return false;
  size_t pos = 2;
  while (true) {
    // Bytes that are not a marker between segments carry nothing; decoders skip them too.
    while (pos < size && d[pos] != 0xFF) ++pos;
    while (pos + 1 < size && d[pos + 1] == 0xFF) ++pos;  // fill bytes before a marker
    if (pos + 1 >= size) {
      result.endMarker = false;
      return true;
    }
    const uint8_t marker = d[pos + 1];
    if (marker == kEoi) {
      result.endMarker = true;
      return out.Put(d + pos, 2);
    }
    if (marker == kSoi || marker == 0x00) {
      result.error = "damaged JPEG structure at byte " + std::to_string(pos);
      return false;
    }
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {  // stand-alone markers
      if (!out.Put(d + pos, 2)) return false;
      pos += 2;
      continue;
    }
    if (pos + 4 > size) {
      result.error = "JPEG segment cut off at byte " + std::to_string(pos);
      return false;
    }
    const size_t length = (size_t(d[pos + 2]) << 8) | d[pos + 3];
    const size_t end = pos + 2 + length;
    if (length < 2 || end > size) {
      result.error = "JPEG segment at byte " + std::to_string(pos) + " runs past the end of the file";
      return false;
    }
    if (KeepSegment(marker, d + pos + 4, length - 2, kept) && !out.Put(d + pos, end - pos)) return false;
    pos = end;
    if (marker != kSos) continue;
    // Entropy-coded data: a 0xFF in it is followed by a stuffed zero or a restart marker; any
    // other marker ends the scan.
    size_t i = pos;
    while (i + 1 < size) {
      if (d[i] != 0xFF) {
        ++i;
        continue;
      }
      const uint8_t n = d[i + 1];
      if (n == 0x00 || (n >= 0xD0 && n <= 0xD7)) {
        i += 2;
      } else if (n == 0xFF) {
        ++i;
      } else {
        break;
      }
    }
    if (i + 1 >= size) {  // the file ends inside the scan: keep what there is
      if (!out.Put(d + pos, size - pos)) return false;
      result.endMarker = false;
      return true;
    }
    if (!out.Put(d + pos, i - pos)) return false;
    pos = i;
  }
}

}  // namespace

bool LooksLikeJpeg(std::string_view head) {
  return head.size() >= 3 && static_cast<uint8_t>(head[0]) == 0xFF && static_cast<uint8_t>(head[1]) == kSoi &&
         static_cast<uint8_t>(head[2]) == 0xFF;
}

SegmentCopy CopyJpegPicture(const std::string& source, const std::string& target, KeptSegments kept) {
  SegmentCopy result;
  std::string bytes;
  if (!ReadWhole(source, bytes, result.error)) return result;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    result.error = "cannot write " + target + ": " + std::strerror(errno);
    return result;
  }
  Writer out(fd);
  bool ok = Copy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kept, out, result);
  if (!ok && result.error.empty()) result.error = "cannot write " + target + ": " + out.error();
  if (::close(fd) != 0 && ok) {
    ok = false;
    result.error = "cannot write " + target + ": " + std::strerror(errno);
  }
  if (!ok) ::unlink(target.c_str());
  result.ok = ok;
  return result;
}

}  // namespace skylift::metadata
