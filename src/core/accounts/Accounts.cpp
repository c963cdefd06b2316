#include "accounts/Accounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <set>
#include <stdexcept>

#include "app/Paths.h"
#include "settings/TextCipher.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

// Far above any real account file (a few kilobytes); a larger file is not read into memory.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

std::string ErrnoText(int err) { return std::strerror(err); }

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Album lines go one a line, each ended by CR LF. A CR or LF inside a line would split it on
// the way back and shift AlbumIndex onto another album, so it is written as a space.
std::string AlbumsText(const std::vector<std::string>& albums) {
  std::string text;
  for (const auto& line : albums) {
    for (char c : line) text.push_back(c == '\r' || c == '\n' ? ' ' : c);
    text += "\r\n";
  }
  return text;
}

// Lines end at CR, LF or CR LF; a last line without an ending counts too.
std::vector<std::string> AlbumLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = i;
    while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
    lines.emplace_back(text.substr(i, e - i));
    if (e < text.size() && text[e] == '\r') ++e;
    if (e < text.size() && text[e] == '\n') ++e;
    i = e;
  }
  return lines;
}

bool TryDecrypt(const std::string& cipher, std::string& plain) {
  if (cipher.empty()) {
    plain.clear();
    return true;
  }
  try {
    return DecryptText(cipher, plain);
  } catch (const std::exception&) {
    return false;  // no cipher at hand: the text stays as it was read
  }
}

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Renames `from` to `to` unless `to` exists. errno EEXIST when it does.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link() never replaces either.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) != 0) {
    const int err = errno;
    unlink(to.c_str());
    errno = err;
    return false;
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Writes `bytes` to a new temporary file beside `target`, flushed to disk; its name in `tmp`.
// Nothing is left behind on failure.
bool WriteTemp(const std::string& target, std::string_view bytes, std::string& tmp, std::string& error) {
  tmp = target + ".tmp-XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a temporary file beside " + target + ": " + ErrnoText(errno);
    return false;
  }
  int err = 0;
  if (fchmod(fd, 0600) != 0 || !WriteAll(fd, bytes) || fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    error = "cannot write " + target + ": " + ErrnoText(err);
    return false;
  }
  return true;
}

bool RenameTemp(const std::string& tmp, const std::string& target, std::string& error) {
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    error = "cannot replace " + target + ": " + ErrnoText(err);
    return false;
  }
  SyncFolder(ParentFolder(target));
  return true;
}

bool ReadWholeFile(int fd, std::string& out, int& err) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > static_cast<size_t>(kMaxFileSize)) {
      err = EFBIG;
      return false;
    }
  }
}

// Keeps the file about to be replaced as "<target>.bak". Best effort: a failure is a warning.
bool KeepBackup(const std::string& target, std::string& warning) {
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0) return true;  // nothing to keep
  const std::string bak = target + ".bak";
  const std::string bakNew = bak + ".new";
  unlink(bakNew.c_str());
  if (link(target.c_str(), bakNew.c_str()) == 0) {
    chmod(bakNew.c_str(), 0600);
    if (rename(bakNew.c_str(), bak.c_str()) == 0) return true;
    const int err = errno;
    unlink(bakNew.c_str());
    warning = "no backup kept at " + bak + ": " + ErrnoText(err);
    return false;
  }
  // No hard links here: copy it.
  const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  int err = errno;
  bool read = fd >= 0 && ReadWholeFile(fd, bytes, err);
  if (fd >= 0) close(fd);
  std::string error, tmp;
  if (read && WriteTemp(bak, bytes, tmp, error) && RenameTemp(tmp, bak, error)) return true;
  warning = "no backup kept at " + bak + ": " + (read ? error : ErrnoText(err));
  return false;
}

// Every writer of the account file holds this lock from reading the file to renaming the new one
// into place, so a temporary file seen under it belongs to a writer that is gone.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  bool Take(const std::string& path, std::string& error) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      error = "cannot open the lock file " + path + ": " + ErrnoText(errno);
      return false;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error = "cannot lock " + path + ": " + ErrnoText(errno);
      close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
};

// "<prefix>" followed by exactly the six characters mkostemp puts in.
bool IsTempName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Removes what saves that died left beside the file; call with the lock held.
void RemoveStaleTemps(const std::string& target) {
  const std::string folder = ParentFolder(target);
  const std::string base = target.substr(target.find_last_of('/') + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    if (IsTempName(name, base + ".tmp-") || IsTempName(name, base + ".bak.tmp-") || name == base + ".bak.new")
      stale.emplace_back(name);
  }
  closedir(dir);
  for (const auto& name : stale) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
}

