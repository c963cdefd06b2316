// The details pane in the window: two selected files edited at once, a single file showing its
// own values as hints, several files with differing values, and a run to the sandbox that
// sends what was edited (and the file's own title for the file left alone); edits kept with the
// queue across a restart; the location switch in Preferences and the one-time note before a run
// that sends positions.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <filesystem>

#include "DetailsPane.h"
#include "GuiTestMain.h"
#include "GuiText.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "OptionsDialog.h"
#include "PhotoOptionsBox.h"
#include "QueueModel.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "app/UrlOpener.h"
#include "queue/QueueStore.h"
#include "settings/SettingsStore.h"
#include "settings/TextCipher.h"

using namespace skylift;
using namespace skylift::gui;
namespace fs = std::filesystem;

namespace {

struct NoBrowser : UrlOpener {
  bool Open(const std::string&) override { return true; }
};

}  // namespace

class DetailsTest : public QObject {
  Q_OBJECT

  // A Flickr account signed in already (a token the sandbox granted), chosen at start.
  static void SeedAccount(const test::Sandbox& sb) {
    const auto granted = test::ParseFlatJson(sb.Control({{"grant", "write"}, {"service", "flickr"}}));
    SetProcessCipher("window test", 1000);
    AccountList seed(test::GuiHome() + "/data/skylift.dat");
    Account a;
    a.name = "Mine";
    a.service = ServiceKind::Flickr;
    a.userName = granted.at("user");
    a.sessionId = granted.at("token");
    a.sessionKey = "frob";
    seed.Add(a);
    seed.SetCurrentIndex(0);
    QVERIFY(seed.SaveToFile().ok);
    SettingsStore().SetLastAccountName("Mine");
  }

  std::unique_ptr<MainWindow> Open(const test::Sandbox& sb) {
    const ServiceConfig config = test::SandboxConfig(sb);
    SettingsStore::SetServiceConfig(config);
    StartUp s;
    s.config = config;
    s.opener = std::make_shared<NoBrowser>();
    return test::OpenWindow(std::move(s));
  }

