// Google's road of today ([google] api = photos) in the window, end to end against the
// sandbox: the account properties dialog signs in with Google through the browser (the test plays
// the browser), the service shows as Google Photos, "New album..." makes an album and chooses it,
// and runs go into it and into the library.
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <future>
#include <mutex>

#include "AccountPropertiesDialog.h"
#include "AccountsDialog.h"
#include "GuiTestMain.h"
#include "GuiText.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "Sandbox.h"
#include "SandboxWindow.h"
#include "TempDir.h"
#include "app/UrlOpener.h"
#include "settings/SettingsStore.h"

using namespace skylift;
using namespace skylift::gui;
namespace fs = std::filesystem;

namespace {

// The browser: Google's page (which the sandbox approves at once) and its redirect back to the
// window's loopback listener, on a thread of its own, as the listener answers only once the
// sign-in waits for it. Other addresses (the photo's page after a run) are only kept.
class Browser : public UrlOpener {
 public:
  ~Browser() override {
    for (auto& v : visits_) v.wait();
  }
  bool Open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened.push_back(url);
    if (url.find("/o/oauth2/v2/auth?") == std::string::npos) return true;
    visits_.push_back(std::async(std::launch::async, [url] {
      const test::HttpReply page = test::HttpRequest("GET", url);
      if (page.status == 302) test::HttpRequest("GET", page.header("Location"));
    }));
    return true;
  }
  int SignIns() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& u : opened) n += u.find("/o/oauth2/v2/auth?") != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<std::string> opened;

 private:
  std::mutex mutex_;
  std::vector<std::future<void>> visits_;
};

}  // namespace

class PhotosTest : public QObject {
  Q_OBJECT

  // Google's road of today against the sandbox.
  static ServiceConfig PhotosRoad(const test::Sandbox& sb) {
    ServiceConfig config = test::SandboxConfig(sb);
    config.googleApi = "photos";
    return config;
  }

  // Photos the sandbox made for its user, by album folder ("library" for none).
  static std::map<std::string, int> Stored(const test::TempDir& data) {
    std::map<std::string, int> out;
    const fs::path root = data.path() + "/photos/sandboxuser";
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.')
        ++out[e.path().parent_path().filename().string()];
    return out;
  }

 private slots:
  void init() { test::ResetGuiHome(); }
  void cleanup() { SettingsStore::SetServiceConfig(ServiceConfig{}); }

  void SignInWithGoogleMakeAnAlbumAndUploadIntoItAndTheLibrary() {
    test::TempDir data;
    test::Sandbox sb({"--approve-all", "--data", data.path()});
    auto browser = std::make_shared<Browser>();
    auto w = test::Open(PhotosRoad(sb), browser);
    test::Modals modals;

    // The form on this road: Google Photos, no e-mail or password, the button says where it goes.
    bool formSeen = false;
    modals.Script({[&](AccountPropertiesDialog* d) {
      QComboBox* service = d->ServiceBox();
      const int google = service->findData(ServiceNumber(ServiceKind::Picasa));
      QCOMPARE(service->itemText(google), L("ALS_GOOGLE_PHOTOS"));
      service->setCurrentIndex(google);
      QVERIFY(d->MailEdit()->isHidden());
      QVERIFY(d->PasswordEdit()->isHidden());
      QVERIFY(!d->GoogleNote()->isHidden());
      QCOMPARE(d->OkButton()->text(), L("ALS_SIGN_IN_WITH_GOOGLE"));
      d->NameEdit()->setText("Mine");
      formSeen = true;
      d->OkButton()->click();
    }});
    QVERIFY(w->NewAccount(MainWindow::AfterAccount::DefaultAlbum));
    QVERIFY(test::Idle(*w));
    QVERIFY(formSeen);
    QCOMPARE(browser->SignIns(), 1);
    // The same browser prompt as Flickr's browser step.
    QVERIFY(!modals.messages.empty() &&
            modals.messages.front().contains(L("ALS_AUTH_WITH_BROWSER").left(20)));
    QCOMPARE(w->Accounts()->currentText(), QString("Mine (Google Photos)"));
    QCOMPARE(w->Hub()->Accounts().At(0).email, std::string("sandboxuser@gmail.com"));

    // The album selector: the default album (the library), then "New album...".
    QCOMPARE(w->Albums()->count(), 2);
    QCOMPARE(w->Albums()->itemText(0), L("ALS_DEFAULT"));
    QCOMPARE(w->Albums()->itemText(1), L("ALS_NEW_ALBUM"));
    bool asked = false;
    modals.onInput = [&](QInputDialog* d) {
      asked = d->labelText() == L("ALS_NEW_ALBUM_NAME");
      d->setTextValue("Holidays");
      d->accept();
    };
    QSignalSpy refreshed(w.get(), &MainWindow::albumsRefreshed);
    w->Albums()->setCurrentIndex(1);
    emit w->Albums()->activated(1);
    QVERIFY(refreshed.count() > 0 || refreshed.wait(60000));
    QVERIFY(asked);
    QCOMPARE(w->Albums()->currentText(), QString("Holidays"));
    QCOMPARE(w->Hub()->Accounts().DefaultAlbumName(), std::string("Holidays"));

    QVERIFY(test::Queue(*w, {test::kSamples + "/meadow-1200x800.jpg", test::kSamples + "/dusk-480x320.png"}));
    QVERIFY(test::Upload(*w));
    QCOMPARE(w->StatusLabel(StatusPanel::Messages)->text(), QString("Upload finished: 2 uploaded, 0 failed"));

    // The default album is the library without an album.
    w->Albums()->setCurrentIndex(1);
    emit w->Albums()->activated(1);
    QCOMPARE(w->Albums()->currentText(), L("ALS_DEFAULT"));
    QVERIFY(test::Queue(*w, {test::kSamples + "/tower-800x1200.jpg"}));
    QVERIFY(test::Upload(*w));
    const auto stored = Stored(data);
    QCOMPARE(stored.size(), size_t{2});
    QCOMPARE(stored.at("library"), 1);
    QCOMPARE(browser->SignIns(), 1);  // the stored sign-in served both runs
    const std::string log = sb.Log();
    QVERIFY2(log.find("refused") == std::string::npos, log.c_str());
    // One batchCreate a run, the first into the album made.
    size_t batches = 0;
    for (size_t at = log.find("photos call batchCreate"); at != std::string::npos;
         at = log.find("photos call batchCreate", at + 1))
      ++batches;
    QCOMPARE(batches, size_t{2});

    // The accounts dialog names the service the same way.
    bool listed = false;
    modals.onAccounts = [&](AccountsDialog* d) {
      QCOMPARE(d->List()->topLevelItem(0)->text(1), L("ALS_GOOGLE_PHOTOS"));
      listed = true;
      d->CloseButton()->click();
    };
    w->ShowAccountsDialog();
    QVERIFY(listed);
  }

