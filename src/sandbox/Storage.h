#pragma once
// What arrived at the sandbox: files on disk under DATA/<service>/<user>/<album>/ and the records
// the pages list. Services register their albums and files here; the pages read a snapshot.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skylift::sandbox {

struct StoredFile {
  std::string id;    // the service's id of the photo
  std::string name;  // file name as the client sent it
  std::string title;
  std::string storedName;  // name inside the album folder
  uint64_t size = 0;
  std::string sha256;  // of the stored bytes, lower-case hex; filled in by AddFile
  // The photo's own fields as the upload carried them (title, description, tags, privacy, ...),
  // name and value in the order received, for tests to read back.
  std::vector<std::pair<std::string, std::string>> fields;
};

struct AlbumView {
  std::string id;  // folder name
  std::string title;
  std::vector<StoredFile> files;
};

struct UserView {
  std::string name;
  std::vector<AlbumView> albums;
};

struct ServiceView {
  std::string name;
  std::vector<UserView> users;
};

// True for a name usable as one folder level: not empty, not "." or "..", at most 128 bytes, no
// slash, backslash or control character.
bool IsSafeSegment(std::string_view s);

// A file name made safe for disk: folders dropped, control characters, slashes and
// backslashes replaced, at most 150 bytes; "photo" when nothing is left.
std::string SafeFileName(std::string_view name);

class Storage {
 public:
  explicit Storage(std::string root);

  const std::string& root() const { return root_; }

  // Registers an album (or renames it) so that pages list it even while empty.
  bool SetAlbum(const std::string& service, const std::string& user, const std::string& album,
                const std::string& title, std::string& error);

  // A new, unused path in the album's folder (the folder is created) for a file still
  // arriving; hidden from the pages. Empty on error.
  std::string IncomingPath(const std::string& service, const std::string& user, const std::string& album,
                           std::string& error);

  // Moves a completely received file from its incoming path to its final name and records it.
  // file.storedName is filled in.
  bool AddFile(const std::string& service, const std::string& user, const std::string& album,
               StoredFile& file, const std::string& incomingPath, std::string& error);

  // Puts a recorded file into another album of the same user: moved out of `from` when `move`
  // is set, otherwise linked (or copied) so that it is in both.
  bool PlaceFile(const std::string& service, const std::string& user, const std::string& id,
                 const std::string& from, const std::string& to, bool move, std::string& error);

  // The disk path of a recorded file; false when there is none by that name.
  bool FindFile(const std::string& service, const std::string& user, const std::string& album,
                const std::string& storedName, std::string& path) const;

  std::vector<ServiceView> Snapshot() const;

  // Forgets every record and removes every file of the given service (all when empty).
  void Clear(const std::string& service = std::string());

 private:
  AlbumView* FindAlbum(const std::string& service, const std::string& user, const std::string& album);
  AlbumView& EnsureAlbum(const std::string& service, const std::string& user, const std::string& album);
  std::string Dir(const std::string& service, const std::string& user, const std::string& album) const;

  std::string root_;
  mutable std::mutex mutex_;
  std::vector<ServiceView> services_;
  unsigned incomingSerial_ = 0;
};

}  // namespace skylift::sandbox
