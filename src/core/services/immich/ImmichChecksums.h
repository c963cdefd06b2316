#pragma once
// The SHA-1 of the files an Immich run sends, remembered by the file's identity (device, inode,
// size, modification time to the nanosecond), so that a second run of the same files asks the
// server about them without reading them again. A file that changed in any of these is read
// anew. The store is a plain cache: losing it, or a line that cannot be read, costs only the
// reading; it holds no paths and no names.
//
// Thread-safe: the workers of one run hash side by side.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace skylift {

class ImmichChecksums {
 public:
  // At most this many files are remembered; the ones used least recently go first.
  static constexpr size_t kMaxEntries = 200000;

  // `file` empty: nothing is read or written, every checksum is computed.
  explicit ImmichChecksums(std::string file = {});
  ImmichChecksums(const ImmichChecksums&) = delete;
  ImmichChecksums& operator=(const ImmichChecksums&) = delete;

  // The file's SHA-1 as 40 lower-case hexadecimal digits, from the store when the file is the
  // one it was, else read. Throws std::runtime_error when the file cannot be read.
  std::string Of(const std::string& path);
  // Several at once on up to `threads` threads; one per path, in order. A file that cannot be
  // read gives an empty text and its reason in `errors` (same index).
  std::vector<std::string> OfAll(const std::vector<std::string>& paths, size_t threads,
                                 std::vector<std::string>* errors = nullptr);

  // Writes what was learnt since the store was read, merged with what other processes wrote
  // meanwhile. False with a reason when the file could not be written (the checksums stay good).
  bool Save(std::string& error);

  const std::string& file() const { return file_; }

 private:
  struct Identity {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator<(const Identity& o) const;
  };
  struct Entry {
    std::string sha1;
    uint64_t used = 0;  // order of last use; higher is newer
  };
  static bool IdentityOf(int fd, Identity& out);
  void LoadLocked();
  static void ParseInto(const std::string& text, std::map<Identity, Entry>& into);

  const std::string file_;
  std::mutex mutex_;
  bool loaded_ = false;
  bool changed_ = false;
  uint64_t clock_ = 0;
  std::map<Identity, Entry> entries_;
};

}  // namespace skylift
