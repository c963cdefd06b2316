// The accounts dialogs and the upload run in the window, end to end against skylift-sandbox:
// accounts of the three services made, refused, edited and deleted through the dialogs; runs
// with failures, the log link, Abort, a hand-off during a run, the Picasa password asked again,
// closing during a run; and the user-interface thread's longest stall while a slow sandbox
// answers. Modal dialogs are answered by a watcher as a person would, from the event loop.
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include "AccountPropertiesDialog.h"
#include "AccountsDialog.h"
#include "FailedFilesDialog.h"
#include "GuiTestMain.h"
#include "ImmichAccountFields.h"
#include "GuiText.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "OptionsDialog.h"
#include "QueueModel.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "TestCa.h"
#include "SandboxWindow.h"
#include "app/UrlOpener.h"
#include "session/EndSignals.h"
#include "settings/SettingsStore.h"
#include "settings/TextCipher.h"

using namespace skylift;
using namespace skylift::gui;
using namespace skylift::test;
namespace fs = std::filesystem;

namespace {

// The longest gap between ticks of a 10 ms timer on the user-interface thread.
class StallMeter : public QObject {
 public:
  StallMeter() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      const auto now = std::chrono::steady_clock::now();
      if (last_ != std::chrono::steady_clock::time_point{})
        longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
      last_ = now;
    });
    timer_.start(10);
  }
  double LongestMs() const { return longest_; }

 private:
  QTimer timer_;
  std::chrono::steady_clock::time_point last_{};
  double longest_ = 0;
};

}  // namespace

class AccountsTest : public QObject {
  Q_OBJECT

  std::string Home() const { return test::GuiHome(); }
  std::string AccountFile() const { return Home() + "/data/skylift.dat"; }

 private slots:
  void init() { test::ResetGuiHome(); }
  void cleanup() { SettingsStore::SetServiceConfig(ServiceConfig{}); }

