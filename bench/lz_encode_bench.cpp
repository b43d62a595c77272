// Encoder benchmarks with their goals:
//  - lzEncodeLevels: ratio and MB/s (thread CPU time, one run each) of -m3, -m4 and -m5 on the
//    first 16 MiB (YEL_BENCH_ENCODE_MIB) of text.bin, x86.bin and mixed.bin, next to gzip -9
//    (zlib's deflate) and xz -6 (liblzma, when its headers are installed) on the same bytes;
//  - lzEncodeThreads: wall time of `yelpack a -m3` over 12 files of 1.5 MiB of text with -mt 1
//    and -mt 2 (best of five runs each, taken in turn), and the speed-up (other processes share
//    the processors: the load is printed).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "anchors.h"
#include "harness.h"
#include "pack/lz_encoder.h"
#include "tools/yelpack/yelpack_commands.h"

namespace {

using bench::Bytes;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of one call.
template <typename F>
double cpuTime(F&& fn) {
  const double start = cpuSeconds();
  fn();
  return cpuSeconds() - start;
}

std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five;
  f >> one >> five;
  return one.empty() ? "unknown" : one + " / " + five + " (1 / 5 min)";
}

struct Result {
  size_t packed = 0;
  double seconds = 0;
};

void print(const char* what, size_t size, const Result& r, const std::string& goal) {
  std::printf("  %-22s %8.2f MB/s  ratio %5.3f  %s\n", what, double(size) / r.seconds / 1e6,
              double(size) / double(r.packed), goal.c_str());
  std::fflush(stdout);
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

YEL_BENCHMARK(lzEncodeLevels) {
  const char* mib = std::getenv("YEL_BENCH_ENCODE_MIB");
  const size_t limit = size_t(mib ? std::atoi(mib) : 16) << 20;
  std::printf("-- encoder levels, CPU time of this thread; load average %s\n", loadAverage().c_str());
  for (const char* name : {"text.bin", "x86.bin", "mixed.bin"}) {
    Bytes data;
    if (!bench::loadCorpus(name, data, limit)) continue;
    std::printf("%s, first %zu bytes\n", name, data.size());
    Result gzip9;
    gzip9.seconds = cpuTime([&] { gzip9.packed = bench::gzipCompress(data, 9).size(); });
    print("gzip -9 (zlib)", data.size(), gzip9, "");
#ifdef YEL_HAVE_LZMA
    Result xz6;
    xz6.seconds = cpuTime([&] { xz6.packed = bench::xzCompress(data, 6).size(); });
    print("xz -6", data.size(), xz6, "");
#endif
    const bool text = std::string(name) == "text.bin";
    for (int level = 3; level <= 5; ++level) {
      Result r;
      r.seconds = cpuTime([&] {
        yel::LzEncoder encoder(level);
        Bytes packed;
        encoder.encodeEntry(data.data(), data.size(), false, packed);
        r.packed = packed.size();
      });
      char what[32], goal[160] = "";
      std::snprintf(what, sizeof what, "yelpack -m%d", level);
      const double speed = double(data.size()) / r.seconds / 1e6;
      const double ratio = double(data.size()) / double(r.packed);
      if (level == 3) {
        const double vsGzip = gzip9.seconds / r.seconds;
        std::snprintf(goal, sizeof goal, "%.2fx gzip -9's speed (goal >= 1.2: %s), %.3f of its size (goal < 1: %s)",
                      vsGzip, verdict(vsGzip >= 1.2), double(r.packed) / double(gzip9.packed),
                      verdict(r.packed < gzip9.packed));
      } else if (level == 5 && text) {
        std::snprintf(goal, sizeof goal, "goal: ratio >= 4.4 (%s) at >= 1.5 MB/s (%s)",
                      verdict(ratio >= 4.4), verdict(speed >= 1.5));
      }
      print(what, data.size(), r, goal);
    }
  }
}

YEL_BENCHMARK(lzEncodeThreads) {
  Bytes text;
  if (!bench::loadCorpus("text.bin", text, 18u << 20)) return;
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "yel_bench_threads";
  fs::remove_all(folder);
  fs::create_directories(folder / "in");
  const size_t piece = 1536u << 10;
  for (size_t i = 0; i * piece + piece <= text.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "part%zu.txt", i);
    std::ofstream f(folder / "in" / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(text.data() + i * piece), std::streamsize(piece));
  }
  std::printf("-- yelpack a -m3 over 12 files of 1.5 MiB of text, wall time; load average %s\n",
              loadAverage().c_str());
  // Best of five runs each, taken in turn: on a shared machine slow phases then fall on both.
  double wall[2] = {1e30, 1e30};
  uintmax_t sizes[2] = {};
  for (int round = 0; round < 5; ++round) {
    for (int threads : {1, 2}) {
      char name[16], count[8];
      std::snprintf(name, sizeof name, "t%d.yel", threads);
      std::snprintf(count, sizeof count, "%d", threads);
      const std::string archive = (folder / name).string();
      fs::remove(archive);
      std::FILE* sink = std::fopen("/dev/null", "w");
      wall[threads - 1] = std::min(wall[threads - 1], bench::seconds([&] {
        yel::yelpack::commandAdd({"-m3", "-mt", count, archive, (folder / "in").string()},
                                 sink);
      }));
      std::fclose(sink);
      sizes[threads - 1] = fs::file_size(archive);
    }
  }
  for (int threads : {1, 2}) {
    std::printf("  -mt %d  %8.2f MB/s  (%ju bytes)\n", threads, double(text.size()) / wall[threads - 1] / 1e6,
                sizes[threads - 1]);
  }
  const double speedUp = wall[0] / wall[1];
  std::printf("  -mt 2 speed-up %.2fx (goal >= 1.7: %s); archives %s\n", speedUp, verdict(speedUp >= 1.7),
              sizes[0] == sizes[1] ? "of the same size" : "DIFFER");
  fs::remove_all(folder);
}

}  // namespace
