#pragma once
// Small files that are replaced whole (the account file, the settings files): read with a size
// limit and never through something that is not a regular file, written through a temporary
// file beside them (user-only, flushed, renamed into place, the folder flushed), under an flock
// that every writer of the file takes. Writers hold the lock while their temporary file exists,
// so a temporary file seen under the lock belongs to a writer that died and may be swept away.
// A damaged file is moved aside, never overwritten.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

struct SmallFileRead {
  enum class Status {
    Ok,
    Missing,     // no such file
    NotRegular,  // a folder, FIFO, device or socket stands there; it was not read
    TooLarge,    // larger than the limit; not read into memory
    Error,       // could not be opened or read (see error)
  };
  Status status = Status::Ok;
  std::string bytes;
  int error = 0;  // errno of Missing and Error
};
// Reads a whole file of at most maxBytes. Opened without waiting (a FIFO in the file's place must
// not hang the caller) and checked on the descriptor, so a swap after a check cannot slip in.
SmallFileRead ReadSmallFile(const std::string& path, size_t maxBytes);

// How long to wait for a lock that another process holds.
struct LockWait {
  // Give up after this long (negative: wait for ever).
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Still waiting after this long: onWaiting is called once, so the user hears why nothing moves.
  std::chrono::milliseconds noticeAfter{std::chrono::seconds(1)};
  std::function<void()> onWaiting;
};

// An exclusive flock, released when the object goes (or the process ends, however it ends).
class FileLock {
 public:
  enum class On {
    LockFile,  // a file of its own (made when missing, never through a symbolic link)
    Folder,    // the folder itself
  };
  enum class Result { Taken, TimedOut, Failed };

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Waits as `wait` says. TimedOut and Failed leave `error` with the reason.
  Result Take(const std::string& path, On on, const LockWait& wait, std::string& error);
  // Takes the lock only when it is free at once.
  bool TryTake(const std::string& path, On on);
  bool held() const { return fd_ >= 0; }
  void Release();

 private:
  bool Open(const std::string& path, On on, std::string& error);
  int fd_ = -1;
};

// Writes `bytes` to a new temporary file "<target><infix>XXXXXX" beside `target`, mode 0600,
// flushed to disk; its name in `tmp`. Nothing is left behind on failure.
bool WriteTempFile(const std::string& target, std::string_view infix, std::string_view bytes,
                   std::string& tmp, std::string& error);
// Renames `tmp` over `target` and flushes the folder; `tmp` is removed on failure.
bool CommitTempFile(const std::string& tmp, const std::string& target, std::string& error);
// Both: `target` holds either its old bytes or `bytes`, never a part.
bool ReplaceFileAtomically(const std::string& target, std::string_view infix, std::string_view bytes,
                           std::string& error);
// Keeps the file about to be replaced as `copy` (a hard link, else a copy written atomically).
// False with a warning when no copy could be kept.
bool KeepCopy(const std::string& target, const std::string& copy, std::string& warning);

// What temporary files of one target look like: "<file><infix>" and the six characters mkostemp
// puts in, or "<file><name>" exactly.
struct TempNames {
  std::vector<std::string> infixes;
  std::vector<std::string> names;
  // Six lower-case letters are spared: a person may have made such a file ("settings.ini.backup").
  bool spareLowerCase = false;
};
// Removes the regular files beside `target` that match; call with the writers' lock held.
// False when the folder cannot be read.
bool RemoveStaleTemps(const std::string& target, const TempNames& names);

// Renames `from` to `to` unless `to` exists (errno EEXIST then); on file systems without
// RENAME_NOREPLACE through a hard link, which never replaces either.
bool RenameNoReplace(const std::string& from, const std::string& to);

// The n-th name (n from 1) a file moved aside may take.
using AsideName = std::function<std::string(int n)>;
// "<path><suffix>", then "<path><suffix>.2", ...
AsideName NumberedAside(const std::string& path, const std::string& suffix);
// "<path><suffix>-<local time>", then "...-2", ...
AsideName TimedAside(const std::string& path, const std::string& suffix);

struct AsideResult {
  enum class Status { Kept, Gone, Failed } status = Status::Failed;
  std::string keptAt;  // where the file now lies (Kept)
  int error = 0;       // errno (Failed)
};
enum class AsideMode {
  Move,         // the file leaves its place
  KeepInPlace,  // a hard link: the file stays until a new one is renamed over it (a move where
                // the file system has no hard links)
};
// Keeps `path` under the first free name; never replaces a file. Gone: there was nothing to keep.
AsideResult MoveAside(const std::string& path, const AsideName& names, AsideMode mode);

// Flushes a folder's entries (after a rename in it).
void SyncFolder(const std::string& folder);
// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace skylift
