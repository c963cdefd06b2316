// The upload run end to end against the sandbox: large JPEGs reduced to 1600 pixels and sent to
// Flickr. Each benchmark stands alone, so that bench/run.sh can run each in a process of its own
// and compare peak memory too:
//   BM_ConvertAlone   every file converted, one at a time (no upload)
//   BM_ConvertPool    every file converted on the pool of the run (no upload)
//   BM_UploadAlone    the converted files sent, one at a time (converted before the clock runs)
//   BM_RunOneByOne    the run converting each file only when its turn comes
//   BM_RunOneJob      the run with one job: the next file prepared while one is sent
//   BM_RunPool        the run with SKYLIFT_BENCH_JOBS jobs (default: one per core)
// Counters: files, cpu_s (the process's CPU time, every thread, over the timed part) and
// peak_rss_mb (the process's peak resident memory).
//
// Environment: SKYLIFT_BENCH_IMAGES (a folder of JPEGs), SKYLIFT_BENCH_FLICKR and
// SKYLIFT_BENCH_UPLOAD (the sandbox's base URLs), SKYLIFT_BENCH_TOKEN (a token with write
// permission), SKYLIFT_BENCH_SIZE (pixels, default 1600), SKYLIFT_BENCH_JOBS,
// SKYLIFT_BENCH_ACCOUNTS (an account file the hub may write). TMPDIR takes the converted files.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "accounts/ServiceHub.h"
#include "app/UrlOpener.h"
#include "imaging/Conversion.h"
#include "queue/FileQueue.h"
#include "queue/PreparePool.h"
#include "queue/UploadRun.h"
#include "settings/ServiceConfig.h"

namespace {

using namespace skylift;

std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::vector<std::string> Images() {
  std::vector<std::string> files;
  const std::string dir = Env("SKYLIFT_BENCH_IMAGES");
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".jpg") files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

int32_t Size() { return std::atoi(Env("SKYLIFT_BENCH_SIZE", "1600").c_str()); }
int32_t Jobs() {
  const int32_t n = std::atoi(Env("SKYLIFT_BENCH_JOBS", "0").c_str());
  return n > 0 ? n : DefaultJobs();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Files, CPU time of the timed part and the process's peak memory.
void Report(benchmark::State& state, size_t files, double cpuStart) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["files"] = static_cast<double>(files);
  state.counters["cpu_s"] = CpuSeconds() - cpuStart;
  state.counters["peak_rss_mb"] = double(u.ru_maxrss) / 1024.0;
}

// Every image converted on the pool, in order; empty when one failed.
std::vector<std::string> ConvertWithPool(const std::vector<std::string>& images) {
  PrepareLimits limits;
  limits.jobs = Jobs();
  limits.ahead = DefaultAhead(limits.jobs);
  limits.memoryBudget = DefaultMemoryBudget();
  PreparePool pool(images, Size(), limits);
  std::vector<std::string> out;
  for (size_t k = 0; k < images.size(); ++k) {
    std::string f = pool.Take(k).path;
    if (f.empty() || f == images[k]) {
      for (const auto& o : out) unlink(o.c_str());
      return {};
    }
    out.push_back(std::move(f));
  }
  return out;
}

class NoPrompts : public HubPrompts {
 public:
  void BrowserPrompt(const std::string&) override {}
};

class NoBrowser : public UrlOpener {
 public:
  bool Open(const std::string&) override { return true; }
};

class SaveBoth : public QueueQuestions {
 public:
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {ConflictAnswer::SaveBoth, true};
  }
};

class Counting : public UploadView {
 public:
  void ShowStatus(StatusPanel, const std::string&) override {}
};

