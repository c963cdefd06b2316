#pragma once
// A queued file is looked at again when its turn comes: between queueing and sending it may
// have been replaced (by a link to a secret, a FIFO that would block the run, another file).
// It is opened once, without following a link it was not queued as and without blocking, and
// the descriptor says what it is.
#include <cstdint>
#include <functional>
#include <string>

namespace skylift {

// What a queued path named when it was queued.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t mtimeNs = 0;
  bool link = false;  // the queued path was a symbolic link (to a picture)
  bool Known() const { return inode != 0; }
};

// The identity of what `path` names now (links followed; `link` says whether it is one); an
// unknown identity when it names nothing.
FileIdentity IdentityOf(const std::string& path);

// The queued file opened for its turn. Owns the descriptor.
class QueuedFileCheck {
 public:
  QueuedFileCheck() = default;
  QueuedFileCheck(QueuedFileCheck&& other) noexcept;
  QueuedFileCheck& operator=(QueuedFileCheck&& other) noexcept;
  ~QueuedFileCheck();

  bool Ok() const { return fd_ >= 0; }
  // Why the file is not sent ("replaced by a symbolic link", "not a regular file", ...).
  const std::string& Problem() const { return problem_; }
  // The descriptor of the file that was checked (owned here); -1 when it was not taken.
  int fd() const { return fd_; }

 private:
  friend QueuedFileCheck CheckQueuedFile(const std::string&, const FileIdentity&,
                                         const std::function<bool(const std::string&)>&);
  int fd_ = -1;
  std::string problem_;
};

// Opens the queued file once (O_NOFOLLOW unless it was queued as a link, O_NONBLOCK) and looks
// at the descriptor: a regular file, the same device, inode, size and time of change as when
// queued, or else at least a picture the queue accepts by its content (`isImage`, asked of the
// opened file; default: the imaging layer).
QueuedFileCheck CheckQueuedFile(const std::string& path, const FileIdentity& queued,
                                const std::function<bool(const std::string&)>& isImage = {});

}  // namespace skylift
