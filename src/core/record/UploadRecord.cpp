#include "record/UploadRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/AtomicFile.h"
#include "app/Paths.h"
#include "record/RecordCore.h"
#include "record/RecordSchema.h"
#include "record/Sqlite.h"
#include "text/Digest.h"

namespace skylift {

using record_detail::LockByte;
using record_detail::Now;

namespace {

constexpr size_t kHashBytes = 32;
constexpr off_t kOpenLockByte = 0;  // run ids start at 1, so byte 0 is free for opening

const char* const kEntryColumns =
    "id, service, account, sha256, path, size, mtime_ns, photo_id, photo_url, album_id, album_name, "
    "uploaded_at, sent_size, origin";

std::string ErrnoText(int err) { return std::strerror(err); }

UploadEntry ReadEntry(const SqliteStatement& s) {
  UploadEntry e;
  e.id = s.Int(0);
  e.account.service = static_cast<int>(s.Int(1));
  e.account.userId = s.Text(2);
  e.contentHash = s.Blob(3);
  e.file.path = s.Text(4);
  e.file.size = s.Int(5);
  e.file.mtimeNs = s.Int(6);
  e.photoId = s.Text(7);
  e.photoUrl = s.Text(8);
  e.album.id = s.Text(9);
  e.album.name = s.Text(10);
  e.uploadedAt = s.Int(11);
  e.sentSize = static_cast<int>(s.Int(12));
  e.origin = static_cast<UploadOrigin>(s.Int(13));
  return e;
}

// "/a/b/" and "/a/b" are the same folder; "/" stays "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// SQL that matches `column` against a file or folder: ?N is the path itself, ?N+1 the path with
// "/" after it, ?N+2 the path with "0" ('/' + 1) after it: everything below the folder sorts
// between the last two, so the index on the column serves the range.
std::string UnderPath(const std::string& column, int n) {
  const std::string a = std::to_string(n), b = std::to_string(n + 1), c = std::to_string(n + 2);
  return "(" + column + " = ?" + a + " OR (" + column + " >= ?" + b + " AND " + column + " < ?" + c + "))";
}

void BindUnderPath(SqliteStatement& s, int n, const std::string& path) {
  const std::string base = path == "/" ? std::string() : path;
  s.Bind(n, path).Bind(n + 1, base + "/").Bind(n + 2, base + "0");
}

// What the database header says about the file: false with the reason when it cannot be a
// whole SQLite file. Only what is certain counts; the quick check finds the rest.
bool HeaderLooksWhole(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;  // opening it will say what is wrong
  struct stat st {};
  unsigned char h[100];
  ssize_t got = 0;
  if (fstat(fd, &st) == 0 && st.st_size > 0) got = pread(fd, h, sizeof h, 0);
  close(fd);
  if (st.st_size == 0) return true;  // an empty file is a new database
  if (got != static_cast<ssize_t>(sizeof h) || std::memcmp(h, "SQLite format 3", 16) != 0) {
    why = "it is not a database";
    return false;
  }
  auto be32 = [&](int at) {
    return (uint32_t{h[at]} << 24) | (uint32_t{h[at + 1]} << 16) | (uint32_t{h[at + 2]} << 8) | h[at + 3];
  };
  const uint32_t pageSize = h[16] == 0 && h[17] == 1 ? 65536u : (uint32_t{h[16]} << 8) | h[17];
  const uint32_t pages = be32(28);
  // The page count is to be trusted only when it was written with the last change.
  if (be32(24) == be32(92) && pages > 0 &&
      static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(pages) * pageSize) {
    why = "it is cut short: " + std::to_string(st.st_size) + " of " +
          std::to_string(static_cast<uint64_t>(pages) * pageSize) + " bytes";
    return false;
  }
  return true;
}

// Moves the damaged file (and its write-ahead log) aside as <path>.damaged-<time>[-n]; the shared
// memory index belongs to the old file and goes.
bool MoveDamagedAside(const std::string& path, std::string& movedTo, std::string& error) {
  const AsideResult aside = MoveAside(path, TimedAside(path, ".damaged"), AsideMode::Move);
  if (aside.status != AsideResult::Status::Kept) {
    error = ErrnoText(aside.status == AsideResult::Status::Gone ? ENOENT : aside.error);
    return false;
  }
  movedTo = aside.keptAt;
  if (access((path + "-wal").c_str(), F_OK) == 0) RenameNoReplace(path + "-wal", movedTo + "-wal");
  unlink((path + "-shm").c_str());
  return true;
}

std::unique_ptr<SqliteDatabase> Connect(const std::string& path, const RecordOptions& options) {
  auto db = std::make_unique<SqliteDatabase>(path);
  db->SetBusyTimeout(static_cast<int>(options.busyTimeout.count()));
  db->Exec("PRAGMA foreign_keys = ON");
  return db;
}

// Takes the file into use once it is known to be sound and of a version this program writes.
void UseWriteAheadLog(SqliteDatabase& db) {
  db.Prepare("PRAGMA journal_mode = WAL")->Step();
  // Every commit reaches the disk: a record that forgets an upload after a power cut would send
  // the file twice.
  db.Exec("PRAGMA synchronous = FULL");
  // Look-ups in a large record touch pages all over the file; reading them through a mapping
  // instead of a system call each halves their time. SQLite maps only what the file holds.
  db.Exec("PRAGMA mmap_size = 1073741824");
}

// Left by a process that found damage in use: the next start checks the whole file.
std::string CheckMarkPath(const std::string& path) { return path + ".check"; }

// Small files every time; larger ones (the check reads all of it) when damage was seen in use.
bool WantsQuickCheck(const std::string& path, const RecordOptions& options) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return st.st_size <= options.quickCheckUpTo || access(CheckMarkPath(path).c_str(), F_OK) == 0;
}

void QuickCheck(SqliteDatabase& db) {
  auto qc = db.Prepare("PRAGMA quick_check");
  std::string problems;
  while (qc->Step()) {
    const std::string line = qc->Text(0);
    if (line == "ok") break;
    if (problems.size() < 300) problems += (problems.empty() ? "" : "; ") + line;
  }
  if (!problems.empty()) throw SqliteError(SQLITE_CORRUPT, "the quick check failed: " + problems);
}

// The lock that lets one process at a time open the file, waited for at most `patience`: a
// process stopped while it held the lock must not hang every later start.
class OpenLock {
 public:
  ~OpenLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool Take(const std::string& path, std::chrono::milliseconds patience) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!LockByte(fd_, kOpenLockByte)) {
      if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  int fd_ = -1;
};

}  // namespace

