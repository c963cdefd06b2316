#include "QueueView.h"

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <iostream>

#include "GuiText.h"
#include "MainWindow.h"
#include "PreviewPane.h"
#include "QueueModel.h"
#include "ThumbnailProvider.h"
#include "app/TerminalText.h"
#include "session/TakenDates.h"

namespace skylift::gui {
namespace {

// A moment after the last change: a run marks file after file, adding brings batch after batch.
constexpr int kSaveAfterMs = 2000;
constexpr int kSaveDuringRunMs = 30000;
// Rows past the last one on screen whose pictures are made too, so a small scroll shows them.
constexpr int kRowsAhead = 8;

std::optional<QueueSortKey> KeyOfColumn(int column) {
  switch (column) {
    case kNameColumn:
      return QueueSortKey::Name;
    case kSizeColumn:
      return QueueSortKey::Size;
    case kFolderColumn:
      return QueueSortKey::Folder;
    case kTakenColumn:
      return QueueSortKey::Taken;
    default:
      return std::nullopt;
  }
}

}  // namespace

QueueView::QueueView(MainWindow& window, std::string storePath, const std::string& thumbnailFolder,
                     bool pictures)
    : w_(window), storePath_(std::move(storePath)), pictures_(pictures) {
  thumbnails_ = new ThumbnailProvider(thumbnailFolder, this);
  if (pictures_) w_.model_->SetThumbnails(thumbnails_);
  dates_ = std::make_unique<TakenDateReader>(w_.queue_, w_.dispatcher_);
  if (!storePath_.empty()) saver_ = std::make_unique<QueueSaver>(storePath_);

  QTableView* list = w_.ui_.list;
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveAfterMs);
  connect(&saveTimer_, &QTimer::timeout, this, [this] {
    // A large add would be copied batch after batch: the queue is kept once it is in. A run
    // keeps its own journal, so its marks are kept less often.
    if (w_.Adding()) {
      saveTimer_.start(kSaveAfterMs);
      return;
    }
    if (w_.upload_.Running() && saveTimer_.interval() < kSaveDuringRunMs) {
      saveTimer_.start(kSaveDuringRunMs);
      return;
    }
    saveTimer_.setInterval(kSaveAfterMs);
    SaveNow(false);
  });
  visibleTimer_.setSingleShot(true);
  visibleTimer_.setInterval(30);
  connect(&visibleTimer_, &QTimer::timeout, this, [this] { UpdateVisible(); });
  connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ScheduleVisible(); });
  connect(w_.model_, &QAbstractItemModel::rowsInserted, this, [this] { ScheduleVisible(); });
  connect(w_.model_, &QAbstractItemModel::modelReset, this, [this] { ScheduleVisible(); });
  connect(thumbnails_, &ThumbnailProvider::listReady, this,
          [this] { w_.model_->RowsChanged(firstVisible_, lastVisible_, {Qt::DecorationRole}); });
  connect(thumbnails_, &ThumbnailProvider::previewReady, this, [this](const QString& path) {
    if (path == w_.ui_.preview->ShownPath()) UpdatePreview();
  });
  dates_->onRead = [this] {
    w_.model_->RowsChanged(firstVisible_, lastVisible_, {Qt::DisplayRole});
    UpdatePreview();
  };
  connect(list->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { SortBy(column); });
  for (int column = 0; column < kQueueColumns; ++column)
    if (QAction* a = w_.ui_.sortBy[column])
      connect(a, &QAction::triggered, this, [this, column] { SortBy(column); });
  connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdatePreview(); });
  // The preview's facts follow the file's state and date as they change.
  connect(w_.model_, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& from, const QModelIndex& to) {
            if (previewRow_ >= from.row() && previewRow_ <= to.row()) UpdatePreview();
          });
  connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdatePreview(); });
  UpdatePreview();
}

QueueView::~QueueView() {
  if (loading_.valid()) loading_.wait();
  dates_.reset();
  saver_.reset();  // writes what waits
}

void QueueView::Load(std::function<void()> then) {
  then_ = std::move(then);
  if (storePath_.empty()) {
    ApplyKept({});
    return;
  }
  loading_ = std::async(std::launch::async, [this, path = storePath_] {
    auto kept = std::make_shared<KeptQueue>(LoadQueueStore(path));
    QMetaObject::invokeMethod(
        this, [this, kept] { ApplyKept(std::move(*kept)); }, Qt::QueuedConnection);
  });
}

void QueueView::ApplyKept(KeptQueue kept) {
  loaded_ = true;
  const size_t missing = kept.missing;
  if (!kept.items.empty()) w_.queue_.AppendItems(std::move(kept.items));
  std::string message = kept.message;
  if (missing > 0)
    message = (message.empty() ? "" : message + "; ") + Lang("ALS_KEPT_QUEUE_MISSING") + ": " +
              std::to_string(missing);
  if (!message.empty()) w_.ShowStatus(StatusPanel::Messages, message);
  if (dirty_) SaveSoon();
  if (then_) std::exchange(then_, nullptr)();
  emit loaded();
}