// A free name "<path><suffix>-<time>[-n]" for a file kept aside.
template <typename Try>
bool KeepAside(const std::string& path, const std::string& suffix, std::string& keptAt, Try&& attempt) {
  const std::string base = path + suffix + "-" + TimeStamp();
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    if (attempt(name)) {
      keptAt = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool SameSecrets(const Account& a, const Account& b) {
  return a.userName == b.userName && a.email == b.email && a.password == b.password &&
         a.sessionId == b.sessionId && a.sessionKey == b.sessionKey;
}

bool SameAccount(const Account& a, const Account& b) {
  return a.service == b.service && a.name == b.name && SameSecrets(a, b) && a.albumIndex == b.albumIndex &&
         a.albums == b.albums && a.keepInfo == b.keepInfo;
}

std::string DefaultAlbumOf(const std::vector<std::string>& albums, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= albums.size()) return {};
  return std::string(AlbumLineName(albums[static_cast<size_t>(index)]));
}

}  // namespace

std::string_view ServiceName(ServiceKind service) {
  if (!IsKnownService(service)) return {};
  return ServiceNames[static_cast<size_t>(ServiceNumber(service))];
}

// Ids are the services' own numbers and never hold "=", while a name may: the last "=" of a
// line is the one that separates them.
std::string_view AlbumLineName(std::string_view line) {
  const size_t eq = line.rfind('=');
  return eq == std::string_view::npos ? line : line.substr(0, eq);
}

std::string_view AlbumLineId(std::string_view line) {
  const size_t eq = line.rfind('=');
  return eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
}

std::string AccountFilePath() { return UserDataHome() + "/Corvane/Common/skylift.dat"; }

// ---- the list ----

AccountList::AccountList(std::string filePath)
    : filePath_(filePath.empty() ? AccountFilePath() : std::move(filePath)) {}

const Account& AccountList::At(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("account index");
  return accounts_[static_cast<size_t>(index)].rec;
}

int AccountList::Add(const Account& rec) {
  const Account copy = rec;  // rec may live in accounts_, which is about to grow
  accounts_.emplace_back();
  accounts_.back().id = nextId_++;
  const int index = Count() - 1;
  currentIndex_ = index;
  Record(Op::Kind::Add, index);
  SetCurrent(copy);
  return index;
}

void AccountList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  Record(Op::Kind::Delete, index);
  accounts_.erase(accounts_.begin() + index);
}

void AccountList::Record(Op::Kind kind, int index) {
  const uint64_t id = accounts_[static_cast<size_t>(index)].id;
  // Repeats (albums refreshed again and again in a long run) say nothing new.
  if (!ops_.empty() && ops_.back().kind == kind && ops_.back().id == id) return;
  ops_.push_back(Op{kind, id});
}

void AccountList::ResetJournal() {
  ops_.clear();
  base_.clear();
  for (const auto& s : accounts_)
    if (s.rec.keepInfo) base_[s.id] = s.rec;
}

bool AccountList::HasChanges() const {
  for (const Op& op : ops_) {
    const auto base = base_.find(op.id);
    const Stored* now = nullptr;
    for (const auto& s : accounts_)
      if (s.id == op.id) now = &s;
    if (base == base_.end()) {
      if (now && now->rec.keepInfo) return true;  // added here
    } else if (!now || !SameAccount(now->rec, base->second)) {
      return true;  // deleted or edited here
    }
  }
  return false;
}

void AccountList::SetCurrentIndex(int32_t value) { currentIndex_ = value < Count() ? value : -1; }

void AccountList::GetCurrent(Account& rec) const {
  if (!HasCurrent()) {
    rec.service = ServiceKind::None;
    return;
  }
  rec = accounts_[static_cast<size_t>(currentIndex_)].rec;
}

std::array<const std::string*, AccountList::kSecretCount> AccountList::Secrets(const Account& rec) {
  return {&rec.userName, &rec.email, &rec.password, &rec.sessionId, &rec.sessionKey};
}