  static void Select(MainWindow& w, std::initializer_list<int> rows) {
    auto* sel = w.List()->selectionModel();
    sel->clearSelection();
    for (int r : rows)
      sel->select(w.Model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  static std::vector<std::string> KeptNames() {
    std::vector<std::string> out;
    for (const QueueItem& item : LoadQueueStore(QueueStorePath()).items) out.push_back(item.displayName);
    return out;
  }

  static std::vector<std::string> Copies(const test::TempDir& dir, int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) {
      const std::string path = dir.path() + "/photo-" + std::to_string(i) + ".jpg";
      fs::copy_file(SKYLIFT_SOURCE_DIR "/samples/meadow-1200x800.jpg", path);
      out.push_back(path);
    }
    return out;
  }

 private slots:
  void init() { test::ResetGuiHome(); }
  void cleanup() { SettingsStore::SetServiceConfig(ServiceConfig{}); }

  void TwoSelectedFilesAreEditedAtOnceAndTheSandboxGetsWhatWasTyped() {
    test::Sandbox sb({"--approve-all"});
    SeedAccount(sb);
    auto w = Open(sb);
    QVERIFY2(w->Accounts()->currentText().startsWith("Mine"), qPrintable(w->Accounts()->currentText()));
    test::TempDir pictures;
    w->AddPaths(Copies(pictures, 3));
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(w->Queue().Count()), 3, 30000);
    DetailsPane* pane = w->Details();
    QVERIFY(pane);

    // Nothing selected: nothing to edit.
    Select(*w, {});
    QVERIFY(!pane->TitleEdit()->isVisible());

    // Two files: what is typed lands on both.
    Select(*w, {0, 1});
    QVERIFY(pane->TitleEdit()->isVisible());
    QTest::keyClicks(pane->TitleEdit(), "Harbour at dawn");
    QTest::keyClicks(pane->DescriptionEdit(), "Boats waiting");
    QTest::keyClicks(pane->TagsEdit(), "boats, blue hour");
    emit pane->PrivacyBox()->activated(3);  // friends
    for (size_t i : {0u, 1u}) {
      const PhotoEdits& e = w->Queue().Item(i).edits;
      QCOMPARE(e.title.value_or(""), std::string("Harbour at dawn"));
      QCOMPARE(e.description.value_or(""), std::string("Boats waiting"));
      QVERIFY(e.tags == (std::vector<std::string>{"boats", "blue hour"}));
      QVERIFY(e.privacy == Privacy::Friends);
    }
    QVERIFY(w->Queue().Item(2).edits.Empty());

    // One file alone: its own title, from its name, as the field's hint.
    Select(*w, {2});
    QTRY_VERIFY_WITH_TIMEOUT(pane->OwnValuesShown(), 10000);
    QCOMPARE(pane->TitleEdit()->text(), QString());
    QCOMPARE(pane->TitleEdit()->placeholderText(), QString("photo-3"));
    // An edited one and one left alone: their values differ.
    Select(*w, {1, 2});
    QCOMPARE(pane->TitleEdit()->text(), QString());
    QCOMPARE(pane->TitleEdit()->placeholderText(), L("ALS_DETAILS_SEVERAL"));
    QCOMPARE(pane->PrivacyBox()->currentIndex(), -1);
    // Back on the edited ones: what was typed shows.
    Select(*w, {0, 1});
    QCOMPARE(pane->TitleEdit()->text(), QString("Harbour at dawn"));
    QCOMPARE(pane->TagsEdit()->text(), QString("boats, blue hour"));
    if (const QString shots = test::ScreenshotFolder(); !shots.isEmpty())
      QVERIFY(test::SaveScreenshot(w.get(), shots, "details-pane"));

    QSignalSpy finished(w.get(), &MainWindow::uploadFinished);
    w->UploadButton()->click();
    QVERIFY(w->Uploading());
    QVERIFY(!pane->isEnabled());  // a run sends what it took at its start
    QVERIFY(finished.wait(120000));
    QVERIFY(pane->isEnabled());
    // The location switch is off: said once, without stopping the run.
    bool noted = false;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<MessageDialog*>(top); m && m->objectName() == "LocationNote") {
        noted = m->TextLabel()->text().contains("Flickr");
        m->Button(0)->click();
      }
    QVERIFY(noted);