  // Another process holds the account file's lock at start: the status bar says why the
  // selectors are empty, and they fill once the holder lets go.
  void AStuckHolderOfTheAccountFileIsWaitedForInTheStatusBar() {
    SetProcessCipher("window test", 1000);
    {
      AccountList seed(AccountFile());
      Account kept;
      kept.name = "Kept";
      kept.service = ServiceKind::Flickr;
      seed.Add(kept);
      QVERIFY(seed.SaveToFile().ok);
    }
    const LockWait before = AccountList::DefaultLockWait();
    LockWait quick;
    quick.timeout = std::chrono::milliseconds(300);
    quick.noticeAfter = std::chrono::milliseconds(10);
    AccountList::SetDefaultLockWait(quick);
    const int holder = open((AccountFile() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(flock(holder, LOCK_EX), 0);

    StartUp s;
    s.opener = std::make_shared<NoBrowser>();
    s.dataDir = SKYLIFT_SOURCE_DIR;
    s.accountFile = AccountFile();
    s.setupCipher = [](const ServiceConfig&, std::string&) { return true; };
    auto w = std::make_unique<MainWindow>(std::move(s));
    w->show();
    const QString notice = QString::fromUtf8(kAccountLockNotice);
    QTRY_COMPARE_WITH_TIMEOUT(w->MessagesPanel()->text(), notice, 10000);
    // The first read gave up; the window keeps trying on the hub worker and keeps saying so.
    QTRY_VERIFY_WITH_TIMEOUT(w->Hub() != nullptr, 10000);
    QVERIFY(!w->AccountsLoaded());
    QCOMPARE(w->MessagesPanel()->text(), notice);

    close(holder);
    QTRY_VERIFY_WITH_TIMEOUT(w->AccountsLoaded(), 10000);
    AccountList::SetDefaultLockWait(before);
    QVERIFY(w->Accounts()->findText("Kept (Flickr)") >= 0);
    QVERIFY(w->MessagesPanel()->text() != notice);
  }

  void AccountsOfEveryServiceAreMadeEditedAndDeleted() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QCOMPARE(w->Accounts()->count(), 1);  // the create-new entry only

    // Flickr through the browser road, with the proposed name.
    modals.Script({[](AccountPropertiesDialog* d) {
      QCOMPARE(d->NameEdit()->text(), QString("Account #1"));
      QVERIFY(d->MailEdit()->isHidden());
      d->OkButton()->click();
    }});
    QVERIFY(w->NewAccount(MainWindow::AfterAccount::DefaultAlbum));
    QVERIFY(Idle(*w));
    QCOMPARE(w->Accounts()->currentText(), QString("Account #1 (Flickr)"));
    QVERIFY(w->Albums()->count() > 1);
    QCOMPARE(w->Albums()->currentText(), L("ALS_DEFAULT"));
    QVERIFY(modals.Saw(L("ALS_AUTH_WITH_BROWSER").left(20)));

    // Picasa: a wrong password shows the service's answer and keeps the dialog; the right one works.
    modals.messages.clear();
    modals.Script(
        {Fill("Google", ServiceKind::Picasa, kEmail, "not the password"), [](AccountPropertiesDialog* d) {
           QVERIFY(!d->MailEdit()->isHidden());
           QCOMPARE(d->NameEdit()->text(), QString("Google"));  // contents kept
           Password(kPassword)(d);
         }});
    QVERIFY(w->NewAccount(MainWindow::AfterAccount::DefaultAlbum));
    QVERIFY(Idle(*w));
    QVERIFY(modals.Saw(LC("ALS_WRONG_PASSWORD")));
    QVERIFY2(modals.Saw("(Picasa"), qPrintable(modals.messages.front()));
    QCOMPARE(w->Accounts()->currentText(), QString("Google (Picasa)"));

    // Facebook: a name in use is refused before any log-in; a free one is taken.
    modals.messages.clear();
    modals.Script({Fill("Google", ServiceKind::Facebook), Fill("Friends", ServiceKind::Facebook)});
    QVERIFY(w->NewAccount(MainWindow::AfterAccount::DefaultAlbum));
    QVERIFY(Idle(*w));
    QVERIFY(modals.Saw(L("ALS_NEED_ACC_NAME")));
    AccountList& list = w->Hub()->Accounts();
    QCOMPARE(list.Count(), 3);
    QCOMPARE(list.At(2).name, std::string("Friends"));
    QCOMPARE(list.At(1).email, std::string(kEmail));
    QVERIFY(list.At(2).email.empty());  // the boxes are Picasa's only

    // Edit: another account's name is refused, its own is kept; the browser road runs again and
    // the session is replaced.
    const std::string oldToken = list.At(0).sessionId;
    modals.Script({Fill("Friends", ServiceKind::Flickr), Fill("Account #1", ServiceKind::Flickr)});
    QVERIFY(w->EditAccount(0));
    QVERIFY(Idle(*w));
    QCOMPARE(list.At(0).name, std::string("Account #1"));
    QVERIFY(list.At(0).sessionId != oldToken);
    QCOMPARE(w->Accounts()->currentText(), QString("Account #1 (Flickr)"));

    // Cancel after a failed log-in leaves the account as it was.
    const Account google = list.At(1);
    modals.Script({Fill("Google", ServiceKind::Picasa, kEmail, "wrong again"), Cancel()});
    QVERIFY(!w->EditAccount(1));
    QVERIFY(Idle(*w));
    QCOMPARE(list.At(1).password, google.password);
    QCOMPARE(list.Count(), 3);
    // ... and the current account is still the one the selector shows.
    QCOMPARE(list.CurrentIndex(), 0);
    QCOMPARE(w->Accounts()->currentText(), QString("Account #1 (Flickr)"));

    // The accounts dialog lists all three; deleting the first makes the former second current.
    bool listed = false;
    modals.onAccounts = [&](AccountsDialog* d) {
      QTreeWidget* rows = d->List();
      QCOMPARE(rows->topLevelItemCount(), 3);
      QCOMPARE(rows->topLevelItem(1)->text(1), QString("Picasa"));
      QCOMPARE(d->SelectedRow(), 1);  // the current account's row
      rows->clearSelection();
      rows->topLevelItem(0)->setSelected(true);
      // Deleting asks first: No keeps the account.
      modals.answer = "No";
      modals.messages.clear();
      d->DeleteButton()->click();
      QCOMPARE(rows->topLevelItemCount(), 3);
      QVERIFY2(!modals.messages.empty() && modals.messages.back().contains("Account #1"),
               qPrintable(modals.messages.empty() ? QString() : modals.messages.back()));
      modals.answer = "Yes";
      d->DeleteButton()->click();
      modals.answer.clear();
      QCOMPARE(rows->topLevelItemCount(), 2);
      QCOMPARE(rows->topLevelItem(0)->text(0), QString("Google"));
      listed = true;
      d->CloseButton()->click();
    };
    w->Accounts()->setCurrentIndex(1);
    emit w->Accounts()->activated(1);
    w->ShowAccountsDialog();
    QVERIFY(listed);
    QCOMPARE(w->Accounts()->currentText(), QString("Google (Picasa)"));
    QCOMPARE(w->Accounts()->count(), 3);

    // The account file holds what the dialogs left.
    w.reset();
    AccountList stored(AccountFile());
    QVERIFY(stored.LoadFromFile().status == AccountFileLoad::Status::Ok);
    QCOMPARE(stored.Count(), 2);
    QCOMPARE(stored.At(0).name, std::string("Google"));
    QCOMPARE(stored.At(1).name, std::string("Friends"));
    // "Keep the registration information" is remembered from the last closing.
    QVERIFY(SettingsStore().KeepLoginDetails());
  }

  // Cancel while the log-in waits for a slow service: the dialog closes at once and nothing is
  // stored; the abandoned request ends on its abort, and the next attempt is not failed by it.
  void CancelAbandonsALogInUnderWay() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    tls.sb.Control({{"latency", "20000"}});
    bool wasBusy = false;
    modals.Script({[&](AccountPropertiesDialog* d) {
      d->OkButton()->click();
      wasBusy = d->Busy() && !d->OkButton()->isEnabled() && d->CancelButton()->isEnabled();
      QTimer::singleShot(100, d, [d] { d->CancelButton()->click(); });
    }});
    const auto start = std::chrono::steady_clock::now();
    QVERIFY(!w->NewAccount(MainWindow::AfterAccount::DefaultAlbum));
    QVERIFY(wasBusy);
    QVERIFY(Idle(*w));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qInfo("the abandoned log-in ended %.2f s after the confirm (the service would answer after 20 s)",
          seconds);
    QVERIFY2(seconds < 15, "the abandoned request was not aborted");
    QCOMPARE(w->Hub()->Accounts().Count(), 0);
    QCOMPARE(w->Accounts()->count(), 1);

    tls.sb.Control({{"latency", "0"}});
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    QCOMPARE(w->Accounts()->currentText(), QString("Mine (Flickr)"));
  }

