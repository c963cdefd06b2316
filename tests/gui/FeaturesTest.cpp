// What the window offers beyond the queue itself, driven as a person would: the queue kept
// between starts (files gone meanwhile shown as missing), pictures for the rows on screen and a
// preview of the selected file, sorting by a column's header, each file's state in a run, and
// the desktop's notice when a long run ends behind other windows, answered by a notification
// server of the test's own on a private session bus (dbus-daemon, started by main below).
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <fstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "FailedFilesDialog.h"
#include "GuiTestMain.h"
#include "GuiText.h"
#include "HistoryDialog.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "Notifier.h"
#include "PreviewPane.h"
#include "QueueModel.h"
#include "QueueView.h"
#include "RecordSide.h"
#include "RunView.h"
#include "Schemes.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "ThumbnailProvider.h"
#include "accounts/RecordAccount.h"
#include "accounts/ServiceHub.h"
#include "app/UrlOpener.h"
#include "queue/QueueStore.h"
#include "record/UploadRecord.h"
#include "session/EndSignals.h"
#include "session/RunResume.h"
#include "settings/SettingsStore.h"
#include "settings/TextCipher.h"
#include "text/SafeFormat.h"

using namespace skylift;
using namespace skylift::gui;
namespace fs = std::filesystem;

namespace {

const std::string kSamples = SKYLIFT_SOURCE_DIR "/samples";

struct NoBrowser : UrlOpener {
  bool Open(const std::string&) override { return true; }
};
struct GoOn : HubPrompts {
  void BrowserPrompt(const std::string&) override {}
};

// The freedesktop notification service as a desktop has it, recording what it was sent.
class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Notice {
    QString app, icon, summary, body;
    uint replaces = 0;
    QStringList actions;
    QVariantMap hints;
  };
  std::vector<Notice> notices;

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int /*timeout*/) {
    notices.push_back({app, icon, summary, body, replaces, actions, hints});
    return static_cast<uint>(notices.size()) + 41;
  }
  QStringList GetCapabilities() { return {"body", "actions"}; }
};

QString gBusAddress;  // the private session bus main started

void Copy(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// An XMP sidecar that says when the photo beside it was taken.
void TakenOn(const std::string& photo, const char* when) {
  const std::string base = photo.substr(0, photo.find_last_of('.'));
  std::ofstream(base + ".xmp") << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                  "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                  "<rdf:Description rdf:about=\"\" "
                                  "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:DateTimeOriginal=\""
                               << when << "\"/></rdf:RDF></x:xmpmeta>";
}

}  // namespace

class FeaturesTest : public QObject {
  Q_OBJECT

  std::string Home() const { return test::GuiHome(); }

  std::unique_ptr<MainWindow> Open(const ServiceConfig& config = {}) {
    StartUp s;
    s.config = config;
    s.opener = std::make_shared<NoBrowser>();
    return test::OpenWindow(std::move(s));
  }

  static bool Queue(MainWindow& w, const std::vector<std::string>& paths) {
    w.AddPaths(paths);
    if (w.Adding()) {
      QSignalSpy done(&w, &MainWindow::addingFinished);
      if (!done.wait(30000)) return false;
    }
    return true;
  }

  static std::vector<std::string> Names(MainWindow& w) {
    std::vector<std::string> out;
    for (const auto& it : w.Queue().Items()) out.push_back(it.displayName);
    return out;
  }

  static QVariant Cell(MainWindow& w, int row, int column, int role = Qt::DisplayRole) {
    return w.Model()->data(w.Model()->index(row, column), role);
  }