namespace record_detail {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

bool LockByte(int fd, off_t byte) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace record_detail

FileKey FileKeyOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw RecordError("cannot read " + path + ": " + ErrnoText(errno));
  FileKey id;
  id.path = path;
  id.size = static_cast<int64_t>(st.st_size);
  id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

std::string ContentHashOfFile(const std::string& path) { return DigestOfFile(path, DigestAlgorithm::Sha256); }

std::string UploadRecordPath() { return UserDataHome() + "/Corvane/Common/skylift-record.db"; }

// ---------------------------------------------------------------------------------------------
// Notes of files found by content

void UploadRecordCore::NoteSeen(const AccountKey& account, const FileKey& file, int64_t uploadId) {
  pendingSeen_.push_back({account, file, uploadId});
}

void UploadRecordCore::FlushSeenIfMany() {
  if (pendingSeen_.size() < kMaxPendingSeen) return;
  try {
    SqliteWriteTransaction tx(*db);
    FlushSeenLocked();
    tx.Commit();
  } catch (const SqliteError&) {
    // Busy for long: the notes wait for the next write, but not without end; a note lost costs
    // only a hash.
    if (pendingSeen_.size() > kMaxPendingSeen * 64)
      pendingSeen_.erase(pendingSeen_.begin(), pendingSeen_.begin() + pendingSeen_.size() / 2);
  }
}

int64_t UploadRecordCore::PendingSeen(const AccountKey& account, const FileKey& file) const {
  for (auto it = pendingSeen_.rbegin(); it != pendingSeen_.rend(); ++it)
    if (it->file == file && it->account == account) return it->uploadId;
  return 0;
}

void UploadRecordCore::FlushSeenLocked() {
  if (pendingSeen_.empty()) return;
  // An upload forgotten meanwhile (by another process too) takes its notes with it.
  auto s = db->Cached(
      "INSERT OR REPLACE INTO seen_path (path, service, account, size, mtime_ns, upload_id) "
      "SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS (SELECT 1 FROM upload WHERE id = ?6)");
  for (const auto& n : pendingSeen_) {
    s->Reset();
    s->Bind(1, n.file.path).Bind(2, n.account.service).Bind(3, n.account.userId).Bind(4, n.file.size);
    s->Bind(5, n.file.mtimeNs).Bind(6, n.uploadId).Run();
  }
  pendingSeen_.clear();
}

UploadRecordCore::~UploadRecordCore() {
  try {
    if (pendingSeen_.empty()) return;
    SqliteWriteTransaction tx(*db);
    FlushSeenLocked();
    tx.Commit();
  } catch (const std::exception&) {
    // Only a cache: the files are hashed once more next time.
  }
}

RecordError UploadRecordCore::Failure(const std::string& what, const SqliteError& e) const {
  if (e.damaged() && !inMemory())
    close(open(CheckMarkPath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  return RecordError(what + ": " + e.what());
}

// ---------------------------------------------------------------------------------------------
// Opening

UploadRecord::~UploadRecord() = default;

const std::string& UploadRecord::path() const { return core_->path; }

std::unique_ptr<UploadRecord> UploadRecord::Open(const std::string& path, RecordOpening* opening,
                                                 const RecordOptions& options) {
  RecordOpening local;
  RecordOpening& out = opening ? *opening : local;
  out = {};
  auto inMemory = [&](const std::string& why) {
    out.inMemory = true;
    out.message = why + "; uploads of this session are not remembered";
    auto db = Connect(":memory:", options);
    MigrateRecord(*db);
    return std::unique_ptr<UploadRecord>(
        new UploadRecord(std::make_shared<UploadRecordCore>("", std::move(db))));
  };
  if (path.empty()) return inMemory("the upload record is kept in memory");

  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash)))
    return inMemory("cannot make the folder of the upload record " + path + ": " + ErrnoText(errno));
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return inMemory("the upload record " + path + " is not a regular file; it is left alone");