void AccountList::SetCurrent(const Account& rec) {
  if (!HasCurrent()) return;
  const Account in = rec;  // rec may be this very account
  Stored& s = accounts_[static_cast<size_t>(currentIndex_)];
  if (s.undeciphered) {
    // New texts (a new log-in) replace the kept cipher texts; the same texts keep them.
    const auto before = Secrets(s.rec);
    const auto after = Secrets(in);
    for (size_t i = 0; i < kSecretCount; ++i) {
      if (*before[i] != *after[i]) {
        s.undeciphered = false;
        s.fromFile = false;
        break;
      }
    }
  }
  s.rec.service = in.service;
  s.rec.name = in.name;
  s.rec.userName = in.userName;
  s.rec.email = in.email;
  s.rec.password = in.password;
  s.rec.sessionId = in.sessionId;
  s.rec.sessionKey = in.sessionKey;
  s.rec.keepInfo = in.keepInfo;
  s.rec.albumIndex = 0;
  s.rec.albums = in.albums;
  Record(Op::Kind::Edit, currentIndex_);
  if (OnChange) OnChange(*this);
}

int AccountList::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (accounts_[static_cast<size_t>(i)].rec.name == name) return i;
  return -1;
}

std::string AccountList::NewAccountName() const {
  for (int n = 1;; ++n) {
    std::string candidate = "Account #" + std::to_string(n);
    if (IndexOf(candidate) < 0) return candidate;
  }
}

void AccountList::SetAlbums(const std::vector<std::string>& albums) {
  if (!HasCurrent()) return;
  accounts_[static_cast<size_t>(currentIndex_)].rec.albums = albums;
  Record(Op::Kind::Edit, currentIndex_);
}

void AccountList::SetDefaultAlbum(std::string_view name) {
  if (!HasCurrent()) return;
  Record(Op::Kind::Edit, currentIndex_);
  Account& rec = accounts_[static_cast<size_t>(currentIndex_)].rec;
  rec.albumIndex = -1;
  for (size_t i = 0; i < rec.albums.size(); ++i) {
    if (SameText(AlbumLineName(rec.albums[i]), name)) {
      rec.albumIndex = static_cast<int32_t>(i);
      return;
    }
  }
}

std::string AccountList::DefaultAlbumName() const {
  if (!HasCurrent()) return {};
  const Account& rec = accounts_[static_cast<size_t>(currentIndex_)].rec;
  if (rec.albumIndex < 0 || static_cast<size_t>(rec.albumIndex) >= rec.albums.size()) return {};
  return std::string(AlbumLineName(rec.albums[static_cast<size_t>(rec.albumIndex)]));
}

bool AccountList::NeedsNewLogIn(int index) const {
  return index >= 0 && index < Count() && accounts_[static_cast<size_t>(index)].undeciphered;
}

// ---- property stream ----

void AccountList::WritePublished(PropertyWriter& writer) const {
  writer.WriteInteger("AccntIndex", currentIndex_);
  writer.WriteInteger("Version", kFormatVersion);
  if (!testString_.empty()) writer.WriteString("TestString", testString_);
}

void AccountList::DefineProperties(PropertyWriter& writer) const {
  writer.WriteBinary("FAccnts", WriteBlock());
}

std::string AccountList::WriteBlock() const {
  int32_t count = 0;
  for (const auto& s : accounts_) count += s.rec.keepInfo ? 1 : 0;
  std::string block;
  PropertyWriter::AppendInt32(block, count);
  for (const auto& s : accounts_) {
    if (!s.rec.keepInfo) continue;
    PropertyWriter::AppendInt32(block, ServiceNumber(s.rec.service));
    PropertyWriter::AppendCountedBytes(block, s.rec.name);
    const auto plain = Secrets(s.rec);
    for (size_t i = 0; i < kSecretCount; ++i) {
      // The cipher text read from the file while its plain text is unchanged (or could not be
      // deciphered at all); a fresh one otherwise.
      if (s.undeciphered || (s.fromFile && *plain[i] == s.plainRead[i]))
        PropertyWriter::AppendCountedBytes(block, s.cipher[i]);
      else
        PropertyWriter::AppendCountedBytes(block, EncryptText(*plain[i]));
    }
    PropertyWriter::AppendInt32(block, s.rec.albumIndex);
    PropertyWriter::AppendCountedBytes(block, AlbumsText(s.rec.albums));
  }
  return block;
}

void AccountList::BeginLoad() {
  version_ = 0;  // no "Version" property: the format without albums
  storedIndex_ = -1;
  blockSeen_ = false;
}

