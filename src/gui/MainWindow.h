#pragma once
// The main window: widgets (MainWindowUi) bound to core's sequencing. What it does without
// drawing lives in core: the selectors (MainWindowController), the adding operations
// (AddingSession), the hub's jobs with their held change notices (HubJobs), the account roads
// (AccountFlows), the upload run (UploadSession) and which commands are enabled
// (EnabledCommands). Their calls reach this thread through Qt's event loop (QtDispatcher);
// questions workers ask wait for the answer on this thread (UiQuestions). The account file is
// read on a worker after the first frame. No nested event loop is spun to look responsive
// (modal dialogs are ordinary modal dialogs).
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <future>
#include <memory>
#include <optional>

#include "MainWindowUi.h"
#include "QtDispatcher.h"
#include "accounts/ServiceHub.h"
#include "queue/FileQueue.h"
#include "queue/UploadRun.h"
#include "session/AccountFlows.h"
#include "session/AddingSession.h"
#include "session/HandOffSession.h"
#include "session/HubJobs.h"
#include "session/UploadSession.h"
#include "settings/LanguageTables.h"
#include "settings/ServiceConfig.h"
#include "ui/MainWindowController.h"

class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QTableView;
class QToolButton;

namespace skylift {
class EndSignals;
class HandOffServer;
class SingleInstance;
}  // namespace skylift

