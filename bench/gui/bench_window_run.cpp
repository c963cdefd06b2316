// One upload run through the real window (offscreen platform), for bench/window-run.sh, which
// sets up the sandbox, the account and the options with skylift-cli and compares this run with
// `skylift-cli upload` of the same files.
//
// The window starts on the account file, configuration and settings the environment names
// (XDG folders, SKYLIFT_CONFIG), queues FOLDER (AddPaths, until addingFinished), selects the
// account used last and ALBUM, then times StartUpload() to uploadFinished. During the run a 10 ms
// timer records the longest gap between its ticks, and the user-interface thread's events are
// counted and timed by type (the top-level ones; what the handlers of the run's queued calls cost
// shows there).
// Usage: bench_window_run FOLDER ALBUM
// Prints readable lines, then RESULT window_ms=... gap_ms=... uploaded=... queued=... size=...
// jobs=... events=... cpu_s=...
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "MainWindow.h"
#include "OptionsDialog.h"
#include "Schemes.h"
#include "app/DataDirs.h"
#include "settings/SettingsStore.h"

using namespace skylift;

namespace {

// Counts and times each top-level event the user-interface thread delivers while `on`.
class TimedApp : public QApplication {
 public:
  using QApplication::QApplication;
  struct Cost {
    int64_t count = 0;
    int64_t ns = 0;
  };
  bool on = false;
  std::map<int, Cost> costs;

  bool notify(QObject* receiver, QEvent* event) override {
    if (!on || depth_ > 0) return QApplication::notify(receiver, event);
    const int type = event->type();
    ++depth_;
    QElapsedTimer t;
    t.start();
    const bool r = QApplication::notify(receiver, event);
    Cost& c = costs[type];
    ++c.count;
    c.ns += t.nsecsElapsed();
    --depth_;
    return r;
  }

 private:
  int depth_ = 0;
};

const char* EventName(int type) {
  switch (type) {
    case QEvent::MetaCall:
      return "queued calls";
    case QEvent::Timer:
      return "timers";
    case QEvent::UpdateRequest:
      return "repaints";
    case QEvent::Paint:
      return "paints";
    case QEvent::LayoutRequest:
      return "layouts";
    case QEvent::DeferredDelete:
      return "deferred deletes";
    case QEvent::SockAct:
      return "socket notifiers";
    default:
      return nullptr;
  }
}

// Runs the event loop until `signal` or `ms` pass; false on the time-out.
template <class Signal>
bool WaitFor(gui::MainWindow& w, Signal signal, int ms) {
  QEventLoop loop;
  bool fired = false;
  QObject::connect(&w, signal, &loop, [&] {
    fired = true;
    loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return fired;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_window_run FOLDER ALBUM\n");
    return 2;
  }
  const std::string folder = argv[1], album = argv[2];
  TimedApp app(argc, argv);
  SkyliftInitGuiResources();
  gui::MakeUiFonts();
  QApplication::setFont(gui::UiFont(0));

  // As the program's main() sets the window up, on the environment's files.
  gui::StartUp startUp;
  startUp.dataDir = FindDataDir(ProgramDir(), SKYLIFT_SOURCE_DATA_DIR);
  std::string configError;
  startUp.config = ServiceConfig::LoadDefault(&configError);
  if (!configError.empty()) std::fprintf(stderr, "configuration: %s\n", configError.c_str());
  SettingsStore::SetServiceConfig(startUp.config);
  gui::MainWindow w(std::move(startUp));
  if (!w.LanguagesFound()) {
    std::fprintf(stderr, "no language files\n");
    return 1;
  }
  w.show();
  if (!w.AccountsLoaded() && !WaitFor(w, &gui::MainWindow::accountsLoaded, 120000)) {
    std::fprintf(stderr, "the account file was not loaded within two minutes\n");
    return 1;
  }
  w.AddPaths({folder});
  if (w.Adding() && !WaitFor(w, &gui::MainWindow::addingFinished, 120000)) {
    std::fprintf(stderr, "adding did not finish within two minutes\n");
    return 1;
  }
  const size_t queued = w.Queue().Count();
  if (w.Controller()->NewAccountSelected() || w.Accounts()->currentIndex() < 0) {
    std::fprintf(stderr, "no account selected (make one with skylift-cli accounts add)\n");
    return 1;
  }
  w.Controller()->SelectAlbum(album);
  if (w.Controller()->SelectedAlbumName() != album) {
    std::fprintf(stderr, "the account has no album \"%s\"\n", album.c_str());
    return 1;
  }
  const int32_t size = w.Options()->GetFileSize();
  const int32_t jobs = SettingsStore().GetUploadJobs();

  QElapsedTimer tick;
  qint64 last = 0, worst = 0;
  QTimer timer;
  timer.setInterval(10);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = tick.nsecsElapsed();
    if (last) worst = std::max(worst, now - last);
    last = now;
  });
  tick.start();
  timer.start();
  QEventLoop loop;
  QObject::connect(&w, &gui::MainWindow::uploadFinished, &loop, &QEventLoop::quit);
  const double cpu0 = CpuSeconds();
  app.on = true;
  QElapsedTimer run;
  run.start();
  w.StartUpload();
  if (w.Uploading()) loop.exec();
  const double runMs = run.nsecsElapsed() / 1e6;
  app.on = false;
  timer.stop();
  const double cpu = CpuSeconds() - cpu0;

  size_t uploaded = 0;
  for (size_t i = 0; i < w.Queue().Count(); ++i)
    if (w.Queue().Item(i).uploaded) ++uploaded;
  int64_t events = 0, eventNs = 0;
  for (const auto& [type, c] : app.costs) {
    events += c.count;
    eventNs += c.ns;
  }
  std::printf("window run: %zu queued, %zu uploaded (%s), %.0f ms, %.2f s CPU (all threads)\n", queued,
              uploaded, w.StatusLabel(StatusPanel::Progress)->text().toStdString().c_str(), runMs, cpu);
  std::printf("  longest gap between ticks of a 10 ms timer: %.1f ms\n", worst / 1e6);
  std::printf("  user-interface thread: %lld events, %.0f ms in them\n", static_cast<long long>(events),
              eventNs / 1e6);
  std::vector<std::pair<int, TimedApp::Cost>> byCost(app.costs.begin(), app.costs.end());
  std::sort(byCost.begin(), byCost.end(),
            [](const auto& a, const auto& b) { return a.second.ns > b.second.ns; });
  for (size_t i = 0; i < std::min<size_t>(4, byCost.size()); ++i) {
    const char* name = EventName(byCost[i].first);
    std::printf("    %-18s %7lld events %8.1f ms\n",
                name ? name : ("type " + std::to_string(byCost[i].first)).c_str(),
                static_cast<long long>(byCost[i].second.count), byCost[i].second.ns / 1e6);
  }
  std::printf(
      "RESULT window_ms=%.1f gap_ms=%.1f uploaded=%zu queued=%zu size=%d jobs=%d events=%lld ui_ms=%.1f "
      "cpu_s=%.2f\n",
      runMs, worst / 1e6, uploaded, queued, size, jobs, static_cast<long long>(events), eventNs / 1e6, cpu);
  return uploaded == queued && queued > 0 ? 0 : 1;
}