bool AccountList::ReadProperty(std::string_view name, const PropertyValue& value,
                               std::vector<std::string>& problems) {
  const auto wrongType = [&] {
    problems.push_back("property " + std::string(name) + " has the wrong value type");
  };
  if (SameText(name, "AccntIndex")) {
    if (value.IsInteger()) {
      storedIndex_ = value.integer;
      SetCurrentIndex(value.integer);
    } else {
      wrongType();
    }
  } else if (SameText(name, "Version")) {
    if (value.IsInteger())
      version_ = value.integer;
    else
      wrongType();
  } else if (SameText(name, "TestString")) {
    if (!value.IsString())
      wrongType();
    else if (!value.truncated)
      testString_.assign(value.bytes);
  } else if (SameText(name, "FAccnts")) {
    if (value.type == PropertyType::Binary)
      ReadBlock(value.bytes, value.truncated, problems);
    else
      wrongType();
  } else {
    return false;
  }
  return true;
}

void AccountList::ReadBlock(std::string_view block, bool truncated, std::vector<std::string>& problems) {
  ByteCursor cursor(block);
  std::vector<Stored> read;
  int32_t count = 0;
  if (!cursor.ReadInt32(count)) {
    problems.push_back("the account block is too short for its count");
  } else if (count < 0) {
    problems.push_back("the account block has a negative count");
  } else {
    for (int32_t i = 0; i < count; ++i) {
      Stored s;
      if (!ReadRecord(cursor, s)) {
        problems.push_back("account " + std::to_string(i + 1) + " of " + std::to_string(count) +
                           (truncated ? " is cut short" : " has a bad length or is cut short"));
        break;
      }
      read.push_back(std::move(s));
    }
    if (static_cast<int32_t>(read.size()) == count && cursor.remaining() > 0)
      problems.push_back(std::to_string(cursor.remaining()) + " bytes follow the last account");
  }
  // A second block (not written by this program) adds its accounts rather than dropping the first.
  if (!blockSeen_) accounts_.clear();
  blockSeen_ = true;
  for (auto& s : read) {
    s.id = nextId_++;
    accounts_.push_back(std::move(s));
  }
}

bool AccountList::ReadRecord(ByteCursor& cursor, Stored& s) const {
  std::string_view bytes;
  int32_t service = 0;
  if (!cursor.ReadInt32(service)) return false;
  s.rec.service = ServiceFromNumber(service);
  if (!cursor.ReadCountedBytes(bytes)) return false;
  s.rec.name.assign(bytes);
  for (size_t i = 0; i < kSecretCount; ++i) {
    if (!cursor.ReadCountedBytes(bytes)) return false;
    s.cipher[i].assign(bytes);
  }
  s.rec.albumIndex = 0;
  if (version_ >= 2 && cursor.remaining() > 0) {
    if (!cursor.ReadInt32(s.rec.albumIndex)) return false;
    if (!cursor.ReadCountedBytes(bytes)) return false;
    s.rec.albums = AlbumLines(bytes);
  }
  s.rec.keepInfo = true;
  s.fromFile = true;
  std::string* plain[kSecretCount] = {&s.rec.userName, &s.rec.email, &s.rec.password, &s.rec.sessionId,
                                      &s.rec.sessionKey};
  for (size_t i = 0; i < kSecretCount; ++i) {
    if (TryDecrypt(s.cipher[i], *plain[i]))
      s.plainRead[i] = *plain[i];
    else
      s.undeciphered = true;
  }
  return true;
}

std::string AccountList::SaveToBytes() {
  version_ = kFormatVersion;
  std::string out;
  SaveToStream(out);
  return out;
}

std::vector<std::string> AccountList::LoadFromBytes(std::string_view bytes) {
  std::vector<std::string> problems;
  LoadFromStream(bytes, problems);
  ResetJournal();
  return problems;
}

// ---- the file ----

