#pragma once
// What the upload record holds, read only: which file went to which account and album when,
// newest first, filtered by account and by folder. The record is read on a worker; the dialog
// shows the rows when they arrive.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DialogBase.h"
#include "record/RecordEntries.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace skylift {
class SerialWorker;
class UploadRecord;
}  // namespace skylift

namespace skylift::gui {

class HistoryDialog : public DialogBase {
  Q_OBJECT
 public:
  // An account the filter offers: its name in Skylift and its key in the record.
  struct AccountChoice {
    std::string name;
    AccountKey key;
  };
  static constexpr size_t kRowsShown = 5000;
  HistoryDialog(std::shared_ptr<UploadRecord> record, std::vector<AccountChoice> accounts, QWidget* parent);
  ~HistoryDialog() override;
  void ApplyLanguage() override;

  // Reads the record again with the filters as they are now.
  void Refresh();
  QTreeWidget* List() const { return list_; }
  QComboBox* AccountFilter() const { return account_; }
  QLineEdit* FolderFilter() const { return folder_; }
  QLabel* CountLabel() const { return count_; }

 signals:
  void refreshed();

 private:
  void Show(const std::vector<UploadEntry>& entries, uint64_t round);

  std::shared_ptr<UploadRecord> record_;
  std::vector<AccountChoice> accounts_;
  std::unique_ptr<SerialWorker> worker_;
  uint64_t round_ = 0;
  QLabel* accountLabel_;
  QComboBox* account_;
  QLabel* folderLabel_;
  QLineEdit* folder_;
  QPushButton* browse_;
  QTreeWidget* list_;
  QLabel* count_;
  QPushButton* close_;
};

}  // namespace skylift::gui
