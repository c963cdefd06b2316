#pragma once
// The upload queue as a model: the items the next upload run sends, the rules for adding files
// (filter, duplicate names, folder trees, hand-off lists) and for removing them. Views (the
// window's list, the terminal) draw it and answer its questions through the interfaces below.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "queue/PhotoEdits.h"
#include "queue/QueuedFile.h"
#include "text/HashIndex.h"

namespace skylift {

enum class ConflictAnswer : int32_t { NotCopy = 0, Replace = 1, SaveBoth = 2, Skip = 3, Cancel = 4 };

struct QueueItem {
  uint64_t id = 0;          // stable for the item's life; upload runs refer to items by it
  std::string displayName;  // column 0: the file's name, or the name chosen by UniqueFileName
  std::string folder;       // column 2: the folder, no trailing '/' ("/" for the root)
  std::string sourcePath;   // the file on disk that is sent (the display name may differ)
  int64_t roundedSize = 0;  // RoundedFileSize at adding
  bool uploaded = false;    // the check mark
  bool selected = false;
  FileIdentity identity;  // what the path named when it was queued (checked again at its turn)
  PhotoEdits edits;       // the user's title, description, tags and privacy for this photo
  // When the photo was taken, "YYYY-MM-DD HH:MM:SS" as its camera recorded it (TakenTimeText);
  // empty when it has no capture time or it was not read yet (takenRead).
  std::string takenAt;
  bool takenRead = false;
  bool missing = false;  // a kept queue came back and the file was gone
};

// What the queue can be sorted by. Every order ends with the name, so it is the same each time.
enum class QueueSortKey { Name, Size, Folder, Taken };

// Questions the queue asks while adding. The window shows the conflict dialog; the terminal asks
// or answers from a flag.
class QueueQuestions {
 public:
  virtual ~QueueQuestions() = default;
  struct ConflictReply {
    ConflictAnswer answer = ConflictAnswer::Skip;
    bool applyForNext = false;
  };
  // newPath: the file being added; queuedPath: ItemFilePath of the queued item with the same
  // name; newName: the name the new file would get with ConflictAnswer::SaveBoth.
  virtual ConflictReply AskConflict(const std::string& newPath, const std::string& queuedPath,
                                    const std::string& newName) = 0;
};

class FileQueue {
 public:
  // Decides whether a file may enter the queue; the default asks the imaging layer.
  using FileTest = std::function<bool(const std::string& path)>;
  explicit FileQueue(FileTest isSupportedImage = {});

  // --- adding -----------------------------------------------------------------------------
  // Starts an adding operation: a remembered "apply to the following" answer ends here.
  void BeginAdding() { applyForNext_ = false; }
  // False means the adding operation stops (ConflictAnswer::Cancel).
  bool AddFile(const std::string& path, int64_t roundedSize, QueueQuestions& questions);
  // AddFile for a file the caller has already found queueable (a folder scan on a worker).
  bool AddScannedFile(const std::string& path, int64_t roundedSize, QueueQuestions& questions,
                      const FileIdentity& identity = {});
  // Folders, paste, drop and hand-off lists are added through an AddingSession, which walks on a
  // worker and adds here with AddScannedFile.

  // --- lookup -------------------------------------------------------------------------------
  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  const QueueItem& Item(size_t index) const { return items_.at(index); }
  const std::vector<QueueItem>& Items() const { return items_; }
  // Index of an item by id, or -1.
  int64_t IndexOfId(uint64_t id) const;
  // Folder, '/', display name: the path the view shows for an item.
  std::string ItemFilePath(size_t index) const;
  // First item whose display name equals the path's file name exactly, or -1.
  int64_t FindFileByName(std::string_view path) const;
  // The path's file name, with " (n)" added before the extension until no queued item shows
  // that name, from whatever folder (the numbers add up: photo (2) (3).jpg).
  std::string UniqueFileName(std::string_view path) const;

  // --- marks and selection --------------------------------------------------------------------
  void SetUploaded(size_t index, bool uploaded);
  void UncheckAllFiles();
  bool AnyUploaded() const;
  void SetSelected(size_t index, bool selected);
  void SelectAll();
  void ClearSelection();
  bool AnySelected() const;

  // --- the user's edits of a photo's details ---------------------------------------------------
  // OnEdited follows when they changed (the kept queue keeps them). A file that replaces a queued
  // one of its name (ConflictAnswer::Replace) takes over that item's edits.
  void SetEdits(size_t index, PhotoEdits edits);
  // --- order ------------------------------------------------------------------------------
  // Sorts the items (the order a run sends them in). Names and folders in natural order
  // (IMG_2 before IMG_10); by date taken, files without a capture time come last, by name.
  // The items get new ids in their new order (larger than any before, so an id held from before
  // finds nothing rather than another item); the pairs returned are each item's old and new id.
  std::vector<std::pair<uint64_t, uint64_t>> Sort(QueueSortKey key, bool descending = false);
  // Sets what the photo's capture time is (from a reader on a worker); false for an unknown id.
  bool SetTaken(uint64_t id, const std::string& takenAt);
  // Items appended as they were (a kept queue coming back): new ids, indexed, one change notice.
  void AppendItems(std::vector<QueueItem> items);

  // --- removing ----------------------------------------------------------------------------
  // Removes every selected item and selects the neighbour of the last of them (the next one, or
  // the nearest one before it that stays); false when nothing was selected.
  bool RemoveSelected();
  void RemoveAt(size_t index);
  void Clear();
  void RemoveUploaded();

  // Called after every insertion and deletion (the window re-enables Upload, hides the hint).
  std::function<void()> OnChanged;
  // Called after an item's mark or what is known of it changed, its place not (a kept queue is
  // saved again).
  std::function<void()> OnEdited;

 private:
  void Append(QueueItem item);
  void IndexItem(const QueueItem& item, int delta);
  // New ids in queue order, and the name and path indexes made again for them; old and new ids.
  std::vector<std::pair<uint64_t, uint64_t>> Reindex();
  void Changed() {
    if (OnChanged) OnChanged();
  }
  void Edited() {
    if (OnEdited) OnEdited();
  }

  FileTest isSupportedImage_;
  std::vector<QueueItem> items_;
  uint64_t nextId_ = 1;
  bool applyForNext_ = false;
  ConflictAnswer conflictAnswer_ = ConflictAnswer::Skip;
  // Hash of the display name -> ids (ids grow with queue order, so the smallest is first).
  HashIndex byName_;
  // Hash of ItemFilePath -> ids.
  HashIndex byPath_;
};

// --- free helpers -----------------------------------------------------------------------------

// The path of a hand-off list entry "path|rest": the text before the first '|', empty when
// there is none.
std::string HandOffEntryPath(std::string_view entry);
// A file's length rounded up to a multiple of 2048; empty and missing files count as 2048.
int64_t RoundedFileSize(const std::string& path);
// Megabytes with two decimals ("0.00"), with the given decimal separator.
std::string FileSizeText(int64_t roundedSize, char decimalSeparator = '.');
// Not ".", "..", "thumbs.db", nor a .db, .thb or .tmp file (case does not matter).
bool IsWantedFileName(std::string_view fileName);
// Supported image (or ".enc") and a wanted name.
bool IsQueueableFile(const std::string& path, const FileQueue::FileTest& isSupportedImage = {});

std::string ExtractFileName(std::string_view path);
std::string ExtractFileDir(std::string_view path);  // no trailing '/', "/" for the root
std::string ExtractFileExt(std::string_view name);  // with the dot, or empty

}  // namespace skylift
