// The account file on disk: read and written whole under its lock, with a backup of the save
// before, recovery from a damaged file, and the temporary files of saves that died swept away.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

#include "accounts/AccountList.h"
#include "app/Paths.h"

namespace skylift {
namespace {

// Far above any real account file (a few kilobytes); a larger file is not read into memory.
constexpr size_t kMaxFileSize = size_t{64} << 20;

// "<file>.tmp-XXXXXX" of a save, "<file>.bak.tmp-XXXXXX" and "<file>.bak.new" of its backup.
const TempNames kTempNames{{".tmp-", ".bak.tmp-"}, {".bak.new"}, /*spareLowerCase=*/false};

std::string ErrnoText(int err) { return std::strerror(err); }

std::mutex& DefaultWaitMutex() {
  static std::mutex m;
  return m;
}

LockWait& DefaultWait() {
  static LockWait wait;
  return wait;
}

}  // namespace

std::string AccountFilePath() { return UserDataHome() + "/Corvane/Common/skylift.dat"; }

void AccountList::SetDefaultLockWait(LockWait wait) {
  std::lock_guard<std::mutex> guard(DefaultWaitMutex());
  DefaultWait() = std::move(wait);
}

LockWait AccountList::DefaultLockWait() {
  std::lock_guard<std::mutex> guard(DefaultWaitMutex());
  return DefaultWait();
}

// One file read into the list; nothing on disk changes. `regular` false: something other than a
// file stands there and is left alone.
void AccountList::ReadOneFile(const std::string& path, AccountFileLoad& r, bool& regular) {
  using Status = AccountFileLoad::Status;
  using Read = SmallFileRead::Status;
  regular = true;
  const SmallFileRead read = ReadSmallFile(path, kMaxFileSize);
  switch (read.status) {
    case Read::Ok:
      break;
    case Read::Missing:
      r.status = Status::NoFile;
      return;
    case Read::NotRegular:
      regular = false;
      r.status = Status::ReadError;
      r.message = path + " is not a regular file; it is left alone";
      return;
    case Read::TooLarge:
      accounts_.clear();
      r.status = Status::Damaged;
      r.message = path + " is too large to be an account file";
      return;
    case Read::Error:
      accounts_.clear();
      r.status = Status::ReadError;
      r.message = "cannot read " + path + ": " + ErrnoText(read.error);
      return;
  }
  const std::vector<std::string> problems = LoadFromBytes(read.bytes);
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
    const AsideResult aside = MoveAside(bakPath, TimedAside(bakPath, ".damaged"), AsideMode::Move);
    if (aside.status == AsideResult::Status::Kept)
      r.message += "; the backup does not read cleanly either and was moved to " + aside.keptAt;
    else if (aside.status == AsideResult::Status::Failed)
      r.message +=
          "; the backup does not read cleanly either and could not be moved aside: " + ErrnoText(aside.error);
  }
}

bool AccountList::WriteLocked(const std::string& bytes, bool recovered, AccountFileLoad* load,
                              std::string& message) {
  std::string tmp;
  if (!WriteTempFile(filePath_, ".tmp-", bytes, tmp, message)) return false;
  std::string warning;
  if (recovered) {
    // The damaged file keeps its bytes under another name; the backup is not touched, since it
    // may hold accounts that the damaged file lost.
    const AsideResult aside = MoveAside(filePath_, TimedAside(filePath_, ".damaged"), AsideMode::KeepInPlace);
    if (aside.status == AsideResult::Status::Failed) {
      unlink(tmp.c_str());
      message = "cannot move the damaged " + filePath_ + " aside: " + ErrnoText(aside.error) +
                " (it is left as it is)";
      return false;
    }
    if (aside.status == AsideResult::Status::Kept && load) load->movedTo = aside.keptAt;
  } else {
    KeepCopy(filePath_, filePath_ + ".bak", warning);
  }
  if (!CommitTempFile(tmp, filePath_, message)) return false;
  message = warning;
  return true;
}

AccountFileLoad AccountList::LoadFromFile() {
  using Status = AccountFileLoad::Status;
  AccountFileLoad r;
  FileLock lock;
  std::string lockError;
  // Without the folder there is no file and nothing to clean up: it is read without the lock.
  const FileLock::Result locked =
      lock.Take(filePath_ + ".lock", FileLock::On::LockFile, lockWait_, lockError);
  if (locked == FileLock::Result::TimedOut) {
    r.status = Status::Busy;
    r.message = "the accounts were not read: " + lockError + " (another Skylift is saving accounts)";
    return r;
  }
  if (locked == FileLock::Result::Taken) RemoveStaleTemps(filePath_, kTempNames);
  bool recovered = false;
  ReadLocked(r, recovered);
  if (r.status == Status::NoFile) return r;
  if (recovered) {
    // Written again at once, so that the next start finds what was loaded here.
    std::string error;
    bool written = false;
    if (locked != FileLock::Result::Taken) {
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

AccountFileSave AccountList::SaveToFile() {
  using Status = AccountFileLoad::Status;
  AccountFileSave r;
  if (!HasChanges()) {
    r.ok = true;
    return r;
  }
  const std::string folder = FolderOf(filePath_);
  if (!MakeDirs(folder, 0700)) {
    r.message = "cannot create the folder " + folder + ": " + ErrnoText(errno);
    return r;
  }
  FileLock lock;
  switch (lock.Take(filePath_ + ".lock", FileLock::On::LockFile, lockWait_, r.message)) {
    case FileLock::Result::Taken:
      break;
    case FileLock::Result::TimedOut:
      r.busy = true;
      r.message = "the accounts were not saved: " + r.message +
                  " (another Skylift is saving accounts); the changes are kept for the next save";
      return r;
    case FileLock::Result::Failed:
      return r;
  }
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
