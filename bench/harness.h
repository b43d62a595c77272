// A small benchmark harness that prints each of our figures next to its anchor (zlib, OpenSSL, ...)
// measured in the same run, with the ratio and the goal.
//
// Adding a benchmark: in any bench/*.cpp (the folder is globbed), write
//
//   YEL_BENCHMARK(lzDecode) {
//     auto ours = bench::rate([&] { ...decode... }, bytesPerCall);
//     auto anchor = bench::rate([&] { ...inflate... }, bytesPerCall);
//     bench::report("LZ decode text.bin", "zlib inflate", ours, anchor, bench::Goal::atLeast(1.0));
//   }
//
// Decoder benchmarks read the corpus of shared/bench/make_corpus.sh through `corpusFile("text.bin")`
// (empty when the corpus has not been built: skip and say so); `bench/run.sh --corpus` builds it.
//
// `rate` gives MB/s (higher is better), `timePerCall` gives milliseconds (lower is better); the
// ratio is always printed so that above 1.0 means we are faster. Figures that need a different
// process environment (e.g. OpenSSL with some CPU features masked) are measured by a child run of
// this program: register them with YEL_BENCH_ANCHOR and fetch them with `bench::childAnchor`.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace bench {

struct Figure {
  double value = 0;  // MB/s, or milliseconds for times
  bool isTime = false;
};

// Best of several rounds, each running `fn` for at least a fifth of a second.
Figure rate(const std::function<void()>& fn, double bytesPerCall);
// Both of two compared calls, with their rounds taken in turn (three times as many rounds).
std::pair<Figure, Figure> ratePair(const std::function<void()>& ours,
                                   const std::function<void()>& anchor, double bytesPerCall);
Figure timePerCall(const std::function<void()>& fn);
// MB/s of one call (thread CPU time), for runs too long to repeat.
double once(const std::function<void()>& fn, double bytesPerCall);

struct Goal {
  double ratio = 0;  // 0: no goal
  static Goal atLeast(double r) { return Goal{r}; }
  static Goal none() { return Goal{}; }
};

// Prints one line: what we measured, the anchor's name, both figures, ours/anchor as a speed ratio.
void report(const std::string& what, const std::string& anchorName, Figure ours, Figure anchor,
            Goal goal);
// A figure with no anchor (printed for information).
void note(const std::string& what, Figure ours);

// Runs anchor `name` in a child process of this program with extra environment settings
// ("NAME=value", space-separated) and returns its figure; value 0 when the child failed.
Figure childAnchor(const std::string& name, const std::string& environment);

// Full path of a corpus file (folder from YEL_BENCH_CORPUS, default bench/corpus), or empty with a
// printed note when the file is missing.
std::string corpusFile(const std::string& name);

using BenchFunction = void (*)();
using AnchorFunction = Figure (*)();
struct Registration {
  Registration(const char* name, BenchFunction fn);
  Registration(const char* name, AnchorFunction fn);
};

}  // namespace bench

#define YEL_BENCHMARK(name)                                        \
  static void name##Benchmark();                                   \
  static bench::Registration name##Registration(#name, name##Benchmark); \
  static void name##Benchmark()

#define YEL_BENCH_ANCHOR(name)                                     \
  static bench::Figure name##Anchor();                             \
  static bench::Registration name##AnchorRegistration(#name, name##Anchor); \
  static bench::Figure name##Anchor()