void QueueView::Changed() {
  dirty_ = true;
  // Files added after a sort are not in its order: the header no longer claims it.
  const size_t count = w_.queue_.Count();
  if (!inSort_ && count > lastCount_ && sortColumn_ >= 0) {
    sortColumn_ = -1;
    w_.ui_.list->horizontalHeader()->setSortIndicatorShown(false);
  }
  lastCount_ = count;
  if (loaded_) SaveSoon();
}

void QueueView::SaveSoon() {
  if (saver_ && !saveTimer_.isActive()) saveTimer_.start();
}

void QueueView::SaveNow(bool wait) {
  saveTimer_.stop();
  // Before the kept queue is in, the queue is not the whole story: the file stays as it is.
  if (!saver_ || !loaded_) return;
  if (dirty_) {
    dirty_ = false;
    saver_->Save(w_.queue_.Items());
  }
  if (!wait) return;
  const std::string error = saver_->Flush();
  if (!error.empty())
    std::cerr << "skylift: the queue was not kept: " << TerminalText(error) << "\n" << std::flush;
}

bool QueueView::SortingByDate() const { return dates_->ReadingAll(); }

void QueueView::SortBy(int column) {
  const std::optional<QueueSortKey> key = KeyOfColumn(column);
  if (!key || w_.upload_.Running()) return;
  const bool descending = column == sortColumn_ && !sortDescending_;
  dates_->CancelAll();
  if (*key != QueueSortKey::Taken) {
    DoSort(column, descending);
    return;
  }
  // Capture dates come from the files: read on the worker first, the count in the status bar.
  dates_->onProgress = [this](size_t read, size_t total) {
    w_.ShowStatus(StatusPanel::State,
                  Lang("ALS_READING_DATES") + " " + std::to_string(read) + " / " + std::to_string(total));
  };
  dates_->ReadAll([this, column, descending] {
    w_.ShowStatus(StatusPanel::State, "");
    DoSort(column, descending);
  });
}

void QueueView::DoSort(int column, bool descending) {
  const std::optional<QueueSortKey> key = KeyOfColumn(column);
  if (!key || w_.upload_.Running()) return;
  SyncSelection();
  sortColumn_ = column;
  sortDescending_ = descending;
  inSort_ = true;
  const auto renamed = w_.queue_.Sort(*key, descending);
  inSort_ = false;
  w_.model_->Renamed(renamed);
  // The selection follows its files to their new rows.
  QItemSelection selection;
  const auto& items = w_.queue_.Items();
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].selected) continue;
    size_t j = i;
    while (j + 1 < items.size() && items[j + 1].selected) ++j;
    selection.select(w_.model_->index(static_cast<int>(i), 0),
                     w_.model_->index(static_cast<int>(j), kQueueColumns - 1));
    i = j;
  }
  QTableView* list = w_.ui_.list;
  list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  list->horizontalHeader()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  list->horizontalHeader()->setSortIndicatorShown(true);
  if (!selection.isEmpty()) list->scrollTo(selection.indexes().front());
  ScheduleVisible();
  emit sorted();
}

void QueueView::ApplyLanguage() {
  // The state column as wide as its longest word in this language (with the icon and a
  // percentage), so no state is cut off.
  QTableView* list = w_.ui_.list;
  const QFontMetrics fm(list->font());
  int widest =
      fm.horizontalAdvance(w_.model_->headerData(kStateColumn, Qt::Horizontal, Qt::DisplayRole).toString());
  for (int s = 0; s <= static_cast<int>(FileState::Skipped); ++s) {
    QString word = w_.model_->StateText(static_cast<FileState>(s));
    if (static_cast<FileState>(s) == FileState::Sending) word += " 100 %";
    widest = std::max(widest, fm.horizontalAdvance(word));
  }
  widest = std::max(widest, fm.horizontalAdvance(L("ALS_STATE_MISSING")));
  list->setColumnWidth(kStateColumn, widest + list->iconSize().width() + 24);
  // The size and the date taken hold short figures: their columns are as wide as their
  // headers need in this language, and no narrower than the figures.
  const QFontMetrics header(list->horizontalHeader()->font());
  for (const auto& [column, least] : {std::pair{kSizeColumn, 70}, std::pair{kTakenColumn, 130}}) {
    const QString title = w_.model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    list->setColumnWidth(column, std::max(least, header.horizontalAdvance(title) + 24));
  }
  UpdatePreview();
}

void QueueView::ScheduleVisible() {
  if (!visibleTimer_.isActive()) visibleTimer_.start();
}

