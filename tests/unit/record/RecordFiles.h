#pragma once
// Pictures on disk and the uploads the run would record for them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "TempDir.h"
#include "record/UploadRecord.h"

namespace skylift::test {

inline const AccountKey kAlice{0, "10000001@N01"};      // Flickr
inline const AccountKey kAliceBook{2, "10000001@N01"};  // the same id at Facebook
inline const AccountKey kBob{0, "10000002@N01"};        // another Flickr account

// A look-up that must be answered without reading the file.
inline std::string HashNotWanted() {
  ADD_FAILURE() << "the file was hashed although its path, size and time were on record";
  return std::string(32, '\0');
}

inline std::function<std::string()> HashOf(const std::string& path) {
  return [path] { return ContentHashOfFile(path); };
}

inline NewUpload UploadOf(const AccountKey& account, const std::string& path, const std::string& photoId,
                          const AlbumRef& album = {}) {
  NewUpload u;
  u.account = account;
  u.file = FileKeyOf(path);
  u.contentHash = ContentHashOfFile(path);
  u.photoId = photoId;
  u.photoUrl = "https://photos.example/" + photoId;
  u.album = album;
  return u;
}

inline RecordMatch FindFile(UploadRecord& record, const AccountKey& account, const std::string& path) {
  return record.Find(account, FileKeyOf(path), HashOf(path));
}

// Sets a file's modification time to `seconds` since 1970, as `touch -d` would.
inline void SetMtime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

inline std::string Move(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::filesystem::rename(from, to);
  return to;
}

}  // namespace skylift::test
