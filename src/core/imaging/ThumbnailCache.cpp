#include "imaging/ThumbnailCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/AtomicFile.h"
#include "app/Paths.h"
#include "imaging/Thumbnail.h"
#include "text/Digest.h"

namespace skylift {
namespace {

constexpr const char* kEntrySuffix = ".rgba";

// Raw RGBA, exactly side * side * 4 bytes: one disk block at 32 pixels, nothing to decode, and a
// cut entry shows by its size.
std::string EntryName(const std::string& path, const struct stat& st, int32_t side) {
  const std::string key =
      path + '\0' + std::to_string(st.st_size) + '\0' +
      std::to_string(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) + '\0' +
      std::to_string(side);
  return MD5Hex(key) + kEntrySuffix;
}

bool WriteEntry(const std::string& target, const RgbaBitmap& bmp) {
  // A cache entry is not worth a flush to disk: one lost in a crash is made again.
  const std::string tmp = target + ".tmp-" + std::to_string(gettid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = reinterpret_cast<const char*>(bmp.pixels.data());
  size_t left = bmp.pixels.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  const bool ok = ::close(fd) == 0 && left == 0 && ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

std::string ThumbnailCacheFolder(int32_t side) {
  return UserCacheHome() + "/Corvane/Skylift/thumbnails-" + std::to_string(side);
}

ThumbnailCache::ThumbnailCache(Options options, Ready onReady)
    : options_(std::move(options)), onReady_(std::move(onReady)) {
  if (!options_.make)
    options_.make = [](const std::string& path, int32_t side) { return MakeThumbnail(path, side); };
  if (options_.memoryEntries == 0) options_.memoryEntries = 1;
  const int workers = std::max(1, options_.workers);
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] { Work(i == 0); });
}

ThumbnailCache::~ThumbnailCache() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wanted_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

ThumbnailCache::Lookup ThumbnailCache::Find(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = byPath_.find(path);
  if (it == byPath_.end()) return {};
  lru_.splice(lru_.begin(), lru_, it->second);
  return {true, it->second->second};
}

void ThumbnailCache::Want(const std::vector<std::string>& paths) {
  {
    std::lock_guard lock(mutex_);
    wanted_.clear();
    for (const auto& p : paths)
      if (!byPath_.count(p) && !underWay_.count(p)) wanted_.push_back(p);
  }
  wake_.notify_all();
}

void ThumbnailCache::Pause(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  wake_.notify_all();
}

void ThumbnailCache::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return wanted_.empty() && busy_ == 0; });
}

ThumbnailCache::Counts ThumbnailCache::Made() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void ThumbnailCache::Work(bool pruneFirst) {
  // Pictures for a list wait behind the upload's conversions and the window itself.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  if (pruneFirst && !options_.diskFolder.empty()) PruneDisk();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || (!paused_ && !wanted_.empty()); });
    if (stop_) return;
    std::string path = std::move(wanted_.front());
    wanted_.pop_front();
    if (byPath_.count(path) || !underWay_.insert(path).second) {
      if (wanted_.empty() && busy_ == 0) idle_.notify_all();
      continue;
    }
    ++busy_;
    lock.unlock();
    bool fromDisk = false;
    Picture picture;
    try {
      picture = Produce(path, fromDisk);
    } catch (...) {
      picture = nullptr;  // a file that cannot be read has no picture; the list goes on
    }
    lock.lock();
    underWay_.erase(path);
    --busy_;
    if (fromDisk)
      ++counts_.fromDisk;
    else if (picture)
      ++counts_.made;
    else
      ++counts_.failed;
    Keep(path, std::move(picture));
    const bool idle = wanted_.empty() && busy_ == 0;
    lock.unlock();
    if (onReady_) onReady_(path);
    if (idle) idle_.notify_all();
    lock.lock();
  }
}

ThumbnailCache::Picture ThumbnailCache::Produce(const std::string& path, bool& fromDisk) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const size_t bytes = static_cast<size_t>(options_.side) * static_cast<size_t>(options_.side) * 4;
  std::string entry;
  if (!options_.diskFolder.empty()) {
    entry = options_.diskFolder + "/" + EntryName(path, st, options_.side);
    const SmallFileRead read = ReadSmallFile(entry, bytes);
    if (read.status == SmallFileRead::Status::Ok && read.bytes.size() == bytes) {
      auto bmp = std::make_shared<RgbaBitmap>(options_.side, options_.side);
      std::copy(read.bytes.begin(), read.bytes.end(), reinterpret_cast<char*>(bmp->pixels.data()));
      ::utimensat(AT_FDCWD, entry.c_str(), nullptr, 0);  // recently used: pruned last
      fromDisk = true;
      return bmp;
    }
  }
  std::optional<RgbaBitmap> made = options_.make(path, options_.side);
  if (!made || made->width != options_.side || made->height != options_.side || made->pixels.size() != bytes)
    return nullptr;
  if (!entry.empty() && MakeDirs(options_.diskFolder)) WriteEntry(entry, *made);
  return std::make_shared<RgbaBitmap>(std::move(*made));
}

void ThumbnailCache::Keep(const std::string& path, Picture picture) {
  lru_.emplace_front(path, std::move(picture));
  byPath_[path] = lru_.begin();
  while (lru_.size() > options_.memoryEntries) {
    byPath_.erase(lru_.back().first);
    lru_.pop_back();
  }
}

void ThumbnailCache::PruneDisk() {
  DIR* dir = ::opendir(options_.diskFolder.c_str());
  if (!dir) return;
  struct Entry {
    std::string path;
    int64_t used;
  };
  std::vector<Entry> entries;
  const std::string suffix = kEntrySuffix;
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    const std::string path = options_.diskFolder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (name.find(".tmp-") != std::string::npos) {
      if (now - st.st_mtime > 60) ::unlink(path.c_str());  // a writer that died
      continue;
    }
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      entries.push_back({path, static_cast<int64_t>(st.st_mtime)});
  }
  ::closedir(dir);
  if (entries.size() <= options_.diskEntries) return;
  // Down to four fifths, so that the next starts do not prune again at once.
  const size_t keep = options_.diskEntries / 5 * 4;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used > b.used; });
  for (size_t i = keep; i < entries.size(); ++i) ::unlink(entries[i].path.c_str());
}

}  // namespace skylift
