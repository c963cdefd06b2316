// An Immich account in the window, end to end against skylift-sandbox in both API generations:
// the properties dialog asks for the server and the key, warns of plain http as the address is
// typed, and its Test says which permission a key lacks; a key without the upload permission is
// refused on OK and a good one makes the account; runs into an album send originals, a second
// run sends no file bytes, and a proxy's 413 and web page reach the error log with their meaning.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "AccountPropertiesDialog.h"
#include "GuiTestMain.h"
#include "GuiText.h"
#include "ImmichAccountFields.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "OptionsDialog.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "app/UrlOpener.h"
#include "settings/SettingsStore.h"

using namespace skylift;
using namespace skylift::gui;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const std::string kSamples = SKYLIFT_SOURCE_DIR "/samples";
constexpr const char* kKey = "sandbox-immich-key";

struct NoBrowser : UrlOpener {
  bool Open(const std::string&) override { return true; }
};

// Answers the modal dialogs as a person would: message boxes are read and closed, the account
// properties dialog gets the next step each time it is ready for input.
class Watcher : public QObject {
 public:
  using Step = std::function<void(AccountPropertiesDialog*)>;
  Watcher() {
    connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
    timer_.start(10);
  }
  void Script(std::vector<Step> steps) { steps_.assign(steps.begin(), steps.end()); }
  bool Done() const { return steps_.empty(); }
  std::vector<QString> messages;

 private:
  void Look() {
    QWidget* top = QApplication::activeModalWidget();
    if (auto* m = qobject_cast<MessageDialog*>(top)) {
      messages.push_back(m->TextLabel()->text());
      m->Button(0)->click();
    } else if (auto* d = qobject_cast<AccountPropertiesDialog*>(top)) {
      if (d->Busy() || d->ImmichFields()->Testing() || steps_.empty() || running_) return;
      Step step = std::move(steps_.front());
      steps_.pop_front();
      running_ = true;
      QMetaObject::invokeMethod(
          this,
          [this, step, dialog = QPointer<AccountPropertiesDialog>(d)] {
            if (dialog) step(dialog);
            running_ = false;
          },
          Qt::QueuedConnection);
    }
  }
  QTimer timer_;
  std::deque<Step> steps_;
  bool running_ = false;
};

}  // namespace

class ImmichTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::Sandbox> sb;

  std::string Control(const test::Fields& fields) {
    test::Fields all = fields;
    all.emplace_back("service", "immich");
    return sb->Control(all);
  }
  Json Uploads() { return Json::parse(Control({{"uploads", "clear"}})); }

  std::unique_ptr<MainWindow> Open() {
    ServiceConfig config = test::SandboxConfig(*sb);
    SettingsStore::SetServiceConfig(config);
    StartUp s;
    s.config = config;
    s.opener = std::make_shared<NoBrowser>();
    return test::OpenWindow(std::move(s));
  }

  static bool Idle(MainWindow& w) {
    if (!w.HubBusy()) return true;
    QSignalSpy idle(&w, &MainWindow::hubIdle);
    return idle.wait(60000);
  }
  static bool Upload(MainWindow& w) {
    QSignalSpy finished(&w, &MainWindow::uploadFinished);
    w.UploadButton()->click();
    return w.Uploading() && finished.wait(120000);
  }
  static bool Queue(MainWindow& w, const std::vector<std::string>& paths) {
    w.AddPaths(paths);
    if (!w.Adding()) return true;
    QSignalSpy done(&w, &MainWindow::addingFinished);
    return done.wait(30000);
  }

  // The dialog filled for an Immich account with `key`; `test` presses Test first and waits.
  static void FillImmich(AccountPropertiesDialog* d, const QString& server, const QString& key,
                         QString* testSays = nullptr) {
    d->NameEdit()->setText("Home");
    d->ServiceBox()->setCurrentIndex(d->ServiceBox()->findData(ServiceNumber(ServiceKind::Immich)));
    ImmichAccountFields* f = d->ImmichFields();
    f->ServerEdit()->setText(server);
    f->KeyEdit()->setText(key);
    if (testSays) {
      QSignalSpy tested(f, &ImmichAccountFields::testFinished);
      f->TestButton()->click();
      QVERIFY(tested.wait(30000));
      *testSays = f->ResultLabel()->text();
    }
  }

 private slots:
  void init() { test::ResetGuiHome(); }
  void cleanup() {
    SettingsStore::SetServiceConfig(ServiceConfig{});
    sb.reset();
  }

  void AnAccountIsMadeAndUploadsIntoAnAlbum_data() {
    QTest::addColumn<int>("api");
    QTest::newRow("v2") << 2;
    QTest::newRow("v3") << 3;
  }
  void AnAccountIsMadeAndUploadsIntoAnAlbum() {
    QFETCH(int, api);
    sb = std::make_unique<test::Sandbox>(std::vector<std::string>{"--immich-api", std::to_string(api)});
    const std::string album = test::ParseFlatJson(Control({{"album", "Trips"}})).at("id");
    const std::string noUpload =
        test::ParseFlatJson(
            Control({{"key", ""}, {"permissions", "user.read,album.read,album.create,albumAsset.create"}}))
            .at("key");
    auto w = Open();
    Watcher watcher;
    const QString server = QString::fromStdString(sb->url("immich"));
    QString lacking, works;
    bool formShown = false;
    watcher.Script({
        [&](AccountPropertiesDialog* d) {
          // The Immich fields replace the Google ones; plain http is warned of as it is typed.
          d->ServiceBox()->setCurrentIndex(d->ServiceBox()->findData(ServiceNumber(ServiceKind::Immich)));
          formShown = !d->ImmichFields()->isHidden() && d->MailEdit()->isHidden();
          d->ImmichFields()->ServerEdit()->setText("https://photos.example.org");
          formShown = formShown && d->ImmichFields()->WarningLabel()->isHidden();
          FillImmich(d, server, QString::fromStdString(noUpload), &lacking);
          formShown = formShown && !d->ImmichFields()->WarningLabel()->isHidden();
          d->OkButton()->click();
        },
        [&](AccountPropertiesDialog* d) {
          FillImmich(d, server, kKey, &works);
          d->OkButton()->click();
        },
    });
    QVERIFY(w->NewAccount(MainWindow::AfterAccount::DefaultAlbum));
    QVERIFY(Idle(*w));
    QVERIFY(watcher.Done());
    QVERIFY(formShown);
    QVERIFY2(lacking.contains("asset.upload") && lacking.contains(L("ALS_IMMICH_KEY_LACKS")),
             qPrintable(lacking));
    QVERIFY2(works.contains("Sandbox User"), qPrintable(works));
    // OK with the key that lacks the permission said so and kept the dialog open.
    QVERIFY(!watcher.messages.empty());
    QVERIFY2(watcher.messages.front().contains("asset.upload"), qPrintable(watcher.messages.front()));
    QCOMPARE(w->Accounts()->currentText(), QString("Home (Immich)"));
    QCOMPARE(w->Options()->ImmichSizeBox()->currentText(), L("ALS_PRINTPREVIEW_ORIGINALSIZE"));

    // Originals into the album; the second run sends no file bytes.
    test::TempDir files;
    std::vector<std::string> paths;
    for (const char* name : {"meadow-1200x800.jpg", "tower-800x1200.jpg", "dusk-480x320.png"}) {
      paths.push_back(files.path() + "/" + name);
      fs::copy_file(kSamples + "/" + name, paths.back());
    }
    QVERIFY(Queue(*w, paths));
    const int trips = w->Albums()->findText("Trips");
    QVERIFY(trips >= 0);
    w->Albums()->setCurrentIndex(trips);
    emit w->Albums()->activated(trips);
    Uploads();
    QVERIFY(Upload(*w));
    Json got = Uploads();
    QCOMPARE(got["created"].get<int>(), 3);
    uint64_t bytes = 0;
    for (const auto& p : paths) bytes += fs::file_size(p);
    QCOMPARE(got["fileBytes"].get<uint64_t>(), bytes);
    const std::string assets = test::ParseFlatJson(Control({{"album_info", album}})).at("assets");
    QCOMPARE(std::count(assets.begin(), assets.end(), ','), 2L);

    w->Queue().UncheckAllFiles();
    QVERIFY(Upload(*w));
    got = Uploads();
    QCOMPARE(got["fileBytes"].get<uint64_t>(), uint64_t{0});
    QCOMPARE(got["uploads"].get<int>(), 0);
    QVERIFY2(w->Hub()->ErrorLog().empty(), w->Hub()->ErrorLog().front().c_str());

    // A proxy's body-size limit and a web page in Immich's place, with what they mean.
    struct Case {
      test::Fields rule;
      const char* says;
    } cases[] = {
        {{{"fail", "upload"}, {"mode", "error"}, {"code", "413"}, {"style", "proxy"}},
         "the server's proxy refused a file of this size: raise its body-size limit"},
        {{{"fail", "upload"}, {"mode", "html"}}, "it is a web page"},
    };
    int n = 0;
    for (const Case& c : cases) {
      const std::string fresh = files.path() + "/fresh-" + std::to_string(n++) + ".jpg";
      fs::copy_file(kSamples + "/harbour-2400x1600.jpg", fresh);
      std::ofstream(fresh, std::ios::app) << "different " << n;
      w->Queue().Clear();
      QVERIFY(Queue(*w, {fresh}));
      Control(c.rule);
      QVERIFY(Upload(*w));
      const QString summary = w->StatusLabel(StatusPanel::Messages)->text();
      QVERIFY2(summary.contains("1 failed"), qPrintable(summary));
      const std::string log = JoinLog(w->Hub()->ErrorLog());
      QVERIFY2(log.find(c.says) != std::string::npos, log.c_str());
    }
  }
};

int main(int argc, char** argv) { return test::RunGuiTests<ImmichTest>(argc, argv); }

#include "ImmichTest.moc"