namespace skylift::gui {

class AccountPropertiesDialog;
class AccountRoads;
class RunView;
class StatusMessages;
class WindowSettings;
class AccountsDialog;
class DetailsPane;
class OptionsDialog;
class ProgressWindow;
class QueueModel;
class QueueView;
class RecordSide;
class UiQuestions;

struct StartUp {
  std::vector<std::string> args;   // command line without the program name
  std::vector<std::string> files;  // file and folder arguments, queued when the window shows
  std::string dataDir;             // holds lang/ and help/
  ServiceConfig config;
  std::string accountFile;             // empty: the user's account file
  SingleInstance* instance = nullptr;  // listens for hand-offs when given
  // Opens log-in pages and the album page; default: the desktop's browser.
  std::shared_ptr<UrlOpener> opener;
  // Sets up the account cipher (on a worker); default: from the configuration's pass phrase.
  std::function<bool(const ServiceConfig&, std::string& error)> setupCipher;
  // The queue kept between starts; unset: the user's (QueueStorePath), "": none.
  std::optional<std::string> queueStore;
  // Where the list's pictures are kept between starts; unset: the user's cache folder, "": none.
  std::optional<std::string> thumbnailFolder;
  // Small pictures in the queue's rows (off: names only, as a benchmark's peer).
  bool listPictures = true;
  // The upload record; unset: the user's (UploadRecordPath). "": none opened at start (no
  // history, no offer to continue a run); a run then opens the user's.
  std::optional<std::string> recordFile;
};

class MainWindow : public QMainWindow,
                   private MainWindowView,
                   private QueueQuestions,
                   private AddingListener {
  Q_OBJECT
 public:
  explicit MainWindow(StartUp startUp);
  ~MainWindow() override;

  // No language file was found: the program must end.
  bool LanguagesFound() const { return languagesFound_; }

  // Commands, also driven by tests.
  void AddPaths(const std::vector<std::string>& paths);  // drop, paste, file dialog, hand-off
  void HandOff(const std::string& path);                 // a hand-off file reached the window
  void Paste();
  void RemoveSelected();
  void ClearAll();
  void RemoveUploaded();
  void SelectAll();
  void ShowStatus(StatusPanel panel, const std::string& text);
  void ShowLogLink();
  void ClearLog();
  void ApplyLanguage();
  void ApplyLanguageToAll();
  void SetColorScheme(int scheme);
  void ShowOptions();
  void ShowHelp();
  void ShowAbout();
  void RefreshAlbums();
  // The accounts dialog (modal) and its roads.
  void ShowAccountsDialog();
  // What follows a new account's refresh: the default album, or (from Upload) also the request
  // to pick an album when there are albums to choose from.
  enum class AfterAccount { DefaultAlbum, AskAlbum };
  // The properties dialog in new mode; true when an account was made (its albums are then
  // refreshed on the hub worker).
  bool NewAccount(AfterAccount after);
  bool EditAccount(int index);
  void DeleteAccountAt(int index);
  // The Upload button: the run goes on a worker; Abort ends it after the file under way, a
  // second Abort cancels that transfer at once.
  void StartUpload();
  void AbortUpload();
  bool Uploading() const { return upload_.Running(); }
  // The program must end (a signal, the desktop session): questions on screen go unanswered,
  // a run is cancelled without asking, and the window closes once it has ended.
  void EndSession();
  // SIGTERM, SIGINT and SIGHUP (caught by `endSignals`) end the session.
  void EndOnSignals(EndSignals& endSignals);
  // Stores the settings and the account list's changes now.
  void StoreNow();

  // State for tests and screenshots.
  FileQueue& Queue() { return queue_; }
  QueueModel* Model() const { return model_; }
  QueueView* QueueSide() const { return queueView_.get(); }
  RunView* RunSide() const { return run_.get(); }
  RecordSide* RecordPart() const { return recordSide_.get(); }
  QTableView* List() const { return ui_.list; }
  QComboBox* Accounts() const { return ui_.accounts; }
  QLabel* MessagesPanel() const { return ui_.messagesPanel; }
  QComboBox* Albums() const { return ui_.albums; }
  QPushButton* UploadButton() const { return ui_.upload; }
  QToolButton* RefreshButton() const { return ui_.refresh; }
  QPushButton* CloseButton() const { return ui_.close; }
  QProgressBar* ProgressBar() const { return ui_.progressBar; }
  QAction* PasteAction() const { return ui_.paste; }
  QAction* UploadAgainAction() const { return ui_.uploadAgain; }
  QAction* HistoryAction() const { return ui_.history; }
  QPushButton* RetryFailedButton() const { return ui_.retryFailed; }
  QLabel* DropHint() const { return ui_.hint; }
  QLabel* StatusLabel(StatusPanel panel) const;
  ProgressWindow* Progress() const { return progress_; }
  OptionsDialog* Options() const { return options_; }
  DetailsPane* Details() const { return details_; }
  MainWindowController* Controller() const { return controller_.get(); }
  ServiceHub* Hub() const { return hub_.get(); }
  LanguageTables& LangTable() { return lang_; }
  bool Adding() const { return adding_.Busy(); }
  bool AccountsLoaded() const { return controller_ != nullptr; }
  AccountsDialog* AccountsDlg() const { return accountsDialog_; }
  // The properties dialog on screen (accounts dialogs or a run's password question), or null.
  AccountPropertiesDialog* ActiveProperties() const;
  bool HubBusy() const { return jobs_.Busy(); }
  // The conflict dialog's answers come from here instead (tests without a person).
  std::function<ConflictReply(const std::string&, const std::string&, const std::string&)> conflictAnswerer;

 signals:
  void accountsLoaded();
  void addingFinished();
  void albumsRefreshed();
  void uploadFinished();
  // Every hub job has ended and its result is shown.
  void hubIdle();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class AccountRoads;
  friend class QueueView;
  friend class RecordSide;
  friend class RunView;
  friend class WindowSettings;
  // MainWindowView
  void ShowAccounts(const std::vector<std::string>& entries, int selected) override;
  void ShowAlbums(const std::vector<std::string>& entries, int selected) override;
  void SetAccountsPicture(ServiceKind service) override;
  void ApplyStayOnTop(bool on) override;
  void DropDownAlbums() override;
  void MarksCleared() override;
  // QueueQuestions
  ConflictReply AskConflict(const std::string& newPath, const std::string& queuedPath,
                            const std::string& newName) override;
  // AddingListener
  void AddingStarted() override;
  void ShowPath(const std::string& path) override;
  void BatchAdded() override;
  void AddingFinished() override;
  bool AbortRequested() override;
  void NotQueued(const std::vector<NotQueuedFile>& files) override;
  void Bind();
  void StartDecisions();
  void QueueChanged();
  void FlushQueueView();
  void UpdateCommands();
  void ShowDropHint();
  void HideDropHint();
  void UpdatePaste();
  void ShowErrorBox(const std::string& reason);
  void SetStayOnTopNow(bool on);

  StartUp startUp_;
  LanguageTables lang_;
  LanguageTables* previousLang_ = nullptr;
  FileQueue queue_;
  MainWindowUi ui_;
  QueueModel* model_ = nullptr;
  QtDispatcher dispatcher_{this};
  std::unique_ptr<UiQuestions> questions_;
  HubJobs jobs_{dispatcher_};
  AddingSession adding_{queue_, *this, dispatcher_, *this};
  UploadSession upload_{jobs_, dispatcher_};
  HandOffSession handOffs_{jobs_, adding_};
  std::unique_ptr<ServiceHub> hub_;
  std::unique_ptr<AccountFlows> flows_;
  std::unique_ptr<AccountRoads> roads_;
  std::unique_ptr<RunView> run_;
  std::unique_ptr<WindowSettings> settings_;
  StatusMessages* messages_ = nullptr;
  std::unique_ptr<QueueView> queueView_;
  std::unique_ptr<RecordSide> recordSide_;
  std::unique_ptr<MainWindowController> controller_;
  std::unique_ptr<HandOffServer> handOff_;
  QSocketNotifier* handOffNotifier_ = nullptr;
  bool languagesFound_ = false;
  std::string startUpMessage_;  // why a hand-off file named at start was not taken
  std::atomic<bool> stayOnTop_{false};
  bool shownOnce_ = false;
  bool ending_ = false;      // EndSession: closing asks nothing
  bool filling_ = false;     // selectors being refilled: their signals are not the user's
  bool queueDirty_ = false;  // the model is told once a batch is in
  int refreshing_ = 0;       // album refreshes under way: the top bar waits for them
  std::future<void> loader_;
  AccountsDialog* accountsDialog_ = nullptr;
  QPointer<AccountPropertiesDialog> activeProperties_;
  QTimer hintTimer_;
  QTimer modelTimer_;
  ProgressWindow* progress_ = nullptr;
  OptionsDialog* options_ = nullptr;
  DetailsPane* details_ = nullptr;
};

}  // namespace skylift::gui
