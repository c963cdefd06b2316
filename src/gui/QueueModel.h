#pragma once
// The queue as a table model over core's FileQueue: no widget item per row, so a queue of a
// hundred thousand files costs its rows only when they are drawn. Three columns: file name with
// the uploaded mark as a check box, size in megabytes, folder. User-interface thread only.
#include <QAbstractTableModel>

#include "queue/FileQueue.h"

namespace skylift::gui {

class QueueModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The queue item's id (a qulonglong), also through a sorting or filtering model on top.
  static constexpr int kItemIdRole = Qt::UserRole + 1;

  explicit QueueModel(FileQueue& queue, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Column captions from the language table.
  void ApplyLanguage();
  // The queue changed: rows appended are inserted, anything else resets the view.
  void QueueChanged();
  // Marks changed outside the view (an upload run, another account picked).
  void MarksChanged();

  FileQueue& Queue() { return queue_; }

 private:
  FileQueue& queue_;
  int shown_ = 0;             // rows the view knows of
  uint64_t lastShownId_ = 0;  // id of the last of them
  QString headers_[3];
  QChar decimal_;
};

}  // namespace skylift::gui