// One file read into the list; nothing on disk changes. `regular` false: something other than a
// file stands there and is left alone.
void AccountList::ReadOneFile(const std::string& path, AccountFileLoad& r, bool& regular) {
  using Status = AccountFileLoad::Status;
  regular = true;
  // O_NONBLOCK: a FIFO in the file's place must not hang the start.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    r.status = err == ENOENT ? Status::NoFile : Status::ReadError;
    if (err != ENOENT) {
      accounts_.clear();
      r.message = "cannot open " + path + ": " + ErrnoText(err);
    }
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    regular = false;
    r.status = Status::ReadError;
    r.message = path + " is not a regular file; it is left alone";
    return;
  }
  std::string bytes;
  int err = 0;
  const bool read = ReadWholeFile(fd, bytes, err);
  close(fd);
  if (!read) {
    accounts_.clear();
    r.status = err == EFBIG ? Status::Damaged : Status::ReadError;
    r.message = err == EFBIG ? path + " is too large to be an account file"
                             : "cannot read " + path + ": " + ErrnoText(err);
    return;
  }
  const std::vector<std::string> problems = LoadFromBytes(bytes);
  r.status = Status::Ok;
  if (!problems.empty()) {
    r.status = Status::Damaged;
    r.message = path + " is damaged (";
    for (size_t i = 0; i < problems.size(); ++i) r.message += (i ? "; " : "") + problems[i];
    r.message += "); accounts read: " + std::to_string(Count());
  }
}

void AccountList::ReadLocked(AccountFileLoad& r, bool& recovered) {
  using Status = AccountFileLoad::Status;
  recovered = false;
  bool regular = true;
  ReadOneFile(filePath_, r, regular);
  if (r.status == Status::Ok) r.loadedFrom = filePath_;
  if (r.status == Status::Ok || r.status == Status::NoFile || !regular) return;

  // Damaged or unreadable: the backup holds the accounts of the save before.
  recovered = true;
  r.loadedFrom = filePath_;
  const std::string bakPath = filePath_ + ".bak";
  AccountList bak(bakPath);
  AccountFileLoad b;
  bool bakRegular = true;
  bak.ReadOneFile(bakPath, b, bakRegular);
  if (b.status == Status::Ok) {
    // The damaged file's readable accounts that the backup lacks come after the backup's.
    int extra = 0;
    for (auto& s : accounts_) {
      if (bak.IndexOf(s.rec.name) >= 0) continue;
      bak.accounts_.push_back(std::move(s));
      ++extra;
    }
    accounts_ = std::move(bak.accounts_);
    for (auto& s : accounts_) s.id = nextId_++;
    currentIndex_ = -1;
    r.loadedFrom = bakPath;
    r.message +=
        "; the backup " + bakPath + " was loaded instead (" + std::to_string(Count() - extra) + " accounts)";
    if (extra > 0) r.message += ", with " + std::to_string(extra) + " more read from the damaged file";
  } else if (b.status != Status::NoFile && bakRegular) {
    // A backup that does not read cleanly either may still hold accounts: later saves must not
    // replace it.
    std::string keptAt;
    if (KeepAside(bakPath, ".damaged", keptAt,
                  [&](const std::string& to) { return RenameNoReplace(bakPath, to); }))
      r.message += "; the backup does not read cleanly either and was moved to " + keptAt;
    else
      r.message +=
          "; the backup does not read cleanly either and could not be moved aside: " + ErrnoText(errno);
  }
}

bool AccountList::WriteLocked(const std::string& bytes, bool recovered, AccountFileLoad* load,
                              std::string& message) {
  std::string tmp;
  if (!WriteTemp(filePath_, bytes, tmp, message)) return false;
  std::string warning;
  if (recovered) {
    // The damaged file keeps its bytes under another name; the backup is not touched, since it
    // may hold accounts that the damaged file lost.
    std::string keptAt;
    const bool kept = KeepAside(filePath_, ".damaged", keptAt, [&](const std::string& to) {
      if (link(filePath_.c_str(), to.c_str()) == 0) return true;
      if (errno == EEXIST || errno == ENOENT) return false;
      return RenameNoReplace(filePath_, to);  // no hard links here
    });
    if (!kept && errno != ENOENT) {
      const int err = errno;
      unlink(tmp.c_str());
      message =
          "cannot move the damaged " + filePath_ + " aside: " + ErrnoText(err) + " (it is left as it is)";
      return false;
    }
    if (kept && load) load->movedTo = keptAt;
  } else {
    KeepBackup(filePath_, warning);
  }
  if (!RenameTemp(tmp, filePath_, message)) return false;
  message = warning;
  return true;
}

