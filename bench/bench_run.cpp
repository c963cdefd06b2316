// The upload run end to end against the sandbox: large JPEGs reduced to 1600 pixels and sent to
// Flickr. In one process run it measures converting every file alone (no upload), uploading the
// already converted files alone (no conversion), and the whole run with the next file prepared
// while one is sent, and without that. bench/run.sh starts the sandbox, makes the pictures and
// prints run / max(convert alone, upload alone): with the work overlapped the run should cost
// little more than the larger of its two parts.
//
// Environment: SKYLIFT_BENCH_IMAGES (a folder of JPEGs), SKYLIFT_BENCH_FLICKR and
// SKYLIFT_BENCH_UPLOAD (the sandbox's base URLs), SKYLIFT_BENCH_TOKEN (a token with write
// permission), SKYLIFT_BENCH_SIZE (pixels, default 1600), SKYLIFT_BENCH_ACCOUNTS (an account
// file the hub may write). TMPDIR takes the converted files.
#include <benchmark/benchmark.h>
#include <dirent.h>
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
    return {caSaveBoth, true};
  }
};

class Counting : public UploadView {
 public:
  void ShowStatus(int, const std::string&) override {}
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
    TAccnt rec;
    rec.AccntName = "bench";
    rec.Service = skFlickr;
    rec.SessionId = Env("SKYLIFT_BENCH_TOKEN");
    rec.KeepInfo = false;
    hub->AccntList().Add(rec);
  }
};

bool Ready(benchmark::State& state, const std::vector<std::string>& images) {
  if (images.empty() || Env("SKYLIFT_BENCH_FLICKR").empty() || Env("SKYLIFT_BENCH_TOKEN").empty()) {
    state.SkipWithError("set SKYLIFT_BENCH_IMAGES, _FLICKR, _UPLOAD and _TOKEN");
    return false;
  }
  return true;
}

// The converted files, made by BM_ConvertAlone and sent by BM_UploadAlone.
std::vector<std::string> gConverted;

void BM_ConvertAlone(benchmark::State& state) {
  const auto images = Images();
  if (!Ready(state, images)) return;
  for (auto _ : state) {
    for (const auto& f : gConverted) unlink(f.c_str());
    gConverted.clear();
    for (const auto& img : images) {
      const std::string out = ConvertForUpload(img, Size());
      if (out.empty() || out == img) return state.SkipWithError(("not converted: " + img).c_str());
      gConverted.push_back(out);
    }
  }
  state.counters["files"] = static_cast<double>(images.size());
}

void BM_UploadAlone(benchmark::State& state) {
  const auto images = Images();
  if (!Ready(state, images)) return;
  if (gConverted.size() != images.size()) return state.SkipWithError("run BM_ConvertAlone first");
  Hub h;
  TAccnt rec;
  h.hub->GetCurrentAccnt(rec);
  if (!h.hub->CheckAccountSession(rec)) return state.SkipWithError("the token is not accepted");
  for (auto _ : state) {
    for (size_t i = 0; i < gConverted.size(); ++i)
      if (!h.hub->UploadToService(gConverted[i], "photo.jpg", skFlickr, ""))
        return state.SkipWithError("an upload failed");
  }
  for (const auto& f : gConverted) unlink(f.c_str());
  gConverted.clear();
  state.counters["files"] = static_cast<double>(images.size());
}

void Run(benchmark::State& state, bool prepareAhead) {
  const auto images = Images();
  if (!Ready(state, images)) return;
  FileQueue queue([](const std::string&) { return true; });
  Hub h;
  Counting view;
  SaveBoth both;
  UploadOptions options;
  options.sizeChoice = Size();
  options.prepareAhead = prepareAhead;
  for (auto _ : state) {
    queue.Clear();
    queue.BeginAdding();
    for (const auto& img : images) queue.AddFile(img, RoundedFileSize(img), both);
    UploadRun run(queue, *h.hub, view);
    const TUploadResult r = run.Run(options);
    if (r.Uploaded != static_cast<int32_t>(images.size()))
      return state.SkipWithError(("uploaded " + std::to_string(r.Uploaded) + ", failed " + std::to_string(r.Failed)).c_str());
  }
  state.counters["files"] = static_cast<double>(images.size());
}

void BM_RunPrepareAhead(benchmark::State& state) { Run(state, true); }
void BM_RunOneByOne(benchmark::State& state) { Run(state, false); }

// In this order: the upload alone sends what the conversion alone made.
BENCHMARK(BM_ConvertAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UploadAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RunPrepareAhead)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RunOneByOne)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