    std::map<std::string, std::map<std::string, std::string>> byTitle;
    int edited = 0;
    for (const auto& p : sb.Store()) {
      byTitle[p.title] = p.fields;
      edited += p.title == "Harbour at dawn";
    }
    QCOMPARE(edited, 2);
    const auto& f = byTitle.at("Harbour at dawn");
    QCOMPARE(f.at("description"), std::string("Boats waiting"));
    QCOMPARE(f.at("tags"), std::string("boats \"blue hour\""));
    QCOMPARE(f.at("isfriend"), std::string("1"));
    QCOMPARE(f.at("ispublic"), std::string("0"));
    QVERIFY(byTitle.count("photo-3"));
    QCOMPARE(byTitle.at("photo-3").at("isfriend"), std::string(""));
  }

  // An edit is kept with the queue on its own (nothing else changed since the last save), and
  // the next window sends it: after a sort too, which gives every item a new id.
  void EditsAreKeptAcrossARestartAndSent() {
    test::Sandbox sb({"--approve-all"});
    SeedAccount(sb);
    test::TempDir pictures;
    {
      auto w = Open(sb);
      w->AddPaths(Copies(pictures, 3));
      QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(w->Queue().Count()), 3, 30000);
      w->QueueSide()->SortBy(kNameColumn);
      w->QueueSide()->SortBy(kNameColumn);  // again: the other way round
      const std::vector<std::string> sorted{"photo-3.jpg", "photo-2.jpg", "photo-1.jpg"};
      QTRY_VERIFY_WITH_TIMEOUT(KeptNames() == sorted, 10000);
      Select(*w, {0});
      QTest::keyClicks(w->Details()->TitleEdit(), "Harbour at dawn");
      QTest::keyClicks(w->Details()->TagsEdit(), "boats, blue hour");
      emit w->Details()->PrivacyBox()->activated(3);  // friends
      QCOMPARE(w->Queue().Item(0).edits.title.value_or(""), std::string("Harbour at dawn"));
    }
    auto w = Open(sb);
    QCOMPARE(static_cast<int>(w->Queue().Count()), 3);
    QCOMPARE(w->Queue().Item(0).displayName, std::string("photo-3.jpg"));
    Select(*w, {0});
    QCOMPARE(w->Details()->TitleEdit()->text(), QString("Harbour at dawn"));
    QCOMPARE(w->Details()->TagsEdit()->text(), QString("boats, blue hour"));
    QCOMPARE(w->Details()->PrivacyBox()->currentIndex(), 3);
    Select(*w, {1});
    QCOMPARE(w->Details()->TitleEdit()->text(), QString());

    QSignalSpy finished(w.get(), &MainWindow::uploadFinished);
    w->UploadButton()->click();
    QVERIFY(w->Uploading());
    QVERIFY(finished.wait(120000));
    for (QWidget* top : QApplication::topLevelWidgets())  // the one-time note about positions
      if (auto* m = qobject_cast<MessageDialog*>(top); m && m->objectName() == "LocationNote")
        m->Button(0)->click();
    std::map<std::string, test::StoredPhoto> byTitle;
    for (const auto& p : sb.Store()) byTitle[p.title] = p;
    QCOMPARE(byTitle.size(), size_t(3));
    QVERIFY(byTitle.count("Harbour at dawn"));
    const auto& f = byTitle.at("Harbour at dawn").fields;
    QCOMPARE(f.at("tags"), std::string("boats \"blue hour\""));
    QCOMPARE(f.at("isfriend"), std::string("1"));
    QVERIFY(byTitle.count("photo-1") && byTitle.count("photo-2"));
    QCOMPARE(byTitle.at("photo-1").fields.at("isfriend"), std::string(""));
  }

  void TheLocationSwitchIsStoredByPreferences() {
    test::Sandbox sb({"--approve-all"});
    auto w = Open(sb);
    OptionsDialog* d = w->Options();
    QTimer::singleShot(0, d, [d] {
      PhotoOptionsBox* box = d->PhotoBox();
      QVERIFY(!box->StripLocation()->isChecked());  // off by default
      QVERIFY(!box->StripPlaces()->isEnabled());
      box->StripLocation()->click();
      QVERIFY(box->StripPlaces()->isEnabled());
      box->StripPlaces()->click();
      box->TitleFrom()->setCurrentIndex(1);
      d->OkButton()->click();
    });
    w->ShowOptions();
    SettingsStore settings;
    QCOMPARE(settings.GetStripLocation(), 2);
    QCOMPARE(settings.GetTitleFrom(), 1);
    // Cancel stores nothing, and the next showing starts from what is stored.
    QTimer::singleShot(0, d, [d] {
      d->PhotoBox()->StripMetadata()->click();
      QVERIFY(!d->PhotoBox()->StripLocation()->isEnabled());
      d->CancelButton()->click();
    });
    w->ShowOptions();
    QVERIFY(!SettingsStore().GetStripAllMetadata());
    QTimer::singleShot(0, d, [d] {
      QVERIFY(!d->PhotoBox()->StripMetadata()->isChecked());
      QVERIFY(d->PhotoBox()->StripPlaces()->isChecked());
      d->CancelButton()->click();
    });
    w->ShowOptions();
  }
};

int main(int argc, char** argv) { return skylift::test::RunGuiTests<DetailsTest>(argc, argv); }

#include "DetailsTest.moc"