  // Flickr's sign-in without a way back from the browser: the window asks for the code the
  // authorisation page shows, over the properties dialog.
  void FlickrCodeIsAskedInADialog() {
    SandboxWithTls tls;
    ServiceConfig cfg = tls.Config();
    cfg.flickrAuth = "oauth";
    cfg.flickrOAuthCallback = "oob";
    cfg.flickrRequestTokenHost = cfg.flickrAuthorizeHost = cfg.flickrAccessTokenHost = tls.sb.flickrUrl();
    auto opener = std::make_shared<NoBrowser>();
    auto w = Open(cfg, opener);
    Modals modals;
    bool asked = false;
    modals.onInput = [&](QInputDialog* d) {
      asked = d->labelText().contains(L("ALS_ENTER_AUTH_CODE").left(20));
      QVERIFY(!opener->opened.empty());
      const test::HttpReply page = test::HttpRequest("GET", opener->opened.back());
      std::smatch code;
      QVERIFY(std::regex_search(page.body, code, std::regex("<b>([0-9a-f]+)</b>")));
      d->setTextValue(Q(code[1].str()));
      d->accept();
    };
    QVERIFY(MakeAccount(*w, modals, Fill("Typed", ServiceKind::Flickr)));
    QVERIFY(asked);
    QCOMPARE(w->Accounts()->currentText(), QString("Typed (Flickr)"));
    QVERIFY(!w->Hub()->Accounts().At(0).sessionId.empty());
  }

