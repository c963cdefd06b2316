#include "QueueModel.h"

#include <QDateTime>
#include <QFont>
#include <QLocale>

#include "GuiText.h"
#include "ThumbnailProvider.h"

namespace skylift::gui {
namespace {

// Stored words of the run's states by FileState's order.
constexpr const char* kStateKeys[] = {
    "ALS_STATE_WAITING",  "ALS_STATE_PREPARING",        "ALS_STATE_SENDING", "ALS_STATE_RETRYING",
    "ALS_STATE_UPLOADED", "ALS_STATE_ALREADY_UPLOADED", "ALS_STATE_FAILED",  "ALS_STATE_SKIPPED",
};
constexpr const char* kStateIcons[] = {
    ":/icons/state-waiting.svg",  ":/icons/state-preparing.svg", ":/icons/state-sending.svg",
    ":/icons/state-retrying.svg", ":/icons/state-uploaded.svg",  ":/icons/state-already.svg",
    ":/icons/state-failed.svg",   ":/icons/state-skipped.svg",
};

int StateIndex(FileState s) { return static_cast<int>(s); }

QString TakenText(const std::string& taken) {
  if (taken.empty()) return {};
  const QDateTime t = QDateTime::fromString(Q(taken), "yyyy-MM-dd HH:mm:ss");
  return t.isValid() ? QLocale().toString(t, QLocale::ShortFormat) : Q(taken);
}

}  // namespace

QueueModel::QueueModel(FileQueue& queue, QObject* parent)
    : QAbstractTableModel(parent), queue_(queue), decimal_(QLocale().decimalPoint().at(0)) {
  ApplyLanguage();
}

int QueueModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int QueueModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kQueueColumns; }

namespace {

// The state's picture drawn alike when the list is disabled during a run: the state is what a
// person watches then.
QIcon Readable(const char* resource) {
  QIcon icon(resource);
  for (const int side : {16, 24, 32}) icon.addPixmap(icon.pixmap(side, side), QIcon::Disabled);
  return icon;
}

}  // namespace

QIcon QueueModel::StateIcon(FileState state) {
  static const QIcon icons[] = {Readable(kStateIcons[0]), Readable(kStateIcons[1]), Readable(kStateIcons[2]),
                                Readable(kStateIcons[3]), Readable(kStateIcons[4]), Readable(kStateIcons[5]),
                                Readable(kStateIcons[6]), Readable(kStateIcons[7])};
  return icons[StateIndex(state)];
}

QString QueueModel::StateText(FileState state) const { return stateWords_[StateIndex(state)]; }

QVariant QueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_ || static_cast<size_t>(index.row()) >= queue_.Count())
    return {};
  const QueueItem& item = queue_.Item(static_cast<size_t>(index.row()));
  const RowState* state = index.column() == kStateColumn ? StateOf(item.id) : nullptr;
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case kNameColumn:
        return Q(item.displayName);
      case kSizeColumn: {
        const char sep = decimal_.unicode() < 0x80 ? static_cast<char>(decimal_.unicode()) : '.';
        return Q(FileSizeText(item.roundedSize, sep));
      }
      case kFolderColumn:
        return Q(item.folder);
      case kTakenColumn:
        return TakenText(item.takenAt);
      case kStateColumn:
        if (state) {
          QString text = StateText(state->state);
          if (state->state == FileState::Sending && state->percent >= 0)
            text += " " + QString::number(state->percent) + " %";
          return text;
        }
        if (item.missing) return missingWord_;
        return {};
    }
  }
  if (role == kItemIdRole) return QVariant::fromValue<qulonglong>(item.id);
  if (role == Qt::ToolTipRole) {
    switch (index.column()) {
      case kNameColumn:
      case kFolderColumn:
        return Q(queue_.ItemFilePath(static_cast<size_t>(index.row())));
      case kStateColumn:
        if (state) return Q(state->detail.empty() ? S(StateText(state->state)) : state->detail);
        if (item.missing) return missingWord_ + ": " + Q(item.sourcePath);
        return {};
      default:
        return data(index, Qt::DisplayRole);
    }
  }
  if (role == Qt::DecorationRole) {
    if (index.column() == kStateColumn) {
      if (state) return StateIcon(state->state);
      static const QIcon missing = Readable(":/icons/state-missing.svg");
      if (item.missing) return missing;
    }
    if (index.column() == kNameColumn && thumbnails_) {
      bool known = false;
      const QPixmap p = thumbnails_->ListPicture(item.sourcePath, &known);
      if (!p.isNull()) return ThumbnailProvider::AsShown(p);
      // Room kept while the picture is made, so the names do not move when it comes.
      static const QIcon placeholder = Readable(":/icons/photo.svg");
      return placeholder;
    }
  }
  if (role == kHasPictureRole && index.column() == kNameColumn)
    return thumbnails_ && !thumbnails_->ListPicture(item.sourcePath).isNull();
  if (role == Qt::FontRole && item.missing) {
    QFont f;
    f.setItalic(true);
    return f;
  }
  if (role == Qt::CheckStateRole && index.column() == kNameColumn)
    return item.uploaded ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::TextAlignmentRole && index.column() == kSizeColumn)
    return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

