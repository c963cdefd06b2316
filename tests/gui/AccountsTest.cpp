// The accounts dialogs in the window, end to end against skylift-sandbox: accounts of the three
// services made, refused, edited and deleted through the dialogs, a log-in cancelled under way,
// Flickr's code asked in a dialog, Upload without an account, and the account file's lock held
// by another process at start; and the documentation's pictures. Modal dialogs are answered by a
// watcher as a person would, from the event loop (AccountsFixture.h).
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <regex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "AccountsFixture.h"
#include "GuiText.h"
#include "OptionsDialog.h"
#include "settings/TextCipher.h"

using namespace skylift;
using namespace skylift::gui;
using namespace skylift::gui::fixture;
namespace fs = std::filesystem;

class AccountsTest : public AccountsFixture {
  Q_OBJECT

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
      d->DeleteButton()->click();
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

    // A run under way: the second file is being sent.
    w->Accounts()->setCurrentIndex(0);
    emit w->Accounts()->activated(0);
    QVERIFY(Queue(*w, {kSamples}));
    w->Options()->Choice().SelectItem(0);
    tls.sb.Control({{"bandwidth", "400"}});
    tls.sb.Control({{"fail", "upload"}, {"mode", "error"}, {"count", "1"}});
    QSignalSpy finished(w.get(), &MainWindow::uploadFinished);
    w->UploadButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->List()->selectionModel()->isRowSelected(1, {}), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(w->StatusLabel(StatusPanel::State)->text().contains("/s"), 60000);
    save(w.get(), "upload-under-way");
    tls.sb.Control({{"bandwidth", "0"}});
    QVERIFY(finished.wait(120000));
    save(w.get(), "upload-summary-with-log-link");
    // The error log behind the link, left open for its picture.
    modals.hold = true;
    QTimer::singleShot(300, this, [&] {
      if (auto* m = qobject_cast<MessageDialog*>(QApplication::activeModalWidget())) {
        save(m, "upload-error-log");
        m->Button(0)->click();
      }
    });
    emit w->StatusLabel(StatusPanel::Messages)->linkActivated("log");
  }
};

int main(int argc, char** argv) { return skylift::test::RunGuiTests<AccountsTest>(argc, argv); }

#include "AccountsTest.moc"