  static void ClickHeader(MainWindow& w, int column) {
    QHeaderView* h = w.List()->horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(column) + 6, h->height() / 2));
  }

  // A Flickr account at the sandbox, stored as the one used last (the window test's road).
  ServiceConfig SandboxAccount(const test::Sandbox& sb) {
    ServiceConfig cfg;
    cfg.flickrHost = sb.flickrUrl();
    cfg.flickrUploadHost = sb.flickrUploadUrl();
    cfg.flickrApiKey = "sandbox-flickr-key";
    cfg.flickrSecret = "sandbox-flickr-secret";
    SettingsStore::SetServiceConfig(cfg);
    SetProcessCipher("window test", 1000);
    GoOn prompts;
    ServiceHub hub(cfg, prompts, std::make_shared<NoBrowser>(), Home() + "/data/skylift.dat");
    Account rec;
    rec.service = ServiceKind::Flickr;
    if (!hub.LoginAccount(rec)) return {};
    Account fresh;
    hub.CollectSession(ServiceKind::Flickr, fresh);
    fresh.name = "Sandbox";
    hub.Accounts().Add(fresh);
    if (!hub.SaveAccounts().ok) return {};
    SettingsStore().SetLastAccountName("Sandbox");
    return cfg;
  }

  static bool Upload(MainWindow& w) {
    QSignalSpy finished(&w, &MainWindow::uploadFinished);
    w.UploadButton()->click();
    return w.Uploading() && finished.wait(120000);
  }

 private slots:
  void init() { test::ResetGuiHome(); }
  void cleanup() { SettingsStore::SetServiceConfig(ServiceConfig{}); }

  // The queue comes back at the next start with its marks; a file deleted meanwhile is shown
  // as missing, not dropped. It is kept while the window runs too (a crash loses little), and
  // when a signal ends the window.
  void TheQueueIsKeptAcrossStartsWithMarksAndMissingFiles() {
    EndSignals endSignals;  // outlives the windows that watch it
    test::TempDir dir;
    const std::string a = dir.file("a.jpg"), b = dir.file("b.png"), c = dir.file("c.jpg");
    Copy(kSamples + "/meadow-1200x800.jpg", a);
    Copy(kSamples + "/dusk-480x320.png", b);
    Copy(kSamples + "/tower-800x1200.jpg", c);
    {
      auto w = Open();
      QVERIFY(Queue(*w, {a, b, c}));
      w->Model()->setData(w->Model()->index(1, kNameColumn), Qt::Checked, Qt::CheckStateRole);
      // Written a moment later, while the window still runs.
      QTRY_COMPARE_WITH_TIMEOUT(LoadQueueStore(QueueStorePath()).items.size(), size_t(3), 10000);
      QTRY_VERIFY_WITH_TIMEOUT(LoadQueueStore(QueueStorePath()).items[1].uploaded, 10000);
    }
    fs::remove(c);
    {
      auto w = Open();
      QCOMPARE(Names(*w), (std::vector<std::string>{"a.jpg", "b.png", "c.jpg"}));
      QVERIFY(!w->Queue().Item(0).uploaded);
      QVERIFY(w->Queue().Item(1).uploaded);
      QCOMPARE(Cell(*w, 1, kNameColumn, Qt::CheckStateRole).toInt(), int(Qt::Checked));
      QVERIFY(w->Queue().Item(2).missing);
      QCOMPARE(Cell(*w, 2, kStateColumn).toString(), L("ALS_STATE_MISSING"));
      QVERIFY(Cell(*w, 2, kStateColumn, Qt::ToolTipRole).toString().contains(QString::fromStdString(c)));
      QVERIFY(Cell(*w, 2, kNameColumn, Qt::FontRole).value<QFont>().italic());
      QVERIFY(Cell(*w, 0, kStateColumn).toString().isEmpty());
      QVERIFY2(w->MessagesPanel()->text().contains(L("ALS_KEPT_QUEUE_MISSING")),
               qPrintable(w->MessagesPanel()->text()));
      QVERIFY(w->UploadButton()->isEnabled() || !w->AccountsLoaded());

      // Ended by a signal (a logout): the queue as it is then is what comes back.
      w->EndOnSignals(endSignals);
      w->List()->selectRow(0);
      w->RemoveSelected();
      ::kill(::getpid(), SIGTERM);
      QTRY_VERIFY(!w->isVisible());
    }
    auto w = Open();
    QCOMPARE(Names(*w), (std::vector<std::string>{"b.png", "c.jpg"}));
    // Files named at start come after the kept queue.
    w.reset();
    StartUp s;
    s.opener = std::make_shared<NoBrowser>();
    s.files = {a};
    w = test::OpenWindow(std::move(s));
    if (w->Adding()) {
      QSignalSpy done(w.get(), &MainWindow::addingFinished);
      QVERIFY(done.wait(30000));
    }
    QCOMPARE(Names(*w), (std::vector<std::string>{"b.png", "c.jpg", "a.jpg"}));
  }

  // Pictures are made for the rows on screen, not for the whole queue; scrolling brings those
  // of the rows that come into view; the next start reads them from the cache folder. The
  // selected file is shown larger beside the list.
  void PicturesForTheRowsOnScreenAndAPreviewOfTheSelectedFile() {
    test::TempDir dir;
    std::vector<std::string> files;
    for (int i = 1; i <= 300; ++i) {
      files.push_back(dir.file("p" + std::to_string(i) + ".png"));
      Copy(kSamples + "/dusk-480x320.png", files.back());
    }
    {
      auto w = Open();
      w->resize(1000, 600);
      QVERIFY(Queue(*w, {dir.path()}));
      QCOMPARE(w->Queue().Count(), size_t(300));
      QTRY_VERIFY_WITH_TIMEOUT(Cell(*w, 0, kNameColumn, QueueModel::kHasPictureRole).toBool(), 20000);
      const QIcon first = Cell(*w, 0, kNameColumn, Qt::DecorationRole).value<QIcon>();
      QCOMPARE(first.availableSizes().value(0).width(), ThumbnailProvider::kListSide);
      ThumbnailCache& cache = w->QueueSide()->Thumbnails()->ListCache();
      cache.WaitIdle();
      const size_t made = cache.Made().made;
      QVERIFY2(made > 0 && made < 60, qPrintable(QString::number(made)));  // a screen's worth, not 300
      // The last rows, once they are on screen.
      QVERIFY(Cell(*w, 299, kNameColumn, QueueModel::kHasPictureRole).toBool() == false);
      w->List()->scrollToBottom();
      QTRY_VERIFY_WITH_TIMEOUT(Cell(*w, 299, kNameColumn, QueueModel::kHasPictureRole).toBool(), 20000);

      // The preview: the selected file, larger, with its facts.
      PreviewPane* pane = w->findChild<PreviewPane*>();
      QVERIFY(pane);
      QVERIFY(Queue(*w, {kSamples + "/tower-800x1200.jpg"}));
      w->List()->selectRow(300);
      QCOMPARE(pane->NameLabel()->text(), QString("tower-800x1200.jpg"));
      QVERIFY(pane->FactsLabel()->text().remove(QChar(0x200B)).contains(Q(kSamples)));
      QTRY_VERIFY_WITH_TIMEOUT(pane->Picture()->pixmap().height() == PreviewPane::kPictureSide, 20000);
      // A file that went since it was queued shows why there is no picture, not a stale one.
      const std::string gone = dir.file("gone.jpg");
      Copy(kSamples + "/meadow-1200x800.jpg", gone);
      QVERIFY(Queue(*w, {gone}));
      fs::remove(gone);
      w->List()->selectRow(301);
      QTRY_COMPARE_WITH_TIMEOUT(pane->Picture()->text(), L("ALS_NO_PREVIEW"), 20000);
      QVERIFY(pane->Picture()->pixmap().isNull());
    }
    // The next start: from the cache folder, nothing decoded.
    auto w = Open();
    w->resize(1000, 600);
    QTRY_VERIFY_WITH_TIMEOUT(Cell(*w, 0, kNameColumn, QueueModel::kHasPictureRole).toBool(), 20000);
    ThumbnailCache& cache = w->QueueSide()->Thumbnails()->ListCache();
    cache.WaitIdle();
    QVERIFY(cache.Made().fromDisk > 0);
    QCOMPARE(cache.Made().made, size_t(0));
  }

  // A folder comes in natural name order; a header click sorts by its column, a second click
  // the other way round; by date taken, the capture dates are read first and files without one
  // come last. The selection follows its files.
  void SortingByTheColumnsHeaders() {
    test::TempDir dir;
    Copy(kSamples + "/harbour-2400x1600.jpg", dir.file("IMG_10.jpg"));
    Copy(kSamples + "/dusk-480x320.png", dir.file("IMG_2.png"));
    Copy(kSamples + "/meadow-1200x800.jpg", dir.file("IMG_1.jpg"));
    Copy(kSamples + "/tide-480x320.tif", dir.file("img_3.tif"));
    TakenOn(dir.file("IMG_10.jpg"), "2019-05-01T10:00:00");
    TakenOn(dir.file("IMG_1.jpg"), "2021-07-04T18:30:00");
    TakenOn(dir.file("img_3.tif"), "2020-01-01T00:00:01");
    auto w = Open();
    QVERIFY(Queue(*w, {dir.path()}));
    QCOMPARE(Names(*w), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.png", "img_3.tif", "IMG_10.jpg"}));
    w->List()->selectRow(1);  // IMG_2.png

    ClickHeader(*w, kSizeColumn);
    std::vector<int64_t> sizes;
    for (const auto& it : w->Queue().Items()) sizes.push_back(it.roundedSize);
    QVERIFY(std::is_sorted(sizes.begin(), sizes.end()));
    QCOMPARE(w->List()->horizontalHeader()->sortIndicatorSection(), int(kSizeColumn));
    QVERIFY(w->List()->horizontalHeader()->isSortIndicatorShown());
    ClickHeader(*w, kSizeColumn);
    QCOMPARE(Names(*w).front(), std::string("IMG_10.jpg"));  // the largest first
    QCOMPARE(w->List()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    QSignalSpy sorted(w->QueueSide(), &QueueView::sorted);
    ClickHeader(*w, kTakenColumn);
    if (sorted.isEmpty()) QVERIFY(sorted.wait(20000));
    QCOMPARE(Names(*w), (std::vector<std::string>{"IMG_10.jpg", "img_3.tif", "IMG_1.jpg", "IMG_2.png"}));
    QVERIFY(!Cell(*w, 0, kTakenColumn).toString().isEmpty());
    QVERIFY(Cell(*w, 3, kTakenColumn).toString().isEmpty());
    // The selection is still IMG_2.png, now the last row.
    const auto rows = w->List()->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.front().row(), 3);

    ClickHeader(*w, kNameColumn);
    QCOMPARE(Names(*w), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.png", "img_3.tif", "IMG_10.jpg"}));
    ClickHeader(*w, kFolderColumn);  // one folder: by name within it
    QCOMPARE(Names(*w).front(), std::string("IMG_1.jpg"));
    // Files added after a sort are not in its order: the header stops saying so.
    QVERIFY(Queue(*w, {kSamples + "/tower-800x1200.jpg"}));
    QVERIFY(!w->List()->horizontalHeader()->isSortIndicatorShown());
  }

  // A run shows each file's state; a file that could not be sent says why in its tool tip and
  // in the list the summary leads to. Retry failed sends those files only; a file on record is
  // not sent again by Upload, only by Upload again on the selected files.
  void StatesRetryFailedAndUploadAgain() {
    test::TempDir data;
    test::Sandbox sb({"--approve-all", "--data", data.path()});
    const ServiceConfig cfg = SandboxAccount(sb);
    QVERIFY(!cfg.flickrHost.empty());
    test::TempDir dir;
    const std::string good = dir.file("good.jpg"), gone = dir.file("gone.jpg");
    Copy(kSamples + "/meadow-1200x800.jpg", good);
    Copy(kSamples + "/tower-800x1200.jpg", gone);
    auto w = Open(cfg);
    QTRY_VERIFY_WITH_TIMEOUT(w->RecordPart()->Opened(), 20000);
    QVERIFY(Queue(*w, {good, gone}));
    fs::remove(gone);
    QVERIFY(!w->RetryFailedButton()->isVisible());
    QVERIFY(Upload(*w));
    QCOMPARE(Cell(*w, 0, kStateColumn).toString(), L("ALS_STATE_UPLOADED"));
    QCOMPARE(Cell(*w, 1, kStateColumn).toString(), L("ALS_STATE_FAILED"));
    const QString why = Cell(*w, 1, kStateColumn, Qt::ToolTipRole).toString();
    QVERIFY2(why.contains("gone.jpg"), qPrintable(why));
    QVERIFY(!Cell(*w, 1, kStateColumn, Qt::DecorationRole).value<QIcon>().isNull());
    QCOMPARE(w->Model()->FailedItems(), std::vector<uint64_t>{w->Queue().Item(1).id});
    QVERIFY(w->RetryFailedButton()->isVisible());

    // The summary's link lists the failed file with its reason; Retry failed there sends it
    // again, now that it is back, and nothing else.
    Copy(kSamples + "/tower-800x1200.jpg", gone);
    QVERIFY(w->MessagesPanel()->text().contains("<a "));
    QStringList listed;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
      auto* d = qobject_cast<FailedFilesDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      for (int i = 0; i < d->List()->topLevelItemCount(); ++i)
        listed << d->List()->topLevelItem(i)->text(0) + ": " + d->List()->topLevelItem(i)->text(1);
      d->RetryButton()->click();
    });
    watcher.start(10);
    QSignalSpy finished(w.get(), &MainWindow::uploadFinished);
    emit w->MessagesPanel()->linkActivated("log");
    watcher.stop();
    QCOMPARE(listed.size(), 1);
    QVERIFY2(listed[0].startsWith("gone.jpg: ") && listed[0].size() > 12, qPrintable(listed[0]));
    QVERIFY(finished.wait(120000));
    auto sentNamed = [&](const std::string& name) {
      int n = 0;
      // The title Flickr got: the file's name without its extension.
      for (const auto& p : sb.Store()) n += p.title == fs::path(name).stem().string();
      return n;
    };
    QCOMPARE(sentNamed("good.jpg"), 1);
    QCOMPARE(sentNamed("gone.jpg"), 1);
    QCOMPARE(Cell(*w, 1, kStateColumn).toString(), L("ALS_STATE_UPLOADED"));
    QVERIFY(!w->RetryFailedButton()->isVisible());

    // Unticked, good.jpg is still on record: Upload does not send it again...
    w->Model()->setData(w->Model()->index(0, kNameColumn), Qt::Unchecked, Qt::CheckStateRole);
    QVERIFY(Cell(*w, 0, kStateColumn).toString().isEmpty());  // the person's word replaces the run's
    QVERIFY(Upload(*w));
    QCOMPARE(Cell(*w, 0, kStateColumn).toString(), L("ALS_STATE_ALREADY_UPLOADED"));
    QCOMPARE(sentNamed("good.jpg"), 1);
    // ... Upload again on the selected file does, marked as it is.
    QVERIFY(w->Queue().Item(0).uploaded);
    w->List()->selectRow(0);
    QSignalSpy again(w.get(), &MainWindow::uploadFinished);
    w->UploadAgainAction()->trigger();
    QVERIFY(w->Uploading());
    QVERIFY(again.wait(120000));
    QCOMPARE(sentNamed("good.jpg"), 2);
    QCOMPARE(sentNamed("gone.jpg"), 1);  // not selected, not sent
  }

  // The record's history, read only: what went where, newest first, by account and by folder.
  void UploadHistoryFilteredByAccountAndFolder() {
    test::TempDir data;
    test::Sandbox sb({"--approve-all", "--data", data.path()});
    const ServiceConfig cfg = SandboxAccount(sb);
    test::TempDir dir;
    fs::create_directories(dir.file("trip"));
    Copy(kSamples + "/meadow-1200x800.jpg", dir.file("trip/one.jpg"));
    Copy(kSamples + "/dusk-480x320.png", dir.file("home.png"));
    auto w = Open(cfg);
    QTRY_VERIFY_WITH_TIMEOUT(w->RecordPart()->Opened(), 20000);
    QVERIFY(Queue(*w, {dir.file("trip/one.jpg"), dir.file("home.png")}));
    QVERIFY(Upload(*w));
    // Another account's upload, straight into the record.
    NewUpload other;
    other.account = {ServiceNumber(ServiceKind::Facebook), "someone-else"};
    other.file = {"/elsewhere/x.jpg", 10, 1};
    other.contentHash = std::string(32, 'h');
    other.photoId = "77";
    w->RecordPart()->Record()->Record(other);

    // The main menu's command opens it (modal, closed here).
    bool shown = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
      if (auto* d = qobject_cast<HistoryDialog*>(QApplication::activeModalWidget())) {
        shown = true;
        d->accept();
      }
    });
    watcher.start(10);
    w->HistoryAction()->trigger();
    watcher.stop();
    QVERIFY(shown);

    HistoryDialog history(w->RecordPart()->SharedRecord(),
                          {{"Sandbox", RecordAccountKey(w->Hub()->Accounts().At(0))}}, w.get());
    history.show();
    QSignalSpy refreshed(&history, &HistoryDialog::refreshed);
    auto rows = [&] {
      std::vector<QString> out;
      for (int i = 0; i < history.List()->topLevelItemCount(); ++i)
        out.push_back(history.List()->topLevelItem(i)->text(0));
      std::sort(out.begin(), out.end());
      return out;
    };
    QTRY_COMPARE_WITH_TIMEOUT(history.List()->topLevelItemCount(), 3, 20000);
    QCOMPARE(history.AccountFilter()->count(), 2);  // all, and the stored one
    history.AccountFilter()->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(rows(), (std::vector<QString>{"home.png", "one.jpg"}), 20000);
    QCOMPARE(history.List()->topLevelItem(0)->text(2), QString("Sandbox"));
    QVERIFY(!history.List()->topLevelItem(0)->text(1).isEmpty());  // when
    QVERIFY(!history.List()->topLevelItem(0)->text(3).isEmpty());  // to which album
    history.FolderFilter()->setText(Q(dir.file("trip")));
    emit history.FolderFilter()->editingFinished();
    QTRY_COMPARE_WITH_TIMEOUT(rows(), std::vector<QString>{"one.jpg"}, 20000);
    history.AccountFilter()->setCurrentIndex(0);
    history.FolderFilter()->setText("/elsewhere");
    emit history.FolderFilter()->editingFinished();
    QTRY_COMPARE_WITH_TIMEOUT(rows(), std::vector<QString>{"x.jpg"}, 20000);
    QVERIFY(history.CountLabel()->text().contains("1"));
    // Read only: nothing in it edits or forgets.
    QCOMPARE(history.List()->editTriggers(), QAbstractItemView::NoEditTriggers);
  }

  // A run that a kill left unfinished is offered at the next start; Yes goes on with its files
  // not yet uploaded, to the same account and album, and sends nothing twice. No leaves the
  // files queued and does not ask again.
  void AnUnfinishedRunIsOfferedAtStartAndContinued() {
    test::TempDir data;
    test::Sandbox sb({"--approve-all", "--data", data.path()});
    const ServiceConfig cfg = SandboxAccount(sb);
    test::TempDir dir;
    std::vector<std::string> paths;
    for (const char* name : {"first.jpg", "second.jpg", "third.jpg"}) {
      paths.push_back(dir.file(name));
      Copy(kSamples + "/meadow-1200x800.jpg", paths.back());
    }
    // What a killed process leaves: the journal of its run, the first file sent, two to go.
    std::string albumName;
    auto leaveRun = [&] {
      SetProcessCipher("window test", 1000);
      AccountList accounts(Home() + "/data/skylift.dat");
      if (accounts.LoadFromFile().status != AccountFileLoad::Status::Ok) return false;
      const Account& account = accounts.At(0);
      if (account.albums.empty()) return false;
      albumName = std::string(AlbumLineName(account.albums.back()));
      auto record = UploadRecord::Open(UploadRecordPath());
      RunPlan plan;
      plan.account = RecordAccountKey(account);
      plan.accountName = account.name;
      plan.album = {std::string(AlbumLineId(account.albums.back())), albumName};
      auto run = record->BeginRun(plan, paths);
      run->SetState(0, RunFileState::Uploaded);
      return true;  // the run and the record go without Finish, as in a kill
    };
    QVERIFY(leaveRun());
    QStringList asked;
    QString answer = "Yes";
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
      auto* m = qobject_cast<MessageDialog*>(QApplication::activeModalWidget());
      if (!m) return;
      asked << m->TextLabel()->text();
      for (int i = 0; m->Button(i); ++i)
        if (m->Button(i)->text().remove('&') == answer) m->Button(i)->click();
    });
    watcher.start(10);
    {
      auto w = Open(cfg);
      QTRY_VERIFY_WITH_TIMEOUT(sb.Store().size() == 2 && !w->Uploading(), 60000);
      QCOMPARE(asked.size(), 1);
      QVERIFY2(asked[0].contains("Sandbox") && asked[0].contains(Q(albumName)) && asked[0].contains("2"),
               qPrintable(asked[0]));
      std::vector<std::string> sent;
      for (const auto& p : sb.Store()) sent.push_back(p.title);
      std::sort(sent.begin(), sent.end());
      QCOMPARE(sent, (std::vector<std::string>{"second", "third"}));  // titles: names less extension
      QCOMPARE(w->Albums()->currentText(), Q(albumName));
      // The files came back into the queue (they were not in it) and carry their marks.
      QCOMPARE(Names(*w), (std::vector<std::string>{"second.jpg", "third.jpg"}));
      for (const auto& item : w->Queue().Items()) QVERIFY(item.uploaded);
      QTRY_VERIFY(!w->RecordPart()->Record()->UnfinishedRuns().size());
    }
    // No: nothing is sent, the files are queued as they are, and the next start asks nothing.
    QVERIFY(leaveRun());
    asked.clear();
    answer = "No";
    {
      auto w = Open(cfg);
      QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 20000);
      QTRY_VERIFY_WITH_TIMEOUT(w->RecordPart()->Record()->UnfinishedRuns().empty(), 20000);
      QVERIFY(!w->Uploading());
    }
    asked.clear();
    {
      auto w = Open(cfg);
      QTRY_VERIFY_WITH_TIMEOUT(w->RecordPart()->Opened(), 20000);
      QTest::qWait(200);
      QVERIFY(asked.isEmpty());
    }
    QCOMPARE(sb.Store().size(), size_t(2));
  }

  // A run that took long ends with the desktop's notice while the window is behind another
  // one; with the window in front it says nothing; the notice's action brings the window back.
  void ALongRunEndsWithADesktopNoticeWhenTheWindowIsBehind() {
    QDBusConnection server = QDBusConnection::connectToBus(gBusAddress, "notification-server");
    QVERIFY2(server.isConnected(), qPrintable(server.lastError().message()));
    NotificationServer notices;
    QVERIFY(
        server.registerObject("/org/freedesktop/Notifications", &notices, QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService("org.freedesktop.Notifications"));

    test::TempDir data;
    test::Sandbox sb({"--approve-all", "--data", data.path()});
    const ServiceConfig cfg = SandboxAccount(sb);
    auto w = Open(cfg);
    w->RunSide()->noticeAfter = std::chrono::seconds(0);
    QVERIFY(Queue(*w, {kSamples + "/meadow-1200x800.jpg"}));
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QTRY_VERIFY(!w->isActiveWindow());
    QVERIFY(Upload(*w));
    QTRY_COMPARE_WITH_TIMEOUT(notices.notices.size(), size_t(1), 10000);
    const auto& n = notices.notices.front();
    QCOMPARE(n.app, QString("Skylift"));
    QCOMPARE(n.summary, QString(kAppTitle));
    QCOMPARE(n.body, w->MessagesPanel()->text().toHtmlEscaped());
    QVERIFY2(n.body.contains("1"), qPrintable(n.body));
    QCOMPARE(n.hints.value("desktop-entry").toString(), QString("skylift"));
    QVERIFY(n.actions.contains("default"));
    QTRY_COMPARE_WITH_TIMEOUT(w->RunSide()->Notices()->LastId(), 42u, 10000);

    // Its action raises the window.
    QDBusMessage clicked = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                      "org.freedesktop.Notifications", "ActionInvoked");
    clicked << 42u << QString("default");
    QVERIFY(server.send(clicked));
    QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), 10000);

    // In front: the summary in the status bar is enough.
    w->Queue().UncheckAllFiles();
    QVERIFY(Upload(*w));
    QTest::qWait(300);
    QCOMPARE(notices.notices.size(), size_t(1));
    server.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("notification-server");
  }

  // Not a test: pictures of the new states for the documentation (scripts/screenshots.sh), in
  // the dark scheme in English and in the blue one in German, whose texts run longest.
  void Screenshots() {
    const QString out = test::ScreenshotFolder();
    if (out.isEmpty()) QSKIP("set SKYLIFT_SCREENSHOTS to a folder to make the pictures");
    {
      SetProcessCipher("window test", 1000);
      AccountList list(Home() + "/data/skylift.dat");
      Account a;
      a.name = "Holidays";
      a.service = ServiceKind::Flickr;
      a.userName = "holiday-maker";
      a.albums = {"Rome 2026=1", "Norway=2", "Family=3"};
      list.Add(a);
      QVERIFY(list.SaveToFile().ok);
      SettingsStore().SetLastAccountName("Holidays");
    }
    test::TempDir dir;
    const std::vector<std::pair<const char*, const char*>> files = {
        {"IMG_2.jpg", "meadow-1200x800.jpg"},  {"IMG_10.jpg", "harbour-2400x1600.jpg"},
        {"IMG_3.jpg", "tower-800x1200.jpg"},   {"IMG_1.png", "dusk-480x320.png"},
        {"IMG_12.tif", "tide-480x320.tif"},    {"IMG_4.jpg", "sideways-orientation6.jpg"},
        {"IMG_20.jpg", "meadow-1200x800.jpg"},
    };
    for (const auto& [name, sample] : files) Copy(kSamples + "/" + sample, dir.file(name));
    TakenOn(dir.file("IMG_2.jpg"), "2026-05-01T10:14:03");
    TakenOn(dir.file("IMG_10.jpg"), "2026-05-02T18:40:11");
    TakenOn(dir.file("IMG_3.jpg"), "2026-05-02T19:02:45");
    {
      auto w = Open();
      QVERIFY(Queue(*w, {dir.path()}));
    }
    fs::remove(dir.file("IMG_20.jpg"));  // gone before the next start
    auto w = Open();
    w->resize(1180, 640);
    ClickHeader(*w, kNameColumn);
    auto id = [&](const char* name) {
      for (const auto& item : w->Queue().Items())
        if (item.displayName == name) return item.id;
      return uint64_t(0);
    };
    QueueModel* m = w->Model();
    m->SetState(id("IMG_1.png"), FileState::Uploaded, "");
    w->Queue().SetUploaded(static_cast<size_t>(w->Queue().IndexOfId(id("IMG_1.png"))), true);
    m->SetState(id("IMG_2.jpg"), FileState::AlreadyUploaded, "IMG_2.jpg: already uploaded on 1 May 2026");
    w->Queue().SetUploaded(static_cast<size_t>(w->Queue().IndexOfId(id("IMG_2.jpg"))), true);
    m->SetState(id("IMG_3.jpg"), FileState::Failed,
                "IMG_3.jpg: not sent: the service refused the file (Filetype was not recognised)");
    m->SetState(id("IMG_4.jpg"), FileState::Retrying,
                "retrying IMG_4.jpg in 4 s (2 of 5): the service is busy");
    m->SetState(id("IMG_10.jpg"), FileState::Sending, "");
    m->SetSendingPercent(id("IMG_10.jpg"), 42);
    m->SetState(id("IMG_12.tif"), FileState::Waiting, "");
    m->RowsChanged(0, m->rowCount() - 1, {});
    w->List()->selectRow(static_cast<int>(w->Queue().IndexOfId(id("IMG_10.jpg"))));
    w->RunSide()->UpdateRetry();
    w->ShowStatus(StatusPanel::Messages, "Upload finished: 1 uploaded, 1 already uploaded, 1 failed");
    w->ShowLogLink();
    PreviewPane* pane = w->findChild<PreviewPane*>();
    QTRY_VERIFY_WITH_TIMEOUT(pane->Picture()->pixmap().height() == PreviewPane::kPictureSide, 30000);
    for (int row = 0; row < m->rowCount(); ++row)
      QTRY_VERIFY_WITH_TIMEOUT(Cell(*w, row, kNameColumn, QueueModel::kHasPictureRole).toBool() ||
                                   w->Queue().Item(static_cast<size_t>(row)).missing,
                               30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        !Cell(*w, 0, kTakenColumn).toString().isEmpty() || !Cell(*w, 1, kTakenColumn).toString().isEmpty(),
        30000);

    auto record = UploadRecord::Open("");
    const AccountKey holidays = RecordAccountKey(w->Hub()->Accounts().At(0));
    int64_t when = 1777630000;
    for (const char* name : {"IMG_1.png", "IMG_2.jpg", "IMG_5.jpg", "IMG_6.jpg"}) {
      NewUpload u;
      u.account = holidays;
      u.file = {dir.file(name), 1000, 1};
      u.contentHash = std::string(32, name[4]);
      u.photoId = std::string("5301") + name[4];
      u.photoUrl = std::string("https://www.flickr.com/photos/holiday-maker/5301") + name[4];
      u.album = {"2", "Norway"};
      u.uploadedAt = when += 3700;
      record->Record(u);
    }
    std::shared_ptr<UploadRecord> shared(std::move(record));
    struct Lang {
      const char* name;
      int scheme;
      const char* suffix;
    };
    for (const Lang& l : {Lang{"English", 4, "dark"}, Lang{"German", 1, "german"}}) {
      w->LangTable().SetLanguage(l.name);
      w->ApplyLanguageToAll();
      w->SetColorScheme(l.scheme);
      w->ShowStatus(StatusPanel::Messages, SafeFormat(skylift::Lang("ALS_QUEUE_RESULTS_KNOWN"), {1, 1, 1}));
      w->ShowLogLink();
      QApplication::processEvents();
      QVERIFY(test::SaveScreenshot(w.get(), out, QString("queue-states-%1").arg(l.suffix)));
      {
        FailedFilesDialog d(
            {{"IMG_3.jpg", dir.path(),
              "IMG_3.jpg: not sent: the service refused the file (Filetype was not recognised)"},
             {"IMG_20.jpg", dir.path(), "IMG_20.jpg: not sent: the file is gone"}},
            {"(Flickr, 5, Filetype was not recognised) IMG_3.jpg", "IMG_20.jpg: no such file"}, w.get());
        d.show();
        QVERIFY(test::SaveScreenshot(&d, out, QString("failed-files-%1").arg(l.suffix)));
      }
      {
        HistoryDialog d(shared, {{"Holidays", holidays}}, w.get());
        d.show();
        QTRY_COMPARE_WITH_TIMEOUT(d.List()->topLevelItemCount(), 4, 20000);
        QVERIFY(test::SaveScreenshot(&d, out, QString("upload-history-%1").arg(l.suffix)));
      }
      {
        ResumeOffer offer;
        offer.accountName = "Holidays";
        offer.run.plan.album = {"2", "Norway"};
        offer.run.files.resize(7);
        offer.filesLeft = 3;
        MessageDialog d(RecordSide::Question(offer), kAppTitle, MessageKind::Question, MessagePreset::YesNo,
                        DefaultButton::First, MessageCheckKind::None, w.get());
        d.show();
        QVERIFY(test::SaveScreenshot(&d, out, QString("resume-offer-%1").arg(l.suffix)));
      }
    }
    w->LangTable().SetLanguage("English");
    w->ApplyLanguageToAll();
    w->SetColorScheme(1);
  }
};

// A private session bus for the whole program, so the notices never reach the desktop of the
// machine the tests run on.
int main(int argc, char** argv) {
  int out[2];
  if (::pipe(out) != 0) return 1;
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string address;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
  ::close(out[0]);
  if (daemon < 0 || address.empty()) {
    std::fprintf(stderr, "features test: dbus-daemon did not start\n");
    return 1;
  }
  gBusAddress = QString::fromStdString(address);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  const int rc = skylift::test::RunGuiTests<FeaturesTest>(argc, argv);
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  return rc;
}

#include "FeaturesTest.moc"
