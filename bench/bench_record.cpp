// The upload record's look-ups, driven by bench/record.sh, which runs the peers (sha256sum) on
// the same files in the same run and computes the ratios.
//
//   bench_record record DIR DB       every file in DIR goes on record as uploaded
//   bench_record lookup DIR DB       a re-run's look-up of every file in DIR: stat, then the
//                                    record, hashing only what the record does not know by path
//   bench_record fill DB N           N made-up uploads (no files behind them)
//   bench_record probe DB N K        K look-ups among the N made-up uploads, scattered over the
//                                    record and a folder's worth recorded together: by path
//                                    (unchanged files) and by content (touched files)
//
// Each prints one JSON line with CPU seconds (user + system) of its measured part.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "queue/RunRecord.h"
#include "record/UploadRecord.h"
#include "text/Digest.h"

namespace {

using namespace skylift;

const AccountKey kAccount{0, "10000001@N01"};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::unique_ptr<UploadRecord> OpenOrDie(const std::string& db) {
  RecordOpening opening;
  auto record = UploadRecord::Open(db, &opening);
  if (!opening.message.empty() || record->inMemory()) {
    std::cerr << "bench_record: " << opening.message << "\n";
    std::exit(2);
  }
  return record;
}

std::string HashOfNumber(uint64_t n) {
  Digest d(DigestAlgorithm::Sha256);
  d.Update(std::to_string(n));
  return d.Finish();
}

// A made-up upload: a photo library of folders of 500 pictures each, uploaded folder by folder.
NewUpload MadeUp(uint64_t n) {
  NewUpload u;
  u.account = kAccount;
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%07llu.jpg", static_cast<unsigned long long>(n));
  u.file.path = "/home/someone/Pictures/" + std::to_string(2000 + n / 40000) + "/trip-" +
                std::to_string(n / 500) + "/" + name;
  u.file.size = static_cast<int64_t>(1000000 + n);
  u.file.mtimeNs = static_cast<int64_t>(1500000000 + n) * 1000000000;
  u.contentHash = HashOfNumber(n);
  u.photoId = std::to_string(50000000000 + n);
  u.photoUrl = "https://www.flickr.com/photos/someone/" + u.photoId;
  u.album = {"72157" + std::to_string(n % 40), "Album " + std::to_string(n % 40)};
  u.uploadedAt = static_cast<int64_t>(1600000000 + n);
  return u;
}

int Record(const std::string& dir, const std::string& db) {
  std::vector<NewUpload> uploads;
  int n = 0;
  for (const auto& path : FilesIn(dir)) {
    NewUpload u;
    u.account = kAccount;
    u.file = FileKeyOf(path);
    u.contentHash = ContentHashOfFile(path);
    u.photoId = std::to_string(++n);
    uploads.push_back(std::move(u));
  }
  OpenOrDie(db)->RecordAll(uploads);
  std::printf("{\"recorded\":%zu}\n", uploads.size());
  return 0;
}

int Lookup(const std::string& dir, const std::string& db) {
  const std::vector<std::string> files = FilesIn(dir);
  const double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  size_t samePath = 0, sameContent = 0, none = 0;
  {
    auto record = OpenOrDie(db);
    // The run's own road: the whole queue at once, by path, size and time, the rest hashed and
    // looked up by content (one hashing thread, so that the CPU compares with one sha256sum).
    RunRecord run(record.get(), kAccount,
                  [](const std::string& problem) { std::fprintf(stderr, "record: %s\n", problem.c_str()); });
    const std::atomic<bool> never{false};
    for (const FileOnRecord& f : run.LookUp(files, 1, never)) {
      samePath += f.kind == MatchKind::SamePath;
      sameContent += f.kind == MatchKind::SameContent;
      none += f.kind == MatchKind::None;
    }
  }  // closing writes the notes of files found by content: part of the run
  std::printf(
      "{\"cpu\":%.4f,\"wall\":%.4f,\"files\":%zu,\"same_path\":%zu,\"same_content\":%zu,\"none\":%zu}\n",
      CpuSeconds() - cpu0, WallSeconds() - wall0, files.size(), samePath, sameContent, none);
  return none == 0 ? 0 : 1;
}

int Fill(const std::string& db, uint64_t count) {
  auto record = OpenOrDie(db);
  constexpr uint64_t kChunk = 20000;
  for (uint64_t first = 0; first < count; first += kChunk) {
    std::vector<NewUpload> chunk;
    for (uint64_t n = first; n < std::min(count, first + kChunk); ++n) chunk.push_back(MadeUp(n));
    record->RecordAll(chunk);
  }
  std::printf("{\"filled\":%llu}\n", static_cast<unsigned long long>(count));
  return 0;
}

// Look-ups of the made-up uploads numbered in `which`: by path, then (their times changed) by
// content. CPU nanoseconds per look-up, and the look-ups that did not find what they should.
struct ProbeTimes {
  double byPath = 0, byContent = 0;
  size_t misses = 0;
};

ProbeTimes TimeLookups(UploadRecord& record, const std::vector<uint64_t>& which) {
  std::vector<FileKey> unchanged, touched;
  std::map<std::string, std::string> hashes;
  // Times no earlier probe of the same record has used, so none is known by path already.
  const int64_t base = static_cast<int64_t>(std::random_device{}() % 1000000) * 1000000 + 1;
  for (uint64_t w : which) {
    const NewUpload u = MadeUp(w);
    unchanged.push_back(u.file);
    touched.push_back(u.file);
    touched.back().mtimeNs += base + static_cast<int64_t>(touched.size());
    hashes[u.file.path] = u.contentHash;
  }
  // One pass to bring in the pages the look-ups touch, as a running program has them.
  record.FindAll(kAccount, unchanged, nullptr);
  ProbeTimes t;
  const double n = static_cast<double>(which.size());
  double cpu0 = CpuSeconds();
  for (const auto& m : record.FindAll(kAccount, unchanged, nullptr))
    t.misses += m.kind != MatchKind::SamePath;
  t.byPath = (CpuSeconds() - cpu0) * 1e9 / n;
  cpu0 = CpuSeconds();
  for (const auto& m : record.FindAll(kAccount, touched, [&](const FileKey& f) { return hashes[f.path]; }))
    t.misses += m.kind != MatchKind::SameContent;
  t.byContent = (CpuSeconds() - cpu0) * 1e9 / n;
  return t;
}

// Two patterns: uploads picked at random over the whole record (the worst case: every look-up
// lands on pages of its own), and a run of uploads recorded one after the other, as the files of
// a folder uploaded together are when that folder is run again.
int Probe(const std::string& db, uint64_t count, uint64_t probes) {
  auto record = OpenOrDie(db);
  std::mt19937_64 random(42);
  std::uniform_int_distribution<uint64_t> pick(0, count - 1);
  std::vector<uint64_t> scattered(probes), folder(probes);
  for (auto& w : scattered) w = pick(random);
  const uint64_t first = pick(random);
  for (uint64_t i = 0; i < probes; ++i) folder[i] = (first + i) % count;
  const ProbeTimes s = TimeLookups(*record, scattered);
  const ProbeTimes f = TimeLookups(*record, folder);
  std::printf(
      "{\"entries\":%llu,\"probes\":%llu,\"ns_by_path\":%.1f,\"ns_by_content\":%.1f,"
      "\"ns_folder_by_path\":%.1f,\"ns_folder_by_content\":%.1f,\"misses\":%zu}\n",
      static_cast<unsigned long long>(count), static_cast<unsigned long long>(probes), s.byPath, s.byContent,
      f.byPath, f.byContent, s.misses + f.misses);
  return s.misses + f.misses == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "record") return Record(args[1], args[2]);
    if (args.size() == 3 && args[0] == "lookup") return Lookup(args[1], args[2]);
    if (args.size() == 3 && args[0] == "fill") return Fill(args[1], std::stoull(args[2]));
    if (args.size() == 4 && args[0] == "probe")
      return Probe(args[1], std::stoull(args[2]), std::stoull(args[3]));
  } catch (const std::exception& e) {
    std::cerr << "bench_record: " << e.what() << "\n";
    return 2;
  }
  std::cerr << "usage: bench_record record|lookup DIR DB | fill DB N | probe DB N K\n";
  return 2;
}
