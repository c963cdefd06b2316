#pragma once
// Single-instance marker: an exclusive flock on "<runtime folder>/corvane_skylift_memfile.lock".
// The kernel drops the lock when the holder dies, however it dies, so a crashed instance never
// blocks the next start. The lock file itself stays; only the lock on it matters.
#include <string>

namespace skylift {

inline constexpr const char* kInstanceMarkerName = "corvane_skylift_memfile";

// True when dir is a folder owned by this user that nobody else can write to: the lock file
// and the hand-off socket may only live in such a folder.
bool IsPrivateFolder(const std::string& dir, std::string* why = nullptr);

class SingleInstance {
 public:
  enum class Result {
    Acquired,        // this process is the instance
    AlreadyRunning,  // another process holds the marker: end at once
    Failed,          // no marker could be made (see Error()); the caller may run unguarded
  };

  // runtimeDir empty: UserRuntimeDir().
  explicit SingleInstance(std::string runtimeDir = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Result Acquire();
  void Release();
  bool Held() const { return fd_ >= 0; }

  const std::string& Folder() const { return dir_; }
  std::string LockPath() const;
  const std::string& Error() const { return error_; }

 private:
  std::string dir_;
  std::string error_;
  int fd_ = -1;
};

}  // namespace skylift
