// Adding to the queue at 10k, 100k and 1M items where every name comes several times: the
// duplicate-name question is answered "save both" and "skip" in turn, so every add after the
// first of a name looks the name up, and "save both" also searches a free " (n)" name. The file
// test is injected, so no disk is touched. bench/queue.sh compares the time per item at 1M with
// the time per item at 10k: the lookups go through indexes, so it should hardly grow.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "queue/FileQueue.h"

namespace {

using namespace skylift;

// "save both" and "skip" in turn, never "for the following too".
class Alternating : public QueueQuestions {
 public:
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {(asked_++ % 2 == 0) ? ConflictAnswer::SaveBoth : ConflictAnswer::Skip, false};
  }

 private:
  uint64_t asked_ = 0;
};

// Each name comes four times: twice from the same folder (a path clash, so "save both" gives
// " (2)") and twice from other folders. Names are spread over 1000 folders.
const std::vector<std::string>& Paths(size_t count) {
  static std::map<size_t, std::vector<std::string>> cache;
  auto& paths = cache[count];
  if (!paths.empty()) return paths;
  paths.reserve(count);
  const size_t names = count / 4;
  for (size_t copy = 0; copy < 4; ++copy)
    for (size_t n = 0; n < names; ++n) {
      const size_t folder = copy < 2 ? n % 1000 : (n + 7 * copy) % 1000;
      paths.push_back("/photos/trip" + std::to_string(folder) + "/IMG_" + std::to_string(n) + ".jpg");
    }
  return paths;
}

void BM_QueueAddWithDuplicates(benchmark::State& state) {
  const auto& paths = Paths(static_cast<size_t>(state.range(0)));
  size_t queued = 0;
  for (auto _ : state) {
    auto queue = std::make_unique<FileQueue>([](const std::string&) { return true; });
    Alternating questions;
    queue->BeginAdding();
    for (const auto& p : paths) queue->AddFile(p, 2048, questions);
    queued = queue->Count();
    state.PauseTiming();
    queue.reset();  // freeing a million items is not adding them
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(paths.size()));
  state.counters["queued"] = static_cast<double>(queued);
}
BENCHMARK(BM_QueueAddWithDuplicates)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
