#include "queue/FileQueue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "imaging/ImageFile.h"
#include "queue/FolderScan.h"
#include "text/NaturalOrder.h"
#include "text/StrUtil.h"

namespace skylift {

std::string ExtractFileName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A file right under the root needs its own case: for "/x.jpg" the cut at position 0 would leave
// an empty folder, which stands for a path without any '/'.
std::string ExtractFileDir(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The last dot counts, so "a.tar.gz" gives ".gz" and a name that is just ".tmp" is all extension.
std::string ExtractFileExt(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot));
}

std::string HandOffEntryPath(std::string_view entry) {
  const size_t bar = entry.find('|');
  return bar == std::string_view::npos ? std::string() : std::string(entry.substr(0, bar));
}

int64_t RoundedFileSize(const std::string& path) {
  struct stat st {};
  int64_t size = 0;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
  if (size <= 0) return 2048;
  // 1 and 2048 bytes both give 2048, 2049 gives 4096.
  return (size + 2047) / 2048 * 2048;
}

std::string FileSizeText(int64_t roundedSize, char decimalSeparator) {
  // Hundredths of a megabyte, rounded half up, in integers so no float formatting can drift.
  const int64_t hundredths = (roundedSize * 100 + 524288) / 1048576;
  char buf[32];
  // The two-digit field keeps a leading zero: 6144 bytes make 1 hundredth, written "0.01", and
  // 1572864 make 150, written "1.50".
  std::snprintf(buf, sizeof buf, "%lld%c%02lld", static_cast<long long>(hundredths / 100), decimalSeparator,
                static_cast<long long>(hundredths % 100));
  return buf;
}

bool IsWantedFileName(std::string_view fileName) {
  if (fileName == "." || fileName == ".." || fileName.empty()) return false;
  if (SameText(fileName, "thumbs.db")) return false;
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  return ext != ".db" && ext != ".thb" && ext != ".tmp";
}

bool IsQueueableFile(const std::string& path, const FileQueue::FileTest& isSupportedImage) {
  const std::string name = ExtractFileName(path);
  const bool image = isSupportedImage ? isSupportedImage(path) : IsSupportedImageFile(path);
  const bool enc = SameText(ExtractFileExt(name), ".enc");
  return (image || enc) && IsWantedFileName(name);
}

FileQueue::FileQueue(FileTest isSupportedImage) : isSupportedImage_(std::move(isSupportedImage)) {}

std::string FileQueue::ItemFilePath(size_t index) const {
  const QueueItem& it = items_.at(index);
  // Must give the same text that PathHash hashes. The root is handled apart so that the path is
  // "/x.jpg" and not "//x.jpg".
  if (it.folder.empty()) return it.displayName;
  return it.folder == "/" ? "/" + it.displayName : it.folder + "/" + it.displayName;
}

int64_t FileQueue::IndexOfId(uint64_t id) const {
  if (items_.empty()) return -1;
  // Until an item is removed, an item's place follows from its id; a large queue then needs no
  // search through memory the cache does not hold.
  const uint64_t first = items_.front().id;
  if (id >= first && id - first < items_.size() && items_[id - first].id == id)
    return static_cast<int64_t>(id - first);
  // Items are only ever appended, so ids are sorted in queue order.
  auto it = std::lower_bound(items_.begin(), items_.end(), id,
                             [](const QueueItem& item, uint64_t v) { return item.id < v; });
  if (it == items_.end() || it->id != id) return -1;
  return it - items_.begin();
}

namespace {

uint64_t NameHash(std::string_view name) { return TextHash().Add(name).Value(); }

// The hash of the path ItemFilePath gives for an item in `folder` named `name`.
uint64_t PathHash(std::string_view folder, std::string_view name) {
  TextHash h;
  if (!folder.empty()) h.Add(folder).Add(folder == "/" ? "" : "/");
  return h.Add(name).Value();
}

}  // namespace

// Enters an item in both indexes (delta above 0) or takes it out. The keys are computed again from
// displayName and folder, so neither may change while an item is queued, or the later Erase would
// look under another hash.
void FileQueue::IndexItem(const QueueItem& item, int delta) {
  const uint64_t name = NameHash(item.displayName);
  const uint64_t path = PathHash(item.folder, item.displayName);
  if (delta > 0) {
    byName_.Insert(name, item.id);
    byPath_.Insert(path, item.id);
  } else {
    byName_.Erase(name, item.id);
    byPath_.Erase(path, item.id);
  }
}

int64_t FileQueue::FindFileByName(std::string_view path) const {
  const std::string name = ExtractFileName(path);
  int64_t first = -1;
  byName_.Visit(NameHash(name), [&](uint64_t id) {
    // Two names may share a hash, so the text is compared as well. The smallest index wins,
    // whatever order the ids are visited in.
    const int64_t index = IndexOfId(id);
    if (index >= 0 && items_[static_cast<size_t>(index)].displayName == name && (first < 0 || index < first))
      first = index;
    return false;
  });
  return first;
}