  // One process at a time looks at the file, moves a damaged one aside and migrates, so that no
  // one moves aside a fresh record another process has just made.
  OpenLock lock;
  // Without the lock the file is used, but never moved aside: another process may be making a
  // fresh one in its place.
  const bool locked = lock.Take(path + ".lock", options.busyTimeout);

  std::string damage;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string why;
    try {
      // The header alone may be caught halfway through another process's checkpoint, so what it
      // shows is only a reason to check the whole file.
      std::string doubt;
      const bool doubtful = !HeaderLooksWhole(path, doubt);
      auto db = Connect(path, options);
      // Reading the version reads the header: garbage shows here as "file is not a database".
      int64_t version = 0;
      try {
        version = db->QueryInt("PRAGMA user_version");
      } catch (const SqliteError& e) {
        if (doubtful && e.damaged()) throw SqliteError(e.code(), doubt + "; " + e.what());
        throw;
      }
      if (version > kSchemaVersion)
        throw RecordSchemaError("it was written by a newer Skylift (version " + std::to_string(version) + ")",
                                true);
      try {
        if (attempt == 0 && (doubtful || WantsQuickCheck(path, options))) QuickCheck(*db);
      } catch (const SqliteError& e) {
        if (doubtful) throw SqliteError(e.code(), doubt + "; " + e.what());
        throw;
      }
      UseWriteAheadLog(*db);
      const int found = MigrateRecord(*db);
      unlink(CheckMarkPath(path).c_str());
      if (found > 0 && found < kSchemaVersion) out.migratedFrom = found;
      auto record = std::unique_ptr<UploadRecord>(
          new UploadRecord(std::make_shared<UploadRecordCore>(path, std::move(db))));
      if (!damage.empty())
        out.message = "the upload record " + path + " was damaged (" + damage + "); it was moved to " +
                      out.movedTo + " and a fresh record was started";
      record->PruneRuns(options.keepUnfinishedRuns);
      return record;
    } catch (const RecordSchemaError& e) {
      if (e.newer()) return inMemory("the upload record " + path + " cannot be used: " + e.what());
      why = e.what();
    } catch (const SqliteError& e) {
      // Busy past the time-out, no space, no permission: the file may be sound, so it stays.
      if (!e.damaged()) return inMemory("cannot open the upload record " + path + ": " + e.what());
      why = e.what();
    } catch (const std::exception& e) {
      return inMemory("cannot open the upload record " + path + ": " + e.what());
    }
    if (attempt > 0) break;
    if (!locked)
      return inMemory("the upload record " + path + " is damaged (" + why +
                      "), and another process holds it: it is left as it is");
    damage = why;
    std::string error;
    if (!MoveDamagedAside(path, out.movedTo, error))
      return inMemory("the upload record " + path + " is damaged (" + why +
                      ") and cannot be moved aside: " + error);
  }
  return inMemory("cannot start a fresh upload record at " + path);
}

