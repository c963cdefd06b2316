#pragma once
// The main window's widgets, built and worded in the setupUi/retranslateUi manner: MainWindow
// keeps the bindings and the behaviour, this class only makes and names the controls.
#include "queue/UploadRun.h"

class QAction;
class QColor;
class QKeySequence;
class QString;
class QComboBox;
class QLabel;
class QMainWindow;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace skylift::gui {

class QueueModel;

// "Upload (Ctrl+U)": a tool tip that says the command's key.
QString WithKey(const QString& text, const QKeySequence& key);

class MainWindowUi {
 public:
  // Builds the top bar, the queue list over `model`, the bottom bar and the status bar.
  void SetupUi(QMainWindow* window, QueueModel* model);
  // Every caption (with its Alt letter), tool tip (with the command's key) and accessible name
  // from the language tables.
  void RetranslateUi();
  // Close reads Abort during a run.
  void ShowCloseAsAbort(bool abort);
  // The hint that files can be dropped, centred over the queue list.
  void ShowDropHint();
  // The middle panel is the progress bar: texts meant for it go to the messages.
  void ShowStatus(StatusPanel panel, const QString& text);
  // The progress bar as before a run.
  void ResetProgress();

  QToolButton* mainMenu = nullptr;
  QMenu* menu = nullptr;
  QAction* manageAccounts = nullptr;
  QAction* preferences = nullptr;
  QAction* help = nullptr;
  QAction* about = nullptr;
  QLabel* accountsLabel = nullptr;
  QComboBox* accounts = nullptr;
  QLabel* albumsLabel = nullptr;
  QComboBox* albums = nullptr;
  QToolButton* refresh = nullptr;
  QPushButton* upload = nullptr;
  QTableView* list = nullptr;
  // The column beside the queue for the selected files: widgets stack in its layout from the
  // top (a preview above, the details under it).
  QWidget* side = nullptr;
  QVBoxLayout* sideLayout = nullptr;
  QMenu* listMenu = nullptr;
  QAction* selectAll = nullptr;
  QAction* remove = nullptr;
  QAction* clearAll = nullptr;
  QAction* paste = nullptr;
  QPushButton* addFiles = nullptr;
  QPushButton* addFolder = nullptr;
  QToolButton* removeButton = nullptr;
  QMenu* removeMenu = nullptr;
  QAction* removeAll = nullptr;
  QAction* removeUploaded = nullptr;
  QPushButton* close = nullptr;
  QLabel* statePanel = nullptr;
  QProgressBar* progressBar = nullptr;
  QLabel* messagesPanel = nullptr;
  QLabel* hint = nullptr;

 private:
  QueueModel* model_ = nullptr;
  bool closeIsAbort_ = false;
};

}  // namespace skylift::gui
