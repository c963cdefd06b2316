#pragma once
// The files a run could not send, each with its reason, and the run's whole error log under
// them; "Retry failed" sends those files again. Opened from the run's summary.
#include <string>
#include <vector>

#include "DialogBase.h"

class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace skylift::gui {

class FailedFilesDialog : public DialogBase {
  Q_OBJECT
 public:
  struct Failure {
    std::string name;    // the file's display name
    std::string folder;  // where it is
    std::string reason;
  };
  FailedFilesDialog(const std::vector<Failure>& failures, const std::vector<std::string>& log,
                    QWidget* parent);
  void ApplyLanguage() override;

  // Closed with Retry failed.
  bool RetryChosen() const { return retry_; }
  QTreeWidget* List() const { return list_; }
  QPlainTextEdit* Log() const { return log_; }
  QPushButton* RetryButton() const { return retryButton_; }
  QPushButton* CloseButton() const { return closeButton_; }

 private:
  QTreeWidget* list_;
  QPlainTextEdit* log_;
  QPushButton* retryButton_;
  QPushButton* closeButton_;
  bool retry_ = false;
};

}  // namespace skylift::gui
