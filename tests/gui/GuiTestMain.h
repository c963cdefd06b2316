#pragma once
// What every window test program does before its tests: a home of its own (settings, account
// file, runtime folder), English texts, the program's resources and fonts.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "MainWindow.h"
#include "MessageDialog.h"
#include "QueueView.h"
#include "ThumbnailProvider.h"
#include "Schemes.h"
#include "TempDir.h"
#include "settings/LanguageTables.h"
#include "settings/TextCipher.h"

namespace skylift::test {

inline std::string GuiHome() { return qEnvironmentVariable("SKYLIFT_TEST_HOME").toStdString(); }

// Every test starts with no settings, no account file, no kept queue and no cached pictures.
inline void ResetGuiHome() {
  namespace fs = std::filesystem;
  for (const char* sub : {"/cfg", "/data", "/cache"}) {
    fs::remove_all(GuiHome() + sub);
    fs::create_directories(GuiHome() + sub);
  }
}

// Pictures for the documentation go to $SKYLIFT_SCREENSHOTS (scripts/screenshots.sh); empty
// when it is not set. The folder is made.
inline QString ScreenshotFolder() {
  QString out = qEnvironmentVariable("SKYLIFT_SCREENSHOTS");
  if (!out.isEmpty()) std::filesystem::create_directories(out.toStdString());
  return out;
}

// The widget as drawn now, saved as <folder>/<name>.png.
inline bool SaveScreenshot(QWidget* widget, const QString& folder, const QString& name) {
  widget->raise();
  QApplication::processEvents();
  return widget->grab().save(folder + "/" + name + ".png");
}

// The pictures of the rows on screen are in and drawn (for screenshots).
inline void WaitForPictures(gui::MainWindow& w) {
  QApplication::processEvents();
  QTest::qWait(100);  // the rows on screen are asked for a moment after they show
  w.QueueSide()->Thumbnails()->ListCache().WaitIdle();
  QTest::qWait(50);  // the view hears of them once a frame
}

// The window on the test home's account file, shown, its accounts and kept queue loaded. `s` brings the
// configuration, the opener and whatever the test needs besides.
inline std::unique_ptr<gui::MainWindow> OpenWindow(gui::StartUp s) {
  s.dataDir = SKYLIFT_SOURCE_DIR;
  s.accountFile = GuiHome() + "/data/skylift.dat";
  s.setupCipher = [](const ServiceConfig&, std::string&) {
    SetProcessCipher("window test", 1000);  // a cheap key: the real one takes a while under the sanitizers
    return true;
  };
  auto w = std::make_unique<gui::MainWindow>(std::move(s));
  w->show();
  if (!w->AccountsLoaded()) {
    QSignalSpy loaded(w.get(), &gui::MainWindow::accountsLoaded);
    loaded.wait(30000);
  }
  // The kept queue is read on a worker; the files named at start follow it.
  if (!w->QueueSide()->Loaded()) {
    QSignalSpy loaded(w->QueueSide(), &gui::QueueView::loaded);
    loaded.wait(30000);
  }
  return w;
}

// Answers the program's message dialogs as they come up, from the event loop: each text is
// kept, and the button whose caption (without its Alt mark) is `answer` is pressed, else the
// first one.
class MessageCatcher : public QObject {
 public:
  MessageCatcher() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* m = qobject_cast<gui::MessageDialog*>(QApplication::activeModalWidget());
      if (!m || m == last_) return;
      last_ = m;
      messages.push_back(m->TextLabel()->text());
      QPushButton* chosen = m->Button(0);
      for (int i = 0; m->Button(i); ++i)
        if (m->Button(i)->text().remove('&') == answer) chosen = m->Button(i);
      QMetaObject::invokeMethod(chosen, &QPushButton::click, Qt::QueuedConnection);
    });
    timer_.start(10);
  }
  QString answer;
  std::vector<QString> messages;

 private:
  QTimer timer_;
  QPointer<gui::MessageDialog> last_;
};

template <class Test>
int RunGuiTests(int argc, char** argv) {
  namespace fs = std::filesystem;
  TempDir home;
  fs::create_directories(home.path() + "/run");
  fs::permissions(home.path() + "/run", fs::perms::owner_all, fs::perm_options::replace);
  qputenv("SKYLIFT_TEST_HOME", home.path().c_str());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/cfg").c_str());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").c_str());
  qputenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str());
  qputenv("XDG_RUNTIME_DIR", (home.path() + "/run").c_str());
  qputenv("LC_ALL", "en_US.UTF-8");
  qputenv("SKYLIFT_CONFIG", (home.path() + "/no-such.conf").c_str());
  QApplication app(argc, argv);
  SkyliftInitGuiResources();
  gui::MakeUiFonts();
  // Dialogs made without a window still read their texts from a table.
  LanguageTables english;
  english.ScanFolder(SKYLIFT_SOURCE_DIR "/lang/");
  english.SetLanguage("English");
  SetLanguageTables(&english);
  Test t;
  return QTest::qExec(&t, argc, argv);
}

}  // namespace skylift::test
