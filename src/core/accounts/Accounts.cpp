#include "accounts/Accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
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

}  // namespace

std::string_view ServiceName(int32_t service) {
  if (service < 0 || service >= static_cast<int32_t>(ServiceNames.size())) return {};
  return ServiceNames[static_cast<size_t>(service)];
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

TAccntList::TAccntList(std::string filePath)
    : filePath_(filePath.empty() ? AccountFilePath() : std::move(filePath)) {}

const TAccnt& TAccntList::Accnt(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("account index");
  return accnts_[static_cast<size_t>(index)].rec;
}

int TAccntList::Add(const TAccnt& rec) {
  const TAccnt copy = rec;  // rec may live in accnts_, which is about to grow
  accnts_.emplace_back();
  const int index = Count() - 1;
  accntIndex_ = index;
  SetCurrent(copy);
  return index;
}

void TAccntList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  accnts_.erase(accnts_.begin() + index);
}

void TAccntList::SetAccntIndex(int32_t value) { accntIndex_ = value < Count() ? value : -1; }

void TAccntList::GetCurrent(TAccnt& rec) const {
  if (!HasCurrent()) {
    rec.Service = -1;
    return;
  }
  rec = accnts_[static_cast<size_t>(accntIndex_)].rec;
}

std::array<const std::string*, TAccntList::kSecretCount> TAccntList::Secrets(const TAccnt& rec) {
  return {&rec.UserName, &rec.EMail, &rec.Password, &rec.SessionId, &rec.SessionKey};
}

void TAccntList::SetCurrent(const TAccnt& rec) {
  if (!HasCurrent()) return;
  const TAccnt in = rec;  // rec may be this very account
  Stored& s = accnts_[static_cast<size_t>(accntIndex_)];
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
  s.rec.Service = in.Service;
  s.rec.AccntName = in.AccntName;
  s.rec.UserName = in.UserName;
  s.rec.EMail = in.EMail;
  s.rec.Password = in.Password;
  s.rec.SessionId = in.SessionId;
  s.rec.SessionKey = in.SessionKey;
  s.rec.KeepInfo = in.KeepInfo;
  s.rec.AlbumIndex = 0;
  s.rec.Albums = in.Albums;
  if (OnChange) OnChange(*this);
}

int TAccntList::IndexOfAccnt(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (accnts_[static_cast<size_t>(i)].rec.AccntName == name) return i;
  return -1;
}

std::string TAccntList::NewAccntName() const {
  for (int n = 1;; ++n) {
    std::string candidate = "Account #" + std::to_string(n);
    if (IndexOfAccnt(candidate) < 0) return candidate;
  }
}

void TAccntList::SetAlbums(const std::vector<std::string>& albums) {
  if (!HasCurrent()) return;
  accnts_[static_cast<size_t>(accntIndex_)].rec.Albums = albums;
}

void TAccntList::SetDefaultAlbum(std::string_view name) {
  if (!HasCurrent()) return;
  TAccnt& rec = accnts_[static_cast<size_t>(accntIndex_)].rec;
  rec.AlbumIndex = -1;
  for (size_t i = 0; i < rec.Albums.size(); ++i) {
    if (SameText(AlbumLineName(rec.Albums[i]), name)) {
      rec.AlbumIndex = static_cast<int32_t>(i);
      return;
    }
  }
}

std::string TAccntList::DefaultAlbumName() const {
  if (!HasCurrent()) return {};
  const TAccnt& rec = accnts_[static_cast<size_t>(accntIndex_)].rec;
  if (rec.AlbumIndex < 0 || static_cast<size_t>(rec.AlbumIndex) >= rec.Albums.size()) return {};
  return std::string(AlbumLineName(rec.Albums[static_cast<size_t>(rec.AlbumIndex)]));
}

bool TAccntList::NeedsNewLogIn(int index) const {
  return index >= 0 && index < Count() && accnts_[static_cast<size_t>(index)].undeciphered;
}

// ---- property stream ----

void TAccntList::WritePublished(PropertyWriter& writer) const {
  writer.WriteInteger("AccntIndex", accntIndex_);
  writer.WriteInteger("Version", kFormatVersion);
  if (!testString_.empty()) writer.WriteString("TestString", testString_);
}

