// Packing ahead for `yelpack a`: the file entries of a non-solid archive are independent, so
// worker threads pack them (each with an EntryPacker of its own, reading the file through a
// handle of its own) while the writer takes the results in the archive's order. The archive's
// bytes are those of a one-thread run. Workers stay at most a few entries ahead of the writer,
// which bounds the packed data held in memory.
//
// Where the C++ runtime has no threads (the Windows build's win32 thread model), nothing is
// packed ahead and the writer packs every entry itself.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/source_scan.h"

namespace yel::yelpack {

// Threads that `-mt` asks for when it is not given: one per processor.
unsigned defaultPackThreads();
// Whether this build can pack on more than one thread.
bool packThreadsAvailable();

class AheadPacker {
 public:
  // Starts `threads` workers over those of `entries` that are files, when the options pack
  // them (LZ or PPM) in a non-solid archive and threads > 1; otherwise does nothing. The
  // options are read here only (the password is not kept).
  AheadPacker(const pack::WriterOptions& options, const std::vector<pack::ScannedEntry>& entries,
              unsigned threads);
  ~AheadPacker();  // stops the workers
  AheadPacker(const AheadPacker&) = delete;
  AheadPacker& operator=(const AheadPacker&) = delete;

  // The packed data of entry i, waiting for it; null when it is not packed ahead (a folder, a
  // file that could not be opened, or no workers). Entries must be taken in order; taking entry
  // i lets go of everything before it.
  pack::PreparedEntry* take(size_t i);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace yel::yelpack
