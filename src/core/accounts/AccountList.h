#pragma once
// Account records, the account list with its current account, and the account file. The list's
// parts live in AccountList.cpp (in memory), AccountFormat.cpp (the file's bytes), AccountStore.cpp
// (the file on disk under its lock) and AccountMerge.cpp (a save over other processes' writes).
//
// Texts are held plain in memory; the five secret texts of each account are enciphered only
// while the file is written (settings/TextCipher.h). The cipher texts read from the file are
// kept beside the plain texts and written back as they were while the plain text is unchanged,
// so reading and writing a file keeps its bytes, and texts that do not decipher are not lost.
//
// Several processes (the window, skylift-cli) may use the file at once. The list records its own
// changes as operations; a save takes the file's lock, reads the file again, applies only those
// operations to what it found and writes the result, so a change made elsewhere is never undone.
//
// Accounts of the services the account file has always known live in it; Immich accounts live in
// a file of the same format beside it ("skylift-immich.dat"), so that the account file stays what
// a reader of its three services expects. Both files go through the same code, under the account
// file's one lock; the list in memory is one list (see docs/ARCHITECTURE.md).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/PropertyStream.h"
#include "app/AtomicFile.h"

namespace skylift {

// Stored in the account file and the settings: the numbers are fixed. A number read from a file
// that names no service is kept as it is (static_cast), so that writing the file back keeps it.
// Immich (3) is never written to the account file itself (see AccountFilePart).
enum class ServiceKind : int32_t { None = -1, Flickr = 0, Picasa = 1, Facebook = 2, Immich = 3 };

// The services in the order their numbers give.
inline constexpr std::array<ServiceKind, 4> kServiceKinds{ServiceKind::Flickr, ServiceKind::Picasa,
                                                          ServiceKind::Facebook, ServiceKind::Immich};
inline constexpr std::array<std::string_view, 4> ServiceNames{"Flickr", "Picasa", "FaceBook", "Immich"};
// The display name of a service; empty for a number that names no service.
std::string_view ServiceName(ServiceKind service);
// The stored number of a service and back.
constexpr int32_t ServiceNumber(ServiceKind service) { return static_cast<int32_t>(service); }
constexpr ServiceKind ServiceFromNumber(int32_t number) { return static_cast<ServiceKind>(number); }
// True for the services this program speaks.
constexpr bool IsKnownService(ServiceKind service) {
  return ServiceNumber(service) >= 0 && ServiceNumber(service) < static_cast<int32_t>(kServiceKinds.size());
}

// Which file keeps an account: the account file, whose readers know only its three historical
// services, or the Immich accounts' file beside it.
enum class AccountFilePart { Historical, Immich };

struct Account {
  ServiceKind service =
      ServiceKind::Flickr;  // ServiceKind::None in GetCurrent's answer when there is no account
  std::string name;         // unique in the list, compared exactly
  std::string userName;
  std::string email;
  std::string password;
  std::string sessionId;
  std::string sessionKey;
  // Immich: the server's address as the user typed it (not a secret; kept plain). Empty for the
  // services of the account file, which has no place for it.
  std::string server;
  int32_t albumIndex = 0;           // default album: index into albums, -1 for none
  std::vector<std::string> albums;  // "name=id" lines; the first '=' separates name and id
  bool keepInfo = true;             // written to the account file; false: this run only
};

// The name and id parts of an album line "name=id", split at the last '=' (a name may hold
// one, an id never does); a line without '=' is a name without an id.
std::string_view AlbumLineName(std::string_view line);
std::string_view AlbumLineId(std::string_view line);

// Whether two records hold the same; SameSecrets compares the texts a log-in gives (the five
// secrets and the server address).
bool SameAccount(const Account& a, const Account& b);
bool SameSecrets(const Account& a, const Account& b);

// $XDG_DATA_HOME/Corvane/Common/skylift.dat (XDG_DATA_HOME defaults to ~/.local/share).
std::string AccountFilePath();
// The Immich accounts' file beside an account file: "skylift.dat" gives "skylift-immich.dat".
std::string ImmichAccountFilePath(const std::string& accountFile);

// What a front end says while another process holds the account file's lock (after a second).
inline constexpr const char* kAccountLockNotice = "waiting for another Skylift to finish saving accounts...";

struct AccountFileLoad {
  enum class Status {
    Ok,         // read as written (accounts may still need a new log-in, see needNewLogIn)
    NoFile,     // no account file: the list is unchanged
    Damaged,    // read in part, or not at all: the backup was used when it read cleanly, and the
                // file was moved aside (see movedTo) and written again with what was loaded
    ReadError,  // the file could not be read at all: handled as Damaged, except that something
                // other than a file in its place is left alone and never overwritten
    Busy,       // another process held the file's lock past the time-out: nothing was read and
                // the list is unchanged; loading again later may succeed
  };
  Status status = Status::Ok;
  std::string message;     // what happened, for the log or a message box; empty when all is well
  std::string movedTo;     // where a damaged file now lies; empty when it was not moved
  std::string loadedFrom;  // the file the accounts came from: the account file or its ".bak"
                           // (the Immich accounts' file or its ".bak" when only that one exists)
  int accountsRead = 0;
  int needNewLogIn = 0;  // accounts whose texts did not decipher
};

struct AccountFileSave {
  bool ok = false;
  bool written = false;  // false when there was nothing to write
  bool busy = false;     // another process held the file's lock past the time-out; nothing changed
  std::string message;   // why it failed, or a warning (no backup kept, a change that could not apply)
};

class AccountList : public PropertyObject {
 public:
  static constexpr int32_t kFormatVersion = 2;
  // The Immich accounts' file: version 2's records with the server address after the albums.
  static constexpr int32_t kImmichFormatVersion = 3;

