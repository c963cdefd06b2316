// The window under load, measured in one process (offscreen platform):
//  1. adding a folder tree of small image files to the window's queue: the longest time the
//     event loop was blocked (gaps between ticks of a 10 ms timer) and the total time, against
//     the core alone adding the same tree (FolderScan + ScanAdder, no window) in the same run;
//  2. the time from making the window to its first frame with the real key derivation;
//  3. the same add with the rows' pictures off (the peer of the pictures' cost), the queue of
//     that many files sorted by name, and the next start bringing the kept queue back: its
//     longest stall and time against the core reading the store alone.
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
#include "QueueModel.h"
#include "QueueView.h"
#include "ThumbnailProvider.h"
#include "queue/FolderScan.h"
#include "queue/QueueStore.h"

using namespace skylift;

namespace {

// Waits until the window sends `signal` (or `ms` pass).
template <class Object, class Signal>
void WaitFor(Object& w, Signal signal, int ms) {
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

std::string BenchHome() { return qEnvironmentVariable("SKYLIFT_BENCH_HOME").toStdString(); }

gui::StartUp MakeStartUp(bool cheapCipher, bool pictures = true, const std::string& store = {}) {
  gui::StartUp s;
  s.dataDir = FindDataDir(ProgramDir(), SKYLIFT_SOURCE_DATA_DIR);
  s.accountFile = BenchHome() + "/skylift.dat";
  if (cheapCipher) s.setupCipher = [](const ServiceConfig&, std::string&) { return true; };
  s.listPictures = pictures;
  s.queueStore = store;  // none unless asked: each step starts empty
  s.recordFile = "";
  return s;
}

// The longest gap between ticks of a 10 ms timer while it runs.
struct Stalls {
  QElapsedTimer tick;
  qint64 last = 0, worst = 0;
  QTimer timer;
  Stalls() {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = tick.nsecsElapsed();
      if (last) worst = std::max(worst, now - last);
      last = now;
    });
    tick.start();
    timer.start();
  }
  double WorstMs() const { return worst / 1e6; }
};

// The tree added to a window's queue; the time it took, and the longest stall meanwhile.
double AddThroughWindow(gui::MainWindow& w, const std::string& tree, double& worstMs) {
  w.show();
  if (!w.AccountsLoaded()) WaitFor(w, &gui::MainWindow::accountsLoaded, 60000);
  if (!w.QueueSide()->Loaded()) WaitFor(*w.QueueSide(), &gui::QueueView::loaded, 60000);
  Stalls stalls;
  QElapsedTimer total;
  total.start();
  QEventLoop loop;
  QObject::connect(&w, &gui::MainWindow::addingFinished, &loop, &QEventLoop::quit);
  w.AddPaths({tree});
  if (w.Adding()) loop.exec();
  const double ms = total.nsecsElapsed() / 1e6;
  // The pictures of the rows on screen are part of the add as a person sees it.
  QApplication::processEvents();
  w.QueueSide()->Thumbnails()->ListCache().WaitIdle();
  QApplication::processEvents();
  worstMs = stalls.WorstMs();
  return ms;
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

  // 1. The tree, core alone then through the window, pictures on, then off.
  size_t coreCount = 0;
  const double coreMs = CoreAlone(tree, coreCount);
  const std::string store = BenchHome() + "/queue.jsonl";
  double worstOn = 0, worstOff = 0, sortMs = 0;
  size_t queued = 0;
  double windowMs = 0, offMs = 0;
  {
    gui::MainWindow w(MakeStartUp(true, false));
    offMs = AddThroughWindow(w, tree, worstOff);
  }
  {
    gui::MainWindow w(MakeStartUp(true, true, store));
    windowMs = AddThroughWindow(w, tree, worstOn);
    queued = w.Queue().Count();
    const size_t pictures = w.QueueSide()->Thumbnails()->ListCache().Made().made;
    std::printf("pictures made while adding: %zu (the rows on screen)\n", pictures);
    // Sorting the whole queue: one piece of work on the user-interface thread.
    QElapsedTimer t;
    t.start();
    w.QueueSide()->SortBy(gui::kNameColumn);
    sortMs = t.nsecsElapsed() / 1e6;
    // What keeping it costs this thread: the snapshot handed to the saver's worker.
    t.restart();
    w.QueueSide()->SaveNow(false);
    std::printf("handing a snapshot of the %zu files to the saver: %.1f ms on the user-interface thread\n",
                queued, t.nsecsElapsed() / 1e6);
  }  // closing writes the kept queue
  std::printf(
      "tree of %zu files: core alone %.0f ms, window %.0f ms with pictures (%zu queued), %.0f ms without\n",
      coreCount, coreMs, windowMs, queued, offMs);
  std::printf("window / core alone: %.2f  (goal: at most 1.3)\n", windowMs / coreMs);
  std::printf("window with pictures / without: %.2f\n", windowMs / offMs);
  std::printf(
      "longest gap between ticks of a 10 ms timer while adding: %.1f ms with pictures, %.1f ms without"
      "  (goal: under 50 ms)\n",
      worstOn, worstOff);
  std::printf("sorting the %zu files by name: %.0f ms on the user-interface thread\n", queued, sortMs);

  // 3. The next start: the kept queue comes back.
  QElapsedTimer readAlone;
  readAlone.start();
  const size_t kept = LoadQueueStore(store).items.size();
  const double readMs = readAlone.nsecsElapsed() / 1e6;
  {
    Stalls stalls;
    QElapsedTimer t;
    t.start();
    gui::MainWindow w(MakeStartUp(true, true, store));
    w.show();
    if (!w.QueueSide()->Loaded()) WaitFor(*w.QueueSide(), &gui::QueueView::loaded, 120000);
    const double restoreMs = t.nsecsElapsed() / 1e6;
    std::printf(
        "kept queue of %zu files back at the next start: %.0f ms (reading the store alone %.0f ms, "
        "ratio %.2f); longest gap %.1f ms\n",
        kept, restoreMs, readMs, restoreMs / readMs, stalls.WorstMs());
  }
  std::printf("RESULT first_frame_ms=%.1f\n", firstFrameMs);
  return 0;
}
