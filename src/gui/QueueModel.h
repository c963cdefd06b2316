#pragma once
// The queue as a table model over core's FileQueue: no widget item per row, so a queue of a
// hundred thousand files costs its rows only when they are drawn. Columns: file name with the
// uploaded mark as a check box and the file's small picture, size in megabytes, folder, date
// taken, and the file's state in the last run (with the reason of a failure in its tool tip).
// User-interface thread only.
#include <QAbstractTableModel>
#include <QIcon>
#include <string>
#include <unordered_map>
#include <vector>

#include "queue/FileQueue.h"
#include "queue/UploadView.h"

namespace skylift::gui {

class ThumbnailProvider;

enum QueueColumn : int {
  kNameColumn = 0,
  kSizeColumn = 1,
  kFolderColumn = 2,
  kTakenColumn = 3,
  kStateColumn = 4,
  kQueueColumns = 5,
};

class QueueModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The queue item's id (a qulonglong), also through a sorting or filtering model on top.
  static constexpr int kItemIdRole = Qt::UserRole + 1;
  // Name column: whether the file's own picture is shown (not the placeholder while it is made).
  static constexpr int kHasPictureRole = Qt::UserRole + 2;
  explicit QueueModel(FileQueue& queue, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Column captions and state words from the language table.
  void ApplyLanguage();
  // The queue changed: rows appended are inserted, anything else resets the view.
  void QueueChanged();
  // Marks changed outside the view (an upload run, another account picked).
  void MarksChanged();
  // Pictures for the name column; none: no pictures.
  void SetThumbnails(ThumbnailProvider* thumbnails) { thumbnails_ = thumbnails; }
  // Rows whose picture or date may have arrived: drawn again.
  void RowsChanged(int first, int last, const QList<int>& roles);

  // --- the last run's state of each file --------------------------------------------------------
  struct RowState {
    FileState state = FileState::Waiting;
    std::string detail;  // the reason of a failure, the wait of a retry
    int percent = -1;    // of the file being sent
  };
  void SetState(uint64_t itemId, FileState state, const std::string& detail);
  void SetSendingPercent(uint64_t itemId, int percent);
  const RowState* StateOf(uint64_t itemId) const;
  // Items whose last state is Failed, in queue order.
  std::vector<uint64_t> FailedItems() const;
  void ClearStates();
  // The queue was sorted: states follow their items to their new ids.
  void Renamed(const std::vector<std::pair<uint64_t, uint64_t>>& renamed);
  // The state's word in the current language.
  QString StateText(FileState state) const;
  static QIcon StateIcon(FileState state);

  FileQueue& Queue() { return queue_; }

 private:
  QModelIndex IndexOfItem(uint64_t itemId, int column) const;

  FileQueue& queue_;
  ThumbnailProvider* thumbnails_ = nullptr;
  int shown_ = 0;             // rows the view knows of
  uint64_t lastShownId_ = 0;  // id of the last of them
  QString headers_[kQueueColumns];
  QString stateWords_[8];
  QString missingWord_;
  QChar decimal_;
  std::unordered_map<uint64_t, RowState> states_;
};

}  // namespace skylift::gui
