// The window under load, measured in one process (offscreen platform):
//  1. adding a folder tree of small image files to the window's queue: the longest time the
//     event loop was blocked (gaps between ticks of a 10 ms timer) and the total time, against
//     the core alone adding the same tree (FolderScan + ScanAdder, no window) in the same run;
//  2. the time from making the window to its first frame with the real key derivation.
// Usage: bench_window TREE_DIR FILES (the tree is made by bench/gui.sh)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "MainWindow.h"
#include "Schemes.h"
#include "app/DataDirs.h"
#include "queue/FolderScan.h"

using namespace skylift;

namespace {

// Waits until the window sends `signal` (or `ms` pass).
template <class Signal>
void WaitFor(gui::MainWindow& w, Signal signal, int ms) {
  QEventLoop loop;
  QObject::connect(&w, signal, &loop, &QEventLoop::quit);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Skip : QueueQuestions {
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {ConflictAnswer::Skip, true};
  }
};

// The core alone: the same walk and the same adds, batches handed over through a queue.
double CoreAlone(const std::string& tree, size_t& count) {
  FileQueue queue;
  Skip skip;
  ScanAdder adder(queue, skip);
  std::mutex m;
  std::condition_variable cv;
  std::deque<FolderScan::Batch> batches;
  bool done = false;
  QElapsedTimer t;
  t.start();
  FolderScan scan({tree}, {},
                  {[&](FolderScan::Batch b) {
                     std::lock_guard l(m);
                     batches.push_back(std::move(b));
                     cv.notify_one();
                   },
                   nullptr,
                   [&](bool) {
                     std::lock_guard l(m);
                     done = true;
                     cv.notify_one();
                   }});
  scan.Start();
  for (;;) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return done || !batches.empty(); });
    if (batches.empty() && done) break;
    FolderScan::Batch b = std::move(batches.front());
    batches.pop_front();
    l.unlock();
    adder.Add(b);
  }
  scan.Wait();
  count = queue.Count();
  return t.nsecsElapsed() / 1e6;
}

gui::StartUp MakeStartUp(bool cheapCipher) {
  gui::StartUp s;
  s.dataDir = FindDataDir(ProgramDir(), SKYLIFT_SOURCE_DATA_DIR);
  s.accountFile = qEnvironmentVariable("SKYLIFT_BENCH_HOME").toStdString() + "/skylift.dat";
  if (cheapCipher) s.setupCipher = [](const ServiceConfig&, std::string&) { return true; };
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_window TREE_DIR\n");
    return 2;
  }
  const std::string tree = argv[1];
  QElapsedTimer sinceMain;
  sinceMain.start();
  QApplication app(argc, argv);
  SkyliftInitGuiResources();
  gui::MakeUiFonts();

  // 2. First frame with the real key derivation (run first: nothing cached yet).
  double firstFrameMs = 0;
  {
    QElapsedTimer& t = sinceMain;  // from main(), QApplication's start included
    gui::MainWindow w(MakeStartUp(false));
    w.show();
    bool seen = false;
    struct Watch : QObject {
      bool* seen;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) *seen = true;
        return false;
      }
    } watch;
    watch.seen = &seen;
    w.installEventFilter(&watch);
    while (!seen) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    firstFrameMs = t.nsecsElapsed() / 1e6;
    if (!w.AccountsLoaded()) WaitFor(w, &gui::MainWindow::accountsLoaded, 60000);
    std::printf("window: first frame after %.1f ms; accounts loaded after %.1f ms\n", firstFrameMs,
                t.nsecsElapsed() / 1e6);
  }

  // 1. The tree, core alone then through the window.
  size_t coreCount = 0;
  const double coreMs = CoreAlone(tree, coreCount);
  gui::MainWindow w(MakeStartUp(true));
  w.show();
  if (!w.AccountsLoaded()) WaitFor(w, &gui::MainWindow::accountsLoaded, 60000);
  QElapsedTimer tick;
  qint64 last = 0, worst = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = tick.nsecsElapsed();
    if (last) worst = std::max(worst, now - last);
    last = now;
  });
  QElapsedTimer total;
  total.start();
  tick.start();
  timer.start();
  QEventLoop loop;
  QObject::connect(&w, &gui::MainWindow::addingFinished, &loop, &QEventLoop::quit);
  w.AddPaths({tree});
  if (w.Adding()) loop.exec();
  const double windowMs = total.nsecsElapsed() / 1e6;
  timer.stop();
  std::printf("tree of %zu files: core alone %.0f ms, window %.0f ms (%zu queued)\n", coreCount, coreMs,
              windowMs, w.Queue().Count());
  std::printf("window / core alone: %.2f  (goal: at most 1.3)\n", windowMs / coreMs);
  std::printf("longest gap between ticks of a 10 ms timer while adding: %.1f ms  (goal: under 50 ms)\n",
              worst / 1e6);
  std::printf("RESULT first_frame_ms=%.1f\n", firstFrameMs);
  return 0;
}
