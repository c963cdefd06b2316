#pragma once
// The queue's pictures as Qt draws them: core's ThumbnailCache makes them on its workers (the
// list's small ones kept on disk too, the preview's larger ones in memory only); this turns
// them into pixmaps on the user-interface thread and says when one is ready. Nothing here reads
// a file.
#include <QCache>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <memory>
#include <string>
#include <vector>

#include "imaging/ThumbnailCache.h"

namespace skylift::gui {

class ThumbnailProvider : public QObject {
  Q_OBJECT
 public:
  static constexpr int kListSide = 32;
  static constexpr int kPreviewSide = 200;
  // `diskFolder`: where the list's pictures are kept between starts; empty: memory only.
  explicit ThumbnailProvider(const std::string& diskFolder, QObject* parent = nullptr);
  ~ThumbnailProvider() override;

  // The list's picture of `path`, or a null pixmap while it is being made (or when the file is
  // no picture: `known` then says so).
  QPixmap ListPicture(const std::string& path, bool* known = nullptr);
  QPixmap PreviewPicture(const std::string& path, bool* known = nullptr);
  // An icon that draws the picture alike in every mode of its view (enabled or not).
  static QIcon AsShown(const QPixmap& pixmap);
  // The rows on screen, most wanted first; the rest of earlier wants is dropped.
  void WantList(const std::vector<std::string>& paths);
  void WantPreview(const std::string& path);
  // An upload run converts: no new list pictures meanwhile (the preview, one picture at a time,
  // goes on: it shows the file being sent).
  void Pause(bool paused) { list_->Pause(paused); }

  ThumbnailCache& ListCache() { return *list_; }
  ThumbnailCache& PreviewCache() { return *preview_; }

 signals:
  // A list picture is ready; one signal for the pictures that came within a frame.
  void listReady();
  void previewReady(const QString& path);

 private:
  QPixmap Convert(ThumbnailCache& cache, QCache<QString, QPixmap>& pixmaps, const std::string& path,
                  bool* known);

  std::unique_ptr<ThumbnailCache> list_;
  std::unique_ptr<ThumbnailCache> preview_;
  QCache<QString, QPixmap> listPixmaps_{3000};
  QCache<QString, QPixmap> previewPixmaps_{8};
  bool listSignalPending_ = false;
};

}  // namespace skylift::gui
