#pragma once
// The main window: a view over core's MainWindowController, FileQueue and ServiceHub. It draws,
// forwards the user's commands and runs slow work on workers:
//  - the account file is read (and the cipher key derived) on a worker after the first frame;
//  - folders are walked and files tested on a worker (FolderScan), and added here in batches;
//  - everything that talks to a service or writes through the accounts hub (log-ins of the
//    account dialogs, the album refresh, the upload run) is a job on one hub worker
//    (SerialWorker), so two of them never run at once.
// Results come back as queued calls on the user-interface thread. Questions a worker has (the
// browser prompt, the authorisation code, stay-on-top, the Picasa password during a run) are
// put to the user here while the worker waits; a closing window releases a waiting worker. The
// account list is written on this thread, except by a running job, during which the controls
// that touch it are disabled and its change notices wait until the job's end. No nested event
// loop is spun to look responsive (modal dialogs are ordinary modal dialogs).
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <optional>

#include "accounts/ServiceHub.h"
#include "app/HandOffReader.h"
#include "queue/FileQueue.h"
#include "queue/FolderScan.h"
#include "queue/TransferMeter.h"
#include "queue/UploadRun.h"
#include "settings/LanguageTables.h"
#include "settings/ServiceConfig.h"
#include "ui/MainWindowController.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QTableView;
class QToolButton;

namespace skylift {
class HandOffServer;
class SerialWorker;
class SingleInstance;
}  // namespace skylift

namespace skylift::gui {

class AccountPropertiesDialog;
class AccountsDialog;
class OptionsDialog;
class ProgressWindow;
class QueueModel;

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
};

class MainWindow : public QMainWindow, private MainWindowView, private QueueQuestions, private HubPrompts {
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
  bool Uploading() const { return running_; }

  // State for tests and screenshots.
  FileQueue& Queue() { return queue_; }
  QueueModel* Model() const { return model_; }
  QTableView* List() const { return list_; }
  QComboBox* Accounts() const { return accounts_; }
  QComboBox* Albums() const { return albums_; }
  QPushButton* UploadButton() const { return upload_; }
  QAction* PasteAction() const { return paste_; }
  QLabel* DropHint() const { return hint_; }
  QLabel* StatusLabel(StatusPanel panel) const;
  ProgressWindow* Progress() const { return progress_; }
  OptionsDialog* Options() const { return options_; }
  MainWindowController* Controller() const { return controller_.get(); }
  ServiceHub* Hub() const { return hub_.get(); }
  LanguageTables& LangTable() { return lang_; }
  bool Adding() const { return !ops_.empty(); }
  bool AccountsLoaded() const { return hub_ != nullptr; }
  AccountsDialog* AccountsDlg() const { return accountsDialog_; }
  // The properties dialog on screen (accounts dialogs or a run's password question), or null.
  AccountPropertiesDialog* ActiveProperties() const;
  bool HubBusy() const { return hubJobs_ > 0; }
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
  struct AddingOp;

  // MainWindowView
  void ShowAccounts(const std::vector<std::string>& entries, int selected) override;
  void ShowAlbums(const std::vector<std::string>& entries, int selected) override;
  void SetAccountsPicture(ServiceKind service) override;
  void ApplyStayOnTop(bool on) override;
  void DropDownAlbums() override;
  // QueueQuestions
  ConflictReply AskConflict(const std::string& newPath, const std::string& queuedPath,
                            const std::string& newName) override;
  // HubPrompts: asked on a worker; the question is put on the user-interface thread while the
  // worker waits for the answer.
  void BrowserPrompt(const std::string& text) override;
  std::string AskCode(const std::string& text) override;
  bool StayOnTop() const override;
  void SetStayOnTop(bool on) override;
  // Runs `question` on the user-interface thread and waits for it; false when the window closed
  // first. On the user-interface thread itself it just runs it.
  bool AskOnUi(std::function<void()> question);
  // On a worker: waits for an answer from the user-interface thread; false when the window
  // closed first (a closing window drops the queued question, so it would never come).
  template <class T>
  bool WaitUnlessClosing(std::future<T>& answer) const {
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (closing_.load()) return false;
    return true;
  }
  // Where a worker's question is shown: over the modal dialog on screen, else the window.
  QWidget* QuestionParent();
  // `work` runs on the hub worker and returns what then happens on this thread.
  void RunOnHub(std::function<std::function<void()>()> work);
  void SetTopBarEnabled(bool on);
  AccountPropertiesDialog* MakePropertiesDialog(const AccountForm& start, QWidget* parent);
  bool RunPropertiesDialog(bool editMode);
  void RefreshAfterAccount(AfterAccount after);
  // The current account's albums fetched on the hub worker (after a session check when asked);
  // `refreshed` runs here when they arrived.
  void StartRefresh(bool checkSession, std::function<void()> refreshed);
  void ShowTransfer(int percent);

