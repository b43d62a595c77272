// Heap blocks. Every failure that the callers are not prepared for ends in the process's
// new-handler, the run's "Not enough memory" path.
#include "util/memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "util/growable_array.h"

namespace yel {

void reportOutOfMemory() {
  // The new-handler is the one out-of-memory path of the process: operator new calls it too.
  if (std::new_handler handler = std::get_new_handler()) handler();
  std::abort();
}

void* heapAllocate(size_t bytes) { return std::malloc(bytes); }

void heapRelease(void* block) { std::free(block); }

void* heapReallocate(void* block, size_t bytes) {
  // realloc(block, 0) may free the block and answer null, which callers would take for a failure
  // that left the old block valid; ask for one byte instead.
  return std::realloc(block, bytes != 0 ? bytes : 1);
}

void* heapAllocateChecked(size_t bytes) {
  void* block = heapAllocate(bytes != 0 ? bytes : 1);
  if (block == nullptr) reportOutOfMemory();
  return block;
}

void* heapReallocateChecked(void* block, size_t bytes) {
  void* grown = heapReallocate(block, bytes);
  if (grown == nullptr) reportOutOfMemory();
  return grown;
}

namespace detail {

void* growArrayBlock(void* block, size_t elementSize, int64_t newCapacity) {
  // A count beyond what the signed 32-bit sizes hold is as unsatisfiable as a failed allocation,
  // and answering it the same way keeps a damaged size from wrapping into a small block.
  if (newCapacity <= 0 || newCapacity > maxArrayElements ||
      static_cast<uint64_t>(newCapacity) > SIZE_MAX / elementSize)
    reportOutOfMemory();
  return heapReallocateChecked(block, static_cast<size_t>(newCapacity) * elementSize);
}

}  // namespace detail

}  // namespace yel
