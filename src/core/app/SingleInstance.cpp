#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/Paths.h"

namespace skylift {

bool IsPrivateFolder(const std::string& dir, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = dir + ": " + reason;
    return false;
  };
  if (dir.empty() || dir[0] != '/') return fail("not an absolute folder");
  struct stat st {};
  // lstat: a link planted in a shared temp folder by another user must not be followed.
  if (lstat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return fail("a symbolic link, not a folder");
  if (!S_ISDIR(st.st_mode)) return fail("not a folder");
  if (st.st_uid != geteuid()) return fail("owned by another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail("writable by other users");
  return true;
}

SingleInstance::SingleInstance(std::string runtimeDir)
    : dir_(runtimeDir.empty() ? UserRuntimeDir() : std::move(runtimeDir)) {}

SingleInstance::~SingleInstance() { Release(); }

std::string SingleInstance::LockPath() const { return dir_ + "/" + kInstanceMarkerName + ".lock"; }

SingleInstance::Result SingleInstance::Acquire() {
  if (Held()) return Result::Acquired;
  error_.clear();
  if (!IsPrivateFolder(dir_, &error_)) return Result::Failed;
  const std::string path = LockPath();
  // CLOEXEC: a child such as a browser started by us must not keep the instance alive.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) {
    error_ = path + ": " + std::strerror(errno);
    return Result::Failed;
  }
  int rc;
  do rc = flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return Result::AlreadyRunning;
    error_ = path + ": " + std::strerror(err);
    return Result::Failed;
  }
  fd_ = fd;
  return Result::Acquired;
}

void SingleInstance::Release() {
  if (fd_ < 0) return;
  // Closing the only descriptor drops the lock; the file stays so that no one races on it.
  close(fd_);
  fd_ = -1;
}

}  // namespace skylift