void TAccntList::DefineProperties(PropertyWriter& writer) const { writer.WriteBinary("FAccnts", WriteBlock()); }

std::string TAccntList::WriteBlock() const {
  int32_t count = 0;
  for (const auto& s : accnts_) count += s.rec.KeepInfo ? 1 : 0;
  std::string block;
  PropertyWriter::AppendInt32(block, count);
  for (const auto& s : accnts_) {
    if (!s.rec.KeepInfo) continue;
    PropertyWriter::AppendInt32(block, s.rec.Service);
    PropertyWriter::AppendCountedBytes(block, s.rec.AccntName);
    const auto plain = Secrets(s.rec);
    for (size_t i = 0; i < kSecretCount; ++i) {
      // The cipher text read from the file while its plain text is unchanged (or could not be
      // deciphered at all); a fresh one otherwise.
      if (s.undeciphered || (s.fromFile && *plain[i] == s.plainRead[i]))
        PropertyWriter::AppendCountedBytes(block, s.cipher[i]);
      else
        PropertyWriter::AppendCountedBytes(block, EncryptText(*plain[i]));
    }
    PropertyWriter::AppendInt32(block, s.rec.AlbumIndex);
    PropertyWriter::AppendCountedBytes(block, AlbumsText(s.rec.Albums));
  }
  return block;
}

void TAccntList::BeginLoad() {
  version_ = 0;  // no "Version" property: the format without albums
  blockSeen_ = false;
}

bool TAccntList::ReadProperty(std::string_view name, const PropertyValue& value,
                              std::vector<std::string>& problems) {
  const auto wrongType = [&] { problems.push_back("property " + std::string(name) + " has the wrong value type"); };
  if (SameText(name, "AccntIndex")) {
    if (value.IsInteger()) SetAccntIndex(value.integer);
    else wrongType();
  } else if (SameText(name, "Version")) {
    if (value.IsInteger()) version_ = value.integer;
    else wrongType();
  } else if (SameText(name, "TestString")) {
    if (!value.IsString()) wrongType();
    else if (!value.truncated) testString_.assign(value.bytes);
  } else if (SameText(name, "FAccnts")) {
    if (value.type == PropertyType::kBinary) ReadBlock(value.bytes, value.truncated, problems);
    else wrongType();
  } else {
    return false;
  }
  return true;
}

void TAccntList::ReadBlock(std::string_view block, bool truncated, std::vector<std::string>& problems) {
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
  if (!blockSeen_) accnts_.clear();
  blockSeen_ = true;
  for (auto& s : read) accnts_.push_back(std::move(s));
}

bool TAccntList::ReadRecord(ByteCursor& cursor, Stored& s) const {
  std::string_view bytes;
  if (!cursor.ReadInt32(s.rec.Service)) return false;
  if (!cursor.ReadCountedBytes(bytes)) return false;
  s.rec.AccntName.assign(bytes);
  for (size_t i = 0; i < kSecretCount; ++i) {
    if (!cursor.ReadCountedBytes(bytes)) return false;
    s.cipher[i].assign(bytes);
  }
  s.rec.AlbumIndex = 0;
  if (version_ >= 2 && cursor.remaining() > 0) {
    if (!cursor.ReadInt32(s.rec.AlbumIndex)) return false;
    if (!cursor.ReadCountedBytes(bytes)) return false;
    s.rec.Albums = AlbumLines(bytes);
  }
  s.rec.KeepInfo = true;
  s.fromFile = true;
  std::string* plain[kSecretCount] = {&s.rec.UserName, &s.rec.EMail, &s.rec.Password, &s.rec.SessionId,
                                      &s.rec.SessionKey};
  for (size_t i = 0; i < kSecretCount; ++i) {
    if (TryDecrypt(s.cipher[i], *plain[i])) s.plainRead[i] = *plain[i];
    else s.undeciphered = true;
  }
  return true;
}

std::string TAccntList::SaveToBytes() {
  version_ = kFormatVersion;
  std::string out;
  SaveToStream(out);
  return out;
}

