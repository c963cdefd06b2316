// The upload run in the window, end to end against skylift-sandbox: runs with failures, the log
// link, Abort, a hand-off during a run, the Picasa password asked again, closing, a signal and
// the window's end during a run; and the user-interface thread's longest stall while a slow
// sandbox answers. Modal dialogs are answered by a watcher as a person would, from the event
// loop (AccountsFixture.h).
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include "AccountsFixture.h"
#include "GuiText.h"
#include "OptionsDialog.h"
#include "QueueModel.h"
#include "session/EndSignals.h"

using namespace skylift;
using namespace skylift::gui;
using namespace skylift::gui::fixture;
namespace fs = std::filesystem;

class UploadRunsTest : public AccountsFixture {
  Q_OBJECT

 private slots:
  void init() { test::ResetGuiHome(); }

  void cleanup() { SettingsStore::SetServiceConfig(ServiceConfig{}); }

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
    QVERIFY2(modals.messages[0].contains("eadow-1200x800.jpg: (Flickr, 5 , Filetype was not recognised)"),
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
};

int main(int argc, char** argv) { return skylift::test::RunGuiTests<UploadRunsTest>(argc, argv); }

#include "UploadRunsTest.moc"
