// The window as people use it every day, against skylift-sandbox: the chosen album kept over a
// refresh, the marks that go with another account (made in Manage accounts, or a new one
// cancelled), the focus and the question after a run, the progress in a minimised window's title
// and Abort's name on the accessibility bus, and a file added under a new name sent under it.
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "GuiTestMain.h"
#include "GuiText.h"
#include "MainWindow.h"
#include "OptionsDialog.h"
#include "QueueModel.h"
#include "SandboxWindow.h"
#include "text/SafeFormat.h"

using namespace skylift;
using namespace skylift::gui;
using namespace skylift::test;

class EverydayTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { test::ResetGuiHome(); }
  void cleanup() { SettingsStore::SetServiceConfig(ServiceConfig{}); }

  // Choose an album, press the refresh button: the list drops open; Escape leaves the chosen
  // album chosen, and the run sends to it, not to the default album.
  void ARefreshAndEscapeKeepTheChosenAlbum() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    QVERIFY(Queue(*w, {kSamples + "/dusk-480x320.png"}));
    const int row = w->Albums()->findText("Holidays");
    QVERIFY(row >= 0);
    w->Albums()->setCurrentIndex(row);
    emit w->Albums()->activated(row);
    QSignalSpy refreshed(w.get(), &MainWindow::albumsRefreshed);
    w->RefreshButton()->click();
    QVERIFY(refreshed.wait(30000));
    QTRY_VERIFY(w->Albums()->view()->isVisible());  // dropped open for a choice
    QTest::keyClick(w->Albums()->view(), Qt::Key_Escape);
    QTRY_VERIFY(!w->Albums()->view()->isVisible());
    QCOMPARE(w->Albums()->currentText(), QString("Holidays"));
    QVERIFY(w->Controller()->AlbumChosen());
    QVERIFY(Upload(*w));
    std::string id;
    for (const auto& line : w->Hub()->Accounts().At(0).albums)
      if (AlbumLineName(line) == "Holidays") id = std::string(AlbumLineId(line));
    const auto stored = tls.Stored("flickr");
    QCOMPARE(stored.size(), size_t{1});
    QCOMPARE(Q(stored[0].substr(0, stored[0].find('/'))), Q(id));
  }

  // After a run, a new account made through Manage accounts becomes current without the old
  // account's marks: its Upload sends the files again, to it.
  void AnAccountMadeInManageAccountsStartsWithoutMarks() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    QVERIFY(Queue(*w, {kSamples + "/dusk-480x320.png", kSamples + "/meadow-1200x800.jpg"}));
    QVERIFY(Upload(*w));
    for (const auto& item : w->Queue().Items()) QVERIFY(item.uploaded);
    modals.Script({Fill("Other", ServiceKind::Facebook)});
    modals.onAccounts = [](AccountsDialog* d) {
      d->NewButton()->click();
      d->CloseButton()->click();
    };
    w->ShowAccountsDialog();
    QVERIFY(modals.ScriptDone());
    QVERIFY(Idle(*w));
    QCOMPARE(w->Accounts()->currentText(),
             QString("Other (%1)").arg(Q(std::string(ServiceName(ServiceKind::Facebook)))));
    for (int r = 0; r < 2; ++r) {
      QVERIFY(!w->Queue().Item(static_cast<size_t>(r)).uploaded);
      QCOMPARE(w->Model()->data(w->Model()->index(r, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    }
    QVERIFY(Upload(*w));
    QCOMPARE(tls.Stored("facebook").size(), size_t{2});
  }

  // "Create new account..." picked and the dialog cancelled: the selector is back on the account
  // that was current, with its album and the queue's marks; the next run sends nothing again.
  void CancellingCreateNewAccountChangesNothing() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    QVERIFY(Queue(*w, {kSamples + "/dusk-480x320.png", kSamples + "/meadow-1200x800.jpg"}));
    const int album = w->Albums()->findText("Holidays");
    w->Albums()->setCurrentIndex(album);
    emit w->Albums()->activated(album);
    QVERIFY(Upload(*w));
    modals.Script({Cancel()});
    const int last = w->Accounts()->count() - 1;
    w->Accounts()->setCurrentIndex(last);
    emit w->Accounts()->activated(last);
    QVERIFY(modals.ScriptDone());
    QCOMPARE(w->Accounts()->currentText(), QString("Mine (Flickr)"));
    QCOMPARE(w->Albums()->currentText(), QString("Holidays"));
    for (const auto& item : w->Queue().Items()) QVERIFY(item.uploaded);
    QCOMPARE(w->Model()->data(w->Model()->index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(Upload(*w));
    QCOMPARE(tls.Stored("flickr").size(), size_t{2});
    QCOMPARE(w->MessagesPanel()->text(), L("ALS_NOTHING_TO_UPLOAD"));
  }

  // After a run the focus is on the queue, so Space does not press Close; closing with files
  // that are not uploaded asks, and with every file uploaded it does not.
  void AfterARunTheFocusIsOnTheQueueAndClosingWithUnsentFilesAsks() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    QVERIFY(Queue(*w, {kSamples + "/dusk-480x320.png"}));
    QVERIFY(Upload(*w));
    QCOMPARE(w->focusWidget(), static_cast<QWidget*>(w->List()));
    QTest::keyClick(w->focusWidget(), Qt::Key_Space);
    QVERIFY(w->isVisible());
    w->Model()->setData(w->Model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);

    QVERIFY(Queue(*w, {kSamples + "/meadow-1200x800.jpg"}));
    modals.messages.clear();
    modals.answer = "No";
    w->close();
    QVERIFY(w->isVisible());
    QVERIFY2(modals.Saw(L("ALS_CLOSE_UNSENT").left(20)),
             qPrintable(modals.messages.empty() ? QString("no question") : modals.messages[0]));
    w->Queue().RemoveAt(1);
    modals.messages.clear();
    w->close();  // everything uploaded: no question
    QTRY_VERIFY(!w->isVisible());
    QVERIFY(modals.messages.empty());
  }

  // During a run the Close button is Abort on the accessibility bus too, and a minimised window
  // carries the run's progress in its title; both are back to normal after the run.
  void ARunShowsInTheTitleWhileMinimisedAndAbortIsNamedAbort() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    test::TempDir files;
    QVERIFY(Queue(*w, Copies(files, "harbour-2400x1600.jpg", 2)));
    w->Options()->Choice().SelectItem(0);
    tls.sb.Control({{"bandwidth", "300"}});
    QSignalSpy finished(w.get(), &MainWindow::uploadFinished);
    w->UploadButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->ProgressBar()->value() > 0, 30000);
    // What the core says of the run, drawn: the bar's text is its own figure, the state says
    // which file of how many.
    auto fileOfTwo = [](int64_t n) { return Q(SafeFormat(Lang("ALS_FILE_N_OF_M"), {n, int64_t{2}})); };
    QTRY_VERIFY_WITH_TIMEOUT(w->StatusLabel(StatusPanel::State)->text().contains(fileOfTwo(1)) ||
                                 w->StatusLabel(StatusPanel::State)->text().contains(fileOfTwo(2)),
                             30000);
    const QProgressBar* bar = w->ProgressBar();
    QCOMPARE(bar->text(), QString("%1 %").arg(bar->value() * 100 / bar->maximum()));
    QWidget* abort = w->CloseButton();
    QCOMPARE(abort->accessibleName(), L("ALS_ABORT"));
    QCOMPARE(QAccessible::queryAccessibleInterface(abort)->text(QAccessible::Name), L("ALS_ABORT"));
    QCOMPARE(w->windowTitle(), QString(kAppTitle));
    w->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(w->windowTitle().contains(" %"), 30000);
    QVERIFY(w->windowTitle().endsWith(kAppTitle));
    w->showNormal();
    QTRY_COMPARE(w->windowTitle(), QString(kAppTitle));
    w->showMinimized();
    tls.sb.Control({{"bandwidth", "0"}});
    QVERIFY(finished.wait(120000));
    QCOMPARE(w->windowTitle(), QString(kAppTitle));
    w->showNormal();
    QCOMPARE(abort->accessibleName(), L("ALS_FRM_CLOSE"));
  }

  // A file added under a new name is sent under that name; the summary is said again when the
  // language changes in Preferences.
  void ANewNameIsTheNameSentAndTheSummaryFollowsTheLanguage() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    // Two pictures of one name in two folders (other bytes, so the record takes both for new).
    test::TempDir one, two;
    const std::string first = Copies(one, "meadow-1200x800.jpg", 1)[0];
    const std::string second = two.file("photo-1.jpg");
    fs::rename(Copies(two, "meadow-1200x800.jpg", 2)[1], second);
    w->conflictAnswerer = [](const std::string&, const std::string&, const std::string&) {
      return QueueQuestions::ConflictReply{ConflictAnswer::SaveBoth, false};
    };
    QVERIFY(Queue(*w, {first, second}));
    QVERIFY(Upload(*w));
    // The photos' titles at the service are their names in the queue (without the extension).
    const std::string store = test::HttpRequest("GET", tls.sb.pagesUrl() + "store").body;
    QVERIFY2(store.find("\"title\":\"photo-1 (2)\"") != std::string::npos &&
                 store.find("\"title\":\"photo-1\"") != std::string::npos,
             store.c_str());

    const QString english = w->MessagesPanel()->text();
    QVERIFY(!english.isEmpty());
    OptionsDialog* o = w->Options();
    QTimer::singleShot(0, o, [o] {
      o->LanguageBox()->setCurrentIndex(o->LanguageBox()->findData("German"));
      o->OkButton()->click();
    });
    w->ShowOptions();
    const QString german = w->MessagesPanel()->text();
    QVERIFY2(german != english && german.contains("2"), qPrintable(english + " / " + german));
    w->LangTable().SetLanguage("English");
  }
};

int main(int argc, char** argv) { return skylift::test::RunGuiTests<EverydayTest>(argc, argv); }

#include "EverydayTest.moc"
