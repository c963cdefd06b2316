#include "net/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace skylift {

size_t MemorySource::ReadAt(uint64_t offset, char* buf, size_t n) {
  if (offset >= bytes_.size()) return 0;
  const size_t count = std::min<uint64_t>(n, bytes_.size() - offset);
  std::memcpy(buf, bytes_.data() + offset, count);
  return count;
}

namespace {
thread_local const PinnedFile* tPinned = nullptr;
}  // namespace

PinnedFile::PinnedFile(std::string path, int fd) : path_(std::move(path)), fd_(fd), previous_(tPinned) {
  tPinned = this;
}

PinnedFile::~PinnedFile() { tPinned = previous_; }

std::shared_ptr<FileSource> FileSource::Open(const std::string& path) {
  const PinnedFile* pinned = tPinned;
  // O_NONBLOCK: a path that became a FIFO fails below instead of blocking the upload for ever.
  const int fd = pinned && pinned->fd_ >= 0 && pinned->path_ == path
                     ? ::fcntl(pinned->fd_, F_DUPFD_CLOEXEC, 0)
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ByteSourceError("Cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    throw ByteSourceError("Cannot read " + path + ": " + (err ? std::strerror(err) : "not a regular file"));
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::shared_ptr<FileSource>(new FileSource(fd, path, static_cast<uint64_t>(st.st_size)));
}

FileSource::~FileSource() { ::close(fd_); }

size_t FileSource::ReadAt(uint64_t offset, char* buf, size_t n) {
  if (offset >= size_) return 0;
  n = std::min<uint64_t>(n, size_ - offset);
  for (;;) {
    const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    if (got > 0) return static_cast<size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) throw ByteSourceError(path_ + " became shorter while it was being read");
    throw ByteSourceError("Cannot read " + path_ + ": " + std::strerror(errno));
  }
}

void SegmentedBody::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (segments_.empty() || segments_.back().source) {
    segments_.push_back(Segment{size_, 0, {}, nullptr});
  }
  Segment& s = segments_.back();
  s.bytes.append(bytes);
  s.size = s.bytes.size();
  size_ += bytes.size();
}

void SegmentedBody::AppendSource(std::shared_ptr<ByteSource> source) {
  const uint64_t n = source->Size();
  if (n == 0) return;
  segments_.push_back(Segment{size_, n, {}, std::move(source)});
  size_ += n;
}

void SegmentedBody::Clear() {
  segments_.clear();
  size_ = 0;
  hint_ = 0;
}

size_t SegmentedBody::FindSegment(uint64_t offset) {
  if (hint_ < segments_.size() && segments_[hint_].start <= offset) {
    // Usual case: the same segment or the next one.
    for (size_t i = hint_; i < segments_.size(); ++i)
      if (offset < segments_[i].start + segments_[i].size) return hint_ = i;
  }
  auto it = std::upper_bound(segments_.begin(), segments_.end(), offset,
                             [](uint64_t off, const Segment& s) { return off < s.start; });
  return hint_ = static_cast<size_t>(it - segments_.begin()) - 1;
}

size_t SegmentedBody::ReadAt(uint64_t offset, char* buf, size_t n) {
  size_t done = 0;
  while (done < n && offset < size_) {
    Segment& s = segments_[FindSegment(offset)];
    const uint64_t within = offset - s.start;
    const size_t want = std::min<uint64_t>(n - done, s.size - within);
    size_t got;
    if (s.source) {
      got = s.source->ReadAt(within, buf + done, want);
      if (got == 0)
        throw ByteSourceError("a part of the request body became shorter while it was being sent");
    } else {
      std::memcpy(buf + done, s.bytes.data() + within, want);
      got = want;
    }
    done += got;
    offset += got;
  }
  return done;
}

std::string SegmentedBody::ToString() {
  std::string out;
  out.resize(size_);
  uint64_t off = 0;
  while (off < size_) off += ReadAt(off, out.data() + off, static_cast<size_t>(size_ - off));
  return out;
}

}  // namespace skylift
