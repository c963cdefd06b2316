#pragma once
// The base of every dialog: it keeps itself in the list of live dialogs so that a language
// change reaches every open window, and takes the program's fonts and colours when made.
// User-interface thread only.
#include <QDialog>
#include <vector>

namespace skylift::gui {

class DialogBase : public QDialog {
  Q_OBJECT
 public:
  explicit DialogBase(QWidget* parent = nullptr);
  ~DialogBase() override;

  // Sets every caption, label and hint of the dialog from the language table.
  virtual void ApplyLanguage() = 0;
  void RefreshLanguage() { ApplyLanguage(); }

  // The live dialogs in the order they were made.
  static const std::vector<DialogBase*>& FormList();
  // RefreshLanguage on every live dialog, in list order.
  static void RefreshAll();
};

}  // namespace skylift::gui
