#pragma once
// Why a file or folder the user named (in a file dialog, a drop, a paste, a hand-off list) did
// not go into the queue. The folder walk finds it on its worker; the front end says it once,
// file by file. What a named folder holds besides pictures is passed over without a word.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace skylift {

enum class NotQueuedReason {
  Missing,       // nothing of that name
  DanglingLink,  // a link whose target is gone
  Unreadable,    // the file or folder may not be read
  NotAFile,      // a device, pipe or socket
  NeverSent,     // a kind of file that is never uploaded (.db, .thb, .tmp, thumbs.db)
  Empty,         // a file of no bytes
  NotAPicture,   // no picture the imaging layer reads
  NoPictures,    // a folder in which the walk found no picture
};

struct NotQueuedFile {
  std::string path;
  NotQueuedReason reason = NotQueuedReason::Missing;
  friend bool operator==(const NotQueuedFile&, const NotQueuedFile&) = default;
};

// Why the file at `path` (not a folder) cannot be queued; nothing when it can. `isImage`
// decides whether it is a picture (the imaging layer's test when empty). Reads the disk.
std::optional<NotQueuedReason> NamedFileProblem(const std::string& path,
                                                const std::function<bool(const std::string&)>& isImage = {});
// Why nothing at `path` can be looked at (no file, a dangling link, no permission); nothing
// when it exists.
std::optional<NotQueuedReason> NamedPathMissing(const std::string& path);

// The reason in the current language.
std::string NotQueuedText(NotQueuedReason reason);
// "path: reason" lines, one per file, for the list the front end shows.
std::string NotQueuedList(const std::vector<NotQueuedFile>& files);

}  // namespace skylift
