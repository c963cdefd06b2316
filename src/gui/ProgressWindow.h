#pragma once
// The adding-progress window: shown only when adding lasts longer than five seconds, and never
// while the conflict dialog is open; Abort, Escape or closing it stops the adding.
// User-interface thread only.
#include <QTimer>

#include "DialogBase.h"

class QLabel;
class QPushButton;

namespace skylift::gui {

class ProgressWindow : public DialogBase {
  Q_OBJECT
 public:
  explicit ProgressWindow(QWidget* parent);
  void ApplyLanguage() override;

  void BeginWork();
  void EndWork();
  void ShowPath(const QString& path);
  bool Aborted() const { return aborted_; }
  // False while the conflict dialog is open: the window waits for the next check.
  void SetShowAllowed(bool allowed) { showAllowed_ = allowed; }
  bool ShowAllowed() const { return showAllowed_; }
  // The delay before the window appears (tests shorten it).
  void SetDelay(int ms) { timer_.setInterval(ms); }

 signals:
  void abortRequested();

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnTimer();

  QLabel* caption_ = nullptr;
  QPushButton* abort_ = nullptr;
  QTimer timer_;
  bool aborted_ = false;
  bool showAllowed_ = true;
  bool working_ = false;
};

}  // namespace skylift::gui
