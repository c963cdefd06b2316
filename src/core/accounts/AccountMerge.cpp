// What a save does with this process's changes when other processes wrote the file meanwhile
// (docs/ARCHITECTURE.md, "The account file under several processes").
#include <algorithm>
#include <set>

#include "accounts/AccountList.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

std::string DefaultAlbumOf(const std::vector<std::string>& albums, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= albums.size()) return {};
  return std::string(AlbumLineName(albums[static_cast<size_t>(index)]));
}

}  // namespace

void AccountList::MergeInto(AccountList& disk, const std::vector<std::string>& taken,
                            std::vector<std::string>& notes) {
  const AccountFilePart part = disk.part_;
  auto& found = disk.accounts_;
  // Accounts are known by the name the file gave them when this list last read or wrote it.
  for (auto& d : found) d.id = 0;
  for (const auto& [id, b] : base_) {
    if (b.part != part) continue;
    for (auto& d : found)
      if (d.id == 0 && d.rec.name == b.rec.name) {
        d.id = id;
        break;
      }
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

  // A name in use in this file or in the other one.
  const auto inUse = [&](const std::string& name) {
    return disk.IndexOf(name) >= 0 || std::find(taken.begin(), taken.end(), name) != taken.end();
  };
  // Whether this list keeps the account in this file now.
  const auto keptHere = [&](int mine) {
    return mine >= 0 && accounts_[static_cast<size_t>(mine)].rec.keepInfo &&
           accounts_[static_cast<size_t>(mine)].part == part;
  };

  std::set<uint64_t> done;
  for (const Op& op : ops_) {
    if (!done.insert(op.id).second) continue;  // each account once, as it stands now
    const int mine = indexOf(accounts_, op.id);
    const int theirs = indexOf(found, op.id);
    const auto base = base_.find(op.id);
    if (base == base_.end() || base->second.part != part) {  // added here, or moved into this file
      if (!keptHere(mine)) continue;
      Stored added = accounts_[static_cast<size_t>(mine)];
      if (inUse(added.rec.name)) {
        std::string name;
        for (int n = 2; inUse(name = added.rec.name + " (" + std::to_string(n) + ")"); ++n) {
        }
        notes.push_back("the new account \"" + added.rec.name + "\" was stored as \"" + name +
                        "\": an account of that name was added elsewhere");
        added.rec.name = name;
      }
      found.push_back(std::move(added));
      continue;
    }
    const Account& was = base->second.rec;
    if (!keptHere(mine)) {  // deleted here, kept no longer, or moved to the other file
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
      to.server = s.rec.server;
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
      if ((other >= 0 && other != theirs) || std::find(taken.begin(), taken.end(), s.rec.name) != taken.end())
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

}  // namespace skylift
