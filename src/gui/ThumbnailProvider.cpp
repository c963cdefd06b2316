#include "ThumbnailProvider.h"

#include <QImage>
#include <QTimer>

#include "GuiText.h"

namespace skylift::gui {

ThumbnailProvider::ThumbnailProvider(const std::string& diskFolder, QObject* parent) : QObject(parent) {
  ThumbnailCache::Options small;
  small.side = kListSide;
  small.diskFolder = diskFolder;
  small.workers = 2;
  // Workers report from their threads; the list hears of it at most once a frame.
  list_ = std::make_unique<ThumbnailCache>(small, [this](const std::string&) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (listSignalPending_) return;
          listSignalPending_ = true;
          QTimer::singleShot(16, this, [this] {
            listSignalPending_ = false;
            emit listReady();
          });
        },
        Qt::QueuedConnection);
  });
  ThumbnailCache::Options large;
  large.side = kPreviewSide;
  large.memoryEntries = 16;
  large.workers = 1;
  preview_ = std::make_unique<ThumbnailCache>(large, [this](const std::string& path) {
    QMetaObject::invokeMethod(
        this, [this, p = Q(path)] { emit previewReady(p); }, Qt::QueuedConnection);
  });
}

ThumbnailProvider::~ThumbnailProvider() {
  // The workers stop before the object their reports are posted to goes.
  list_.reset();
  preview_.reset();
}

QPixmap ThumbnailProvider::Convert(ThumbnailCache& cache, QCache<QString, QPixmap>& pixmaps,
                                   const std::string& path, bool* known) {
  const QString key = Q(path);
  if (const QPixmap* p = pixmaps.object(key)) {
    if (known) *known = true;
    return *p;
  }
  const ThumbnailCache::Lookup found = cache.Find(path);
  if (known) *known = found.known;
  if (!found.picture) return {};
  const RgbaBitmap& b = *found.picture;
  const QImage image(b.pixels.data(), b.width, b.height, b.width * 4, QImage::Format_RGBA8888);
  auto* pixmap = new QPixmap(QPixmap::fromImage(image));  // fromImage copies the pixels
  QPixmap copy = *pixmap;
  pixmaps.insert(key, pixmap);
  return copy;
}

QIcon ThumbnailProvider::AsShown(const QPixmap& pixmap) {
  // The same picture when the list is disabled (during a run): a file's picture is no control
  // that could be greyed out.
  QIcon icon(pixmap);
  icon.addPixmap(pixmap, QIcon::Disabled);
  return icon;
}

QPixmap ThumbnailProvider::ListPicture(const std::string& path, bool* known) {
  return Convert(*list_, listPixmaps_, path, known);
}

QPixmap ThumbnailProvider::PreviewPicture(const std::string& path, bool* known) {
  return Convert(*preview_, previewPixmaps_, path, known);
}

void ThumbnailProvider::WantList(const std::vector<std::string>& paths) { list_->Want(paths); }

void ThumbnailProvider::WantPreview(const std::string& path) {
  preview_->Want(path.empty() ? std::vector<std::string>{} : std::vector<std::string>{path});
}

}  // namespace skylift::gui