AccountFileLoad AccountList::LoadFromFile() {
  using Status = AccountFileLoad::Status;
  AccountFileLoad r;
  FileLock lock;
  std::string lockError;
  // Without the folder there is no file and nothing to clean up.
  const bool locked = lock.Take(filePath_ + ".lock", lockError);
  if (locked) RemoveStaleTemps(filePath_);
  bool recovered = false;
  ReadLocked(r, recovered);
  if (r.status == Status::NoFile) return r;
  if (recovered) {
    // Written again at once, so that the next start finds what was loaded here.
    std::string error;
    bool written = false;
    if (!locked) {
      error = lockError;
    } else {
      try {
        written = WriteLocked(SaveToBytes(), true, &r, error);
      } catch (const std::exception& e) {
        error = std::string("cannot encipher the accounts: ") + e.what();
      }
    }
    if (written)
      r.message += "; the damaged file was moved to " + r.movedTo + " and " + filePath_ +
                   " now holds the accounts loaded";
    else
      r.message += "; " + filePath_ + " was not written again (" + error + "); it stays as it is";
  }
  r.accountsRead = Count();
  r.needNewLogIn = 0;
  for (const auto& s : accounts_) r.needNewLogIn += s.undeciphered ? 1 : 0;
  if (r.needNewLogIn > 0) {
    if (!r.message.empty()) r.message += ". ";
    r.message += "accounts whose texts do not decipher: " + std::to_string(r.needNewLogIn) +
                 " (kept as stored; they need a new log-in)";
  }
  ResetJournal();
  return r;
}

void AccountList::MergeInto(AccountList& disk, std::vector<std::string>& notes) {
  auto& found = disk.accounts_;
  // Accounts are known by the name the file gave them when this list last read or wrote it.
  for (auto& d : found) d.id = 0;
  for (const auto& [id, rec] : base_)
    for (auto& d : found)
      if (d.id == 0 && d.rec.name == rec.name) {
        d.id = id;
        break;
      }
  for (auto& d : found)
    if (d.id == 0) d.id = nextId_++;
  const uint64_t theirCurrent = disk.storedIndex_ >= 0 && disk.storedIndex_ < disk.Count()
                                    ? found[static_cast<size_t>(disk.storedIndex_)].id
                                    : 0;
  const auto indexOf = [](const std::vector<Stored>& v, uint64_t id) {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i].id == id) return static_cast<int>(i);
    return -1;
  };

  std::set<uint64_t> done;
  for (const Op& op : ops_) {
    if (!done.insert(op.id).second) continue;  // each account once, as it stands now
    const int mine = indexOf(accounts_, op.id);
    const int theirs = indexOf(found, op.id);
    const auto base = base_.find(op.id);
    if (base == base_.end()) {  // added here
      if (mine < 0 || !accounts_[static_cast<size_t>(mine)].rec.keepInfo) continue;
      Stored added = accounts_[static_cast<size_t>(mine)];
      if (disk.IndexOf(added.rec.name) >= 0) {
        std::string name;
        for (int n = 2; disk.IndexOf(name = added.rec.name + " (" + std::to_string(n) + ")") >= 0; ++n) {
        }
        notes.push_back("the new account \"" + added.rec.name + "\" was stored as \"" + name +
                        "\": an account of that name was added elsewhere");
        added.rec.name = name;
      }
      found.push_back(std::move(added));
      continue;
    }
    const Account& was = base->second;
    if (mine < 0 || !accounts_[static_cast<size_t>(mine)].rec.keepInfo) {  // deleted here, or kept no longer
      if (theirs >= 0 && found[static_cast<size_t>(theirs)].rec.service == was.service)
        found.erase(found.begin() + theirs);
      continue;
    }
    const Stored& s = accounts_[static_cast<size_t>(mine)];
    if (SameAccount(s.rec, was)) continue;
    if (theirs < 0) {
      notes.push_back("the changes to \"" + was.name +
                      "\" were not stored: it was deleted or renamed elsewhere");
      continue;
    }
    Stored& d = found[static_cast<size_t>(theirs)];
    Account& to = d.rec;
    if (s.rec.service != was.service) to.service = s.rec.service;
    if (!SameSecrets(s.rec, was)) {
      // A log-in gives the texts together: they go together.
      to.userName = s.rec.userName;
      to.email = s.rec.email;
      to.password = s.rec.password;
      to.sessionId = s.rec.sessionId;
      to.sessionKey = s.rec.sessionKey;
      if (d.undeciphered) {
        d.undeciphered = false;
        d.fromFile = false;
      }
    }
    const bool albums = s.rec.albums != was.albums;
    const bool index = s.rec.albumIndex != was.albumIndex;
    if (albums || index) {
      if (to.albums == was.albums && to.albumIndex == was.albumIndex) {
        to.albums = s.rec.albums;
        to.albumIndex = s.rec.albumIndex;
      } else {
        // Both sides changed the albums: this side's list when it changed here, and the default
        // album of the side that chose it, found again by name.
        const int32_t wantIndex = index ? s.rec.albumIndex : to.albumIndex;
        const std::string wanted =
            index ? DefaultAlbumOf(s.rec.albums, wantIndex) : DefaultAlbumOf(to.albums, wantIndex);
        if (albums) to.albums = s.rec.albums;
        to.albumIndex = wantIndex;
        if (!wanted.empty()) {
          to.albumIndex = -1;
          for (size_t i = 0; i < to.albums.size(); ++i)
            if (SameText(AlbumLineName(to.albums[i]), wanted)) {
              to.albumIndex = static_cast<int32_t>(i);
              break;
            }
        }
      }
    }
    if (s.rec.name != was.name) {
      const int other = disk.IndexOf(s.rec.name);
      if (other >= 0 && other != theirs)
        notes.push_back("\"" + was.name + "\" keeps its name: an account called \"" + s.rec.name +
                        "\" was added elsewhere");
      else
        to.name = s.rec.name;
    }
  }

  // The current account: this list's when the file has it, else the one the file named.
  int current = HasCurrent() ? indexOf(found, accounts_[static_cast<size_t>(currentIndex_)].id) : -1;
  if (current < 0 && theirCurrent != 0) current = indexOf(found, theirCurrent);
  disk.currentIndex_ = current >= 0 ? current : (disk.storedIndex_ < 0 ? disk.storedIndex_ : -1);
}