std::string FileQueue::UniqueFileName(std::string_view path) const {
  std::string name = ExtractFileName(path);
  // A name already shown in the queue, from any folder: both files would be sent under one name.
  auto queued = [&](const std::string& candidate) {
    bool found = false;
    byName_.Visit(NameHash(candidate), [&](uint64_t id) {
      const int64_t index = IndexOfId(id);
      found = index >= 0 && items_[static_cast<size_t>(index)].displayName == candidate;
      return found;
    });
    return found;
  };
  // Each pass makes a longer name, so the loop ends; the numbers add up as they always did.
  for (int i = 0; queued(name); ++i) {
    const std::string ext = ExtractFileExt(name);
    name = name.substr(0, name.size() - ext.size()) + " (" + std::to_string(i + 2) + ")" + ext;
  }
  return name;
}

void FileQueue::Append(QueueItem item) {
  item.id = nextId_++;
  // Indexed before the move below can empty the item's strings. Changed comes last, so a listener
  // finds the item already in the queue.
  IndexItem(item, +1);
  items_.push_back(std::move(item));
  Changed();
}

bool FileQueue::AddFile(const std::string& path, int64_t roundedSize, QueueQuestions& questions) {
  if (!IsQueueableFile(path, isSupportedImage_)) return true;
  return AddScannedFile(path, roundedSize, questions, IdentityOf(path));
}

bool FileQueue::AddScannedFile(const std::string& path, int64_t roundedSize, QueueQuestions& questions,
                               const FileIdentity& identity) {
  std::string newName;
  PhotoEdits carried;
  const int64_t index = FindFileByName(path);
  if (index >= 0) {
    // The question may let a hand-off or a paste change the queue before it is answered, so
    // the queued item is remembered by id, never by its place.
    const uint64_t queuedId = items_[static_cast<size_t>(index)].id;
    newName = UniqueFileName(path);
    if (!applyForNext_) {
      const auto reply = questions.AskConflict(path, ItemFilePath(static_cast<size_t>(index)), newName);
      conflictAnswer_ = reply.answer;
      applyForNext_ = reply.applyForNext;
    }
    switch (conflictAnswer_) {
      case ConflictAnswer::NotCopy:
      case ConflictAnswer::Skip:
        return true;
      case ConflictAnswer::Cancel:
        return false;
      case ConflictAnswer::Replace: {
        const int64_t now = IndexOfId(queuedId);
        // What the user typed for the photo stays with the file that takes its place (most
        // often the same photo added again, or a new export of it).
        if (now >= 0) {
          carried = std::move(items_[static_cast<size_t>(now)].edits);
          RemoveAt(static_cast<size_t>(now));
        }
        newName.clear();
        // Something else of that name may have come in meanwhile: never two of one path.
        if (FindFileByName(path) >= 0) newName = UniqueFileName(path);
        break;
      }
      case ConflictAnswer::SaveBoth:
        newName = UniqueFileName(path);
        break;
    }
  }
  QueueItem item;
  item.displayName = newName.empty() ? ExtractFileName(path) : newName;
  item.folder = ExtractFileDir(path);
  item.sourcePath = path;
  item.roundedSize = roundedSize;
  item.identity = identity;
  item.edits = std::move(carried);
  Append(std::move(item));
  return true;
}

std::vector<std::pair<uint64_t, uint64_t>> FileQueue::Sort(QueueSortKey key, bool descending) {
  if (items_.size() < 2) return {};
  auto byName = [](const QueueItem& a, const QueueItem& b) {
    const int c = NaturalCompare(a.displayName, b.displayName);
    return c != 0 ? c : NaturalCompare(a.folder, b.folder);
  };
  auto compare = [&](const QueueItem& a, const QueueItem& b) -> int {
    switch (key) {
      case QueueSortKey::Name:
        break;
      case QueueSortKey::Size:
        if (a.roundedSize != b.roundedSize) return a.roundedSize < b.roundedSize ? -1 : 1;
        break;
      case QueueSortKey::Folder:
        if (const int c = NaturalCompare(a.folder, b.folder)) return c;
        break;
      case QueueSortKey::Taken:
        if (a.takenAt != b.takenAt) return a.takenAt < b.takenAt ? -1 : 1;
        break;
    }
    return byName(a, b);
  };
  // The places are sorted, then the items moved once: moving whole items at every step of the
  // sort costs more than comparing them.
  std::vector<uint32_t> order(items_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t ia, uint32_t ib) {
    const QueueItem &a = items_[ia], &b = items_[ib];
    // Without a date is last whichever way round: the dated files are what was asked for.
    if (key == QueueSortKey::Taken && a.takenAt.empty() != b.takenAt.empty()) return b.takenAt.empty();
    const int c = compare(a, b);
    return descending ? c > 0 : c < 0;
  });
  std::vector<QueueItem> sorted;
  sorted.reserve(items_.size());
  for (const uint32_t i : order) sorted.push_back(std::move(items_[i]));
  items_.swap(sorted);
  auto renamed = Reindex();
  Changed();
  return renamed;
}

