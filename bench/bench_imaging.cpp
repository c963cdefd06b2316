// Upload conversion and file test. Two ways to run:
//   bench_imaging convert FILE SIZE [BUDGET_MB]
//                                      one conversion, as the upload run makes it (for bench/imaging.sh,
//                                      which times whole processes against other tools), within the
//                                      given memory budget (default: the machine's)
//   bench_imaging timeconvert FILE SIZE N
//                                      N conversions in one process; prints the median ms
//   bench_imaging filetest LIST        the file test over every path in LIST (one per line)
//   bench_imaging --images=DIR [google benchmark flags]
//                                      Google Benchmark over the images in DIR
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Conversion.h"
#include "imaging/ImageFile.h"

namespace {

int Convert(const std::string& path, int size, int64_t budgetMb) {
  const skylift::PreparedFile out = skylift::PrepareForUpload(path, size, [budgetMb] {
    auto image = std::make_unique<skylift::PixImage>();
    image->SetMemoryBudget(budgetMb << 20);
    return image;
  });
  if (out.path.empty()) {
    std::fprintf(stderr, "cannot be prepared: %s: %s\n", path.c_str(), out.error.c_str());
    return 1;
  }
  std::printf("%s\n", out.path.c_str());
  return 0;
}

// Conversions timed inside one process: what a long-running program pays per file, without
// process start and library start-up. Prints the median in milliseconds.
int TimeConvert(const std::string& path, int size, int runs) {
  std::vector<double> ms;
  for (int i = 0; i <= runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = skylift::ConvertForUpload(path, size);
    const auto t1 = std::chrono::steady_clock::now();
    if (out.empty()) return 1;
    if (out != path) std::remove(out.c_str());
    if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // 0 warms up
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f\n", ms[ms.size() / 2]);
  return 0;
}

int FileTest(const std::string& list) {
  std::ifstream in(list);
  std::string line;
  long yes = 0, all = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    ++all;
    yes += skylift::IsSupportedImageFile(line) ? 1 : 0;
  }
  std::printf("%ld of %ld files are images\n", yes, all);
  return 0;
}

void BM_Convert(benchmark::State& state, const std::string& path, int size) {
  for (auto _ : state) {
    const std::string out = skylift::ConvertForUpload(path, size);
    if (out.empty()) {
      state.SkipWithError("cannot be prepared");
      break;
    }
    if (out != path) std::remove(out.c_str());
  }
}

void BM_FileTest(benchmark::State& state, const std::vector<std::string>& files) {
  for (auto _ : state) {
    int yes = 0;
    for (const auto& f : files) yes += skylift::IsSupportedImageFile(f) ? 1 : 0;
    benchmark::DoNotOptimize(yes);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "convert") == 0)
    return Convert(argv[2], std::atoi(argv[3]), argc == 5 ? std::atoll(argv[4]) : 0);
  if (argc == 3 && std::strcmp(argv[1], "filetest") == 0) return FileTest(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "timeconvert") == 0)
    return TimeConvert(argv[2], std::atoi(argv[3]), std::max(1, std::atoi(argv[4])));

  std::string dir;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--images=", 9) == 0)
      dir = argv[i] + 9;
    else
      rest.push_back(argv[i]);
  }
  static std::vector<std::string> all;
  if (!dir.empty()) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.is_regular_file()) all.push_back(e.path().string());
    for (const auto& f : all) {
      for (int size : {1600, 640})
        benchmark::RegisterBenchmark(
            ("Convert/" + std::filesystem::path(f).filename().string() + "/" + std::to_string(size)).c_str(),
            BM_Convert, f, size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("FileTest", BM_FileTest, all);
  } else {
    std::fprintf(stderr, "no --images=DIR given: nothing to measure\n");
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
