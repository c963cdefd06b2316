// The account list in memory: its accounts, the current account, and the journal of what this
// process changed, which a save applies to the file (AccountMerge.cpp).
#include "accounts/AccountList.h"

#include <stdexcept>

#include "text/StrUtil.h"

namespace skylift {

bool SameSecrets(const Account& a, const Account& b) {
  return a.userName == b.userName && a.email == b.email && a.password == b.password &&
         a.sessionId == b.sessionId && a.sessionKey == b.sessionKey && a.server == b.server;
}

bool SameAccount(const Account& a, const Account& b) {
  return a.service == b.service && a.name == b.name && SameSecrets(a, b) && a.albumIndex == b.albumIndex &&
         a.albums == b.albums && a.keepInfo == b.keepInfo;
}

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

AccountList::AccountList(std::string filePath)
    : filePath_(filePath.empty() ? AccountFilePath() : std::move(filePath)) {
  immichPath_ = ImmichAccountFilePath(filePath_);
}

AccountList::AccountList(std::string filePath, AccountFilePart part)
    : part_(part), writing_(part), filePath_(std::move(filePath)) {}

AccountFilePart AccountList::PartFor(ServiceKind kind, AccountFilePart was) {
  if (kind == ServiceKind::Immich) return AccountFilePart::Immich;
  if (IsKnownService(kind)) return AccountFilePart::Historical;
  return was;
}

AccountFilePart AccountList::PartOf(int index) const {
  if (index < 0 || index >= Count()) return AccountFilePart::Historical;
  return accounts_[static_cast<size_t>(index)].part;
}

const Account& AccountList::At(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("account index");
  return accounts_[static_cast<size_t>(index)].rec;
}

int AccountList::Add(const Account& rec) {
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): rec may be in accounts_, about to grow
  const Account copy = rec;
  accounts_.emplace_back();
  accounts_.back().id = nextId_++;
  accounts_.back().part = PartFor(copy.service, part_);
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
    if (s.rec.keepInfo) base_[s.id] = Base{s.rec, s.part};
}

bool AccountList::HasChangesIn(AccountFilePart part) const {
  for (const Op& op : ops_) {
    const auto found = base_.find(op.id);
    const Base* base = found != base_.end() && found->second.part == part ? &found->second : nullptr;
    const Stored* now = nullptr;
    for (const auto& s : accounts_)
      if (s.id == op.id && s.rec.keepInfo && s.part == part) now = &s;
    if (!base) {
      if (now) return true;  // added here, or moved into this file
    } else if (!now || !SameAccount(now->rec, base->rec)) {
      return true;  // deleted, moved out or edited here
    }
  }
  return false;
}

bool AccountList::HasChanges() const {
  return HasChangesIn(AccountFilePart::Historical) || HasChangesIn(AccountFilePart::Immich);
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
  s.rec.server = in.server;
  s.rec.keepInfo = in.keepInfo;
  s.part = PartFor(in.service, s.part);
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

}  // namespace skylift
