#pragma once
// The program's only message box: an icon for the kind, a word-wrapped text, a column of
// buttons from a preset and an optional check box. Every text passes through LangCap, so keys
// and plain texts may be given. User-interface thread only.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <string>

#include "ui/MessageDialogModel.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace skylift::gui {

class MessageDialog : public QDialog {
  Q_OBJECT
 public:
  MessageDialog(const std::string& text, const std::string& caption, MessageKind kind, MessagePreset preset,
                DefaultButton defaultButton, MessageCheckKind checkKind, QWidget* parent);
  ~MessageDialog() override;

  // The check box was shown and ticked when the dialog closed.
  bool Checked() const;
  QPushButton* Button(int index) const;
  int DefaultIndex() const { return defaultIndex_; }
  QLabel* TextLabel() const { return text_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  int tag_ = 0;
  int defaultIndex_ = 0;
  int buttonsBottom_ = kMsgIconBottom;
  QLabel* text_ = nullptr;
  QCheckBox* check_ = nullptr;
  std::vector<QPushButton*> buttons_;
  QTimer* zOrder_ = nullptr;
};

// Shows the dialog modally and returns the modal result of the button pressed (1 for Enter, 2
// for Escape or the window's close button). `checked`, when given, tells whether the check box
// was shown and ticked. `parent` null: the active window.
int ShowMessage(const std::string& text, const std::string& caption, MessageKind kind, MessagePreset preset,
                DefaultButton defaultButton = DefaultButton::First,
                MessageCheckKind checkKind = MessageCheckKind::None, bool* checked = nullptr,
                QWidget* parent = nullptr);

// The program's own callers: application title, OK button.
void ShowError(const std::string& text, QWidget* parent = nullptr);
// Lines from outside (the run's error log, a list of files) shown as they are: no look-up and no
// capital first letter, so that a file's name reads as it is on disk.
void ShowLines(const std::string& text, MessageKind kind, QWidget* parent = nullptr);
void ShowInformation(const std::string& text, QWidget* parent = nullptr);

// The depth of open message dialogs (only the innermost raises itself).
MessageDepth& MessageDepthCounter();

}  // namespace skylift::gui
