#include "ProgressWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "GuiText.h"
#include "Schemes.h"

namespace skylift::gui {

ProgressWindow::ProgressWindow(QWidget* parent) : DialogBase(parent) {
  setObjectName("fmProgress");
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  caption_ = new QLabel(this);
  caption_->setObjectName("lbCaption");
  caption_->setMinimumWidth(560);
  caption_->setTextFormat(Qt::PlainText);
  layout->addWidget(caption_);
  layout->addStretch(1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  abort_ = new QPushButton(QIcon(":/icons/abort.svg"), QString(), this);
  abort_->setMinimumSize(126, 30);
  row->addWidget(abort_);
  layout->addLayout(row);
  connect(abort_, &QPushButton::clicked, this, [this] { close(); });
  timer_.setInterval(5000);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
  ApplyLanguage();
  ApplyUiFonts(this);
  resize(587, 97);
}

void ProgressWindow::ApplyLanguage() {
  abort_->setText(LM("ALS_ABORT"));
  abort_->setToolTip(LC("ALS_ABORT"));
  abort_->setAccessibleName(LC("ALS_ABORT"));
  setWindowTitle(L("ALS_ADDING_FILES") + " ...");
}

void ProgressWindow::BeginWork() {
  aborted_ = false;
  working_ = true;
  timer_.start();
}

void ProgressWindow::EndWork() {
  aborted_ = false;
  working_ = false;
  timer_.stop();
  hide();
}

void ProgressWindow::ShowPath(const QString& path) {
  caption_->setText(caption_->fontMetrics().elidedText(path, Qt::ElideMiddle, caption_->width()));
}

void ProgressWindow::OnTimer() {
  if (!working_) return;
  QApplication::restoreOverrideCursor();
  if (showAllowed_) {
    if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
    show();
    raise();
  } else {
    timer_.start();  // shown at the first check after the conflict dialog has closed
  }
}

void ProgressWindow::reject() { close(); }

void ProgressWindow::closeEvent(QCloseEvent* event) {
  if (working_) {
    aborted_ = true;
    emit abortRequested();
  }
  DialogBase::closeEvent(event);
}

}  // namespace skylift::gui
