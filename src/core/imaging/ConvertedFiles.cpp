#include "imaging/ConvertedFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "app/Paths.h"

namespace skylift {

namespace {

constexpr char kLivePrefix[] = "run-";
constexpr char kNewPrefix[] = ".new-";
// A folder still under its new name this long after it was made belongs to a start that died
// between making and naming it.
constexpr time_t kNewFolderAge = 3600;

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::string CurrentTempDir() {
  std::string dir = TempDir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string BaseIn(const std::string& tempDir) {
  return tempDir + "/skylift-converted-" + std::to_string(::geteuid());
}

bool StartsWith(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The user's folder for converted copies must be a real folder of the user's own that nobody
// else can enter: another user must not be able to read the copies or plant a link.
bool CheckBase(const std::string& base, std::string* error) {
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0) {
    SetError(error, "cannot use the folder for converted copies " + base + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetError(error, "the folder for converted copies " + base + " is " +
                        (S_ISLNK(st.st_mode) ? "a symbolic link" : "not a folder") + "; refused");
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    SetError(error, "the folder for converted copies " + base + " belongs to another user; refused");
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(base.c_str(), 0700) != 0) {
    SetError(error,
             "cannot close the folder for converted copies " + base + " to others: " + std::strerror(errno));
    return false;
  }
  return true;
}

// Removes the regular files of a folder given by its descriptor, and those of the folders in it
// (copies that keep their original's name live one folder deeper); returns how many.
int RemoveFilesIn(int dirFd, bool descend = true) {
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return 0;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return 0;
  }
  int removed = 0;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!descend) continue;
      const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      removed += RemoveFilesIn(sub, false);
      ::close(sub);
      ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    } else if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

// Removes the process folders in base whose process is gone: their lock can be taken.
int SweepBase(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (StartsWith(e->d_name, kLivePrefix) || StartsWith(e->d_name, kNewPrefix))
      names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : names) {
    std::string path = base;
    path.append("/").append(name);
    if (StartsWith(name.c_str(), kNewPrefix)) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
          st.st_mtime + kNewFolderAge < ::time(nullptr))
        ::rmdir(path.c_str());  // only an empty one goes
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Held by a living process (this one's own folder included), or a file system without
    // locks: left alone.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      removed += RemoveFilesIn(fd);
      ::rmdir(path.c_str());
    }
    ::close(fd);
  }
  return removed;
}

struct OwnFolder {
  std::string tempDir;  // the TMPDIR it lives in
  std::string path;     // <tempDir>/skylift-converted-<uid>/run-XXXXXX
  int lockFd = -1;      // the folder itself, locked while this process lives
};

// This process's folders (one per TMPDIR it converted into), emptied and removed when the
// process ends normally.
class OwnFolders {
 public:
  ~OwnFolders() {
    // A child forked without exec shares the folders but must not remove them.
    if (::getpid() != owner_) return;
    for (const OwnFolder& f : folders_) {
      RemoveFilesIn(f.lockFd);
      ::rmdir(f.path.c_str());
      ::close(f.lockFd);
      ::rmdir(BaseIn(f.tempDir).c_str());  // only when no other process has a folder there
    }
  }

  std::string Folder(std::string* error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::string tempDir = CurrentTempDir();
    const OwnFolder* folder = FolderIn(tempDir, error);
    if (folder != nullptr && ::access(folder->path.c_str(), W_OK) != 0) {
      Forget(tempDir);  // removed under us (a temp cleaner): make it again
      folder = FolderIn(tempDir, error);
    }
    return folder == nullptr ? std::string() : folder->path;
  }

  std::string Reserve(std::string* error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::string tempDir = CurrentTempDir();
    for (int attempt = 0; attempt < 2; ++attempt) {
      const OwnFolder* folder = FolderIn(tempDir, error);
      if (folder == nullptr) return {};
      std::string tpl = folder->path + "/tmpXXXXXX.tmp";
      // mkstemps creates the file (mode 0600) under a name nobody else holds.
      const int fd = ::mkstemps(tpl.data(), 4);
      if (fd >= 0) {
        ::close(fd);
        return tpl;
      }
      if (errno != ENOENT) {
        SetError(error, "cannot make a temporary file in " + folder->path + ": " + std::strerror(errno));
        return {};
      }
      Forget(tempDir);  // the folder was removed under us (a temp cleaner): make it again
    }
    SetError(error, "cannot make a temporary file in " + tempDir + ": " + std::strerror(ENOENT));
    return {};
  }

 private:
  const OwnFolder* FolderIn(const std::string& tempDir, std::string* error) {
    for (const OwnFolder& f : folders_)
      if (f.tempDir == tempDir) return &f;
    const std::string base = BaseIn(tempDir);
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
      SetError(error, "cannot make a temporary file in " + tempDir + ": " + std::strerror(errno));
      return nullptr;
    }
    if (!CheckBase(base, error)) return nullptr;
    SweepBase(base);  // the first conversion of a process sweeps as a start does
    // Made under a name sweeps pass over, locked, then named: no sweep sees it unlocked.
    std::string fresh = base + "/" + kNewPrefix + "XXXXXX";
    if (::mkdtemp(fresh.data()) == nullptr) {
      SetError(error, "cannot make a temporary file in " + base + ": " + std::strerror(errno));
      return nullptr;
    }
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      SetError(error, "cannot make a temporary file in " + base + ": " + std::strerror(errno));
      ::rmdir(fresh.c_str());
      return nullptr;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);  // without locks the folder is simply never swept
    const std::string live = base + "/" + kLivePrefix + fresh.substr(fresh.size() - 6);
    if (::rename(fresh.c_str(), live.c_str()) != 0) {
      SetError(error, "cannot make a temporary file in " + base + ": " + std::strerror(errno));
      ::close(fd);
      ::rmdir(fresh.c_str());
      return nullptr;
    }
    folders_.push_back({tempDir, live, fd});
    return &folders_.back();
  }

  void Forget(const std::string& tempDir) {
    for (auto it = folders_.begin(); it != folders_.end(); ++it) {
      if (it->tempDir != tempDir) continue;
      ::close(it->lockFd);
      folders_.erase(it);
      return;
    }
  }

  std::mutex mutex_;
  std::vector<OwnFolder> folders_;
  const pid_t owner_ = ::getpid();
};

OwnFolders& Folders() {
  static OwnFolders folders;
  return folders;
}

}  // namespace

std::string ReserveConvertedFile(std::string* error) { return Folders().Reserve(error); }

std::string ConvertedFilesFolder(std::string* error) { return Folders().Folder(error); }

void RemoveCopyFolder(const std::string& folder) {
  if (folder.empty()) return;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  RemoveFilesIn(fd, false);
  ::close(fd);
  ::rmdir(folder.c_str());
}

int SweepAbandonedConversions() {
  const std::string base = BaseIn(CurrentTempDir());
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0 || !CheckBase(base, nullptr)) return 0;
  return SweepBase(base);
}

}  // namespace skylift
