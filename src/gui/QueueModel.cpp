#include "QueueModel.h"

#include <QLocale>

#include "GuiText.h"

namespace skylift::gui {

QueueModel::QueueModel(FileQueue& queue, QObject* parent)
    : QAbstractTableModel(parent), queue_(queue), decimal_(QLocale().decimalPoint().at(0)) {
  ApplyLanguage();
}

int QueueModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int QueueModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant QueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_ || static_cast<size_t>(index.row()) >= queue_.Count())
    return {};
  const QueueItem& item = queue_.Item(static_cast<size_t>(index.row()));
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    switch (index.column()) {
      case 0:
        return Q(item.displayName);
      case 1: {
        const char sep = decimal_.unicode() < 0x80 ? static_cast<char>(decimal_.unicode()) : '.';
        return Q(FileSizeText(item.roundedSize, sep));
      }
      case 2:
        return Q(item.folder);
    }
  }
  if (role == Qt::CheckStateRole && index.column() == 0) return item.uploaded ? Qt::Checked : Qt::Unchecked;
  if (role == kItemIdRole) return QVariant::fromValue<qulonglong>(item.id);
  if (role == Qt::TextAlignmentRole && index.column() == 1) return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

bool QueueModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != 0) return false;
  if (static_cast<size_t>(index.row()) >= queue_.Count()) return false;
  queue_.SetUploaded(static_cast<size_t>(index.row()), value.toInt() == Qt::Checked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

QVariant QueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 3)
    return headers_[section];
  return {};
}

Qt::ItemFlags QueueModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

void QueueModel::ApplyLanguage() {
  headers_[0] = L("ALS_FILE_NAME");
  headers_[1] = L("FILE_SIZE") + " (Mb)";
  headers_[2] = L("IMP_FOLDER_NAME");
  emit headerDataChanged(Qt::Horizontal, 0, 2);
}

void QueueModel::QueueChanged() {
  const int count = static_cast<int>(queue_.Count());
  // Appending keeps every shown row in place: the common case, and the cheap one for the view.
  const bool appended =
      count > shown_ && (shown_ == 0 || queue_.Item(static_cast<size_t>(shown_ - 1)).id == lastShownId_);
  if (appended) {
    beginInsertRows({}, shown_, count - 1);
    shown_ = count;
    endInsertRows();
  } else if (count != shown_ ||
             (count > 0 && queue_.Item(static_cast<size_t>(count - 1)).id != lastShownId_)) {
    beginResetModel();
    shown_ = count;
    endResetModel();
  }
  lastShownId_ = count > 0 ? queue_.Item(static_cast<size_t>(count - 1)).id : 0;
}

void QueueModel::MarksChanged() {
  if (shown_ > 0) emit dataChanged(index(0, 0), index(shown_ - 1, 0), {Qt::CheckStateRole});
}

}  // namespace skylift::gui
