#include "metadata/MetadataStrip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "metadata/Exiv2Access.h"
#include "metadata/JpegSegments.h"
#include "metadata/MetadataFilter.h"
#include "text/StrUtil.h"

namespace skylift {

namespace {

using metadata::PrintableLine;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadHead(const std::string& path, std::string& head) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[16];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n < 0) return false;
  head.assign(buf, size_t(n));
  return true;
}

// A folder of our own inside the caller's, so that two originals of the same name never meet.
std::string MakePrivateFolder(const std::string& folder, std::string& error) {
  std::string tpl = folder;
  while (tpl.size() > 1 && tpl.back() == '/') tpl.pop_back();
  tpl += "/strip-XXXXXX";
  std::vector<char> buf(tpl.begin(), tpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    error = "cannot make a folder in " + folder + ": " + std::strerror(errno);
    return {};
  }
  return buf.data();
}

// The original's metadata as far as it reads; what cannot be read is left out (and said).
void ReadOriginal(const std::string& source, Exiv2::ExifData& exif, Exiv2::IptcData& iptc,
                  Exiv2::XmpData& xmp, Exiv2::ByteOrder& order, std::vector<std::string>& warnings) {
  std::vector<std::string> messages;
  metadata::Exiv2Messages collect(messages);
  try {
    metadata::ImagePtr image = metadata::OpenImage(source);
    try {
      image->readMetadata();
    } catch (const std::exception& e) {
      warnings.push_back("metadata of " + BaseName(source) +
                         " could not be read whole: " + PrintableLine(e.what()));
    }
    exif = image->exifData();
    iptc = image->iptcData();
    xmp = image->xmpData();
    order = image->byteOrder();
  } catch (const std::exception& e) {
    warnings.push_back("metadata of " + BaseName(source) + " could not be read: " + PrintableLine(e.what()));
  }
  for (const std::string& m : messages) warnings.push_back(BaseName(source) + ": " + m);
}

// Writes the filtered metadata onto the picture copy and reads it back. Runs under the exiv2 lock.
bool WriteAndCheck(const std::string& source, const std::string& target, StripLevel level,
                   StrippedCopy& result) {
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  Exiv2::XmpData xmp;
  Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
  ReadOriginal(source, exif, iptc, xmp, order, result.warnings);
  metadata::FilterMetadata(exif, iptc, xmp, level);
  std::vector<std::string> messages;
  metadata::Exiv2Messages collect(messages);
  try {
    metadata::ImagePtr copy = metadata::OpenImage(target);
    copy->readMetadata();  // the colour profile and comments the picture copy kept
    if (order != Exiv2::invalidByteOrder) copy->setByteOrder(order);
    copy->setExifData(exif);
    copy->setIptcData(iptc);
    copy->setXmpData(xmp);
    copy->writeMetadata();

    metadata::ImagePtr check = metadata::OpenImage(target);
    check->readMetadata();
    const std::string left =
        metadata::FirstForbiddenKey(check->exifData(), check->iptcData(), check->xmpData(), level);
    if (!left.empty()) {
      result.error = "could not remove " + left + " from " + BaseName(source);
      return false;
    }
  } catch (const std::exception& e) {
    result.error = "cannot rewrite the metadata of " + BaseName(source) + ": " + PrintableLine(e.what());
    if (!messages.empty()) result.error += " (" + messages.front() + ")";
    return false;
  }
  return true;
}

bool WriteSidecar(const std::string& source, const std::string& target, StripLevel level,
                  StrippedCopy& result) {
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  Exiv2::XmpData xmp;
  Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
  const size_t before = result.warnings.size();
  ReadOriginal(source, exif, iptc, xmp, order, result.warnings);
  if (result.warnings.size() != before && xmp.empty()) {
    result.error = "the sidecar " + BaseName(source) + " is not readable XMP";
    return false;
  }
  metadata::FilterMetadata(exif, iptc, xmp, level);
  std::string packet;
  if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) > 1) {
    result.error = "cannot write the sidecar " + BaseName(source);
    return false;
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    result.error = "cannot write " + target + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < packet.size()) {
    const ssize_t n = ::write(fd, packet.data() + done, packet.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  const bool ok = ::close(fd) == 0 && done == packet.size();
  if (!ok) result.error = "cannot write " + target + ": " + std::strerror(errno ? errno : EIO);
  return ok;
}

}  // namespace

StrippedCopy WriteStrippedCopy(const std::string& source, const std::string& folder, StripLevel level) {
  StrippedCopy result;
  std::string head;
  if (!ReadHead(source, head)) {
    result.error = "cannot read " + source + ": " + std::strerror(errno);
    return result;
  }
  const bool jpeg = metadata::LooksLikeJpeg(head);
  const bool sidecar = !jpeg && EndsWithText(source, ".xmp");
  if (!jpeg && !sidecar) {
    result.unsupportedFormat = true;
    result.error = "metadata of " + BaseName(source) + " can only be removed by converting it (not a JPEG)";
    return result;
  }
  const std::string dir = MakePrivateFolder(folder, result.error);
  if (dir.empty()) return result;
  const std::string target = dir + "/" + BaseName(source);
  bool ok = false;
  try {
    if (jpeg) {
      const metadata::SegmentCopy picture = metadata::CopyJpegPicture(
          source, target,
          level == StripLevel::AllButEssentials ? metadata::KeptSegments::Colour
                                                : metadata::KeptSegments::ColourAndComments);
      if (!picture.ok) {
        result.error = picture.error;
      } else {
        if (!picture.endMarker)
          result.warnings.push_back(BaseName(source) + " ends without an end-of-image marker");
        auto lock = metadata::LockExiv2();
        ok = WriteAndCheck(source, target, level, result);
      }
    } else {
      auto lock = metadata::LockExiv2();
      ok = WriteSidecar(source, target, level, result);
    }
  } catch (const std::exception& e) {
    result.error = "cannot copy " + BaseName(source) + ": " + PrintableLine(e.what());
    ok = false;
  }
  if (ok) {
    result.path = target;
  } else {
    ::unlink(target.c_str());
    ::rmdir(dir.c_str());
    if (result.error.empty()) result.error = "cannot copy " + BaseName(source);
  }
  return result;
}

}  // namespace skylift
