#pragma once
// Request bodies for HttpClient: a source of bytes with a known size, read at any offset.
// Upload bodies are sequences of segments (headers from memory, a file streamed from disk,
// a trailer from memory), so a large file is never copied into memory.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

// Raised when a source cannot deliver the bytes it announced (read error, file shrank).
class ByteSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies up to `n` bytes starting at `offset` into `buf` and returns how many were copied.
  // Returns 0 only when offset >= Size(). Throws ByteSourceError when the bytes cannot be read.
  virtual size_t ReadAt(uint64_t offset, char* buf, size_t n) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, char* buf, size_t n) override;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A file opened for reading; its size is taken when it is opened.
class FileSource : public ByteSource {
 public:
  // Throws ByteSourceError with the path and the system's reason when the file cannot be opened.
  // A path pinned on this thread (PinnedFile) is read through the pinned descriptor instead.
  static std::shared_ptr<FileSource> Open(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, char* buf, size_t n) override;
  const std::string& path() const { return path_; }

 private:
  FileSource(int fd, std::string path, uint64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}
  int fd_;
  std::string path_;
  uint64_t size_;
};

// While it lives, FileSource::Open of `path` on this thread reads the file already open as `fd`
// (not owned) instead of opening the name again: a file checked through its descriptor is the
// file whose bytes are sent, whatever the name points to by then. One at a time per thread.
class PinnedFile {
 public:
  PinnedFile(std::string path, int fd);
  ~PinnedFile();
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;

 private:
  friend class FileSource;
  std::string path_;
  int fd_;
  const PinnedFile* previous_;
};

// A body made of segments in order. Consecutive memory bytes are kept in one segment; a source
// segment covers the source's size at the time it was appended.
class SegmentedBody : public ByteSource {
 public:
  void Append(std::string_view bytes);
  void AppendSource(std::shared_ptr<ByteSource> source);
  void Clear();

  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, char* buf, size_t n) override;
  // Every byte of the body in memory; for tests and small bodies.
  std::string ToString();

 private:
  struct Segment {
    uint64_t start;  // offset of the segment's first byte in the body
    uint64_t size;
    std::string bytes;                   // memory segment
    std::shared_ptr<ByteSource> source;  // or a source segment
  };
  size_t FindSegment(uint64_t offset);

  std::vector<Segment> segments_;
  uint64_t size_ = 0;
  size_t hint_ = 0;  // reads are sequential: start the search at the last segment read
};

}  // namespace skylift