// ---------------------------------------------------------------------------------------------
// Uploads

void UploadRecordCore::FillAlbums(UploadEntry& entry) {
  // In key order, sorted here: an ORDER BY would make SQLite build a sorter for each look-up.
  auto s = db->Cached("SELECT album_id, album_name, added_at FROM upload_album WHERE upload_id = ?1");
  s->Bind(1, entry.id);
  std::vector<std::pair<int64_t, AlbumRef>> found;
  while (s->Step()) found.push_back({s->Int(2), {s->Text(0), s->Text(1)}});
  // The album it was uploaded to first, then in the order they were added.
  std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
    const bool aOwn = a.second.id == entry.album.id, bOwn = b.second.id == entry.album.id;
    return aOwn != bOwn ? aOwn : a.first < b.first;
  });
  entry.albums.clear();
  for (auto& f : found) entry.albums.push_back(std::move(f.second));
}

bool UploadRecordCore::ByPathLocked(const AccountKey& account, const FileKey& file, RecordMatch& match) {
  static const std::string kByPath =
      std::string("SELECT ") + kEntryColumns +
      " FROM upload WHERE path = ?1 AND service = ?2 AND account = ?3 AND size = ?4 AND mtime_ns = ?5 "
      "ORDER BY id DESC LIMIT 1";
  static const std::string kBySeenPath = std::string("SELECT ") + kEntryColumns +
                                         " FROM upload WHERE id = (SELECT upload_id FROM seen_path WHERE "
                                         "path = ?1 AND service = ?2 AND account = ?3 "
                                         "AND size = ?4 AND mtime_ns = ?5)";
  static const std::string kById = std::string("SELECT ") + kEntryColumns + " FROM upload WHERE id = ?1";
  bool found = false;
  for (const std::string* sql : {&kByPath, &kBySeenPath}) {
    auto s = db->Cached(*sql);
    s->Bind(1, file.path).Bind(2, account.service).Bind(3, account.userId).Bind(4, file.size);
    s->Bind(5, file.mtimeNs);
    if ((found = s->Step())) {
      match.entry = ReadEntry(*s);
      break;
    }
  }
  if (!found) {
    if (const int64_t pending = PendingSeen(account, file)) {
      auto s = db->Cached(kById);
      s->Bind(1, pending);
      if ((found = s->Step())) match.entry = ReadEntry(*s);
    }
  }
  if (!found) return false;
  match.kind = MatchKind::SamePath;
  FillAlbums(match.entry);
  return true;
}

bool UploadRecordCore::ByContentLocked(const AccountKey& account, const FileKey& file, RecordMatch& match) {
  if (match.contentHash.size() != kHashBytes)
    throw RecordError("a content hash is " + std::to_string(kHashBytes) + " bytes, not " +
                      std::to_string(match.contentHash.size()));
  static const std::string kByContent = std::string("SELECT ") + kEntryColumns +
                                        " FROM upload WHERE sha256 = ?1 AND service = ?2 AND account = ?3 "
                                        "ORDER BY id DESC LIMIT 1";
  {
    auto s = db->Cached(kByContent);
    s->BindBlob(1, match.contentHash).Bind(2, account.service).Bind(3, account.userId);
    if (!s->Step()) return false;
    match.entry = ReadEntry(*s);
  }
  match.kind = MatchKind::SameContent;
  FillAlbums(match.entry);
  NoteSeen(account, file, match.entry.id);
  return true;
}

