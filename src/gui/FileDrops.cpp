#include "FileDrops.h"

#include <QDropEvent>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include "GuiText.h"

namespace skylift::gui {

std::vector<std::string> LocalFiles(const QMimeData* mime) {
  std::vector<std::string> out;
  if (!mime) return out;
  QList<QUrl> urls;
  if (mime->hasUrls()) {
    urls = mime->urls();
  } else if (mime->hasFormat("x-special/gnome-copied-files")) {
    const QStringList lines = QString::fromUtf8(mime->data("x-special/gnome-copied-files")).split('\n');
    for (int i = 1; i < lines.size(); ++i)
      if (!lines[i].trimmed().isEmpty()) urls.push_back(QUrl(lines[i].trimmed()));
  }
  for (const QUrl& u : urls)
    if (u.isLocalFile()) out.push_back(S(u.toLocalFile()));
  return out;
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
    auto* e = static_cast<QDropEvent*>(event);
    const auto files = LocalFiles(e->mimeData());
    if (!files.empty()) {
      e->acceptProposedAction();
      if (type == QEvent::Drop) dropped_(files);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace skylift::gui
