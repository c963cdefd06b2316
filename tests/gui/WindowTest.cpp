// The window driven as a person would: queue, conflict answers, removing, menus, options,
// message dialog, language and colour scheme by hand-off, drop and paste. Runs under the
// offscreen platform; the drop and clipboard cases also under Xvfb (see tests/CMakeLists.txt).
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AccountsDialog.h"
#include "ConflictDialog.h"
#include "GuiTestMain.h"
#include "GuiText.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "OptionsDialog.h"
#include "ProgressWindow.h"
#include "QueueModel.h"
#include "Schemes.h"
#include "ThumbnailProvider.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "accounts/ServiceHub.h"
#include "app/UrlOpener.h"
#include "app/HandOffChannel.h"
#include "app/SingleInstance.h"
#include "queue/NotQueued.h"
#include "settings/SettingsStore.h"
#include "settings/TextCipher.h"

using namespace skylift;
using namespace skylift::gui;
namespace fs = std::filesystem;

namespace {

const std::string kSamples = SKYLIFT_SOURCE_DIR "/samples";
constexpr int kSampleImages = 6;  // three JPEG sizes, one turned, a PNG and a TIFF

std::string Home() { return qEnvironmentVariable("SKYLIFT_TEST_HOME").toStdString(); }

// Tests never start a browser; the sandbox approves log-ins by itself.
struct NoBrowser : UrlOpener {
  bool Open(const std::string&) override { return true; }
};
struct GoOn : HubPrompts {
  void BrowserPrompt(const std::string&) override {}
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<MainWindow> Open(std::vector<std::string> args = {}, SingleInstance* instance = nullptr,
                                   const ServiceConfig& config = {}, std::vector<std::string> files = {}) {
    StartUp s;
    s.files = std::move(files);
    s.config = config;
    s.opener = std::make_shared<NoBrowser>();
    s.args = std::move(args);
    s.instance = instance;
    return test::OpenWindow(std::move(s));
  }

  static void WaitAdding(MainWindow& w) {
    if (w.Adding()) {
      QSignalSpy done(&w, &MainWindow::addingFinished);
      QVERIFY(done.wait(30000));
    }
  }

  static std::vector<std::string> Names(MainWindow& w) {
    std::vector<std::string> out;
    for (const auto& it : w.Queue().Items()) out.push_back(it.displayName);
    return out;
  }

 private slots:
  void init() {
    test::ResetGuiHome();
    SetColorScheme(1);
  }

  void StartsWithCreateNewAndTheDefaultAlbum() {
    auto w = Open();
    QCOMPARE(w->Accounts()->count(), 1);
    QCOMPARE(w->Accounts()->currentText(), L("ALS_CREATE_NEW_ACCNT"));
    QCOMPARE(w->Albums()->count(), 1);
    QCOMPARE(w->Albums()->currentText(), L("ALS_DEFAULT"));
    QVERIFY(!w->UploadButton()->isEnabled());
    QTRY_VERIFY(w->DropHint()->isVisible());
  }