  // The user took Skylift's access back: the next run signs in again through the browser on its
  // own, and a file Google refuses fails alone, with Google's words behind the log link.
  void ARevokedSignInIsRenewedDuringARunAndARefusedFileFailsAlone() {
    test::TempDir data;
    test::Sandbox sb({"--approve-all", "--data", data.path()});
    auto browser = std::make_shared<Browser>();
    auto w = test::Open(PhotosRoad(sb), browser);
    test::Modals modals;
    modals.Script({[](AccountPropertiesDialog* d) {
      d->ServiceBox()->setCurrentIndex(d->ServiceBox()->findData(ServiceNumber(ServiceKind::Picasa)));
      d->OkButton()->click();
    }});
    QVERIFY(w->NewAccount(MainWindow::AfterAccount::DefaultAlbum));
    QVERIFY(test::Idle(*w));
    QCOMPARE(browser->SignIns(), 1);

    sb.Control({{"service", "photos"}, {"revoke", "sandboxuser@gmail.com"}});
    sb.Control({{"service", "photos"}, {"reject_file", "dusk-480x320.png"}});
    QVERIFY(test::Queue(*w, {test::kSamples + "/meadow-1200x800.jpg", test::kSamples + "/dusk-480x320.png"}));
    modals.messages.clear();
    QVERIFY(test::Upload(*w));
    QCOMPARE(browser->SignIns(), 2);
    QVERIFY(!modals.messages.empty() &&
            modals.messages.front().contains(L("ALS_AUTH_WITH_BROWSER").left(20)));
    const QString summary = w->StatusLabel(StatusPanel::Messages)->text();
    QVERIFY2(summary.contains("1 uploaded, 1 failed") && summary.contains("<a "), qPrintable(summary));
    QVERIFY(w->Queue().Items()[0].uploaded);
    QVERIFY(!w->Queue().Items()[1].uploaded);
    modals.messages.clear();
    emit w->StatusLabel(StatusPanel::Messages)->linkActivated("log");
    QCOMPARE(modals.messages.size(), size_t{1});
    QVERIFY2(
        modals.messages[0].contains("(Google Photos, dusk-480x320.png: Failed: The file dusk-480x320.png"),
        qPrintable(modals.messages[0]));
    QCOMPARE(Stored(data).at("library"), 1);
  }
};

int main(int argc, char** argv) { return skylift::test::RunGuiTests<PhotosTest>(argc, argv); }

#include "PhotosTest.moc"
