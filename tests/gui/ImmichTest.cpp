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
#include "SandboxWindow.h"
#include "TempDir.h"
#include "app/UrlOpener.h"
#include "settings/SettingsStore.h"

using namespace skylift;
using namespace skylift::gui;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr const char* kKey = "sandbox-immich-key";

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
    auto w = test::Open(test::SandboxConfig(*sb));
    test::Modals modals;
    const QString server = QString::fromStdString(sb->url("immich"));
    QString lacking, works;
    bool formShown = false;
    modals.Script({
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
    QVERIFY(test::Idle(*w));
    QVERIFY(modals.ScriptDone());
    QVERIFY(formShown);
    QVERIFY2(lacking.contains("asset.upload") && lacking.contains(L("ALS_IMMICH_KEY_LACKS")),
             qPrintable(lacking));
    QVERIFY2(works.contains("Sandbox User"), qPrintable(works));
    // OK with the key that lacks the permission said so and kept the dialog open.
    QVERIFY(!modals.messages.empty());
    QVERIFY2(modals.messages.front().contains("asset.upload"), qPrintable(modals.messages.front()));
    QCOMPARE(w->Accounts()->currentText(), QString("Home (Immich)"));
    QCOMPARE(w->Options()->ImmichSizeBox()->currentText(), L("ALS_PRINTPREVIEW_ORIGINALSIZE"));

    // Originals into the album; the second run sends no file bytes.
    test::TempDir files;
    std::vector<std::string> paths;
    for (const char* name : {"meadow-1200x800.jpg", "tower-800x1200.jpg", "dusk-480x320.png"}) {
      paths.push_back(files.path() + "/" + name);
      fs::copy_file(test::kSamples + "/" + name, paths.back());
    }
    QVERIFY(test::Queue(*w, paths));
    const int trips = w->Albums()->findText("Trips");
    QVERIFY(trips >= 0);
    w->Albums()->setCurrentIndex(trips);
    emit w->Albums()->activated(trips);
    Uploads();
    QVERIFY(test::Upload(*w));
    Json got = Uploads();
    QCOMPARE(got["created"].get<int>(), 3);
    uint64_t bytes = 0;
    for (const auto& p : paths) bytes += fs::file_size(p);
    QCOMPARE(got["fileBytes"].get<uint64_t>(), bytes);
    const std::string assets = test::ParseFlatJson(Control({{"album_info", album}})).at("assets");
    QCOMPARE(std::count(assets.begin(), assets.end(), ','), 2L);

    w->Queue().UncheckAllFiles();
    QVERIFY(test::Upload(*w));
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
      fs::copy_file(test::kSamples + "/harbour-2400x1600.jpg", fresh);
      std::ofstream(fresh, std::ios::app) << "different " << n;
      w->Queue().Clear();
      QVERIFY(test::Queue(*w, {fresh}));
      Control(c.rule);
      QVERIFY(test::Upload(*w));
      const QString summary = w->StatusLabel(StatusPanel::Messages)->text();
      QVERIFY2(summary.contains("1 failed"), qPrintable(summary));
      const std::string log = JoinLog(w->Hub()->ErrorLog());
      QVERIFY2(log.find(c.says) != std::string::npos, log.c_str());
    }
  }
};

int main(int argc, char** argv) { return test::RunGuiTests<ImmichTest>(argc, argv); }

#include "ImmichTest.moc"
