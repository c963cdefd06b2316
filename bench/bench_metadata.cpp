// What reading a photo's metadata adds to preparing it for upload. Run by bench/metadata.sh:
//   bench_metadata compare FILE SIZE ROUNDS
//       ROUNDS rounds, each timing the bare conversion, the same conversion followed by reading
//       the metadata (sidecars included), and the preparing step as the upload run makes it
//       (PreparePhoto: reading, conversion, and the metadata the converted copy keeps written
//       onto it), in rotating order so that none always runs on a warmer machine; also the
//       metadata reading alone. Prints medians of wall and CPU time and the ratios.
//   bench_metadata read FILE ROUNDS
//       the metadata reading alone, median ms.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/Conversion.h"
#include "metadata/MetadataReader.h"
#include "queue/PhotoPreparation.h"

namespace {

struct Sample {
  double wallMs = 0, cpuMs = 0;
};

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

template <class Work>
Sample Time(Work&& work) {
  const double c0 = CpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  work();
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), CpuMs() - c0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool ConvertOnce(const std::string& path, int size) {
  const skylift::PreparedFile out = skylift::PrepareForUpload(path, size);
  if (out.path.empty()) {
    std::fprintf(stderr, "cannot be prepared: %s\n", out.error.c_str());
    return false;
  }
  if (out.path != path) std::remove(out.path.c_str());
  return true;
}

bool PrepareOnce(const std::string& path, int size) {
  const skylift::PreparedUpload out = skylift::PreparePhoto({path, "photo.jpg", {}}, size, {});
  if (out.path.empty()) {
    std::fprintf(stderr, "cannot be prepared: %s\n", out.error.c_str());
    return false;
  }
  if (out.path != path) std::remove(out.path.c_str());
  return true;
}

size_t ReadOnce(const std::string& path) {
  const skylift::PhotoMetadata m = skylift::ReadPhotoMetadata(path);
  return m.title.size() + m.keywords.size() + m.warnings.size();
}

int Compare(const std::string& path, int size, int rounds) {
  skylift::InitializeMetadataLibrary();
  // Warm-up: library start, file cache.
  if (!ConvertOnce(path, size)) return 1;
  ReadOnce(path);
  if (!PrepareOnce(path, size)) return 1;
  std::vector<double> convWall, convCpu, bothWall, bothCpu, readWall, readCpu, pairWall, pairCpu;
  std::vector<double> prepWall, prepCpu, prepPairWall, prepPairCpu;
  size_t sink = 0;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    auto conv = [&] { ok = ConvertOnce(path, size) && ok; };
    auto both = [&] {
      ok = ConvertOnce(path, size) && ok;
      sink += ReadOnce(path);
    };
    auto prep = [&] { ok = PrepareOnce(path, size) && ok; };
    Sample a, b, p;
    switch (r % 3) {
      case 0:
        a = Time(conv), b = Time(both), p = Time(prep);
        break;
      case 1:
        b = Time(both), p = Time(prep), a = Time(conv);
        break;
      default:
        p = Time(prep), a = Time(conv), b = Time(both);
    }
    prepWall.push_back(p.wallMs);
    prepCpu.push_back(p.cpuMs);
    prepPairWall.push_back(p.wallMs / a.wallMs);
    prepPairCpu.push_back(p.cpuMs / a.cpuMs);
    const Sample m = Time([&] { sink += ReadOnce(path); });
    convWall.push_back(a.wallMs);
    convCpu.push_back(a.cpuMs);
    bothWall.push_back(b.wallMs);
    bothCpu.push_back(b.cpuMs);
    readWall.push_back(m.wallMs);
    readCpu.push_back(m.cpuMs);
    // Neighbours in time share the machine's load: their ratio scatters less than the medians'.
    pairWall.push_back(b.wallMs / a.wallMs);
    pairCpu.push_back(b.cpuMs / a.cpuMs);
  }
  if (!ok) return 1;
  const double cw = Median(convWall), cc = Median(convCpu), bw = Median(bothWall), bc = Median(bothCpu);
  const double rw = Median(readWall), rc = Median(readCpu);
  std::printf("rounds %d (checksum %zu)\n", rounds, sink);
  std::printf("  conversion alone            median %8.1f ms   cpu %8.1f ms\n", cw, cc);
  std::printf("  conversion + metadata       median %8.1f ms   cpu %8.1f ms\n", bw, bc);
  std::printf("  preparing step of the run   median %8.1f ms   cpu %8.1f ms\n", Median(prepWall),
              Median(prepCpu));
  std::printf("  metadata alone              median %8.3f ms   cpu %8.3f ms\n", rw, rc);
  std::printf("  ratio (conversion + metadata) / conversion: wall %.4f  cpu %.4f  (goal <= 1.05)\n", bw / cw,
              bc / cc);
  std::printf("  median of the rounds' own ratios:           wall %.4f  cpu %.4f\n", Median(pairWall),
              Median(pairCpu));
  std::printf("  ratio metadata alone / conversion:          wall %.4f  cpu %.4f\n", rw / cw, rc / cc);
  std::printf(
      "  ratio preparing step / conversion: medians  wall %.4f  cpu %.4f; rounds' own  wall %.4f  cpu %.4f\n",
      Median(prepWall) / cw, Median(prepCpu) / cc, Median(prepPairWall), Median(prepPairCpu));
  return 0;
}

int Read(const std::string& path, int rounds) {
  std::vector<double> ms;
  size_t sink = 0;
  for (int r = 0; r <= rounds; ++r) {
    const Sample s = Time([&] { sink += ReadOnce(path); });
    if (r > 0) ms.push_back(s.wallMs);
  }
  std::printf("%.3f (checksum %zu)\n", Median(ms), sink);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "compare") == 0)
    return Compare(argv[2], std::atoi(argv[3]), std::max(1, std::atoi(argv[4])));
  if (argc == 4 && std::strcmp(argv[1], "read") == 0) return Read(argv[2], std::max(1, std::atoi(argv[3])));
  std::fprintf(stderr, "usage: bench_metadata compare FILE SIZE ROUNDS | read FILE ROUNDS\n");
  return 2;
}
