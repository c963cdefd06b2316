// Upload throughput and memory of the Flickr upload path against the sandbox. bench/upload.sh
// starts the sandbox, makes the file and compares with curl in the same run.
//
// Environment: SKYLIFT_BENCH_FILE (the file to send), SKYLIFT_BENCH_FLICKR and
// SKYLIFT_BENCH_UPLOAD (the sandbox's base URLs), SKYLIFT_BENCH_TOKEN (a token with write
// permission; only the full upload needs it).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <sstream>

#include "net/HttpClient.h"
#include "services/flickr/FlickrClient.h"
#include "net/MultipartFormBody.h"

namespace {

using namespace skylift;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void ReportMemory(benchmark::State& state) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The upload body as the client builds it (nine fields and the file streamed from disk), sent
// through the HTTP client. The Content-Type names another boundary, so the sandbox reads the
// body and drops it unparsed, exactly as it treats curl's body: both sides cost the same there.
void BM_UploadBodyDrained(benchmark::State& state) {
  const std::string file = Env("SKYLIFT_BENCH_FILE"), url = Env("SKYLIFT_BENCH_UPLOAD");
  if (file.empty() || url.empty())
    return state.SkipWithError("set SKYLIFT_BENCH_FILE and SKYLIFT_BENCH_UPLOAD");
  HttpClient http;
  uint64_t bytes = 0;
  for (auto _ : state) try {
      MultipartFormBody body;
      for (const char* name : {"api_sig", "api_key", "auth_token", "title", "description", "tags", "isfriend",
                               "ispublic", "isfamily"})
        body.AddField(name, "value");
      body.AddStream("photo", "photo.jpg", "", FileSource::Open(file));
      body.Finish();
      std::ostringstream reply;
      http.PostStream(url + "/services/upload/", body, "multipart/form-data; boundary=drain-me", reply);
      bytes += body.Size();
    } catch (const std::exception& e) {
      return state.SkipWithError(e.what());
    }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  ReportMemory(state);
}
BENCHMARK(BM_UploadBodyDrained)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole upload: signed fields, the file streamed, the sandbox parsing and storing it.
void BM_FlickrUploadFile(benchmark::State& state) {
  const std::string file = Env("SKYLIFT_BENCH_FILE"), token = Env("SKYLIFT_BENCH_TOKEN");
  ServiceConfig cfg;
  cfg.flickrHost = Env("SKYLIFT_BENCH_FLICKR");
  cfg.flickrUploadHost = Env("SKYLIFT_BENCH_UPLOAD");
  if (file.empty() || token.empty() || cfg.flickrHost.empty() || cfg.flickrUploadHost.empty())
    return state.SkipWithError("set SKYLIFT_BENCH_FILE, _FLICKR, _UPLOAD and _TOKEN");
  FlickrClient flickr("sandbox-flickr-key", "sandbox-flickr-secret", cfg);
  flickr.SetToken(token, "");
  int64_t bytes = 0;
  for (auto _ : state) try {
      auto photo = flickr.UploadFile(file, "photo.jpg", "", "", "", "", "");
      if (photo->id.empty()) return state.SkipWithError("the sandbox returned no photo id");
      bytes += static_cast<int64_t>(FileSource::Open(file)->Size());
    } catch (const std::exception& e) {
      return state.SkipWithError(e.what());
    }
  state.SetBytesProcessed(bytes);
  ReportMemory(state);
}
BENCHMARK(BM_FlickrUploadFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
