#include "FailedFilesDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "GuiText.h"
#include "Schemes.h"

namespace skylift::gui {

FailedFilesDialog::FailedFilesDialog(const std::vector<Failure>& failures,
                                     const std::vector<std::string>& log, QWidget* parent)
    : DialogBase(parent) {
  setObjectName("FailedFiles");
  auto* layout = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setColumnCount(2);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setWordWrap(true);
  list_->header()->setStretchLastSection(true);
  list_->setColumnWidth(0, 220);
  for (const Failure& f : failures) {
    auto* row = new QTreeWidgetItem(list_);
    row->setIcon(0, QIcon(":/icons/state-failed.svg"));
    row->setText(0, Q(f.name));
    row->setToolTip(0, Q(f.folder + "/" + f.name));
    // The reason names its file, for the log and tool tips; beside the name it need not.
    const std::string lead = f.name + ": ";
    const std::string reason = f.reason.rfind(lead, 0) == 0 ? f.reason.substr(lead.size()) : f.reason;
    row->setText(1, Q(reason));
    row->setToolTip(1, Q(f.reason));
  }
  layout->addWidget(list_, 2);
  log_ = new QPlainTextEdit(this);
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QString text;
  for (const auto& line : log) text += Q(line) + "\n";
  log_->setPlainText(text.trimmed());
  log_->setVisible(!log.empty());
  layout->addWidget(log_, 1);
  auto* buttons = new QHBoxLayout;
  retryButton_ = new QPushButton(QIcon(":/icons/upload.svg"), QString(), this);
  closeButton_ = new QPushButton(QIcon(":/icons/close.svg"), QString(), this);
  retryButton_->setEnabled(!failures.empty());
  buttons->addStretch(1);
  buttons->addWidget(retryButton_);
  buttons->addWidget(closeButton_);
  layout->addLayout(buttons);
  connect(retryButton_, &QPushButton::clicked, this, [this] {
    retry_ = true;
    accept();
  });
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
  closeButton_->setDefault(true);
  resize(720, 420);
  ApplyLanguage();
  ApplyUiFonts(this);
}

void FailedFilesDialog::ApplyLanguage() {
  setWindowTitle(LC("ALS_FAILED_FILES"));
  list_->setHeaderLabels({L("ALS_FILE_NAME"), L("ALS_REASON")});
  list_->setAccessibleName(LC("ALS_FAILED_FILES"));
  log_->setAccessibleName(LC("ALS_ERROR_LOG"));
  retryButton_->setText(LC("ALS_RETRY_FAILED"));
  closeButton_->setText(LC("ALS_FRM_CLOSE"));
}

}  // namespace skylift::gui
