#pragma once
// Converts the files of an upload run on a few worker threads ahead of their turn, while the
// run takes the results one at a time in its own order. Two limits keep it small: at most
// `ahead` files past the one last taken may be converting or waiting on disk, and the
// conversions at once must fit a memory budget estimated from the pictures' pixel counts (one
// picture over the budget still runs, but alone).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/Conversion.h"
#include "queue/PhotoPreparation.h"

namespace skylift {

// The conversion step (path, size choice) -> the path to send, or empty on failure.
using ConvertStep = std::function<std::string(const std::string& path, int32_t sizeChoice)>;

struct PrepareLimits {
  int32_t jobs = 1;          // worker threads
  int32_t ahead = 1;         // files past the one last taken that may be prepared
  int64_t memoryBudget = 0;  // bytes the conversions at once may take together (and one at most)
};

// Jobs when none is asked for: one per core, at most kMaxJobs.
inline constexpr int32_t kMaxJobs = 8;
int32_t DefaultJobs();
// The files that may wait prepared for a number of jobs: one for a single job (prepare the next
// file while one is sent), else two per job, so that a slow file does not idle the others.
int32_t DefaultAhead(int32_t jobs);
// A quarter of the machine's memory.
int64_t DefaultMemoryBudget();
// Memory one conversion may take, from the picture's header (its pixel count, or what decoding it
// whole takes where that is more); 0 for a file sent as it is or one that cannot be read (it
// fails at once).
int64_t EstimateConversionBytes(const std::string& path, int32_t sizeChoice);

class PreparePool {
 public:
  // Starts the workers at once; `entries` in the order they will be taken. Each photo is
  // prepared by PreparePhoto with `photo`, or, when `convert` is given (tests), converted by it
  // and described by its edits and `photo` alone, without reading the file.
  PreparePool(std::vector<PrepareEntry> entries, int32_t sizeChoice, PrepareLimits limits,
              const PhotoOptions& photo, ConvertStep convert = {});
  // Files described by nothing but their names.
  PreparePool(std::vector<std::string> paths, int32_t sizeChoice, PrepareLimits limits,
              ConvertStep convert = {});
  // Stop().
  ~PreparePool();
  PreparePool(const PreparePool&) = delete;
  PreparePool& operator=(const PreparePool&) = delete;

  // The prepared file of entry k (or why it could not be prepared), waiting for its conversion
  // when needed. Entries are taken in order, each once; the caller owns (and deletes) what it
  // takes.
  PreparedUpload Take(size_t k);

  // Starts no further conversion, waits for those under way, and deletes every prepared file
  // nobody took. Safe to call more than once.
  void Stop();

 private:
  enum class State { Waiting, Converting, Done, Taken };
  struct Slot {
    State state = State::Waiting;
    PreparedUpload result;
  };
  void Work();

  const std::vector<PrepareEntry> entries_;
  const int32_t sizeChoice_;
  const PrepareLimits limits_;
  const std::function<PreparedUpload(const PrepareEntry&, int32_t)> prepare_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  size_t nextClaim_ = 0;  // next entry a worker claims
  size_t nextStart_ = 0;  // next claimed entry allowed to start: starts go in order
  size_t taken_ = 0;      // entries the caller has asked for
  int32_t running_ = 0;
  int64_t memoryInUse_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace skylift
