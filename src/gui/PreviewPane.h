#pragma once
// The side pane beside the queue: a larger picture of the selected file with its name, size,
// date taken and folder, and below them a slot that further panes of the selected file are put
// into (DetailsSlot), one under the other.
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace skylift::gui {

class PreviewPane : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPictureSide = 200;
  explicit PreviewPane(QWidget* parent = nullptr);

  // Nothing selected: the hint instead of a picture (shown when `showHint`, else only named).
  void ShowNothing(const QString& hint, bool showHint = true);
  // The selected file's facts; the picture comes with ShowPicture (a placeholder meanwhile).
  void ShowFile(const QString& name, const QString& facts, const QString& path);
  void ShowPicture(const QPixmap& picture);
  // The file is no picture that can be shown (or is gone).
  void ShowNoPicture(const QString& why);
  // Where a further pane of the selected file goes (under the facts; they share the height).
  QVBoxLayout* DetailsSlot() const { return details_; }

  QLabel* Picture() const { return picture_; }
  QLabel* NameLabel() const { return name_; }
  QLabel* FactsLabel() const { return facts_; }
  const QString& ShownPath() const { return path_; }

 private:
  QLabel* picture_;
  QLabel* name_;
  QLabel* facts_;
  QVBoxLayout* details_;
  QString path_;
};

}  // namespace skylift::gui