  // Upload with the create-new entry selected opens the new-account dialog; the run does not
  // start, and the user is asked to pick an album.
  void UploadWithoutAnAccountMakesOneFirst() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(Queue(*w, {kSamples + "/meadow-1200x800.jpg"}));
    QVERIFY(w->UploadButton()->isEnabled());
    modals.Script({Fill("Mine", ServiceKind::Flickr)});
    w->UploadButton()->click();
    QVERIFY(!w->Uploading());
    QVERIFY(Idle(*w));
    QCOMPARE(w->Accounts()->currentText(), QString("Mine (Flickr)"));
    QVERIFY(modals.Saw(L("ALS_SELECT_ALBUM")));
    QVERIFY(tls.Stored("flickr").empty());
  }

  // One file that cannot be converted, one the service refuses: both counted, both in the error
  // log behind the red link; the rest in the album.
  void FailuresShowInTheSummaryAndTheLog() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    test::TempDir files;
    // A picture cut short: its header reads, its pixels do not, and it must be scaled.
    std::string bytes;
    {
      std::ifstream in(kSamples + "/harbour-2400x1600.jpg", std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string broken = files.write("broken-2400x1600.jpg", bytes.substr(0, 4000));
    QVERIFY(Queue(*w, {kSamples + "/meadow-1200x800.jpg", broken, kSamples + "/tower-800x1200.jpg",
                       kSamples + "/dusk-480x320.png"}));
    w->Albums()->setCurrentIndex(0);
    emit w->Albums()->activated(0);
    const QString album = w->Albums()->currentText();
    // The first one sent is refused for good (a busy service would be tried again).
    tls.sb.Control({{"fail", "upload"},
                    {"mode", "error"},
                    {"code", "5"},
                    {"msg", "Filetype was not recognised"},
                    {"count", "1"}});
    QVERIFY(Upload(*w));
    const QString summary = w->StatusLabel(StatusPanel::Messages)->text();
    QVERIFY2(summary.contains("<a "), qPrintable(summary));
    QCOMPARE(tls.Stored("flickr").size(), size_t{2});
    int marked = 0;
    for (const auto& item : w->Queue().Items()) marked += item.uploaded ? 1 : 0;
    QCOMPARE(marked, 2);
    QVERIFY(!w->Queue().Items()[0].uploaded);  // refused
    QVERIFY(!w->Queue().Items()[1].uploaded);  // not converted
    // The link shows the error log.
    modals.messages.clear();
    emit w->StatusLabel(StatusPanel::Messages)->linkActivated("log");
    QCOMPARE(modals.messages.size(), size_t{1});
    QVERIFY2(modals.messages[0].contains("broken-2400x1600.jpg"), qPrintable(modals.messages[0]));
    // Each line names its file, the refusal of the first one too (the box capitalises the first).
    // Each line as the log holds it: the file's name keeps its case.
    QVERIFY2(modals.messages[0].contains("meadow-1200x800.jpg: (Flickr, 5 , Filetype was not recognised)"),
             qPrintable(modals.messages[0]));
    QVERIFY(!album.isEmpty());
  }

  // Abort while the third of five files is under way: that one is finished, the rest stay
  // queued. A hand-off during the run only appends. Then the rest go to the default album.
  void AbortAfterTheFileUnderWayAndHandOffDuringARun() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    test::TempDir files;
    QVERIFY(Queue(*w, Copies(files, "meadow-1200x800.jpg", 5)));
    w->Options()->Choice().SelectItem(0);  // original size: nothing to convert
    QCOMPARE(w->Options()->GetFileSize(), 0);
    w->Albums()->setCurrentIndex(0);
    emit w->Albums()->activated(0);
    // About half a second a file.
    tls.sb.Control({{"bandwidth", "1200"}});
    const std::string late = files.write("late.jpg", "");
    fs::copy_file(kSamples + "/tower-800x1200.jpg", late, fs::copy_options::overwrite_existing);
    bool handedOff = false;
    QList<int> rowsShown;
    connect(w->List()->selectionModel(), &QItemSelectionModel::selectionChanged, this, [&] {
      const auto rows = w->List()->selectionModel()->selectedRows();
      if (!w->Uploading() || rows.size() != 1) return;
      rowsShown.push_back(rows[0].row());
      if (rows[0].row() == 1 && !handedOff) {
        handedOff = true;
        w->HandOff(
            files.write("Open_Viewer.tmp", "[VIEWER]\nLanguage=English\n[FILES]\nf1=" + late + "|1\n"));
      }
      if (rows[0].row() == 2) w->AbortUpload();
    });
    QVERIFY(Upload(*w));
    QCOMPARE(rowsShown, (QList<int>{0, 1, 2}));  // the selection followed the file being sent
    QVERIFY(handedOff);
    QTRY_COMPARE_WITH_TIMEOUT(w->Queue().Count(), size_t{6}, 30000);
    QCOMPARE(w->Queue().Items()[5].displayName, std::string("late.jpg"));
    std::vector<bool> marks;
    for (const auto& item : w->Queue().Items()) marks.push_back(item.uploaded);
    QCOMPARE(marks, (std::vector<bool>{true, true, true, false, false, false}));
    QCOMPARE(tls.Stored("flickr").size(), size_t{3});

    // The rest, to the default album.
    tls.sb.Control({{"bandwidth", "0"}});
    w->Albums()->setCurrentIndex(w->Albums()->count() - 1);
    emit w->Albums()->activated(w->Albums()->count() - 1);
    const auto before = tls.Stored("flickr");
    QVERIFY(Upload(*w));
    auto after = tls.Stored("flickr");
    QCOMPARE(after.size(), size_t{6});
    const std::string albumFolder = before[0].substr(0, before[0].find('/'));
    int inAlbum = 0;
    for (const auto& f : after) inAlbum += f.rfind(albumFolder + "/", 0) == 0 ? 1 : 0;
    QCOMPARE(inAlbum, 3);
  }

  // A Picasa account whose password changed: the properties dialog opens during the run; a wrong
  // password shows the error and lets the user try again; the right one lets the run go on.
  // Cancelling ends the run before its file loop.
  void PicasaPasswordIsAskedAgainDuringARun() {
    SandboxWithTls tls;
    auto opener = std::make_shared<NoBrowser>();
    auto w = Open(tls.Config(), opener);
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Google", ServiceKind::Picasa, kEmail, kPassword)));
    QVERIFY(Queue(*w, {kSamples + "/meadow-1200x800.jpg"}));
    tls.sb.Control({{"service", "picasa"}, {"user", kEmail}, {"password", "a new password"}});

    modals.Script({Cancel()});
    QVERIFY(Upload(*w));
    QVERIFY(modals.ScriptDone());
    QCOMPARE(w->StatusLabel(StatusPanel::Messages)->text(), L("ALS_AUTH_FAIL"));
    QVERIFY(tls.Stored("picasa").empty());
    QVERIFY(opener->opened.empty());  // no album page for a run that never started

    modals.messages.clear();
    modals.Script({[](AccountPropertiesDialog* d) {
                     QCOMPARE(d->NameEdit()->text(), QString("Google"));
                     QCOMPARE(d->MailEdit()->text(), QString(kEmail));
                     Password("still wrong")(d);
                   },
                   Password("a new password")});
    QVERIFY(Upload(*w));
    QVERIFY(modals.ScriptDone());
    QVERIFY(modals.Saw(LC("ALS_WRONG_PASSWORD")));
    QCOMPARE(tls.Stored("picasa").size(), size_t{1});
    QVERIFY(w->Queue().Items()[0].uploaded);
    QCOMPARE(w->Hub()->Accounts().At(0).password, std::string("a new password"));
    QCOMPARE(opener->opened.size(), size_t{1});  // the album page after the run
  }

  // Closing during a run asks first: No goes on, Yes cancels the transfer at once, waits for
  // the worker and closes; the account file is written.
  void ClosingDuringARunAsksAndCancels() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    test::TempDir files;
    QVERIFY(Queue(*w, Copies(files, "harbour-2400x1600.jpg", 3)));
    w->Options()->Choice().SelectItem(0);
    tls.sb.Control({{"bandwidth", "80"}});  // tens of seconds a file
    QSignalSpy finished(w.get(), &MainWindow::uploadFinished);
    w->UploadButton()->click();
    auto* bar = w->findChild<QProgressBar*>();
    QVERIFY(bar);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 30000);  // bytes are moving
    modals.answer = "No";
    w->close();
    QVERIFY(w->Uploading());
    QVERIFY(w->isVisible());
    modals.answer = "Yes";
    const auto asked = std::chrono::steady_clock::now();
    w->close();
    QVERIFY(finished.wait(30000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    QTRY_VERIFY(!w->isVisible());
    qInfo("closing during a run ended it %.2f s after Yes", seconds);
    QVERIFY(tls.Stored("flickr").empty());
    w.reset();
    AccountList stored(AccountFile());
    QVERIFY(stored.LoadFromFile().status == AccountFileLoad::Status::Ok);
    QCOMPARE(stored.Count(), 1);
  }

  // The program is told to end while the window is busy (a logout's SIGTERM, Ctrl-C in the
  // terminal that started it): no question is asked, a dialog on screen goes unanswered, a run
  // is cancelled, and the window closes; what the user changed is stored when it goes.
  void ASignalEndsTheWindowWithoutAskingAndStores() {
    SandboxWithTls tls;
    EndSignals endSignals;  // outlives the windows that watch it
    QVERIFY(endSignals.fd() >= 0);
    {
      auto w = Open(tls.Config());
      w->EndOnSignals(endSignals);
      Modals modals;
      QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
      w->Controller()->SetStayOnTop(true);
      modals.messages.clear();
      bool shown = false, leftOpen = false;
      modals.onAccounts = [&](AccountsDialog* d) {
        shown = true;
        ::kill(::getpid(), SIGTERM);
        // Only so that a dialog the signal left open cannot hold the test for ever.
        QTimer::singleShot(10000, d, [&leftOpen, d] {
          leftOpen = true;
          d->close();
        });
      };
      w->ShowAccountsDialog();  // back once the signal closed it
      QVERIFY(shown);
      QVERIFY(!leftOpen);
      QTRY_VERIFY(!w->isVisible());
      QVERIFY2(modals.messages.empty(), qPrintable(modals.messages.empty() ? QString() : modals.messages[0]));
    }
    QVERIFY(SettingsStore().GetStayOnTop());

    auto w = Open(tls.Config());
    w->EndOnSignals(endSignals);
    Modals modals;
    QCOMPARE(w->Accounts()->currentText(), QString("Mine (Flickr)"));
    test::TempDir files;
    QVERIFY(Queue(*w, Copies(files, "harbour-2400x1600.jpg", 3)));
    w->Options()->Choice().SelectItem(0);
    tls.sb.Control({{"bandwidth", "80"}});  // tens of seconds a file
    QSignalSpy finished(w.get(), &MainWindow::uploadFinished);
    w->UploadButton()->click();
    auto* bar = w->findChild<QProgressBar*>();
    QVERIFY(bar);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 30000);  // bytes are moving
    ::kill(::getpid(), SIGTERM);
    QVERIFY(finished.wait(30000));
    QTRY_VERIFY(!w->isVisible());
    QVERIFY2(modals.messages.empty(), qPrintable(modals.messages.empty() ? QString() : modals.messages[0]));
    QVERIFY(tls.Stored("flickr").empty());
    w.reset();
    AccountList stored(AccountFile());
    QVERIFY(stored.LoadFromFile().status == AccountFileLoad::Status::Ok);
    QCOMPARE(stored.Count(), 1);
  }

  // The application quits in the middle of a run, so the window is destroyed without closing
  // first: the transfer is cancelled, the worker is waited for, and nothing the run refers to
  // is used after it is gone.
  void AWindowDestroyedDuringARunCancelsIt() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    test::TempDir files;
    QVERIFY(Queue(*w, Copies(files, "harbour-2400x1600.jpg", 2)));
    w->Options()->Choice().SelectItem(0);
    tls.sb.Control({{"bandwidth", "80"}});
    w->UploadButton()->click();
    auto* bar = w->findChild<QProgressBar*>();
    QVERIFY(bar);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 30000);
    const auto start = std::chrono::steady_clock::now();
    w.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qInfo("the window destroyed during a run was gone after %.2f s", seconds);
    QVERIFY(tls.Stored("flickr").empty());
    AccountList stored(AccountFile());
    QVERIFY(stored.LoadFromFile().status == AccountFileLoad::Status::Ok);
    QCOMPARE(stored.Count(), 1);
  }

  // While a slow sandbox answers (every reply 1.5 s late), the user-interface thread keeps
  // turning: a log-in and a run. A blocked thread would show a gap of at least the delay.
  void StaysResponsiveWhileTheServiceIsSlow() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    tls.sb.Control({{"latency", "1500"}});
    double logIn = 0, run = 0;
    {
      StallMeter meter;
      QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
      logIn = meter.LongestMs();
    }
    QVERIFY(Queue(*w, {kSamples + "/meadow-1200x800.jpg", kSamples + "/tower-800x1200.jpg"}));
    {
      StallMeter meter;
      QVERIFY(Upload(*w));
      run = meter.LongestMs();
    }
    QCOMPARE(tls.Stored("flickr").size(), size_t{2});
    qInfo("longest stall of the user-interface thread: log-in %.1f ms, run %.1f ms", logIn, run);
    QVERIFY2(logIn < 1000 && run < 1000, "the user-interface thread waited on the network");
  }

  // Not a test: pictures for the documentation (scripts/screenshots.sh).
  void Screenshots() {
    const QString out = test::ScreenshotFolder();
    if (out.isEmpty()) QSKIP("set SKYLIFT_SCREENSHOTS to a folder to make the pictures");
    auto save = [&](QWidget* widget, const QString& name) {
      QVERIFY(test::SaveScreenshot(widget, out, name));
    };
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Holidays", ServiceKind::Flickr)));
    QVERIFY(MakeAccount(*w, modals, Fill("Family pictures", ServiceKind::Picasa, kEmail, kPassword)));
    QVERIFY(MakeAccount(*w, modals, Fill("Friends", ServiceKind::Facebook)));

    modals.onAccounts = [&](AccountsDialog* d) {
      save(d, "accounts-dialog");
      d->CloseButton()->click();
    };
    w->ShowAccountsDialog();
    modals.Script({[&](AccountPropertiesDialog* d) {
      save(d, "account-properties-picasa");
      d->CancelButton()->click();
    }});
    QVERIFY(!w->EditAccount(1));
    QVERIFY(Idle(*w));
    // An Immich account's form: the server's address (plain http warned about) and an API key.
    modals.Script({[&](AccountPropertiesDialog* d) {
      d->ServiceBox()->setCurrentIndex(d->ServiceBox()->findData(ServiceNumber(ServiceKind::Immich)));
      d->findChild<ImmichAccountFields*>()->ServerEdit()->setText("http://192.168.1.20:2283");
      QTest::qWait(50);
      save(d, "account-properties-immich");
      d->CancelButton()->click();
    }});
    w->NewAccount(MainWindow::AfterAccount::DefaultAlbum);
    QVERIFY(Idle(*w));

    // A run under way: the second file is being sent.
    w->Accounts()->setCurrentIndex(0);
    emit w->Accounts()->activated(0);
    QVERIFY(Queue(*w, {kSamples}));
    test::WaitForPictures(*w);
    w->Options()->Choice().SelectItem(0);
    tls.sb.Control({{"bandwidth", "400"}});
    // One file refused for good (a busy service would be tried again), for the log's link.
    tls.sb.Control({{"fail", "upload"},
                    {"mode", "error"},
                    {"code", "5"},
                    {"msg", "Filetype was not recognised"},
                    {"count", "1"}});
    QSignalSpy finished(w.get(), &MainWindow::uploadFinished);
    w->UploadButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->List()->selectionModel()->isRowSelected(1, {}), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(w->StatusLabel(StatusPanel::State)->text().contains("/s"), 60000);
    save(w.get(), "upload-under-way");
    tls.sb.Control({{"bandwidth", "0"}});
    QVERIFY(finished.wait(120000));
    test::WaitForPictures(*w);
    save(w.get(), "upload-summary-with-log-link");
    // The failed file with its reason and the error log behind the link, left open for its
    // picture.
    modals.hold = true;
    QTimer::singleShot(300, this, [&] {
      if (auto* f = qobject_cast<FailedFilesDialog*>(QApplication::activeModalWidget())) {
        save(f, "upload-error-log");
        f->CloseButton()->click();
      }
    });
    emit w->StatusLabel(StatusPanel::Messages)->linkActivated("log");
    modals.hold = false;

    // The summary said again in a long-text language, in the dark scheme, its link focused.
    w->SetColorScheme(4);
    w->LangTable().SetLanguage("German");
    w->ApplyLanguageToAll();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->MessagesPanel()->setFocus(Qt::TabFocusReason);
    save(w.get(), "upload-summary-dark-de");
    // A run aborted after its first file: the summary counts what was not sent.
    test::TempDir more;
    QVERIFY(Queue(*w, Copies(more, "harbour-2400x1600.jpg", 4)));
    w->RemoveUploaded();
    tls.sb.Control({{"bandwidth", "100"}});
    w->UploadButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->StatusLabel(StatusPanel::State)->text().contains("/s"), 60000);
    save(w.get(), "upload-under-way-dark-de");
    w->AbortUpload();
    tls.sb.Control({{"bandwidth", "0"}});
    QVERIFY(finished.wait(120000));
    save(w.get(), "upload-aborted-dark-de");
    w->LangTable().SetLanguage("English");
    w->SetColorScheme(1);
  }
};

int main(int argc, char** argv) { return skylift::test::RunGuiTests<AccountsTest>(argc, argv); }

#include "AccountsTest.moc"
