// The completeness check of an installer against the extraction it precedes: a 100 MB archive
// made of a few large files and of many small ones, LZ-packed (-m1), checked by walking its
// headers and extracted into a scratch folder. The check must cost well under 5 % of the
// extraction (ratio above 20).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "harness.h"
#include "extract/archive_check.h"
#include "extract/extractor.h"
#include "pack/archive_writer.h"
#include "platform/platform.h"
#include "run/run_state.h"

namespace {

namespace fs = std::filesystem;

// 100 << 20 is 104,857,600 bytes, which is split evenly over the entries.
constexpr uint64_t archiveBytes = 100ull << 20;

// Text-like data that LZ packs to about a third: words drawn from a small vocabulary.
std::string sampleData(size_t size, unsigned seed) {
  static const char* const words[] = {"install ", "setup ", "file ", "folder ", "data ", "the ",
                                      "program ", "value=", "0x1F, ", "\r\n", "<tag> ", "module "};
  std::mt19937 random(seed);
  std::string data;
  data.reserve(size + 16);
  while (data.size() < size) data += words[random() % (sizeof words / sizeof words[0])];
  // The last word appended can overshoot, so the string is cut back to exactly size.
  data.resize(size);
  return data;
}

// Every entry carries the same content. Its size is archiveBytes / files, rounded down, so 8 files
// get 13,107,200 bytes each and 8000 files get 13,107 each.
bool writeArchive(const std::string& path, int files) {
  yel::pack::WriterOptions options;
  options.lzLevel = 1;
  yel::pack::ArchiveWriter writer(std::move(options));
  if (!writer.begin(path)) return false;
  const size_t size = static_cast<size_t>(archiveBytes / static_cast<uint64_t>(files));
  const std::string data = sampleData(size, 1);
  for (int i = 0; i < files; ++i) {
    yel::pack::EntrySource entry;
    // Entries are spread over 50 folders, named with backslash separators.
    const std::string name = "folder" + std::to_string(i % 50) + "\\file" + std::to_string(i) + ".txt";
    entry.archiveName.assign(name.begin(), name.end());
    entry.size = size;
    entry.attributes = 0x20;
    entry.modificationTime = yel::TimeRecord{2026, 12, 13, 12, 0, 0, 0, 0, 0};
    size_t offset = 0;
    // The callback captures a per-entry offset by reference, so writer.add must finish reading
    // before the loop iteration ends. It returns 0 once the data is used up.
    entry.read = [&data, &offset](uint8_t* buffer, size_t want) -> int64_t {
      const size_t n = std::min(want, data.size() - offset);
      std::copy_n(data.data() + offset, n, buffer);
      offset += n;
      return static_cast<int64_t>(n);
    };
    if (!writer.add(entry)) return false;
  }
  return writer.finish();
}

void extractInto(const std::string& archive) {
  yel::ExtractionOptions options;
  options.commandLetter = 'X';
  options.fileMasks.addString("*");
  options.archiveNames.addString(archive.c_str());
  // This is set on every call because timePerCall repeats the extraction into the same folder,
  // where earlier runs have already left the files.
  yel::runState().overwriteAll = 1;
  static_cast<void>(yel::runExtraction(options));
}

void measure(const char* shape, int files) {
  // The process id in the name keeps concurrent runs apart. The folder is removed on every return
  // path.
  const fs::path scratch = fs::temp_directory_path() / ("yel_check_bench_" + std::to_string(getpid()));
  fs::create_directories(scratch / "out");
  const std::string archive = (scratch / "setup.yel").string();
  if (!writeArchive(archive, files)) {
    std::printf("installerCheck: the archive could not be written\n");
    fs::remove_all(scratch);
    return;
  }
  uint64_t missing = 1;
  const bench::Figure check = bench::timePerCall([&] { missing = yel::missingArchiveBytes(archive.c_str()); });
  // The extraction writes into the current folder, so it is moved to scratch/out and restored
  // afterwards. If saving or changing the folder fails, the extraction runs wherever the process
  // already is.
  char previous[4096];
  const bool moved = yel::platform::currentFolder(previous, sizeof previous) &&
                     yel::platform::setCurrentFolder((scratch / "out").string().c_str(), nullptr);
  const bench::Figure extraction = bench::timePerCall([&] { extractInto(archive); });
  if (moved) static_cast<void>(yel::platform::setCurrentFolder(previous, nullptr));
  if (missing != 0) std::printf("installerCheck: the check found %llu bytes missing\n",
                                static_cast<unsigned long long>(missing));
  // Both figures are times, so the ratio is extraction time over check time. For example, a 2 ms
  // check and a 100 ms extraction give 50x, and the goal of 20 means the check takes at most 5 %.
  bench::report(std::string("completeness check, 100 MB in ") + shape, "its extraction", check, extraction,
                bench::Goal::atLeast(20.0));
  fs::remove_all(scratch);
}

}  // namespace

// The same 100 MiB is measured as a few large entries and as many small ones, so both a long LZ
// stream and a long header walk are covered.
YEL_BENCHMARK(installerCheck) {
  measure("8 files", 8);
  measure("8,000 files", 8000);
}