AccountFileSave AccountList::SaveToFile() {
  using Status = AccountFileLoad::Status;
  AccountFileSave r;
  if (!HasChanges()) {
    r.ok = true;
    return r;
  }
  const std::string folder = ParentFolder(filePath_);
  if (!MakeDirs(folder, 0700)) {
    r.message = "cannot create the folder " + folder + ": " + ErrnoText(errno);
    return r;
  }
  FileLock lock;
  if (!lock.Take(filePath_ + ".lock", r.message)) return r;
  struct stat st {};
  if (lstat(filePath_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    r.message = filePath_ + " is not a regular file";
    return r;
  }

  // The file as it is now, with whatever other processes wrote since this list read it.
  AccountList disk(filePath_);
  disk.nextId_ = nextId_;
  AccountFileLoad found;
  bool recovered = false;
  disk.ReadLocked(found, recovered);
  nextId_ = disk.nextId_;
  if (found.status == Status::ReadError && !recovered) {
    r.message = found.message;
    return r;
  }
  std::vector<std::string> notes;
  MergeInto(disk, notes);
  std::string bytes;
  try {
    bytes = disk.SaveToBytes();
  } catch (const std::exception& e) {
    r.message = std::string("cannot encipher the accounts: ") + e.what();
    return r;
  }
  std::string warning;
  if (!WriteLocked(bytes, recovered, &found, warning)) {
    r.message = warning;
    return r;
  }
  if (recovered)
    notes.insert(notes.begin(), found.message + "; the damaged file was moved to " + found.movedTo);
  if (!warning.empty()) notes.push_back(warning);

  // The list now holds what was written, then its accounts that are not written.
  const uint64_t currentId = HasCurrent() ? accounts_[static_cast<size_t>(currentIndex_)].id : 0;
  std::vector<Stored> now = std::move(disk.accounts_);
  for (auto& s : accounts_)
    if (!s.rec.keepInfo) now.push_back(std::move(s));
  accounts_ = std::move(now);
  currentIndex_ = -1;
  for (int i = 0; i < Count(); ++i)
    if (currentId != 0 && accounts_[static_cast<size_t>(i)].id == currentId) currentIndex_ = i;
  version_ = kFormatVersion;
  storedIndex_ = disk.currentIndex_;
  ResetJournal();

  r.ok = true;
  r.written = true;
  for (size_t i = 0; i < notes.size(); ++i) r.message += (i ? "; " : "") + notes[i];
  return r;
}

}  // namespace skylift