std::vector<std::string> TAccntList::LoadFromBytes(std::string_view bytes) {
  std::vector<std::string> problems;
  LoadFromStream(bytes, problems);
  return problems;
}

// ---- the file ----

bool TAccntList::MoveDamagedAside(std::string& movedTo, std::string& error) {
  const std::string base = filePath_ + ".damaged-" + TimeStamp();
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    if (RenameNoReplace(filePath_, name)) {
      movedTo = name;
      keepDamagedFile_ = false;
      SyncFolder(ParentFolder(filePath_));
      return true;
    }
    if (errno == ENOENT) {  // gone already: nothing left to protect
      keepDamagedFile_ = false;
      return true;
    }
    if (errno != EEXIST) break;
  }
  error = "cannot move " + filePath_ + " aside: " + ErrnoText(errno);
  keepDamagedFile_ = true;
  return false;
}

AccountFileLoad TAccntList::LoadFromFile() {
  using Status = AccountFileLoad::Status;
  AccountFileLoad r;
  keepDamagedFile_ = false;
  // O_NONBLOCK: a FIFO in the file's place must not hang the start.
  const int fd = open(filePath_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    r.status = Status::kNoFile;
    return r;
  }
  const auto setAside = [&](Status status, const std::string& why) {
    r.status = status;
    r.message = why;
    std::string error;
    if (!MoveDamagedAside(r.movedTo, error)) r.message += "; " + error + " (it will not be overwritten)";
    else if (!r.movedTo.empty()) r.message += "; the file was moved to " + r.movedTo;
  };
  if (fd < 0) {
    setAside(Status::kReadError, "cannot open " + filePath_ + ": " + ErrnoText(errno));
    return r;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    r.status = Status::kReadError;
    r.message = filePath_ + " is not a regular file; it is left alone";
    return r;
  }
  std::string bytes;
  int err = 0;
  const bool read = ReadWholeFile(fd, bytes, err);
  close(fd);
  if (!read) {
    if (err == EFBIG) setAside(Status::kDamaged, filePath_ + " is too large to be an account file");
    else setAside(Status::kReadError, "cannot read " + filePath_ + ": " + ErrnoText(err));
    return r;
  }

  const std::vector<std::string> problems = LoadFromBytes(bytes);
  r.accountsRead = Count();
  for (const auto& s : accnts_) r.needNewLogIn += s.undeciphered ? 1 : 0;
  if (!problems.empty()) {
    std::string why = filePath_ + " is damaged (";
    for (size_t i = 0; i < problems.size(); ++i) why += (i ? "; " : "") + problems[i];
    why += "); accounts read: " + std::to_string(r.accountsRead);
    setAside(Status::kDamaged, why);
  }
  if (r.needNewLogIn > 0) {
    if (!r.message.empty()) r.message += ". ";
    r.message += "accounts whose texts do not decipher: " + std::to_string(r.needNewLogIn) +
                 " (kept as stored; they need a new log-in)";
  }
  return r;
}

AccountFileSave TAccntList::SaveToFile() {
  AccountFileSave r;
  const std::string folder = ParentFolder(filePath_);
  if (!MakeDirs(folder, 0700)) {
    r.message = "cannot create the folder " + folder + ": " + ErrnoText(errno);
    return r;
  }
  if (keepDamagedFile_) {
    std::string movedTo;
    if (!MoveDamagedAside(movedTo, r.message)) {
      r.message = "the account file could not be read at the start and is kept: " + r.message;
      return r;
    }
  }
  struct stat st {};
  if (lstat(filePath_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    r.message = filePath_ + " is not a regular file";
    return r;
  }
  std::string bytes;
  try {
    bytes = SaveToBytes();
  } catch (const std::exception& e) {
    r.message = std::string("cannot encipher the accounts: ") + e.what();
    return r;
  }
  // The backup is made only once the new bytes are safely on disk beside the old file.
  std::string tmp;
  if (!WriteTemp(filePath_, bytes, tmp, r.message)) return r;
  std::string warning;
  KeepBackup(filePath_, warning);
  if (!RenameTemp(tmp, filePath_, r.message)) return r;
  r.ok = true;
  r.message = warning;
  return r;
}

}  // namespace skylift