  void StoredAccountsAndTheOneUsedLast() {
    {
      SetProcessCipher("window test", 1000);
      AccountList list(Home() + "/data/skylift.dat");
      Account a;
      a.name = "Holidays";
      a.service = ServiceKind::Flickr;
      a.albums = {"Rome=1", "Oslo=2"};
      list.Add(a);
      a.name = "Family";
      a.service = ServiceKind::Picasa;
      a.albums = {"Kids=k"};
      list.Add(a);
      QVERIFY(list.SaveToFile().ok);
      SettingsStore().SetLastAccountName("Holidays");
    }
    auto w = Open();
    QCOMPARE(w->Accounts()->count(), 3);
    QCOMPARE(w->Accounts()->currentIndex(), 0);
    QCOMPARE(w->Albums()->count(), 3);
    QCOMPARE(w->Albums()->itemText(1), QString("Oslo"));

    // Picking the other account shows its albums and clears every uploaded mark.
    w->AddPaths({kSamples + "/meadow-1200x800.jpg"});
    WaitAdding(*w);
    w->Model()->setData(w->Model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    QVERIFY(w->Queue().AnyUploaded());
    w->Accounts()->setCurrentIndex(1);
    emit w->Accounts()->activated(1);
    QCOMPARE(w->Albums()->itemText(0), QString("Kids"));
    QVERIFY(!w->Queue().AnyUploaded());
    QCOMPARE(w->Model()->data(w->Model()->index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    w.reset();
    QCOMPARE(SettingsStore().LastAccountName(), std::string("Family"));
  }

  void FoldersAndFilesAreQueuedInOrderWithoutNonImages() {
    test::TempDir dir;
    const std::string text = dir.write("notes.jpg", "this is no picture");
    auto w = Open();
    w->AddPaths({text, kSamples});
    WaitAdding(*w);
    QCOMPARE(static_cast<int>(w->Queue().Count()), kSampleImages);
    QCOMPARE(w->Model()->rowCount(), kSampleImages);
    QVERIFY(w->UploadButton()->isEnabled());  // without an account it opens the new-account dialog
    QVERIFY(!w->DropHint()->isVisible());
    // Sizes use the locale's decimal separator and two decimals.
    const QString size = w->Model()->data(w->Model()->index(0, 1), Qt::DisplayRole).toString();
    QVERIFY2(QRegularExpression("^\\d+\\D\\d\\d$").match(size).hasMatch(), qPrintable(size));
    // Rows as high as the pictures beside the names.
    QCOMPARE(w->List()->verticalHeader()->defaultSectionSize(), ThumbnailProvider::kListSide + 4);
  }

  void ConflictAnswersAndApplyForNext() {
    auto w = Open();
    const std::string photo = kSamples + "/meadow-1200x800.jpg";
    w->AddPaths({photo});
    WaitAdding(*w);
    int asked = 0;
    w->conflictAnswerer = [&](const std::string&, const std::string&, const std::string& newName) {
      ++asked;
      if (asked == 1) {
        if (newName != "meadow-1200x800 (2).jpg") qWarning("proposed %s", newName.c_str());
        return QueueQuestions::ConflictReply{ConflictAnswer::SaveBoth, false};
      }
      return QueueQuestions::ConflictReply{ConflictAnswer::Skip, true};
    };
    w->AddPaths({photo});
    WaitAdding(*w);
    QCOMPARE(Names(*w), (std::vector<std::string>{"meadow-1200x800.jpg", "meadow-1200x800 (2).jpg"}));
    // Skip with "apply to the following": one question for the whole folder.
    w->AddPaths({kSamples});
    WaitAdding(*w);
    QCOMPARE(asked, 2);
    QCOMPARE(static_cast<int>(w->Queue().Count()), kSampleImages + 1);
  }

  void DeleteRemovesEverySelectedRowAndMenusFollowTheQueue() {
    auto w = Open();
    w->AddPaths({kSamples});
    WaitAdding(*w);
    const auto before = Names(*w);
    auto* sel = w->List()->selectionModel();
    sel->select(w->Model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(w->Model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(w->List(), Qt::Key_Delete);
    auto after = before;
    after.erase(after.begin() + 3);
    after.erase(after.begin() + 1);
    QCOMPARE(Names(*w), after);  // both selected rows go
    QCOMPARE(sel->selectedRows().size(), 1);
    QVERIFY(sel->isRowSelected(2, {}));  // and the one that followed the last is selected

    w->Model()->setData(w->Model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    w->RemoveUploaded();
    QCOMPARE(static_cast<int>(w->Queue().Count()), kSampleImages - 3);
    QTest::keyClick(w->List(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(sel->selectedRows().size(), kSampleImages - 3);
    QTest::keyClick(w->List(), Qt::Key_Delete);  // all of them at once
    QVERIFY(w->Queue().Empty());
    QVERIFY(!w->UploadButton()->isEnabled());
    QTRY_VERIFY(w->DropHint()->isVisible());
  }

  // A file of the same name from another folder, added under a new name: the name proposed and
  // taken is one of its own, so the two are not sent under one name.
  void AddUnderANewNameGivesTheFileANameOfItsOwn() {
    test::TempDir other;
    const std::string copy = other.file("dusk-480x320.png");
    fs::copy_file(kSamples + "/dusk-480x320.png", copy);
    auto w = Open();
    w->AddPaths({kSamples + "/dusk-480x320.png"});
    WaitAdding(*w);
    std::string proposed;
    w->conflictAnswerer = [&](const std::string&, const std::string&, const std::string& newName) {
      proposed = newName;
      return QueueQuestions::ConflictReply{ConflictAnswer::SaveBoth, false};
    };
    w->AddPaths({copy});
    WaitAdding(*w);
    QCOMPARE(Q(proposed), QString("dusk-480x320 (2).png"));
    QCOMPARE(Names(*w), (std::vector<std::string>{"dusk-480x320.png", "dusk-480x320 (2).png"}));
    QCOMPARE(w->Queue().Item(1).sourcePath, copy);
  }

  // What the user named and the queue did not take is said once, with the reason per file:
  // the status bar says how many, as a link to the list; a truncated JPEG whose header reads is
  // queued (its failure is the run's to report).
  void NamedFilesThatAreNotQueuedAreSaidOnceWithTheirReasons() {
    test::TempDir dir;
    const std::string jpeg = test::TempDir::read(kSamples + "/meadow-1200x800.jpg");
    std::string noise(6000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 17) % 253);
    const struct {
      std::string path;
      NotQueuedReason reason;
    } refused[] = {
        {dir.write("notes.txt", "just words"), NotQueuedReason::NotAPicture},
        {dir.write("empty.jpg", ""), NotQueuedReason::Empty},
        {dir.write("noise.jpg", noise), NotQueuedReason::NotAPicture},
        {dir.file("dangling.jpg"), NotQueuedReason::DanglingLink},
    };
    QCOMPARE(symlink(dir.file("gone.jpg").c_str(), dir.file("dangling.jpg").c_str()), 0);
    const std::string cut = dir.write("cut.jpg", jpeg.substr(0, 4000));
    auto w = Open();
    test::MessageCatcher catcher;
    std::vector<std::string> paths;
    for (const auto& r : refused) paths.push_back(r.path);
    paths.push_back(cut);
    paths.push_back(kSamples + "/dusk-480x320.png");
    w->AddPaths(paths);
    WaitAdding(*w);
    QCOMPARE(Names(*w), (std::vector<std::string>{"cut.jpg", "dusk-480x320.png"}));
    QTest::qWait(50);
    QVERIFY(catcher.messages.empty());  // nothing pops up by itself
    QLabel* panel = w->MessagesPanel();
    QVERIFY2(panel->text().contains("<a ") && panel->text().contains("4"), qPrintable(panel->text()));
    // The link is reached and opened with the keyboard.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    panel->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), panel);
    QTest::keyClick(panel, Qt::Key_Return);
    QTRY_COMPARE(catcher.messages.size(), size_t{1});
    const QString list = catcher.messages[0];
    for (const auto& r : refused) {
      const QString line = Q(r.path) + ": " + Q(NotQueuedText(r.reason));
      QVERIFY2(list.contains(line), qPrintable(list + "\n--- lacks ---\n" + line));
    }
    QVERIFY2(!list.contains("cut.jpg") && !list.contains("dusk"), qPrintable(list));

    // A hand-off list that names a text file says so too.
    const std::string handOff =
        dir.write("Open_Viewer.tmp", "[VIEWER]\nLanguage=English\n[FILES]\nf1=" + refused[0].path + "|1\n");
    w->HandOff(handOff);
    QTRY_VERIFY_WITH_TIMEOUT(panel->text().contains("1"), 30000);
    WaitAdding(*w);
    QVERIFY2(panel->text().contains("<a "), qPrintable(panel->text()));
    QCOMPARE(static_cast<int>(w->Queue().Count()), 2);
  }

  // The window's place and size, the language and the colour scheme chosen in Preferences are
  // stored with the other settings and come back at the next start; what the status bar said is
  // said again in the new language.
  void PlaceLanguageAndSchemeAreKeptAndTheStatusFollowsTheLanguage() {
    test::TempDir dir;
    const std::string text = dir.write("notes.txt", "just words");
    QRect place;
    {
      auto w = Open();
      // A place on the screen there is (the offscreen one is smaller than the window may be).
      const QRect avail = w->screen()->availableGeometry();
      place = QRect(avail.x() + 40, avail.y() + 30,
                    std::max(w->minimumWidth(), std::min(1100, avail.width() - 60)),
                    std::max(w->minimumHeight(), std::min(700, avail.height() - 60)));
      qInfo() << "screen" << avail << "place" << place;
      w->setGeometry(place);
      QTRY_COMPARE(w->geometry(), place);
      w->AddPaths({text});
      WaitAdding(*w);
      const QString english = w->MessagesPanel()->text();
      QVERIFY(english.contains("<a "));
      OptionsDialog* o = w->Options();
      QTimer::singleShot(0, o, [o] {
        QComboBox* lang = o->LanguageBox();
        QComboBox* scheme = o->SchemeBox();
        QVERIFY(lang && scheme);
        QCOMPARE(lang->count(), 8);
        QCOMPARE(scheme->count(), 5);
        lang->setCurrentIndex(lang->findData("German"));
        scheme->setCurrentIndex(scheme->findData(4));
        o->OkButton()->click();
      });
      w->ShowOptions();
      QCOMPARE(Q(w->LangTable().Language()), QString("German"));
      QCOMPARE(CurrentColorScheme(), 4);
      QCOMPARE(w->UploadButton()->text(), LM("ALS_UPLOAD"));
      const QString german = w->MessagesPanel()->text();
      QVERIFY2(german.contains("<a ") && german != english, qPrintable(german));
      // The link takes the new scheme's link colour, readable on its background.
      QVERIFY2(german.contains(QApplication::palette().color(QPalette::Link).name()), qPrintable(german));
      QCOMPARE(german, w->MessagesPanel()->text());
    }
    SetColorScheme(1);
    auto w = Open();
    QCOMPARE(w->geometry(), place);
    QCOMPARE(Q(w->LangTable().Language()), QString("German"));
    QCOMPARE(CurrentColorScheme(), 4);
    QCOMPARE(SettingsStore().ReadString("Language", ""), std::string("German"));
    // Cancel changes nothing.
    OptionsDialog* o = w->Options();
    QTimer::singleShot(0, o, [o] {
      o->LanguageBox()->setCurrentIndex(o->LanguageBox()->findData("English"));
      o->CancelButton()->click();
    });
    w->ShowOptions();
    QCOMPARE(Q(w->LangTable().Language()), QString("German"));
    w->LangTable().SetLanguage("English");
  }

  // Abort in the adding-progress window stops the walk: here pressed at the first of 3000
  // conflicts, so the rest are never asked about.
  void AbortStopsALongAddAndHidesTheProgressWindow() {
    static const char kTinyPng[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
        "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x30\x4e"
        "\x3b\x03\x00\x02\x35\x01\x66\x8a\x92\x44\x32\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    const std::string png(kTinyPng, sizeof kTinyPng - 1);
    test::TempDir first, second;
    for (int i = 0; i < 3000; ++i) {
      first.write("p" + std::to_string(i) + ".png", png);
      second.write("p" + std::to_string(i) + ".png", png);
    }
    auto w = Open();
    w->AddPaths({first.path()});
    WaitAdding(*w);
    QCOMPARE(static_cast<int>(w->Queue().Count()), 3000);
    int asked = 0;
    w->conflictAnswerer = [&](const std::string&, const std::string&, const std::string&) {
      if (++asked == 1) w->Progress()->close();  // the user presses Abort
      return QueueQuestions::ConflictReply{ConflictAnswer::Skip, false};
    };
    w->AddPaths({second.path()});
    WaitAdding(*w);
    QCOMPARE(asked, 1);
    QCOMPARE(static_cast<int>(w->Queue().Count()), 3000);
    QVERIFY(!w->Progress()->isVisible());
    QVERIFY(!w->Adding());
  }

  void HandOffQueuesFilesAndSwitchesLanguageAndScheme() {
    test::TempDir run;
    fs::permissions(run.path(), fs::perms::owner_all, fs::perm_options::replace);
    SingleInstance instance(run.path());
    QCOMPARE(instance.Acquire(), SingleInstance::Result::Acquired);
    auto w = Open({}, &instance);
    test::TempDir dir;
    const std::string file = dir.write("Open_Viewer.tmp",
                                       "[VIEWER]\nLanguage=German\nColor_scheme=4\n[FILES]\n"
                                       "f1=" +
                                           kSamples + "/meadow-1200x800.jpg|1\nf2=" + kSamples +
                                           "/dusk-480x320.png|1\n[FILTERPRESETS]\na=1\nb=2\nc=3\n");
    HandOffSendResult sent = HandOffSendResult::Failed;
    std::thread sender([&] { sent = SendHandOff(file, 0, run.path(), 30000); });
    QTRY_VERIFY_WITH_TIMEOUT(w->Queue().Count() == 2u, 30000);
    sender.join();
    QCOMPARE(int(sent), int(HandOffSendResult::Handled));
    QVERIFY(!fs::exists(file));
    QCOMPARE(Q(w->LangTable().Language()), QString("German"));
    QCOMPARE(w->UploadButton()->text(), LM("ALS_UPLOAD"));
    QVERIFY(w->UploadButton()->text() != QString("Upload"));
    QCOMPARE(CurrentColorScheme(), 4);
    QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 100);

    // A message with dwData other than 0 does nothing at all.
    const std::string other = dir.write("Open_Viewer.tmp", "[VIEWER]\nLanguage=English\n");
    std::thread ignored([&] { sent = SendHandOff(other, 1, run.path(), 30000); });
    QTRY_VERIFY_WITH_TIMEOUT(sent == HandOffSendResult::Ignored, 30000);
    ignored.join();
    QVERIFY(fs::exists(other));
    w->LangTable().SetLanguage("English");
  }

  // "skylift a.jpg folder/" while the window runs: the real program hands the files over and
  // ends with 0; the window queues them, and no hand-off file is left in the runtime folder.
  void SecondStartHandsFileArgumentsToTheWindow() {
    test::TempDir run;
    fs::permissions(run.path(), fs::perms::owner_all, fs::perm_options::replace);
    SingleInstance instance(run.path());
    QCOMPARE(instance.Acquire(), SingleInstance::Result::Acquired);
    auto w = Open({}, &instance);
    test::TempDir folder;
    fs::copy_file(kSamples + "/dusk-480x320.png", folder.file("dusk-480x320.png"));

    QProcess second;
    second.setWorkingDirectory(Q(kSamples));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", Q(run.path()));
    second.setProcessEnvironment(env);
    second.start(SKYLIFT_BINARY_DIR "/src/gui/skylift", {"meadow-1200x800.jpg", Q(folder.path() + "/")});
    QVERIFY(second.waitForStarted(30000));
    // The window answers from this event loop, so wait by pumping it.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(w->Queue().Count() == 2u, 30000);
    WaitAdding(*w);
    QCOMPARE(Names(*w), (std::vector<std::string>{"meadow-1200x800.jpg", "dusk-480x320.png"}));
    for (const auto& e : fs::directory_iterator(run.path()))
      QVERIFY2(e.path().filename().string().rfind("Open_", 0) != 0, e.path().c_str());
  }

  void FileArgumentsAreQueuedWhenTheWindowShows() {
    auto w = Open({}, nullptr, {}, {kSamples + "/tower-800x1200.jpg", kSamples + "/no-such.jpg"});
    WaitAdding(*w);
    QCOMPARE(Names(*w), std::vector<std::string>{"tower-800x1200.jpg"});
  }

  // Every caption of the window and its dialogs is present in each of the eight languages.
  void EveryLanguageCaptionsEveryControl() {
    auto w = Open();
    OptionsDialog* options = w->Options();
    const auto languages = w->LangTable().Languages();
    QCOMPARE(static_cast<int>(languages.size()), 8);
    for (const auto& entry : languages) {
      const std::string name = entry.substr(0, entry.find('='));
      w->LangTable().SetLanguage(name);
      w->ApplyLanguageToAll();
      const QList<QAbstractButton*> buttons =
          w->findChildren<QAbstractButton*>() + options->findChildren<QAbstractButton*>();
      for (QAbstractButton* b : buttons) {
        QVERIFY2(!b->text().startsWith("ALS_") && !b->text().startsWith("IMP_"),
                 qPrintable(Q(name) + ": " + b->text()));
        if (!b->text().isEmpty() || !b->icon().isNull())
          QVERIFY2(!b->accessibleName().isEmpty() || !b->toolTip().isEmpty() || !b->text().isEmpty(),
                   qPrintable(b->objectName()));
      }
      for (QLabel* l : w->findChildren<QLabel*>())
        QVERIFY2(!l->text().startsWith("ALS_"), qPrintable(Q(name) + ": " + l->text()));
      QVERIFY(!w->Albums()->itemText(w->Albums()->count() - 1).startsWith("ALS_"));
      QVERIFY(!options->windowTitle().startsWith("ALS_"));
    }
    w->LangTable().SetLanguage("English");
  }

  void MessageDialogButtonsKeysAndCaptions() {
    {
      MessageDialog d("ALS_MESSAGE_00", "", MessageKind::Error, MessagePreset::OkCancel,
                      DefaultButton::Second, MessageCheckKind::None, nullptr);
      d.show();
      QCOMPARE(d.windowTitle(), LC("ALS_ERROR"));
      QVERIFY(d.Button(1)->hasFocus() || QApplication::focusWidget() == d.Button(1) ||
              d.focusWidget() == d.Button(1));
      QTest::keyClick(d.Button(1), Qt::Key_Return);  // Enter answers OK wherever the focus is
      QCOMPARE(d.result(), 1);
    }
    {
      MessageDialog d("text", "", MessageKind::Error, MessagePreset::OkCancel, static_cast<DefaultButton>(5),
                      MessageCheckKind::None, nullptr);
      QCOMPARE(d.DefaultIndex(), 0);
      d.show();
      QTest::keyClick(d.Button(0), Qt::Key_Escape);
      QCOMPARE(d.result(), 2);
    }
    {
      MessageDialog d("i@Phone pictures", "", static_cast<MessageKind>(7), MessagePreset::ProceedSaveCancel,
                      DefaultButton::First, MessageCheckKind::DontShow, nullptr);
      QCOMPARE(d.windowTitle(), QString());
      QCOMPARE(d.TextLabel()->text(), QString("iPhone pictures"));
      d.show();
      d.findChild<QCheckBox*>()->setChecked(true);
      d.Button(0)->click();
      QCOMPARE(d.result(), 7);  // "Proceed" answers No
      QVERIFY(d.Checked());
    }
    {
      MessageDialog d("one line", "Skylift", MessageKind::Information, MessagePreset::Ok,
                      DefaultButton::First, MessageCheckKind::None, nullptr);
      d.show();
      QCOMPARE(d.Button(0)->width(), 120);  // a short caption still gets 120 pixels
      QVERIFY(d.height() >= kMsgIconBottom);
      QVERIFY(d.height() < 120);  // the button column, not the text, sets the height
    }
  }

  void OptionsKeyFilterAndStoring() {
    auto w = Open();
    OptionsDialog* o = w->Options();
    o->show();
    QLineEdit* edit = o->SizeBox()->lineEdit();
    o->SizeBox()->setCurrentIndex(1);
    emit o->SizeBox()->activated(1);
    QTest::keyClicks(edit, "5x");  // a letter empties the field and is dropped itself
    QCOMPARE(edit->text(), QString());
    QTest::keyClicks(edit, "500");     // a digit typed over an item's text starts a new number
    QTest::keyClick(edit, Qt::Key_1);  // 5001 is over 5000: refused
    QCOMPARE(edit->text(), QString("500"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "800");
    QCOMPARE(edit->text(), QString("800"));
    QCOMPARE(o->GetFileSize(), 800);
    o->OkButton()->click();
    SettingsStore settings;
    QCOMPARE(settings.FileSizeIndex(), -1);
    QCOMPARE(settings.DefaultFileSize(), 800);

    // Cancel stores nothing, yet the choice stays the live one.
    o->show();
    o->SizeBox()->setCurrentIndex(3);
    emit o->SizeBox()->activated(3);
    o->CancelButton()->click();
    QCOMPARE(o->GetFileSize(), 640);
    QCOMPARE(SettingsStore().FileSizeIndex(), -1);
  }

  void ConflictDialogThumbnailsArriveOrAreDropped() {
    const std::string a = kSamples + "/meadow-1200x800.jpg", b = kSamples + "/tower-800x1200.jpg";
    {
      ConflictDialog d(a, b, "meadow-1200x800 (2).jpg", nullptr);
      d.show();
      QTRY_VERIFY_WITH_TIMEOUT(d.ThumbsArrived(), 30000);
      QVERIFY(d.BothButton()->text().endsWith("meadow-1200x800 (2).jpg"));
      d.SkipButton()->click();
      QCOMPARE(int(d.Answer()), int(ConflictAnswer::Skip));
    }
    // Closed before the pictures come: the worker's result is dropped, nothing touches the dialog.
    for (int i = 0; i < 5; ++i) {
      auto d = std::make_unique<ConflictDialog>(a, b, "x.jpg", nullptr);
      d->show();
      d->CancelButton()->click();
      QCOMPARE(int(d->Answer()), int(ConflictAnswer::Cancel));
    }
    QTest::qWait(0);
  }

  void SchemeReachesDialogsMadeLater() {
    auto w = Open();
    w->SetColorScheme(4);
    OptionsDialog later;
    QVERIFY(later.palette().color(QPalette::Window).lightness() < 100);
    QVERIFY(later.palette().color(QPalette::WindowText).lightness() > 180);
    w->SetColorScheme(7);  // any other number: classic
    QCOMPARE(CurrentColorScheme(), 0);
    QVERIFY(QApplication::palette().color(QPalette::Window).lightness() > 150);
  }

  // The whole road in the window against the sandbox: a stored Flickr account, the samples
  // queued, Upload; the sandbox stores every picture in the album and the queue marks them.
  void UploadRunSendsTheQueueToTheChosenAlbum() {
    test::TempDir data;
    test::Sandbox sb({"--approve-all", "--data", data.path()});
    ServiceConfig cfg;
    cfg.flickrHost = sb.flickrUrl();
    cfg.flickrUploadHost = sb.flickrUploadUrl();
    cfg.flickrApiKey = "sandbox-flickr-key";
    cfg.flickrSecret = "sandbox-flickr-secret";
    SettingsStore::SetServiceConfig(cfg);
    SetProcessCipher("window test", 1000);
    {
      GoOn prompts;
      ServiceHub hub(cfg, prompts, std::make_shared<NoBrowser>(), Home() + "/data/skylift.dat");
      Account rec;
      rec.service = ServiceKind::Flickr;
      QVERIFY(hub.LoginAccount(rec));
      Account fresh;
      hub.CollectSession(ServiceKind::Flickr, fresh);
      fresh.name = "Sandbox";
      hub.Accounts().Add(fresh);
      QVERIFY(hub.SaveAccounts().ok);
      SettingsStore().SetLastAccountName("Sandbox");
    }
    auto w = Open({}, nullptr, cfg);
    QCOMPARE(w->Accounts()->currentText(), QString("Sandbox (Flickr)"));
    QVERIFY(w->Albums()->count() > 1);
    w->Albums()->setCurrentIndex(0);
    emit w->Albums()->activated(0);
    const QString album = w->Albums()->currentText();
    w->AddPaths({kSamples});
    WaitAdding(*w);
    QVERIFY(w->UploadButton()->isEnabled());
    QSignalSpy finished(w.get(), &MainWindow::uploadFinished);
    w->UploadButton()->click();
    QVERIFY(w->Uploading());
    QVERIFY(!w->UploadButton()->isEnabled());
    QVERIFY(!w->List()->isEnabled());
    QVERIFY(finished.wait(120000));
    QVERIFY(!w->Uploading());
    QVERIFY2(w->StatusLabel(StatusPanel::Messages)->text().contains(QString::number(kSampleImages)),
             qPrintable(w->StatusLabel(StatusPanel::Messages)->text()));
    for (const auto& item : w->Queue().Items()) QVERIFY2(item.uploaded, item.displayName.c_str());
    // Every picture is in the chosen album's folder (DATA/flickr/<user>/<album id>/).
    const std::string albumId(AlbumLineId(w->Hub()->Accounts().At(0).albums.at(0)));
    int inAlbum = 0;
    for (const auto& e : fs::recursive_directory_iterator(data.path() + "/flickr"))
      if (e.is_regular_file() && e.path().parent_path().filename() == albumId) ++inAlbum;
    QCOMPARE(inAlbum, kSampleImages);
    QVERIFY(!album.isEmpty());
    SettingsStore::SetServiceConfig(ServiceConfig{});
  }

  // Not a test: pictures of the window for the documentation (scripts/screenshots.sh).
  void Screenshots() {
    const QString out = test::ScreenshotFolder();
    if (out.isEmpty()) QSKIP("set SKYLIFT_SCREENSHOTS to a folder to make the pictures");
    auto save = [&](QWidget* widget, const QString& name) {
      QVERIFY(test::SaveScreenshot(widget, out, name));
    };
    {
      SetProcessCipher("window test", 1000);
      AccountList list(Home() + "/data/skylift.dat");
      Account a;
      a.name = "Holidays";
      a.service = ServiceKind::Flickr;
      a.albums = {"Rome 2026=1", "Norway=2", "Family=3"};
      list.Add(a);
      a.name = "Family pictures";
      a.service = ServiceKind::Picasa;
      list.Add(a);
      a.name = "Friends";
      a.service = ServiceKind::Facebook;
      list.Add(a);
      QVERIFY(list.SaveToFile().ok);
      SettingsStore().SetLastAccountName("Holidays");
    }
    auto w = Open();
    w->AddPaths({kSamples});
    WaitAdding(*w);
    w->Model()->setData(w->Model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    w->List()->selectRow(2);
    test::WaitForPictures(*w);
    const char* names[] = {"classic", "blue", "silver", "olive", "dark"};
    for (int scheme = 0; scheme <= 4; ++scheme) {
      w->SetColorScheme(scheme);
      save(w.get(), QString("main-window-%1").arg(names[scheme]));
    }
    w->SetColorScheme(1);
    {
      ConflictDialog d(kSamples + "/meadow-1200x800.jpg", kSamples + "/tower-800x1200.jpg",
                       "meadow-1200x800 (2).jpg", w.get());
      d.show();
      QTRY_VERIFY_WITH_TIMEOUT(d.ThumbsArrived(), 30000);
      save(&d, "conflict-dialog");
    }
    w->Options()->show();
    save(w->Options(), "options-dialog");
    w->Options()->hide();
    const char* kinds[] = {"question", "warning", "information", "error"};
    const char* texts[] = {"ALS_APPLY_NEXT", "ALS_NEED_ACC_NAME", "ALS_SELECT_ALBUM", "ALS_MESSAGE_00"};
    const MessagePreset presets[] = {MessagePreset::YesNo, MessagePreset::Ok, MessagePreset::Ok,
                                     MessagePreset::Ok};
    for (int kind = 0; kind < 4; ++kind) {
      MessageDialog d(texts[kind], kAppTitle, static_cast<MessageKind>(kind), presets[kind],
                      DefaultButton::First, kind == 0 ? MessageCheckKind::ForOthers : MessageCheckKind::None,
                      w.get());
      d.show();
      save(&d, QString("message-%1").arg(kinds[kind]));
    }
    w->Progress()->BeginWork();
    w->Progress()->ShowPath(Q(kSamples + "/harbour-2400x1600.jpg"));
    w->Progress()->show();
    save(w->Progress(), "adding-progress");
    w->Progress()->EndWork();

    // The window's newer states, in the dark scheme and in languages whose texts run long.
    // A message dialog that comes up is pictured and answered with its last button.
    auto saveNextMessage = [&](const QString& name) {
      QTimer::singleShot(300, this, [&, name] {
        if (auto* m = qobject_cast<MessageDialog*>(QApplication::activeModalWidget())) {
          save(m, name);
          QPushButton* last = m->Button(0);
          for (int i = 0; m->Button(i); ++i) last = m->Button(i);
          last->click();
        }
      });
    };
    w->SetColorScheme(4);
    for (const auto& [language, code] : {std::pair{"German", "de"}, std::pair{"Russian", "ru"}}) {
      const QString tag = QString("-dark-") + code;
      w->LangTable().SetLanguage(language);
      w->ApplyLanguageToAll();
      test::TempDir junk;
      QCOMPARE(symlink(junk.file("gone.jpg").c_str(), junk.file("dangling.jpg").c_str()), 0);
      w->AddPaths({junk.write("notes.txt", "words"), junk.write("empty.jpg", ""), junk.file("dangling.jpg")});
      WaitAdding(*w);
      save(w.get(), "main-window-not-queued" + tag);
      saveNextMessage("not-queued-list" + tag);
      emit w->MessagesPanel()->linkActivated("log");
      w->Options()->SetLanguages(w->LangTable().Languages());
      w->Options()->SetLanguageAndScheme(language, 4);
      w->Options()->show();
      save(w->Options(), "options-dialog" + tag);
      w->Options()->hide();
      {
        ConflictDialog d(kSamples + "/meadow-1200x800.jpg", kSamples + "/tower-800x1200.jpg",
                         "meadow-1200x800 (2).jpg", w.get());
        d.show();
        QTRY_VERIFY_WITH_TIMEOUT(d.ThumbsArrived(), 30000);
        save(&d, "conflict-dialog" + tag);
      }
      saveNextMessage("close-with-files-not-sent" + tag);
      w->close();  // files not uploaded: asked, and No keeps the window
      QVERIFY(w->isVisible());
      AccountsDialog* accounts = w->AccountsDlg();
      accounts->show();
      accounts->List()->topLevelItem(1)->setSelected(true);
      saveNextMessage("delete-account-question" + tag);
      accounts->DeleteButton()->click();  // No keeps it
      QCOMPARE(accounts->List()->topLevelItemCount(), 3);
      accounts->hide();
    }
    w->LangTable().SetLanguage("English");
    w->ApplyLanguageToAll();
    w->SetColorScheme(1);
  }

  // --- need a real X server -------------------------------------------------------------------

  void DropQueuesFilesAndFolders() {
    auto w = Open();
    QMimeData mime;
    mime.setUrls(
        {QUrl::fromLocalFile(Q(kSamples + "/meadow-1200x800.jpg")), QUrl::fromLocalFile(Q(kSamples))});
    QWidget* target = w->List()->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    w->conflictAnswerer = [](const std::string&, const std::string&, const std::string&) {
      return QueueQuestions::ConflictReply{ConflictAnswer::Skip, true};
    };
    WaitAdding(*w);
    QCOMPARE(static_cast<int>(w->Queue().Count()), kSampleImages);
    QCOMPARE(w->Queue().Item(0).displayName, std::string("meadow-1200x800.jpg"));

    QMimeData text;
    text.setText("just words");
    QDragEnterEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    refused.ignore();
    QApplication::sendEvent(target, &refused);
    QVERIFY(!refused.isAccepted());
  }

  void PasteFollowsTheClipboard() {
    auto w = Open();
    QClipboard* cb = QApplication::clipboard();
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(Q(kSamples + "/dusk-480x320.png"))});
    cb->setMimeData(files);
    QTRY_VERIFY(w->PasteAction()->isEnabled());
    cb->setText("copied text");
    QTRY_VERIFY(!w->PasteAction()->isEnabled());
    // As GNOME's and KDE's file managers put a copy.
    auto* gnome = new QMimeData;
    gnome->setData("x-special/gnome-copied-files",
                   QByteArray("copy\n") + QUrl::fromLocalFile(Q(kSamples + "/tide-480x320.tif")).toEncoded());
    cb->setMimeData(gnome);
    QTRY_VERIFY(w->PasteAction()->isEnabled());
    QTest::keyClick(w->List(), Qt::Key_V, Qt::ControlModifier);
    WaitAdding(*w);
    QCOMPARE(Names(*w), std::vector<std::string>{"tide-480x320.tif"});
    cb->clear();
  }
};

int main(int argc, char** argv) { return skylift::test::RunGuiTests<WindowTest>(argc, argv); }

#include "WindowTest.moc"