bool QueueModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != kNameColumn) return false;
  if (static_cast<size_t>(index.row()) >= queue_.Count()) return false;
  const QueueItem& item = queue_.Item(static_cast<size_t>(index.row()));
  queue_.SetUploaded(static_cast<size_t>(index.row()), value.toInt() == Qt::Checked);
  // The person decided: the last run's word on the file no longer holds.
  states_.erase(item.id);
  emit dataChanged(index, index.siblingAtColumn(kStateColumn), {Qt::CheckStateRole, Qt::DisplayRole});
  return true;
}

QVariant QueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kQueueColumns)
    return headers_[section];
  return {};
}

Qt::ItemFlags QueueModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == kNameColumn) f |= Qt::ItemIsUserCheckable;
  return f;
}

void QueueModel::ApplyLanguage() {
  headers_[kNameColumn] = L("ALS_FILE_NAME");
  headers_[kSizeColumn] = L("FILE_SIZE") + " (Mb)";
  headers_[kFolderColumn] = L("IMP_FOLDER_NAME");
  headers_[kTakenColumn] = L("ALS_DATE_TAKEN");
  headers_[kStateColumn] = L("ALS_STATE");
  for (int i = 0; i < 8; ++i) stateWords_[i] = L(kStateKeys[i]);
  missingWord_ = L("ALS_STATE_MISSING");
  emit headerDataChanged(Qt::Horizontal, 0, kQueueColumns - 1);
  if (shown_ > 0)
    emit dataChanged(index(0, kTakenColumn), index(shown_ - 1, kStateColumn), {Qt::DisplayRole});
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
  if (count == 0) states_.clear();
  lastShownId_ = count > 0 ? queue_.Item(static_cast<size_t>(count - 1)).id : 0;
}

void QueueModel::MarksChanged() {
  // Marks are cleared for another account: what the last run did no longer applies either.
  states_.clear();
  if (shown_ > 0) emit dataChanged(index(0, kNameColumn), index(shown_ - 1, kQueueColumns - 1));
}

void QueueModel::RowsChanged(int first, int last, const QList<int>& roles) {
  first = std::max(first, 0);
  last = std::min(last, shown_ - 1);
  if (first <= last) emit dataChanged(index(first, 0), index(last, kQueueColumns - 1), roles);
}

QModelIndex QueueModel::IndexOfItem(uint64_t itemId, int column) const {
  const int64_t row = queue_.IndexOfId(itemId);
  if (row < 0 || row >= shown_) return {};
  return index(static_cast<int>(row), column);
}

void QueueModel::SetState(uint64_t itemId, FileState state, const std::string& detail) {
  RowState& s = states_[itemId];
  s.state = state;
  s.detail = detail;
  s.percent = -1;
  const QModelIndex idx = IndexOfItem(itemId, kStateColumn);
  if (idx.isValid()) emit dataChanged(idx, idx);
}

void QueueModel::SetSendingPercent(uint64_t itemId, int percent) {
  const auto it = states_.find(itemId);
  if (it == states_.end() || it->second.state != FileState::Sending || it->second.percent == percent) return;
  it->second.percent = percent;
  const QModelIndex idx = IndexOfItem(itemId, kStateColumn);
  if (idx.isValid()) emit dataChanged(idx, idx, {Qt::DisplayRole});
}

const QueueModel::RowState* QueueModel::StateOf(uint64_t itemId) const {
  const auto it = states_.find(itemId);
  return it == states_.end() ? nullptr : &it->second;
}

std::vector<uint64_t> QueueModel::FailedItems() const {
  std::vector<uint64_t> out;
  for (const QueueItem& item : queue_.Items()) {
    const RowState* s = StateOf(item.id);
    if (s && s->state == FileState::Failed) out.push_back(item.id);
  }
  return out;
}

void QueueModel::ClearStates() {
  states_.clear();
  if (shown_ > 0) emit dataChanged(index(0, kStateColumn), index(shown_ - 1, kStateColumn));
}

void QueueModel::Renamed(const std::vector<std::pair<uint64_t, uint64_t>>& renamed) {
  if (states_.empty()) return;
  std::unordered_map<uint64_t, RowState> moved;
  for (const auto& [was, now] : renamed) {
    auto it = states_.find(was);
    if (it != states_.end()) moved.emplace(now, std::move(it->second));
  }
  states_.swap(moved);
}

}  // namespace skylift::gui
