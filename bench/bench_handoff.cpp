// Reading hand-off files with many entries: each file named on the command line becomes one
// benchmark that reads it as the window does (HandOffReader::LoadFromFile: the profile
// parse, the own section and the "FILES" entries in order). bench/handoff.sh writes files of
// 40,000 and 300,000 entries and sets the time against peers reading the same file.
#include <benchmark/benchmark.h>

#include <string>

#include "app/HandOffReader.h"

namespace {

void ReadHandOff(benchmark::State& state, const std::string& path) {
  size_t entries = 0;
  for (auto _ : state) {
    skylift::HandOffReader reader;
    if (!reader.LoadFromFile(path)) {
      state.SkipWithError(("cannot read " + path).c_str());
      return;
    }
    entries = reader.Files().size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(entries));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    benchmark::RegisterBenchmark(("read_handoff/" + path.substr(path.find_last_of('/') + 1)).c_str(),
                                 [path](benchmark::State& s) { ReadHandOff(s, path); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
