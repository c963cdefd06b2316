#pragma once
// Small pictures of many files for a list that shows a few of them at a time: made on worker
// threads of low priority, for the files the list wants now (the rows on screen), most wanted
// first; what scrolled away before its turn is not made. Kept in memory (the most recently used
// ones, up to a count) and, when a folder is given, on disk, so that a queue that comes back
// at the next start needs no decoding. A disk entry is named after the file's path, size,
// modification time and the side, so an edited file gets a new picture; the folder is kept to
// a count of entries, the least recently used going first.
//
// Threads: every call may come from any thread; `onReady` runs on a worker.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "imaging/ImageSession.h"

namespace skylift {

class ThumbnailCache {
 public:
  using Picture = std::shared_ptr<const RgbaBitmap>;
  using Maker = std::function<std::optional<RgbaBitmap>(const std::string& path, int32_t side)>;
  struct Options {
    int32_t side = 32;
    size_t memoryEntries = 4096;  // pictures kept in memory (4 KB each at 32 pixels)
    std::string diskFolder;       // empty: memory only
    size_t diskEntries = 25000;   // pictures kept on disk
    int workers = 2;
    Maker make;  // default: MakeThumbnail
  };
  // The picture of `path` is in memory now (made, read from disk, or known not to be makeable).
  using Ready = std::function<void(const std::string& path)>;

  ThumbnailCache(Options options, Ready onReady);
  // Stops the workers after the pictures under way; nothing is called afterwards.
  ~ThumbnailCache();
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  struct Lookup {
    bool known = false;  // made or tried: `picture` is empty for a file that is no picture
    Picture picture;
  };
  // What memory holds for `path` (never reads the disk).
  Lookup Find(const std::string& path);
  // The paths wanted now, most wanted first; what earlier calls wanted and no worker has begun
  // is dropped.
  void Want(const std::vector<std::string>& paths);
  // Paused, the workers take no new picture (the one under way is finished): an upload run's
  // conversions have the machine meanwhile.
  void Pause(bool paused);
  // Waits until nothing is wanted or under way (tests, benchmarks); not while paused.
  void WaitIdle();

  struct Counts {
    size_t made = 0;      // decoded from the file
    size_t fromDisk = 0;  // read from the disk cache
    size_t failed = 0;    // no picture could be made
  };
  Counts Made() const;
  int32_t side() const { return options_.side; }

 private:
  void Work(bool pruneFirst);
  Picture Produce(const std::string& path, bool& fromDisk);
  void Keep(const std::string& path, Picture picture);
  void PruneDisk();

  Options options_;
  Ready onReady_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> wanted_;
  std::unordered_set<std::string> underWay_;
  std::list<std::pair<std::string, Picture>> lru_;  // most recently used first
  std::unordered_map<std::string, std::list<std::pair<std::string, Picture>>::iterator> byPath_;
  Counts counts_;
  int busy_ = 0;
  bool paused_ = false;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Where the window keeps its list's pictures: $XDG_CACHE_HOME/Corvane/Skylift/thumbnails-<side>.
std::string ThumbnailCacheFolder(int32_t side);

}  // namespace skylift
