#pragma once
// What the upload record stores and answers: accounts, albums, files, entries, matches and the
// states of a run's files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skylift {

// An account at a service: the service kind as the account file stores it (0 Flickr, 1 Picasa,
// 2 Facebook; later kinds take the next numbers) and the account's user id at that service (its
// NSID, uid or user name: what stays the same when the account is renamed in Skylift).
struct AccountKey {
  int service = 0;
  std::string userId;
  bool operator==(const AccountKey&) const = default;
};

// An album at the service; an empty id is the service's default album (no album chosen).
struct AlbumRef {
  std::string id;
  std::string name;
  bool operator==(const AlbumRef&) const = default;
};

// What tells a file apart without reading it: its path, size and modification time. Paths are
// compared as given: give them absolute, as the queue holds them.
struct FileKey {
  std::string path;
  int64_t size = 0;
  int64_t mtimeNs = 0;  // nanoseconds since 1970
  bool operator==(const FileKey&) const = default;
};

// How a photo came to be on record. The numbers are stored.
enum class UploadOrigin {
  Sent = 0,            // this program sent it and the service answered with its id
  FoundAtService = 1,  // the service already had it (its own duplicate check, or an upload
                       // whose answer was lost and that was found there afterwards)
};

struct UploadEntry {
  int64_t id = 0;
  AccountKey account;
  std::string contentHash;       // SHA-256 of the original file's bytes, 32 raw bytes
  FileKey file;                  // as the file was when it was uploaded
  std::string photoId;           // the service's id of the photo
  std::string photoUrl;          // its address, empty when the service gave none
  AlbumRef album;                // the album it was uploaded to
  std::vector<AlbumRef> albums;  // every album it is known to be in, that one first
  int64_t uploadedAt = 0;        // seconds since 1970
  int sentSize = 0;              // 0: the original bytes were sent; else converted to JPEG this
                                 // many pixels on the long side
  UploadOrigin origin = UploadOrigin::Sent;
};

struct NewUpload {
  AccountKey account;
  FileKey file;
  std::string contentHash;  // 32 raw bytes, of the original file whatever was sent
  std::string photoId;      // required
  std::string photoUrl;
  AlbumRef album;
  int sentSize = 0;
  UploadOrigin origin = UploadOrigin::Sent;
  int64_t uploadedAt = 0;  // 0: now
};

enum class MatchKind {
  None,         // not on record for this account: send it
  SamePath,     // the same path, size and modification time as a recorded upload (no hashing)
  SameContent,  // another path, or the file was touched: found by its content hash
};

struct RecordMatch {
  MatchKind kind = MatchKind::None;
  UploadEntry entry;        // for SamePath and SameContent
  std::string contentHash;  // the hash when the look-up asked for it, else empty
};

struct HistoryFilter {
  std::optional<int> service;
  std::optional<std::string> userId;  // with service: one account
  std::string folder;                 // only files uploaded from this folder or below it (or this file)
  size_t limit = 0;                   // newest first; 0: all
};

// The run journal: a run's files in queue order and where each one stands. The numbers are stored.
enum class RunFileState {
  Waiting = 0,          // not yet started
  Sending = 1,          // its bytes are going out
  SentUnconfirmed = 2,  // its bytes went out but no answer came; the detail holds what the
                        // service gave to find it again (e.g. a Flickr ticket)
  Uploaded = 3,
  AlreadyUploaded = 4,  // on record (or found at the service) before it was sent
  Failed = 5,           // the detail holds the reason
  Skipped = 6,
};

// What a run was asked to do; enough to start it again on another day.
struct RunPlan {
  AccountKey account;
  std::string accountName;  // the account's name in Skylift, to find it again
  AlbumRef album;
  int sizeLimit = 0;    // 0: originals; else pictures reduced to this many pixels
  bool again = false;   // upload even what the record holds
  std::string options;  // further options as the caller writes them (kept as text)
};

struct RunFile {
  int position = 0;  // in queue order, from 0
  std::string path;
  RunFileState state = RunFileState::Waiting;
  std::string detail;    // the ticket of SentUnconfirmed, the reason of Failed or Skipped
  int64_t uploadId = 0;  // the record's entry, for Uploaded and AlreadyUploaded; 0 else
  int64_t changedAt = 0;
};

struct RunInfo {
  int64_t id = 0;
  RunPlan plan;
  int64_t startedAt = 0;
  int64_t changedAt = 0;
  std::vector<RunFile> files;
  // Files that still need work: Waiting, Sending, SentUnconfirmed and Failed.
  size_t Unfinished() const;
};

}  // namespace skylift
