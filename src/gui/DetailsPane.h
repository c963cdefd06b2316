#pragma once
// The details pane beside the queue: title, description, tags and privacy of the selected
// files. Editing with several files selected sets the field for all of them; an emptied field
// gives the photo its own value back. The edits live with the queue items (core DetailsEdit);
// a single file's own values, read from its metadata on a worker, show as the fields' hints.
// User-interface thread only.
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "queue/FileQueue.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableView;

namespace skylift {
class SerialWorker;
}

namespace skylift::gui {

class DetailsPane : public QWidget {
  Q_OBJECT
 public:
  // `list` shows the queue through a QueueModel (or a model over it).
  DetailsPane(FileQueue& queue, QTableView* list, QWidget* parent = nullptr);
  ~DetailsPane() override;

  // The list's selection changed (or the queue did): shows what the selected files carry.
  void ShowSelected();
  void ApplyLanguage();

  QLineEdit* TitleEdit() const { return title_; }
  QPlainTextEdit* DescriptionEdit() const { return description_; }
  QLineEdit* TagsEdit() const { return tags_; }
  QComboBox* PrivacyBox() const { return privacy_; }
  // The hints from the photo's own metadata have arrived (tests).
  bool OwnValuesShown() const { return ownShown_; }

 private:
  void Fill();
  void ReadOwnValues(const std::string& path, const std::string& fileName);
  void ShowOwnValues(uint64_t generation, const QString& title, const QString& description,
                     const QString& tags);
  void SetHints(const QString& title, const QString& description, const QString& tags);

  FileQueue& queue_;
  QTableView* list_;
  std::vector<uint64_t> ids_;  // the files shown
  bool filling_ = false;       // fields set by the pane, not typed
  bool ownShown_ = false;
  bool shown_ = false;                   // ids_ has been shown once
  std::atomic<uint64_t> generation_{0};  // the newest selection; older readings are dropped
  std::unique_ptr<SerialWorker> reader_;
  QLabel* heading_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* fields_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* descriptionLabel_ = nullptr;
  QLabel* tagsLabel_ = nullptr;
  QLabel* privacyLabel_ = nullptr;
  QLineEdit* title_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QLineEdit* tags_ = nullptr;
  QComboBox* privacy_ = nullptr;
};

}  // namespace skylift::gui
