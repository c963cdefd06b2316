#pragma once
// The question about a file whose name is already queued: replace, keep, add both, skip or
// cancel, with the two files shown by their icons and, once a worker has made them, 48 x 48
// thumbnails. User-interface thread only; the worker touches nothing but its own copies of the
// paths and hands the pictures over by a queued call, so the dialog may close first.
#include <QImage>
#include <thread>

#include "DialogBase.h"
#include "queue/FileQueue.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace skylift::gui {

class ConflictDialog : public DialogBase {
  Q_OBJECT
 public:
  ConflictDialog(const std::string& newFile, const std::string& oldFile, const std::string& newName,
                 QWidget* parent);
  ~ConflictDialog() override;
  void ApplyLanguage() override;

  ConflictAnswer Answer() const { return answer_; }
  bool ApplyForNext() const;
  // True once both thumbnails (or the knowledge that there are none) have arrived.
  bool ThumbsArrived() const { return thumbsArrived_; }

  QToolButton* ReplaceButton() const { return copy_; }
  QToolButton* KeepButton() const { return notCopy_; }
  QToolButton* BothButton() const { return saveBoth_; }
  QPushButton* SkipButton() const { return skip_; }
  QPushButton* CancelButton() const { return cancel_; }

 signals:
  void thumbsReady();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Answered(ConflictAnswer answer);
  void SetNotes();
  void ThumbsMade(const QImage& newThumb, const QImage& oldThumb);

  std::string newFile_, oldFile_, newName_;
  ConflictAnswer answer_ = ConflictAnswer::NotCopy;
  QLabel* caption_ = nullptr;
  QLabel* notes_ = nullptr;
  QToolButton* copy_ = nullptr;
  QToolButton* notCopy_ = nullptr;
  QToolButton* saveBoth_ = nullptr;
  QCheckBox* applyNext_ = nullptr;
  QPushButton* skip_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::thread thumbs_;
  bool thumbsArrived_ = false;
};

// The file's icon from the desktop's icon theme, by its type; a generic picture when the theme
// has none.
QIcon FileIcon(const std::string& path);

}  // namespace skylift::gui
