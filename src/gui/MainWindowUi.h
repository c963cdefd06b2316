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
class QSplitter;
class QTableView;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace skylift::gui {

class PreviewPane;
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
  QAction* history = nullptr;
  QAction* preferences = nullptr;
  QAction* help = nullptr;
  QAction* about = nullptr;
  QLabel* accountsLabel = nullptr;
  QComboBox* accounts = nullptr;
  QLabel* albumsLabel = nullptr;
  QComboBox* albums = nullptr;
  QToolButton* refresh = nullptr;
  QPushButton* upload = nullptr;
  QSplitter* splitter = nullptr;  // the queue and the preview beside it
  QTableView* list = nullptr;
  PreviewPane* preview = nullptr;  // the selected file's picture; the details pane under it
  QMenu* listMenu = nullptr;
  QMenu* sortMenu = nullptr;
  QAction* sortBy[5] = {};  // by the queue's column (QueueColumn); null for a column not sorted by
  QAction* selectAll = nullptr;
  QAction* remove = nullptr;
  QAction* clearAll = nullptr;
  QAction* paste = nullptr;
  QAction* uploadAgain = nullptr;        // the selected files, even when the record holds them
  QAction* retryFailedAction = nullptr;  // the files the last run could not send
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
  QPushButton* retryFailed = nullptr;  // after a run that left failed files
  QLabel* hint = nullptr;

 private:
  QueueModel* model_ = nullptr;
  bool closeIsAbort_ = false;
};

}  // namespace skylift::gui