RecordMatch UploadRecord::Find(const AccountKey& account, const FileKey& file,
                               const std::function<std::string()>& contentHash) {
  return FindAll(account, {file}, [&](const FileKey&) { return contentHash(); })[0];
}

std::vector<RecordMatch> UploadRecord::FindAll(
    const AccountKey& account, const std::vector<FileKey>& files,
    const std::function<std::string(const FileKey&)>& contentHash) {
  std::vector<RecordMatch> matches(files.size());
  try {
    std::vector<size_t> unknown;
    {
      std::lock_guard lock(core_->mutex);
      ReadSnapshot snapshot(*core_, files.size() > 1);
      for (size_t i = 0; i < files.size(); ++i)
        if (!core_->ByPathLocked(account, files[i], matches[i])) unknown.push_back(i);
    }
    if (unknown.empty()) return matches;
    // Hashing takes a while; other threads may use the record meanwhile.
    for (const size_t i : unknown) matches[i].contentHash = contentHash(files[i]);
    std::lock_guard lock(core_->mutex);
    {
      ReadSnapshot snapshot(*core_, unknown.size() > 1);
      for (const size_t i : unknown)
        if (!matches[i].contentHash.empty()) core_->ByContentLocked(account, files[i], matches[i]);
    }
    core_->FlushSeenIfMany();
    return matches;
  } catch (const SqliteError& e) {
    throw core_->Failure("the upload record cannot be read", e);
  }
}

int64_t UploadRecordCore::RecordLocked(const NewUpload& u) {
  if (u.contentHash.size() != kHashBytes)
    throw RecordError("a content hash is " + std::to_string(kHashBytes) + " bytes, not " +
                      std::to_string(u.contentHash.size()));
  if (u.photoId.empty()) throw RecordError("an upload without the service's photo id cannot be recorded");
  const int64_t at = u.uploadedAt > 0 ? u.uploadedAt : Now();
  {
    auto s = db->Cached(
        "INSERT INTO upload (service, account, sha256, path, size, mtime_ns, photo_id, photo_url, album_id, "
        "album_name, uploaded_at, sent_size, origin) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
        "?12, ?13)");
    s->Bind(1, u.account.service).Bind(2, u.account.userId).BindBlob(3, u.contentHash).Bind(4, u.file.path);
    s->Bind(5, u.file.size).Bind(6, u.file.mtimeNs).Bind(7, u.photoId).Bind(8, u.photoUrl);
    s->Bind(9, u.album.id).Bind(10, u.album.name).Bind(11, at).Bind(12, u.sentSize);
    s->Bind(13, static_cast<int64_t>(u.origin)).Run();
  }
  const int64_t id = db->LastInsertId();
  auto s = db->Cached(
      "INSERT INTO upload_album (upload_id, album_id, album_name, added_at) VALUES (?1, ?2, ?3, ?4)");
  s->Bind(1, id).Bind(2, u.album.id).Bind(3, u.album.name).Bind(4, at).Run();
  return id;
}

int64_t UploadRecord::Record(const NewUpload& upload) {
  std::lock_guard lock(core_->mutex);
  try {
    RecordWrite tx(*core_);
    const int64_t id = core_->RecordLocked(upload);
    tx.Commit();
    return id;
  } catch (const SqliteError& e) {
    throw core_->Failure("the upload cannot be recorded", e);
  }
}

std::vector<int64_t> UploadRecord::RecordAll(const std::vector<NewUpload>& uploads) {
  std::lock_guard lock(core_->mutex);
  try {
    RecordWrite tx(*core_);
    std::vector<int64_t> ids;
    ids.reserve(uploads.size());
    for (const auto& u : uploads) ids.push_back(core_->RecordLocked(u));
    tx.Commit();
    return ids;
  } catch (const SqliteError& e) {
    throw core_->Failure("the uploads cannot be recorded", e);
  }
}

