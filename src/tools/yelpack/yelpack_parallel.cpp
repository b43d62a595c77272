// Packing ahead (see header).
#include "tools/yelpack/yelpack_parallel.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"

#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
// Defined when the C++ runtime is not libstdc++, or is libstdc++ built with gthreads; it selects
// the threaded code below, and without it the stub branch makes every call a no-op so the writer
// packs each entry itself.
#define YEL_PACK_THREADS 1
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace yel::yelpack {

using pack::EntryPacker;
using pack::ScannedEntry;
using pack::narrow;
using pack::EntrySource;
using pack::PreparedEntry;
using pack::WriterOptions;


#ifdef YEL_PACK_THREADS

namespace {

// Packs one file entry through a handle of its own; false when the file cannot be opened (the
// writer's own attempt then reports it).
bool packFile(EntryPacker& packer, const ScannedEntry& e, PreparedEntry& result) {
  const std::string diskName = narrow(e.diskPath);
  // The handle belongs to this worker alone, so its read position is shared neither with the
  // writer nor with other workers.
  platform::FileHandle handle = platform::openFile(diskName.c_str(), e.diskPath.c_str(), false, true);
  if (handle == platform::invalidFileHandle) return false;
  EntrySource source;
  source.archiveName = e.archiveName;
  source.size = e.size;
  // Each request is capped at 1 GiB so the count fits readFile's uint32_t: asked for 3 GiB, it
  // reads at most 1 GiB and returns what was read (0 at the end). A failed read returns -1.
  source.read = [handle](uint8_t* buffer, size_t n) -> int64_t {
    uint32_t done = 0;
    if (!platform::readFile(handle, buffer, uint32_t(std::min<size_t>(n, 1u << 30)), &done)) return -1;
    return done;
  };
  // A read failure during packing still counts as a result, flagged in readFailed; only a file
  // that cannot be opened makes this return false.
  result.readFailed =
      !packer.pack(source, false, result.packed, &result.dataCrc, result.warnings);
  platform::closeFile(handle);
  return true;
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown; max turns that into one thread.
unsigned defaultPackThreads() { return std::max(1u, std::thread::hardware_concurrency()); }
bool packThreadsAvailable() { return true; }

// The state that the workers and take() share, all guarded by `mutex`. `entries` is a reference,
// so the caller's list must outlive the AheadPacker.
struct AheadPacker::Shared {
  const std::vector<ScannedEntry>& entries;
  std::vector<std::unique_ptr<PreparedEntry>> results;
  std::vector<char> done;  // entry i is packed (or will not be)
  size_t next = 0;         // the next entry a worker takes
  size_t taken = 0;        // entries before this one are the writer's
  // With 4 threads, ahead is 5: while taken is 10, workers may start entries 10 to 14, and entry
  // 15 waits until the writer takes a later one.
  size_t ahead;            // how far the workers may run ahead of the writer
  bool stopping = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread> workers;

  Shared(const std::vector<ScannedEntry>& list, size_t threads)
      : entries(list), results(list.size()), done(list.size(), 0), ahead(threads + 1) {}

  // Each worker has its own EntryPacker. The lock is held only to pick an index and to store the
  // result; packing runs unlocked.
  void work(const WriterOptions& options) {
    EntryPacker packer(options);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || next >= entries.size() || next < taken + ahead; });
      if (stopping || next >= entries.size()) return;
      const size_t i = next++;
      lock.unlock();
      std::unique_ptr<PreparedEntry> result;
      // Directories, and files that cannot be opened, leave a null result but are still marked
      // done, so take() does not wait on them forever.
      if (!entries[i].directory) {
        result = std::make_unique<PreparedEntry>();
        if (!packFile(packer, entries[i], *result)) result.reset();
      }
      lock.lock();
      results[i] = std::move(result);
      done[i] = 1;
      // Wakes both take() waiting on done[i] and the other workers.
      changed.notify_all();
    }
  }
};

AheadPacker::AheadPacker(const WriterOptions& options, const std::vector<ScannedEntry>& entries,
                         unsigned threads) {
  const bool packs = options.lzLevel > 0 || options.ppmOrder > 0;
  // shared_ stays null here, so take() returns null for every entry and the writer packs
  // everything itself.
  if (threads < 2 || options.solid || !packs || entries.empty()) return;
  shared_ = std::make_unique<Shared>(entries, threads);
  // The packers' options, without the password and the other header settings.
  WriterOptions packing;
  packing.solid = options.solid;
  packing.lzLevel = options.lzLevel;
  packing.filters = options.filters;
  packing.ppmOrder = options.ppmOrder;
  packing.ppmMemoryMiB = options.ppmMemoryMiB;
  packing.autoPpm = options.autoPpm;
  for (unsigned t = 0; t < threads; ++t)
    shared_->workers.emplace_back([this, packing] { shared_->work(packing); });
}

// The stop flag is checked only while waiting, so each worker finishes the entry it is packing
// before join returns.
AheadPacker::~AheadPacker() {
  if (!shared_) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  for (std::thread& t : shared_->workers) t.join();
}

PreparedEntry* AheadPacker::take(size_t i) {
  if (!shared_ || i >= shared_->entries.size()) return nullptr;
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  // Frees the results the writer has moved past: with taken 3, take(5) drops entries 3 and 4.
  for (size_t k = s.taken; k < i; ++k) s.results[k].reset();
  // Raising taken widens the window the workers may fill, hence the notify.
  s.taken = i;
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return s.done[i] != 0; });
  // The pointer stays valid until a later take() or the destructor frees that result.
  return s.results[i].get();
}

#else

unsigned defaultPackThreads() { return 1; }
bool packThreadsAvailable() { return false; }

struct AheadPacker::Shared {};

AheadPacker::AheadPacker(const WriterOptions&, const std::vector<ScannedEntry>&, unsigned) {}
AheadPacker::~AheadPacker() = default;
PreparedEntry* AheadPacker::take(size_t) { return nullptr; }

#endif

}  // namespace yel::yelpack
