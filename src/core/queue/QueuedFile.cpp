#include "queue/QueuedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "imaging/ImageFile.h"

namespace skylift {
namespace {

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool Same(const struct stat& st, const FileIdentity& id) {
  return static_cast<uint64_t>(st.st_dev) == id.device && static_cast<uint64_t>(st.st_ino) == id.inode &&
         static_cast<int64_t>(st.st_size) == id.size && MtimeNs(st) == id.mtimeNs;
}

}  // namespace

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat lst {};
  struct stat st {};
  if (::lstat(path.c_str(), &lst) != 0 || ::stat(path.c_str(), &st) != 0) return id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtimeNs = MtimeNs(st);
  id.link = S_ISLNK(lst.st_mode);
  return id;
}

QueuedFileCheck::QueuedFileCheck(QueuedFileCheck&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), problem_(std::move(other.problem_)) {}

QueuedFileCheck& QueuedFileCheck::operator=(QueuedFileCheck&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    problem_ = std::move(other.problem_);
  }
  return *this;
}

QueuedFileCheck::~QueuedFileCheck() {
  if (fd_ >= 0) ::close(fd_);
}

QueuedFileCheck CheckQueuedFile(const std::string& path, const FileIdentity& queued,
                                const std::function<bool(const std::string&)>& isImage) {
  QueuedFileCheck out;
  // A link is followed only when the user queued one; a FIFO or a device must not block.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (queued.link ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    out.problem_ = errno == ELOOP ? "it was replaced by a symbolic link" : std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    out.problem_ = "it is no longer a regular file";
    return out;
  }
  if (!queued.Known() || !Same(st, queued)) {
    // Changed since it was queued (edited, replaced): still sent when it is a picture we take.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    const bool image = isImage ? isImage(opened) : IsSupportedImageFile(opened);
    if (!image) {
      ::close(fd);
      out.problem_ = "it changed since it was queued and is no longer a picture";
      return out;
    }
  }
  out.fd_ = fd;
  return out;
}

}  // namespace skylift