bool UploadRecord::AddedToAlbum(int64_t uploadId, const AlbumRef& album) {
  std::lock_guard lock(core_->mutex);
  try {
    RecordWrite tx(*core_);
    if (core_->db->QueryInt("SELECT count(*) FROM upload WHERE id = " + std::to_string(uploadId)) == 0)
      return false;
    auto s = core_->db->Cached(
        "INSERT INTO upload_album (upload_id, album_id, album_name, added_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (upload_id, album_id) DO UPDATE SET album_name = excluded.album_name");
    s->Bind(1, uploadId).Bind(2, album.id).Bind(3, album.name).Bind(4, Now()).Run();
    tx.Commit();
    return true;
  } catch (const SqliteError& e) {
    throw core_->Failure("the album cannot be recorded", e);
  }
}

std::optional<UploadEntry> UploadRecord::Entry(int64_t uploadId) {
  std::lock_guard lock(core_->mutex);
  try {
    UploadEntry e;
    {
      auto s = core_->db->Cached(std::string("SELECT ") + kEntryColumns + " FROM upload WHERE id = ?1");
      s->Bind(1, uploadId);
      if (!s->Step()) return std::nullopt;
      e = ReadEntry(*s);
    }
    core_->FillAlbums(e);
    return e;
  } catch (const SqliteError& e) {
    throw core_->Failure("the upload record cannot be read", e);
  }
}

std::vector<UploadEntry> UploadRecord::History(const HistoryFilter& filter) {
  std::lock_guard lock(core_->mutex);
  try {
    std::string sql = std::string("SELECT ") + kEntryColumns + " FROM upload WHERE 1";
    if (filter.service) sql += " AND service = ?1";
    if (filter.userId) sql += " AND account = ?2";
    const std::string folder = WithoutTrailingSlash(filter.folder);
    if (!folder.empty()) sql += " AND " + UnderPath("path", 3);
    sql += " ORDER BY uploaded_at DESC, id DESC";
    if (filter.limit > 0) sql += " LIMIT " + std::to_string(filter.limit);
    SqliteReadTransaction snapshot(*core_->db);
    auto s = core_->db->Prepare(sql);
    if (filter.service) s->Bind(1, *filter.service);
    if (filter.userId) s->Bind(2, *filter.userId);
    if (!folder.empty()) BindUnderPath(*s, 3, folder);
    std::vector<UploadEntry> out;
    while (s->Step()) out.push_back(ReadEntry(*s));
    for (auto& e : out) core_->FillAlbums(e);
    return out;
  } catch (const SqliteError& e) {
    throw core_->Failure("the upload record cannot be read", e);
  }
}

size_t UploadRecord::Forget(const std::string& rawPath, const std::optional<AccountKey>& account) {
  const std::string path = WithoutTrailingSlash(rawPath);
  if (path.empty()) return 0;
  std::lock_guard lock(core_->mutex);
  try {
    RecordWrite tx(*core_);
    const std::string byAccount = account ? " AND service = ?4 AND account = ?5" : "";
    // The uploads of the files under the path, and with them every upload of the same content to
    // the same account: any of them would make the file count as uploaded.
    auto s = core_->db->Prepare(
        "DELETE FROM upload WHERE (service, account, sha256) IN (SELECT service, account, sha256 FROM upload "
        "WHERE id IN (SELECT id FROM upload WHERE " +
        UnderPath("path", 1) + byAccount + " UNION SELECT upload_id FROM seen_path WHERE " +
        UnderPath("path", 1) + byAccount + "))");
    BindUnderPath(*s, 1, path);
    if (account) s->Bind(4, account->service).Bind(5, account->userId);
    s->Run();
    const size_t dropped = static_cast<size_t>(core_->db->Changes());
    tx.Commit();
    return dropped;
  } catch (const SqliteError& e) {
    throw core_->Failure("the upload record cannot be changed", e);
  }
}

}  // namespace skylift
