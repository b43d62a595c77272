// Benchmark harness: registry, timing, side-by-side report, child runs (see harness.h).
#include "harness.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace bench {

namespace {

std::vector<std::pair<std::string, BenchFunction>>& benchmarks() {
  static std::vector<std::pair<std::string, BenchFunction>> list;
  return list;
}
std::map<std::string, AnchorFunction>& anchors() {
  static std::map<std::string, AnchorFunction> map;
  return map;
}

std::string selfPath;
constexpr int rounds = 5;
constexpr double roundSeconds = 0.2;

// CPU time of this thread, not wall time: the machine is shared, and time slices given to other
// processes would otherwise count against whichever side happened to be running.
double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Seconds per call over one round: the call repeated until the round lasts long enough.
double secondsPerCallOfRound(const std::function<void()>& fn) {
  long calls = 0;
  const double start = threadSeconds();
  double elapsed = 0;
  do {
    fn();
    ++calls;
    elapsed = threadSeconds() - start;
  } while (elapsed < roundSeconds);
  return elapsed / double(calls);
}

// Seconds per call: best of `rounds`, each repeating the call until the round lasts long enough.
double bestSecondsPerCall(const std::function<void()>& fn) {
  fn();  // warm caches and lazy tables
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) best = std::min(best, secondsPerCallOfRound(fn));
  return best;
}

// The same for two calls whose speeds are compared, their rounds taken in turn: on a shared
// machine slow and fast phases then fall on both sides alike.
std::pair<double, double> bestSecondsPerCallPair(const std::function<void()>& a,
                                                 const std::function<void()>& b) {
  a();
  b();
  double bestA = 1e30, bestB = 1e30;
  for (int r = 0; r < 3 * rounds; ++r) {
    bestA = std::min(bestA, secondsPerCallOfRound(a));
    bestB = std::min(bestB, secondsPerCallOfRound(b));
  }
  return {bestA, bestB};
}

std::string format(Figure f) {
  char text[64];
  if (f.value <= 0)
    std::snprintf(text, sizeof text, "failed");
  else if (f.isTime)
    std::snprintf(text, sizeof text, "%.2f ms", f.value);
  else
    std::snprintf(text, sizeof text, "%.0f MB/s", f.value);
  return text;
}

}  // namespace

Registration::Registration(const char* name, BenchFunction fn) { benchmarks().emplace_back(name, fn); }
Registration::Registration(const char* name, AnchorFunction fn) { anchors()[name] = fn; }

Figure rate(const std::function<void()>& fn, double bytesPerCall) {
  return Figure{bytesPerCall / bestSecondsPerCall(fn) / 1e6, false};
}

std::pair<Figure, Figure> ratePair(const std::function<void()>& ours,
                                   const std::function<void()>& anchor, double bytesPerCall) {
  const auto [a, b] = bestSecondsPerCallPair(ours, anchor);
  return {Figure{bytesPerCall / a / 1e6, false}, Figure{bytesPerCall / b / 1e6, false}};
}

double once(const std::function<void()>& fn, double bytesPerCall) {
  const double start = threadSeconds();
  fn();
  return bytesPerCall / (threadSeconds() - start) / 1e6;
}

Figure timePerCall(const std::function<void()>& fn) {
  return Figure{bestSecondsPerCall(fn) * 1e3, true};
}

void report(const std::string& what, const std::string& anchorName, Figure ours, Figure anchor,
            Goal goal) {
  double ratio = 0;
  if (ours.value > 0 && anchor.value > 0)
    ratio = ours.isTime ? anchor.value / ours.value : ours.value / anchor.value;
  char goalText[32] = "";
  if (goal.ratio > 0)
    std::snprintf(goalText, sizeof goalText, ">= %.2fx %s", goal.ratio,
                  ratio >= goal.ratio ? "met" : "MISSED");
  std::printf("%-44s %12s | %-30s %12s | %6.2fx  %s\n", what.c_str(), format(ours).c_str(),
              anchorName.c_str(), format(anchor).c_str(), ratio, goalText);
  std::fflush(stdout);
}

void note(const std::string& what, Figure ours) {
  std::printf("%-44s %12s\n", what.c_str(), format(ours).c_str());
  std::fflush(stdout);
}

std::string corpusFile(const std::string& name) {
  const char* folder = std::getenv("YEL_BENCH_CORPUS");
  const std::string path = std::string(folder && *folder ? folder : "bench/corpus") + "/" + name;
  if (access(path.c_str(), R_OK) != 0) {
    std::printf("(skipped: corpus file %s missing; build it with bench/run.sh --corpus)\n", path.c_str());
    return {};
  }
  return path;
}

Figure childAnchor(const std::string& name, const std::string& environment) {
  const std::string command = "env " + environment + " '" + selfPath + "' --anchor " + name;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[128] = "";
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  Figure f;
  char unit[16] = "";
  if (!got || status != 0 || std::sscanf(line, "%lf %15s", &f.value, unit) != 2) return {};
  f.isTime = std::strcmp(unit, "ms") == 0;
  return f;
}

}  // namespace bench

// Usage: yel_bench [FILTER...]   runs the benchmarks whose names contain any FILTER (all without)
//        yel_bench --list        lists them
//        yel_bench --anchor NAME measures one anchor and prints "VALUE UNIT" (used by child runs)
int main(int argc, char** argv) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  bench::selfPath = n > 0 ? std::string(path, size_t(n)) : argv[0];

  if (argc == 3 && std::strcmp(argv[1], "--anchor") == 0) {
    auto it = bench::anchors().find(argv[2]);
    if (it == bench::anchors().end()) return 2;
    const bench::Figure f = it->second();
    std::printf("%.6f %s\n", f.value, f.isTime ? "ms" : "MB/s");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (auto& [name, fn] : bench::benchmarks()) std::printf("%s\n", name.c_str());
    return 0;
  }
  std::printf("%-44s %12s | %-30s %12s | %7s  %s\n", "ours", "", "anchor", "", "ratio", "goal");
  for (auto& [name, fn] : bench::benchmarks()) {
    bool selected = argc < 2;
    for (int i = 1; i < argc; ++i) selected = selected || name.find(argv[i]) != std::string::npos;
    if (selected) fn();
  }
  return 0;
}