// A hub whose current account is a Flickr account holding the sandbox token.
struct Hub {
  NoPrompts prompts;
  std::unique_ptr<ServiceHub> hub;
  Hub() {
    ServiceConfig cfg;
    cfg.flickrHost = Env("SKYLIFT_BENCH_FLICKR");
    cfg.flickrUploadHost = Env("SKYLIFT_BENCH_UPLOAD");
    cfg.flickrApiKey = "sandbox-flickr-key";
    cfg.flickrSecret = "sandbox-flickr-secret";
    hub = std::make_unique<ServiceHub>(cfg, prompts, std::make_shared<NoBrowser>(),
                                       Env("SKYLIFT_BENCH_ACCOUNTS", "/tmp/skylift-bench-accounts.dat"));
    Account rec;
    rec.name = "bench";
    rec.service = ServiceKind::Flickr;
    rec.sessionId = Env("SKYLIFT_BENCH_TOKEN");
    rec.keepInfo = false;
    hub->Accounts().Add(rec);
  }
};

bool Ready(benchmark::State& state, const std::vector<std::string>& images) {
  if (images.empty() || Env("SKYLIFT_BENCH_FLICKR").empty() || Env("SKYLIFT_BENCH_TOKEN").empty()) {
    state.SkipWithError("set SKYLIFT_BENCH_IMAGES, _FLICKR, _UPLOAD and _TOKEN");
    return false;
  }
  return true;
}

void BM_ConvertAlone(benchmark::State& state) {
  const auto images = Images();
  if (!Ready(state, images)) return;
  const double cpu = CpuSeconds();
  for (auto _ : state) {
    for (const auto& img : images) {
      const std::string out = ConvertForUpload(img, Size());
      if (out.empty() || out == img) return state.SkipWithError(("not converted: " + img).c_str());
      unlink(out.c_str());
    }
  }
  Report(state, images.size(), cpu);
}

void BM_ConvertPool(benchmark::State& state) {
  const auto images = Images();
  if (!Ready(state, images)) return;
  const double cpu = CpuSeconds();
  for (auto _ : state) {
    const auto converted = ConvertWithPool(images);
    if (converted.empty()) return state.SkipWithError("a conversion failed");
    for (const auto& f : converted) unlink(f.c_str());
  }
  Report(state, images.size(), cpu);
}

void BM_UploadAlone(benchmark::State& state) {
  const auto images = Images();
  if (!Ready(state, images)) return;
  const auto converted = ConvertWithPool(images);
  if (converted.empty()) return state.SkipWithError("a conversion failed");
  Hub h;
  Account rec;
  h.hub->GetCurrentAccount(rec);
  bool ok = h.hub->CheckAccountSession(rec);
  const double cpu = CpuSeconds();
  for (auto _ : state) {
    for (size_t i = 0; ok && i < converted.size(); ++i)
      ok = h.hub->UploadToService(FileToSend(converted[i], "photo.jpg"), ServiceKind::Flickr, "").stored;
  }
  for (const auto& f : converted) unlink(f.c_str());
  if (!ok) return state.SkipWithError("an upload failed (or the token is not accepted)");
  Report(state, images.size(), cpu);
}

void Run(benchmark::State& state, bool prepareAhead, int32_t jobs) {
  const auto images = Images();
  if (!Ready(state, images)) return;
  FileQueue queue([](const std::string&) { return true; });
  Hub h;
  Counting view;
  SaveBoth both;
  UploadOptions options;
  options.sizeChoice = Size();
  options.prepareAhead = prepareAhead;
  options.jobs = jobs;
  const double cpu = CpuSeconds();
  for (auto _ : state) {
    queue.Clear();
    queue.BeginAdding();
    for (const auto& img : images) queue.AddFile(img, RoundedFileSize(img), both);
    UploadRun run(queue, *h.hub, view);
    const UploadResult r = run.Run(options);
    if (r.uploaded != static_cast<int32_t>(images.size()))
      return state.SkipWithError(
          ("uploaded " + std::to_string(r.uploaded) + ", failed " + std::to_string(r.failed)).c_str());
  }
  Report(state, images.size(), cpu);
  state.counters["jobs"] = prepareAhead ? jobs : 0;
}

void BM_RunOneByOne(benchmark::State& state) { Run(state, false, 1); }
void BM_RunOneJob(benchmark::State& state) { Run(state, true, 1); }
void BM_RunPool(benchmark::State& state) { Run(state, true, Jobs()); }

BENCHMARK(BM_ConvertAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ConvertPool)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UploadAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RunOneByOne)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RunOneJob)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RunPool)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
