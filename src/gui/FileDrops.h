#pragma once
// Files from a file manager: dragged onto the queue, or copied to the clipboard.
#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QMimeData;

namespace skylift::gui {

// The local files a file manager put in a drag or a copy: text/uri-list, or GNOME's and KDE's
// x-special/gnome-copied-files ("copy" or "cut", then one URI a line).
std::vector<std::string> LocalFiles(const QMimeData* mime);

// Accepts a drag while it carries local files; a drop hands them to `dropped`. Installed on the
// widget that takes the drops.
class FileDropFilter : public QObject {
 public:
  FileDropFilter(std::function<void(const std::vector<std::string>&)> dropped, QObject* parent)
      : QObject(parent), dropped_(std::move(dropped)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const std::vector<std::string>&)> dropped_;
};

}  // namespace skylift::gui
