// The account file on disk: read and written whole under its lock, with a backup of the save
// before, recovery from a damaged file, and the temporary files of saves that died swept away.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

std::string ImmichAccountFilePath(const std::string& accountFile) {
  static const std::string kDat = ".dat";
  const size_t slash = accountFile.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (accountFile.size() >= nameStart + kDat.size() + 1 &&
      accountFile.compare(accountFile.size() - kDat.size(), kDat.size(), kDat) == 0)
    return accountFile.substr(0, accountFile.size() - kDat.size()) + "-immich" + kDat;
  return accountFile + "-immich";
}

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
  AccountList bak(bakPath, part_);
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

bool AccountList::PrepareWrite(const std::string& bytes, std::string& tmp, std::string& message) const {
  return WriteTempFile(filePath_, ".tmp-", bytes, tmp, message);
}

bool AccountList::WriteLocked(const std::string& bytes, bool recovered, AccountFileLoad* load,
                              std::string& message) {
  std::string tmp;
  if (!PrepareWrite(bytes, tmp, message)) return false;
  return CommitWrite(tmp, recovered, load, message);
}

bool AccountList::CommitWrite(const std::string& tmp, bool recovered, AccountFileLoad* load,
                              std::string& message) {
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
  if (locked == FileLock::Result::Taken) {
    RemoveStaleTemps(filePath_, kTempNames);
    if (!immichPath_.empty()) RemoveStaleTemps(immichPath_, kTempNames);
  }
  bool recovered = false;
  ReadLocked(r, recovered);
  if (r.status != Status::NoFile && recovered) {
    // Written again at once, so that the next start finds what was loaded here.
    std::string error;
    bool written = false;
    if (locked != FileLock::Result::Taken) {
      error = lockError;
    } else {
      try {
        written = WriteLocked(SaveToBytes(part_), true, &r, error);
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
  if (!immichPath_.empty()) LoadImmichLocked(r, locked == FileLock::Result::Taken, lockError);
  if (r.status == Status::NoFile) return r;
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

void AccountList::LoadImmichLocked(AccountFileLoad& r, bool locked, const std::string& lockError) {
  using Status = AccountFileLoad::Status;
  AccountList im(immichPath_, AccountFilePart::Immich);
  im.nextId_ = nextId_;
  AccountFileLoad ri;
  bool recovered = false;
  im.ReadLocked(ri, recovered);
  nextId_ = im.nextId_;
  if (ri.status == Status::NoFile) return;
  if (recovered) {
    std::string error;
    bool written = false;
    if (!locked) {
      error = lockError;
    } else {
      try {
        written = im.WriteLocked(im.SaveToBytes(), true, &ri, error);
      } catch (const std::exception& e) {
        error = std::string("cannot encipher the accounts: ") + e.what();
      }
    }
    if (written)
      ri.message += "; the damaged file was moved to " + ri.movedTo + " and " + immichPath_ +
                    " now holds the accounts loaded";
    else
      ri.message += "; " + immichPath_ + " was not written again (" + error + "); it stays as it is";
  }
  // The account file's accounts (none when it is missing) and then the Immich file's.
  if (r.status == Status::NoFile) {
    accounts_.clear();
    currentIndex_ = -1;
    r.status = ri.status;
    r.loadedFrom = ri.loadedFrom;
  } else if (r.status == Status::Ok) {
    r.status = ri.status;
  }
  // A list read before (the account file left alone) may hold the Immich accounts already.
  std::erase_if(accounts_, [](const Stored& s) { return s.part == AccountFilePart::Immich; });
  for (auto& s : im.accounts_) accounts_.push_back(std::move(s));
  if (!ri.message.empty()) r.message += (r.message.empty() ? "" : "; ") + ri.message;
  if (r.movedTo.empty()) r.movedTo = ri.movedTo;
}

AccountFileSave AccountList::SaveToFile() {
  using Status = AccountFileLoad::Status;
  using Part = AccountFilePart;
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

  // Each file whose accounts changed here, as it is now, with whatever other processes wrote
  // since this list read it. The Immich file goes first: an account moved between the files is
  // then briefly in both, never in neither.
  struct FileWrite {
    Part part;
    std::string path;
    std::unique_ptr<AccountList> disk;
    AccountFileLoad found;
    bool recovered = false;
    std::string bytes, tmp;
    bool committed = false;
  };
  std::vector<FileWrite> files;
  for (const Part part : {Part::Immich, Part::Historical}) {
    const std::string& path = part == Part::Historical ? filePath_ : immichPath_;
    if (path.empty() || !HasChangesIn(part)) continue;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      r.message = path + " is not a regular file";
      return r;
    }
    FileWrite f;
    f.part = part;
    f.path = path;
    f.disk.reset(new AccountList(path, part));
    f.disk->nextId_ = nextId_;
    f.disk->ReadLocked(f.found, f.recovered);
    nextId_ = f.disk->nextId_;
    if (f.found.status == Status::ReadError && !f.recovered) {
      r.message = f.found.message;
      return r;
    }
    files.push_back(std::move(f));
  }
  // The names a file keeps after this save, so that a name stays unique in the list: what it
  // holds now, less the accounts this list took out of it, with those it puts in.
  const auto namesIn = [&](Part part) {
    std::vector<std::string> names;
    bool read = false;
    for (const FileWrite& f : files)
      if (f.part == part) {
        for (const Stored& d : f.disk->accounts_) names.push_back(d.rec.name);
        read = true;
      }
    if (!read) {
      // Not written: no change of this list touches it, but other processes may have added to it.
      const std::string& path = part == Part::Historical ? filePath_ : immichPath_;
      AccountList other(path, part);
      AccountFileLoad ignored;
      bool regular = true;
      if (!path.empty()) other.ReadOneFile(path, ignored, regular);
      for (const Stored& d : other.accounts_) names.push_back(d.rec.name);
      for (const Stored& s : accounts_)
        if (s.rec.keepInfo && s.part == part) names.push_back(s.rec.name);
      return names;
    }
    const auto keptIn = [&](uint64_t id) {
      for (const Stored& s : accounts_)
        if (s.id == id) return s.rec.keepInfo && s.part == part;
      return false;
    };
    for (const auto& [id, b] : base_)
      if (b.part == part && !keptIn(id)) std::erase(names, b.rec.name);
    for (const Stored& s : accounts_) {
      const auto b = base_.find(s.id);
      if (s.rec.keepInfo && s.part == part && (b == base_.end() || b->second.part != part))
        names.push_back(s.rec.name);
    }
    return names;
  };
  std::vector<std::string> notes;
  for (size_t i = files.size(); i-- > 0;) {  // the account file's merge first
    FileWrite& f = files[i];
    MergeInto(*f.disk, namesIn(f.part == Part::Historical ? Part::Immich : Part::Historical), notes);
    try {
      f.bytes = f.disk->SaveToBytes();
    } catch (const std::exception& e) {
      r.message = std::string("cannot encipher the accounts: ") + e.what();
      return r;
    }
  }
  // Every file is written out before any replaces the old one, so a full disk changes nothing.
  for (FileWrite& f : files) {
    if (f.disk->PrepareWrite(f.bytes, f.tmp, r.message)) continue;
    for (const FileWrite& other : files)
      if (!other.tmp.empty()) unlink(other.tmp.c_str());
    return r;
  }
  std::string failure;
  for (FileWrite& f : files) {
    std::string warning;
    if (!failure.empty()) {
      unlink(f.tmp.c_str());
      continue;
    }
    if (!f.disk->CommitWrite(f.tmp, f.recovered, &f.found, warning)) {
      failure = warning;
      continue;
    }
    f.committed = true;
    if (f.recovered)
      notes.insert(notes.begin(), f.found.message + "; the damaged file was moved to " + f.found.movedTo);
    if (!warning.empty()) notes.push_back(warning);
  }

  // The list now holds what was written, then its accounts that are not written; a file that
  // was not written keeps this list's accounts of it (and their pending changes).
  const uint64_t currentId = HasCurrent() ? accounts_[static_cast<size_t>(currentIndex_)].id : 0;
  std::vector<Stored> now;
  std::map<Part, bool> written;
  for (const Part part : {Part::Historical, Part::Immich}) {
    FileWrite* file = nullptr;
    for (FileWrite& f : files)
      if (f.part == part && f.committed) file = &f;
    written[part] = file != nullptr;
    if (file) {
      for (auto& d : file->disk->accounts_) now.push_back(std::move(d));
      if (part == Part::Historical) {
        version_ = kFormatVersion;
        storedIndex_ = file->disk->currentIndex_;
      }
    } else {
      for (const auto& s : accounts_)
        if (s.rec.keepInfo && s.part == part) now.push_back(s);
    }
  }
  for (auto& s : accounts_)
    if (!s.rec.keepInfo) now.push_back(std::move(s));
  accounts_ = std::move(now);
  currentIndex_ = -1;
  for (int i = 0; i < Count(); ++i)
    if (currentId != 0 && accounts_[static_cast<size_t>(i)].id == currentId) currentIndex_ = i;
  if (failure.empty()) {
    ResetJournal();
  } else {
    // Only the changes of the files written are done.
    const auto pending = [&](uint64_t id) {
      const auto b = base_.find(id);
      if (b != base_.end() && !written[b->second.part]) return true;
      for (const auto& s : accounts_)
        if (s.id == id && s.rec.keepInfo && !written[s.part]) return true;
      return false;
    };
    std::vector<Op> keep;
    for (const Op& op : ops_)
      if (pending(op.id)) keep.push_back(op);
    std::map<uint64_t, Base> base;
    for (const auto& [id, b] : base_)
      if (!written[b.part] || pending(id)) base[id] = b;
    for (const auto& s : accounts_)
      if (s.rec.keepInfo && written[s.part] && !pending(s.id)) base[s.id] = Base{s.rec, s.part};
    ops_ = std::move(keep);
    base_ = std::move(base);
    r.message = failure;
    for (const auto& n : notes) r.message += "; " + n;
    return r;
  }

  r.ok = true;
  r.written = true;
  for (size_t i = 0; i < notes.size(); ++i) r.message += (i ? "; " : "") + notes[i];
  return r;
}

}  // namespace skylift
