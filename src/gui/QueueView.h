#pragma once
// The window's queue beyond its rows: the small pictures and capture dates of the rows on
// screen (made and read on workers, asked for again as the list scrolls), the preview of the
// selected file, sorting by a column, and the queue kept between starts (read on a worker at
// start, saved on a worker a moment after it changed and once more when the window closes).
// Part of the main window; every call on the user-interface thread.
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "queue/FileQueue.h"
#include "queue/QueueStore.h"

namespace skylift {
class TakenDateReader;
}

namespace skylift::gui {

class MainWindow;
class ThumbnailProvider;

class QueueView : public QObject {
  Q_OBJECT
 public:
  // `storePath`: the kept queue ("" for none: nothing kept); `thumbnailFolder`: where the list's
  // pictures are kept on disk ("" for memory only); `pictures` false: rows without pictures.
  QueueView(MainWindow& window, std::string storePath, const std::string& thumbnailFolder,
            bool pictures = true);
  ~QueueView() override;

  // Reads the kept queue on a worker; its items go into the queue, before anything else the
  // start brings, and `then` runs.
  void Load(std::function<void()> then);
  bool Loaded() const { return loaded_; }
  // The queue or one of its items changed: saved a moment later.
  void Changed();
  // What the queue holds now goes to the saver's worker; with `wait`, it is written when this
  // returns (the window closes).
  void SaveNow(bool wait = false);

  // A column header: sorts by it (again: the other way round). By date taken, the dates not
  // read yet are read first, with the count in the status bar.
  void SortBy(int column);
  void ApplyLanguage();
  // The list scrolled, grew or was resized: the pictures and dates of the rows on screen.
  void ScheduleVisible();
  void UpdatePreview();

  // The list's selected rows removed from the queue, the neighbour selected; the list's menu.
  void RemoveSelected();
  void ShowListMenu(const QPoint& pos);

  ThumbnailProvider* Thumbnails() const { return thumbnails_; }
  TakenDateReader& Dates() { return *dates_; }
  bool SortingByDate() const;

 signals:
  void loaded();
  void sorted();

 private:
  void SyncSelection();
  void ApplyKept(KeptQueue kept);
  void UpdateVisible();
  void DoSort(int column, bool descending);
  void SaveSoon();

  MainWindow& w_;
  std::string storePath_;
  ThumbnailProvider* thumbnails_ = nullptr;
  std::unique_ptr<TakenDateReader> dates_;
  std::unique_ptr<QueueSaver> saver_;
  std::future<void> loading_;
  std::function<void()> then_;
  bool loaded_ = false;
  bool dirty_ = false;
  bool inSort_ = false;
  size_t lastCount_ = 0;
  bool pictures_ = true;
  int sortColumn_ = -1;
  bool sortDescending_ = false;
  QTimer saveTimer_;
  QTimer visibleTimer_;
  int previewRow_ = -1;  // the row the preview shows
  int firstVisible_ = 0;
  int lastVisible_ = -1;
};

}  // namespace skylift::gui