  void BuildWidgets();
  void StartDecisions();
  void LoadAccounts();
  void AccountsReady(std::unique_ptr<ServiceHub> hub, std::string message);
  void QueueChanged();
  void FlushQueueView();
  void UpdateCommands();
  void ShowDropHint();
  void HideDropHint();
  void ListMenu(const QPoint& pos);
  void FinishOp(AddingOp* op);
  void DrainOp(AddingOp* op);
  void AbortAdding();
  void PumpHandOff();
  // The paths of the last hand-off file's list.
  std::vector<std::string> HandOffFiles() const;
  void UpdatePaste();
  std::vector<std::string> ClipboardFiles() const;
  void SyncSelectionToQueue();
  void SetBusy(bool busy);
  void EnterUploadState();
  void LeaveUploadState();
  void UploadDone(const UploadOutcome& outcome, const std::string& error);
  class RunView;
  class RunReLogin;

  StartUp startUp_;
  LanguageTables lang_;
  LanguageTables* previousLang_ = nullptr;
  HandOffReader openApp_;
  FileQueue queue_;
  std::unique_ptr<ServiceHub> hub_;
  std::unique_ptr<MainWindowController> controller_;
  std::unique_ptr<HandOffServer> handOff_;
  QSocketNotifier* handOffNotifier_ = nullptr;
  bool languagesFound_ = false;
  std::atomic<bool> stayOnTop_{false};
  std::atomic<bool> closing_{false};
  bool shownOnce_ = false;
  bool filling_ = false;     // selectors being refilled: their signals are not the user's
  bool queueDirty_ = false;  // the model is told once a batch is in
  int batchDepth_ = 0;
  std::vector<std::unique_ptr<AddingOp>> ops_;
  std::future<void> loader_;
  std::unique_ptr<SerialWorker> hubWork_;
  int hubJobs_ = 0;  // posted and not yet ended (user-interface thread)
  std::unique_ptr<RunView> runView_;
  std::unique_ptr<RunReLogin> relogin_;
  std::unique_ptr<UploadRun> run_;
  TransferMeter meter_;
  std::chrono::steady_clock::time_point transferShown_{};
  bool running_ = false;
  bool closeAfterRun_ = false;
  std::atomic<bool> accountsChangedDuringRun_{false};
  AccountsDialog* accountsDialog_ = nullptr;
  QPointer<AccountPropertiesDialog> activeProperties_;
  int aborts_ = 0;

  QToolButton* mainMenu_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* miAccnts_ = nullptr;
  QAction* miPrefer_ = nullptr;
  QAction* miHelp_ = nullptr;
  QAction* miAbout_ = nullptr;
  QLabel* accountsLabel_ = nullptr;
  QComboBox* accounts_ = nullptr;
  QLabel* albumsLabel_ = nullptr;
  QComboBox* albums_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QPushButton* upload_ = nullptr;
  QTableView* list_ = nullptr;
  QueueModel* model_ = nullptr;
  QMenu* listMenu_ = nullptr;
  QAction* selectAll_ = nullptr;
  QAction* remove_ = nullptr;
  QAction* clearAll_ = nullptr;
  QAction* paste_ = nullptr;
  QPushButton* addFiles_ = nullptr;
  QPushButton* addFolder_ = nullptr;
  QToolButton* removeButton_ = nullptr;
  QMenu* removeMenu_ = nullptr;
  QAction* remAll_ = nullptr;
  QAction* removeUploaded_ = nullptr;
  QPushButton* close_ = nullptr;
  QLabel* panel0_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* panel2_ = nullptr;
  QLabel* hint_ = nullptr;
  QTimer hintTimer_;
  QTimer modelTimer_;
  ProgressWindow* progress_ = nullptr;
  OptionsDialog* options_ = nullptr;
};

}  // namespace skylift::gui
