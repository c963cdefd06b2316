#include "app/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

namespace skylift {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int err) { return std::strerror(err); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// "<prefix>" followed by exactly the six characters mkostemp puts in.
bool IsTempName(std::string_view name, std::string_view prefix, bool spareLowerCase) {
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
  bool lowerOnly = true;
  for (char c : name.substr(prefix.size())) {
    const bool lower = c >= 'a' && c <= 'z';
    if (!lower && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return false;
    lowerOnly = lowerOnly && lower;
  }
  return !(spareLowerCase && lowerOnly);
}

std::string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

SmallFileRead ReadSmallFile(const std::string& path, size_t maxBytes) {
  using Status = SmallFileRead::Status;
  SmallFileRead r;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    r.error = errno;
    r.status = r.error == ENOENT ? Status::Missing : Status::Error;
    return r;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    r.error = errno;
    r.status = Status::Error;
  } else if (!S_ISREG(st.st_mode)) {
    r.status = Status::NotRegular;
  } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    r.status = Status::TooLarge;
  } else {
    r.bytes.reserve(static_cast<size_t>(st.st_size));  // a picture of many megabytes is read once
  }
  char buf[65536];
  while (r.status == Status::Ok) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = errno;
      r.status = Status::Error;
    } else if (n == 0) {
      break;
    } else if (r.bytes.size() + static_cast<size_t>(n) > maxBytes) {
      r.status = Status::TooLarge;  // it grew while being read
    } else {
      r.bytes.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (r.status != Status::Ok) r.bytes.clear();
  return r;
}

// ---- the lock ----

bool FileLock::Open(const std::string& path, On on, std::string& error) {
  Release();
  fd_ = on == On::Folder ? open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd_ < 0) {
    error = "cannot open the lock " + path + ": " + ErrnoText(errno);
    return false;
  }
  struct stat st {};
  if (on == On::LockFile && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    error = "the lock " + path + " is not a regular file";
    Release();
    return false;
  }
  return true;
}

void FileLock::Release() {
  if (fd_ >= 0) close(fd_);  // releases the lock
  fd_ = -1;
}

bool FileLock::TryTake(const std::string& path, On on) {
  std::string error;
  if (!Open(path, on, error)) return false;
  int rc;
  while ((rc = flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) Release();
  return rc == 0;
}

FileLock::Result FileLock::Take(const std::string& path, On on, const LockWait& wait, std::string& error) {
  if (!Open(path, on, error)) return Result::Failed;
  const auto start = Clock::now();
  bool told = false;
  // flock has no time-out: ask without blocking, a little less often the longer it takes.
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return Result::Taken;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = "cannot lock " + path + ": " + ErrnoText(errno);
      Release();
      return Result::Failed;
    }
    const auto waited = Clock::now() - start;
    if (wait.timeout.count() >= 0 && waited >= wait.timeout) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
      error = "another process has held " + path + " for " + std::to_string(seconds) + " s; gave up waiting";
      Release();
      return Result::TimedOut;
    }
    if (!told && waited >= wait.noticeAfter) {
      told = true;
      if (wait.onWaiting) wait.onWaiting();
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

// ---- writing ----

bool WriteTempFile(const std::string& target, std::string_view infix, std::string_view bytes,
                   std::string& tmp, std::string& error) {
  tmp = target + std::string(infix) + "XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a temporary file beside " + target + ": " + ErrnoText(errno);
    return false;
  }
  int err = 0;
  if (fchmod(fd, 0600) != 0 || !WriteAll(fd, bytes) || fsync(fd) != 0) err = errno ? errno : EIO;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    error = "cannot write " + target + ": " + ErrnoText(err);
    return false;
  }
  return true;
}

bool CommitTempFile(const std::string& tmp, const std::string& target, std::string& error) {
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    error = "cannot replace " + target + ": " + ErrnoText(err);
    return false;
  }
  SyncFolder(FolderOf(target));
  return true;
}

bool ReplaceFileAtomically(const std::string& target, std::string_view infix, std::string_view bytes,
                           std::string& error) {
  std::string tmp;
  return WriteTempFile(target, infix, bytes, tmp, error) && CommitTempFile(tmp, target, error);
}

bool KeepCopy(const std::string& target, const std::string& copy, std::string& warning) {
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0) return true;  // nothing to keep
  const std::string linkName = copy + ".new";
  unlink(linkName.c_str());
  if (link(target.c_str(), linkName.c_str()) == 0) {
    chmod(linkName.c_str(), 0600);
    if (rename(linkName.c_str(), copy.c_str()) == 0) return true;
    const int err = errno;
    unlink(linkName.c_str());
    warning = "no backup kept at " + copy + ": " + ErrnoText(err);
    return false;
  }
  // No hard links here: copy it.
  const SmallFileRead read = ReadSmallFile(target, static_cast<size_t>(1) << 30);
  std::string error;
  if (read.status == SmallFileRead::Status::Ok && ReplaceFileAtomically(copy, ".tmp-", read.bytes, error))
    return true;
  warning = "no backup kept at " + copy + ": " +
            (read.status == SmallFileRead::Status::Ok ? error : ErrnoText(read.error ? read.error : EIO));
  return false;
}

bool RemoveStaleTemps(const std::string& target, const TempNames& names) {
  const std::string folder = FolderOf(target);
  const std::string base = target.substr(target.find_last_of('/') + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  std::vector<std::string> stale;
  while (const dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    bool match = false;
    for (const auto& infix : names.infixes)
      match = match || IsTempName(name, base + infix, names.spareLowerCase);
    for (const auto& exact : names.names) match = match || name == base + exact;
    if (match) stale.emplace_back(name);
  }
  closedir(dir);
  for (const auto& name : stale) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  return true;
}

// ---- moving aside ----

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    unlink(to.c_str());
    errno = err;
    return false;
  }
  return true;
}

AsideName NumberedAside(const std::string& path, const std::string& suffix) {
  return [base = path + suffix](int n) { return n == 1 ? base : base + "." + std::to_string(n); };
}

AsideName TimedAside(const std::string& path, const std::string& suffix) {
  return [base = path + suffix + "-" + LocalTimeStamp()](int n) {
    return n == 1 ? base : base + "-" + std::to_string(n);
  };
}

AsideResult MoveAside(const std::string& path, const AsideName& names, AsideMode mode) {
  using Status = AsideResult::Status;
  AsideResult r;
  for (int n = 1; n <= 1000; ++n) {
    const std::string to = names(n);
    bool done = false;
    if (mode == AsideMode::KeepInPlace) {
      done = link(path.c_str(), to.c_str()) == 0;
      if (!done && errno != EEXIST && errno != ENOENT) done = RenameNoReplace(path, to);  // no hard links
    } else {
      done = RenameNoReplace(path, to);
    }
    if (done) {
      r.status = Status::Kept;
      r.keptAt = to;
      return r;
    }
    if (errno == ENOENT) {
      r.status = Status::Gone;
      return r;
    }
    if (errno != EEXIST) {
      r.error = errno;
      return r;
    }
  }
  r.error = EEXIST;
  return r;
}

}  // namespace skylift