void QueueView::UpdateVisible() {
  QTableView* list = w_.ui_.list;
  const int rows = w_.model_->rowCount();
  if (rows == 0) {
    firstVisible_ = 0;
    lastVisible_ = -1;
    thumbnails_->WantList({});
    dates_->Want({});
    return;
  }
  int first = list->rowAt(0);
  int last = list->rowAt(list->viewport()->height() - 1);
  if (first < 0) first = 0;
  if (last < 0) last = rows - 1;
  firstVisible_ = first;
  lastVisible_ = std::min(rows - 1, last + kRowsAhead);
  std::vector<std::string> paths;
  std::vector<uint64_t> ids;
  lastVisible_ = std::min(lastVisible_, static_cast<int>(w_.queue_.Count()) - 1);
  for (int row = first; row <= lastVisible_; ++row) {
    const QueueItem& item = w_.queue_.Item(static_cast<size_t>(row));
    paths.push_back(item.sourcePath);
    ids.push_back(item.id);
  }
  if (pictures_) thumbnails_->WantList(paths);
  dates_->Want(ids);
}

void QueueView::UpdatePreview() {
  PreviewPane* pane = w_.ui_.preview;
  QTableView* list = w_.ui_.list;
  const QModelIndexList rows = list->selectionModel()->selectedRows();
  QModelIndex current = list->currentIndex();
  if (!current.isValid() || !list->selectionModel()->isRowSelected(current.row(), {}))
    current = rows.isEmpty() ? QModelIndex() : rows.front();
  previewRow_ = current.isValid() ? current.row() : -1;
  if (!current.isValid() || static_cast<size_t>(current.row()) >= w_.queue_.Count()) {
    pane->ShowNothing(L("ALS_PREVIEW_HINT"), !w_.queue_.Empty());
    thumbnails_->WantPreview({});
    return;
  }
  const size_t row = static_cast<size_t>(current.row());
  const QueueItem& item = w_.queue_.Item(row);
  QStringList facts;
  facts << L("FILE_SIZE") + ": " +
               w_.model_->data(current.siblingAtColumn(kSizeColumn), Qt::DisplayRole).toString() + " MB";
  const QString taken = w_.model_->data(current.siblingAtColumn(kTakenColumn), Qt::DisplayRole).toString();
  if (!taken.isEmpty()) facts << L("ALS_DATE_TAKEN") + ": " + taken;
  // A long folder may wrap after each '/' (a zero-width space there) instead of widening the pane.
  facts << L("IMP_FOLDER_NAME") + ": " + Q(item.folder).replace('/', QString("/") + QChar(0x200B));
  const QString state = w_.model_->data(current.siblingAtColumn(kStateColumn), Qt::ToolTipRole).toString();
  if (!state.isEmpty()) facts << L("ALS_STATE") + ": " + state;
  if (rows.size() > 1) facts << L("ALS_FILES_SELECTED") + ": " + QString::number(rows.size());
  pane->ShowFile(Q(item.displayName), facts.join('\n'), Q(item.sourcePath));
  bool known = false;
  const QPixmap picture = thumbnails_->PreviewPicture(item.sourcePath, &known);
  if (!picture.isNull())
    pane->ShowPicture(picture);
  else if (known)
    pane->ShowNoPicture(L(item.missing ? "ALS_STATE_MISSING" : "ALS_NO_PREVIEW"));
  else
    thumbnails_->WantPreview(item.sourcePath);
}

// The rows selected in the list are the queue's selection (what Remove and sorting act on).
void QueueView::SyncSelection() {
  w_.queue_.ClearSelection();
  for (const QModelIndex& i : w_.ui_.list->selectionModel()->selectedRows())
    if (static_cast<size_t>(i.row()) < w_.queue_.Count())
      w_.queue_.SetSelected(static_cast<size_t>(i.row()), true);
}

void QueueView::RemoveSelected() {
  SyncSelection();
  if (!w_.queue_.RemoveSelected()) return;
  // The queue moved the selection to the neighbour; show it.
  QTableView* list = w_.ui_.list;
  list->selectionModel()->clearSelection();
  for (size_t i = 0; i < w_.queue_.Count(); ++i)
    if (w_.queue_.Item(i).selected) {
      const QModelIndex idx = w_.model_->index(static_cast<int>(i), 0);
      list->selectionModel()->select(idx, QItemSelectionModel::Select | QItemSelectionModel::Rows);
      list->setCurrentIndex(idx);
      list->scrollTo(idx);
    }
}

void QueueView::ShowListMenu(const QPoint& pos) {
  MainWindowUi& ui = w_.ui_;
  const bool hasItems = !w_.queue_.Empty();
  ui.clearAll->setVisible(hasItems);
  ui.selectAll->setVisible(hasItems);
  ui.remove->setVisible(hasItems && ui.list->selectionModel()->hasSelection());
  ui.sortMenu->menuAction()->setVisible(hasItems);
  w_.UpdatePaste();
  ui.listMenu->popup(ui.list->viewport()->mapToGlobal(pos));
}

}  // namespace skylift::gui
