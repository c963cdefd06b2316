#pragma once
// The queue kept between starts of the window: each item's file, display name, marks and what
// was read or set for it, one JSON object a line after a line naming the format. Written whole
// through a temporary file and a rename (app/AtomicFile), so a crash leaves the old queue or the
// new one, never a part; a save hands its snapshot to a worker (QueueSaver), so a large queue
// never holds the caller. Loading looks at each file again: one that is gone comes back marked
// missing, not dropped. Lines that cannot be read are passed over (a damaged field of an item's
// edits loses that field alone) and the file is kept aside for a person to look at; what could
// be read comes back.
//
// Keys of an item line (all optional but "path"; unknown keys are passed over, so an older
// program reads a newer file): path, name (display name, when not the file's own), size
// (rounded), uploaded, dev, ino, bytes, mtime, link (what the path named when queued), taken,
// taken_read, edits (the user's edits, only the fields set: title, description, tags as a list,
// privacy as a word; a field that cannot be read is lost alone, never its item). Texts that are
// not UTF-8 go as Base64 under "<key>_b64" (tags: the whole list).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "queue/FileQueue.h"

namespace skylift {

inline constexpr int kQueueStoreVersion = 1;

// $XDG_DATA_HOME/Corvane/CSkylift/queue.jsonl
std::string QueueStorePath();

// The file's text for these items.
std::string QueueStoreText(const std::vector<QueueItem>& items);

struct KeptQueue {
  std::vector<QueueItem> items;  // in queue order; ids are the queue's to give
  size_t missing = 0;            // items whose file is gone (marked `missing`)
  size_t unreadable = 0;         // lines passed over
  size_t editsLost = 0;          // items that came back without some of their edits
  std::string message;           // for the user; empty when all went well
  std::string keptAt;            // where a damaged file was kept, else empty
};

// Reads the text of a kept queue (no disk access: `missing` is not looked at).
KeptQueue ParseQueueStore(std::string_view text);

// Reads the kept queue at `path` and looks at each file (missing when it is gone or no longer a
// regular file). A missing store is an empty queue; a damaged one is moved aside
// ("<path>.damaged-<time>") with a message, keeping what could be read.
KeptQueue LoadQueueStore(const std::string& path);

// Writes the items to `path` as one atomic replacement; false with the reason.
bool SaveQueueStore(const std::string& path, const std::vector<QueueItem>& items, std::string& error);

// Saves snapshots on a worker of its own; only the newest snapshot waiting is written.
class QueueSaver {
 public:
  explicit QueueSaver(std::string path);
  // Writes what waits, then stops.
  ~QueueSaver();
  QueueSaver(const QueueSaver&) = delete;
  QueueSaver& operator=(const QueueSaver&) = delete;

  // Any thread: `items` replace a snapshot that waits.
  void Save(std::vector<QueueItem> items);
  // Waits until every snapshot handed over is written; the last error, empty when none.
  std::string Flush();
  // Snapshots written so far (tests).
  size_t Written() const;

 private:
  void Work();

  std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::optional<std::vector<QueueItem>> waiting_;
  bool writing_ = false;
  bool stop_ = false;
  size_t count_ = 0;
  std::string lastError_;
  std::thread worker_;
};

}  // namespace skylift