  // `filePath` empty: AccountFilePath(). The Immich accounts live beside it
  // (ImmichAccountFilePath).
  explicit AccountList(std::string filePath = {});
  AccountList(const AccountList&) = delete;
  AccountList& operator=(const AccountList&) = delete;

  // Called with the list after SetCurrent (and so Add) replaced the current account's record.
  std::function<void(AccountList&)> OnChange;

  int Count() const { return static_cast<int>(accounts_.size()); }
  // Read access to one account; throws std::out_of_range for a bad index.
  const Account& At(int index) const;

  // Appends an account with Rec's contents, makes it current; returns its index.
  int Add(const Account& rec);
  // Removes an account; later ones move down. CurrentIndex is left as it is (the caller sets it
  // first). A bad index does nothing.
  void Delete(int index);

  int32_t CurrentIndex() const { return currentIndex_; }
  // Value when it is below Count (a negative value is kept as it is), else -1.
  void SetCurrentIndex(int32_t value);
  bool HasCurrent() const { return currentIndex_ >= 0 && currentIndex_ < Count(); }

  // Rec := a copy of the current account. Without one only Rec.service is set, to -1.
  // The copy's album list is the caller's own; edit the account's list with SetAlbums.
  void GetCurrent(Account& rec) const;
  // Replaces the current account's texts, service and KeepInfo by Rec's and its album list by
  // a copy of Rec's; AlbumIndex becomes 0; then OnChange. Nothing without a current account.
  void SetCurrent(const Account& rec);

  // First account whose name equals `name` exactly (case counts), -1 when none.
  int IndexOf(std::string_view name) const;
  // "Account #n" with the smallest n from 1 that no account has as its exact name.
  std::string NewAccountName() const;

  // The current account's album list, edited in place (nothing without a current account).
  void SetAlbums(const std::vector<std::string>& albums);
  // AlbumIndex := first album whose name equals `name` without regard to case, -1 when none.
  void SetDefaultAlbum(std::string_view name);
  // The name part of the current account's default album; empty when there is none.
  std::string DefaultAlbumName() const;

  // True when the account's texts did not decipher at load: it keeps its cipher texts (written
  // back unchanged) until SetCurrent gives it new texts, and needs a new log-in.
  bool NeedsNewLogIn(int index) const;

  int32_t Version() const { return version_; }
  const std::string& TestString() const { return testString_; }

  const std::string& FilePath() const { return filePath_; }
  const std::string& ImmichFilePath() const { return immichPath_; }
  // The file that keeps account `index`; Historical for a bad index.
  AccountFilePart PartOf(int index) const;

  // The account file in memory: the accounts it keeps (`part`), AccntIndex their current one
  // (-1 when the current account is kept elsewhere). SaveToBytes sets Version to 2 and enciphers
  // on the way out; accounts without KeepInfo are left out. Throws when a text cannot be
  // enciphered.
  std::string SaveToBytes() { return SaveToBytes(part_); }
  std::string SaveToBytes(AccountFilePart part);
  // Reads a whole account file from memory; the problems found (none when it was read as written).
  std::vector<std::string> LoadFromBytes(std::string_view bytes);

  // Reads the account file. Never throws for a bad file: see AccountFileLoad. A damaged file
  // whose ".bak" reads cleanly gives the backup's accounts and those of the damaged file's
  // readable part that the backup lacks. Temporary files left by saves that died are removed.
  // The Immich accounts' file is read the same way after it; its accounts follow the account
  // file's in the list. The result speaks of both (their messages joined).
  AccountFileLoad LoadFromFile();
  // Writes this list's changes since the last load or save, when there are any: under the
  // file's lock the file is read again and the changes are applied to it (see
  // docs/ARCHITECTURE.md). It goes through a temporary file in the same folder, flushed and
  // renamed over the old one, which is kept as "<file>.bak". User-only permissions. On failure
  // the old file is left as it was, no temporary file remains and the changes stay pending.
  // Afterwards the list holds what was written (and its accounts without KeepInfo). Only the
  // files whose accounts changed are written.
  AccountFileSave SaveToFile();
  // Whether SaveToFile has anything to write. Choosing the current account alone is no change.
  bool HasChanges() const;