bool FileQueue::SetTaken(uint64_t id, const std::string& takenAt) {
  const int64_t index = IndexOfId(id);
  if (index < 0) return false;
  QueueItem& item = items_[static_cast<size_t>(index)];
  if (item.takenRead && item.takenAt == takenAt) return true;
  item.takenAt = takenAt;
  item.takenRead = true;
  Edited();
  return true;
}

void FileQueue::AppendItems(std::vector<QueueItem> items) {
  if (items.empty()) return;
  items_.reserve(items_.size() + items.size());
  for (QueueItem& item : items) {
    item.id = nextId_++;
    IndexItem(item, +1);
    items_.push_back(std::move(item));
  }
  Changed();
}

std::vector<std::pair<uint64_t, uint64_t>> FileQueue::Reindex() {
  std::vector<std::pair<uint64_t, uint64_t>> renamed;
  renamed.reserve(items_.size());
  byName_.Clear();
  byPath_.Clear();
  for (QueueItem& item : items_) {
    renamed.emplace_back(item.id, nextId_);
    item.id = nextId_++;
    IndexItem(item, +1);
  }
  return renamed;
}

void FileQueue::SetUploaded(size_t index, bool uploaded) {
  QueueItem& item = items_.at(index);
  if (item.uploaded == uploaded) return;
  item.uploaded = uploaded;
  Edited();
}

void FileQueue::UncheckAllFiles() {
  bool any = false;
  for (auto& it : items_) {
    any = any || it.uploaded;
    it.uploaded = false;
  }
  if (any) Edited();
}

bool FileQueue::AnyUploaded() const {
  return std::any_of(items_.begin(), items_.end(), [](const QueueItem& i) { return i.uploaded; });
}

void FileQueue::SetSelected(size_t index, bool selected) { items_.at(index).selected = selected; }

void FileQueue::SelectAll() {
  for (auto& it : items_) it.selected = true;
}

void FileQueue::ClearSelection() {
  for (auto& it : items_) it.selected = false;
}

bool FileQueue::AnySelected() const {
  return std::any_of(items_.begin(), items_.end(), [](const QueueItem& i) { return i.selected; });
}

void FileQueue::SetEdits(size_t index, PhotoEdits edits) {
  QueueItem& item = items_.at(index);
  if (item.edits == edits) return;
  item.edits = std::move(edits);
  Edited();
}

bool FileQueue::RemoveSelected() {
  size_t last = items_.size();
  for (size_t i = items_.size(); i-- > 0;)
    if (items_[i].selected) {
      last = i;
      break;
    }
  if (last == items_.size()) return false;
  // The neighbour of the last selected item stays selected: the one after it, else the one
  // before it that is not removed.
  uint64_t neighbour = 0;
  if (last + 1 < items_.size()) {
    neighbour = items_[last + 1].id;
  } else {
    for (size_t i = last; i-- > 0;)
      if (!items_[i].selected) {
        neighbour = items_[i].id;
        break;
      }
  }
  // One pass, so that Select all and Delete on a large queue does not move the rest per item.
  for (const auto& it : items_)
    if (it.selected) IndexItem(it, -1);
  items_.erase(std::remove_if(items_.begin(), items_.end(), [](const QueueItem& i) { return i.selected; }),
               items_.end());
  for (auto& it : items_) it.selected = it.id == neighbour;
  Changed();
  return true;
}

void FileQueue::RemoveAt(size_t index) {
  // A bad index throws here, before anything is changed. The hashes are taken while the item still
  // exists.
  IndexItem(items_.at(index), -1);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  Changed();
}

void FileQueue::Clear() {
  if (items_.empty()) return;
  items_.clear();
  byName_.Clear();
  byPath_.Clear();
  Changed();
}

void FileQueue::RemoveUploaded() {
  bool any = false;
  // Goes backwards, so an erase moves only items already looked at. OnChanged runs once at the
  // end, when the list and the indexes agree again.
  for (size_t i = items_.size(); i-- > 0;) {
    if (!items_[i].uploaded) continue;
    IndexItem(items_[i], -1);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    any = true;
  }
  if (any) Changed();
}

}  // namespace skylift
