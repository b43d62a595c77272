// Heap blocks and memory primitives. All dynamic memory of the core comes through here.
//
// The blocks come from the C runtime's heap (the process heap behind it on Windows), which keeps
// them visible to the address sanitizer in the native test builds.
#pragma once

#include <cstddef>
#include <cstring>

namespace yel {

// Not cleared; null on failure. A request of 0 bytes may answer null, which is not an error.
[[nodiscard]] void* heapAllocate(size_t bytes);
// A null block is ignored.
void heapRelease(void* block);
// A null block is allocated; null on failure, and the old block then stays valid.
[[nodiscard]] void* heapReallocate(void* block, size_t bytes);

// Ends the run for lack of memory through the process's new-handler (the run services install
// one that shows "Not enough memory" and ends with exit code 8); aborts when none is installed.
[[noreturn]] void reportOutOfMemory();

// The same, but running out of memory ends the run ("Not enough memory", exit code 8) instead of
// answering null, so the callers never see a failure.
[[nodiscard]] void* heapAllocateChecked(size_t bytes);
[[nodiscard]] void* heapReallocateChecked(void* block, size_t bytes);

inline void fillBytes(void* block, int value, size_t count) { std::memset(block, value, count); }
// Forward copy of non-overlapping ranges.
inline void copyBytes(void* destination, const void* source, size_t count) {
  if (count != 0) std::memcpy(destination, source, count);
}
// Overlapping ranges are fine.
inline void moveBytes(void* destination, const void* source, size_t count) {
  if (count != 0) std::memmove(destination, source, count);
}
// 0 when equal, -1 otherwise.
inline int bytesEqual(const void* a, const void* b, size_t count) {
  return count == 0 || std::memcmp(a, b, count) == 0 ? 0 : -1;
}

}  // namespace yel