  // How LoadFromFile and SaveToFile wait for the file's lock while another process holds it;
  // a list starts with the default, which a program sets once at its start (before any thread
  // uses a list) to say kAccountLockNotice its own way.
  void SetLockWait(LockWait wait) { lockWait_ = std::move(wait); }
  const LockWait& GetLockWait() const { return lockWait_; }
  static void SetDefaultLockWait(LockWait wait);
  static LockWait DefaultLockWait();

 protected:
  void WritePublished(PropertyWriter& writer) const override;
  void DefineProperties(PropertyWriter& writer) const override;
  void BeginLoad() override;
  bool ReadProperty(std::string_view name, const PropertyValue& value,
                    std::vector<std::string>& problems) override;

 private:
  static constexpr size_t kSecretCount = 5;

  // A list that reads and writes one file of the given part (the backup, the file as a save
  // finds it); it has no Immich file of its own.
  AccountList(std::string filePath, AccountFilePart part);
  // The file a record of `kind` belongs in: Immich accounts in the Immich file, the historical
  // services in the account file; a number that names no service stays where it was read.
  static AccountFilePart PartFor(ServiceKind kind, AccountFilePart was);
  static int32_t FormatVersionOf(AccountFilePart part) {
    return part == AccountFilePart::Immich ? kImmichFormatVersion : kFormatVersion;
  }

  struct Stored {
    uint64_t id = 0;                                     // identity within this process, kept across saves
    AccountFilePart part = AccountFilePart::Historical;  // the file that keeps it
    Account rec;
    // Cipher texts as read from the file and the plain texts they gave.
    bool fromFile = false;
    std::array<std::string, kSecretCount> cipher;
    std::array<std::string, kSecretCount> plainRead;
    bool undeciphered = false;
  };

  static std::array<const std::string*, kSecretCount> Secrets(const Account& rec);
  std::string WriteBlock() const;
  void ReadBlock(std::string_view block, bool truncated, std::vector<std::string>& problems);
  bool ReadRecord(ByteCursor& cursor, Stored& out) const;

  // What the list did since the file was last read or written, in order.
  struct Op {
    enum class Kind { Add, Edit, Delete } kind;
    uint64_t id;
  };
  void Record(Op::Kind kind, int index);
  void ResetJournal();
  // Whether this list changed what the file of `part` keeps.
  bool HasChangesIn(AccountFilePart part) const;
  void ReadOneFile(const std::string& path, AccountFileLoad& r, bool& regular);
  // Reads filePath_ (the lock held); a damaged file falls back on its backup. `recovered`: the
  // file needs writing again with what was loaded.
  void ReadLocked(AccountFileLoad& r, bool& recovered);
  // Reads the Immich file after the account file (the lock held) and appends its accounts.
  void LoadImmichLocked(AccountFileLoad& r, bool locked, const std::string& lockError);
  // Applies this list's operations on accounts of `disk`'s part to `disk`, the file as read
  // again; `taken` are the names the other file keeps. Notes what could not apply.
  void MergeInto(AccountList& disk, const std::vector<std::string>& taken, std::vector<std::string>& notes);
  // Writes `bytes` over the file (the lock held): first a flushed temporary file, then the
  // commit. After a recovery the damaged file is moved aside and the backup is left alone;
  // otherwise the old file becomes the backup.
  bool WriteLocked(const std::string& bytes, bool recovered, AccountFileLoad* load, std::string& message);
  bool PrepareWrite(const std::string& bytes, std::string& tmp, std::string& message) const;
  bool CommitWrite(const std::string& tmp, bool recovered, AccountFileLoad* load, std::string& message);

  std::vector<Stored> accounts_;
  // The file this list reads and writes itself, and the Immich file beside it (empty for a
  // list of one file).
  AccountFilePart part_ = AccountFilePart::Historical;
  std::string immichPath_;
  // While writing: the part whose accounts are written.
  mutable AccountFilePart writing_ = AccountFilePart::Historical;
  std::string testString_;
  int32_t version_ = 0;
  int32_t currentIndex_ = -1;
  int32_t storedIndex_ = -1;  // CurrentIndex as the file held it
  std::string filePath_;
  uint64_t nextId_ = 1;
  std::vector<Op> ops_;
  // The accounts as the files held them at the last load or save, by id.
  struct Base {
    Account rec;
    AccountFilePart part;
  };
  std::map<uint64_t, Base> base_;
  // While loading: an account block was read already.
  bool blockSeen_ = false;
  LockWait lockWait_ = DefaultLockWait();
};

}  // namespace skylift
