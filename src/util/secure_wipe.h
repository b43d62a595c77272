// Wiping of secrets (passwords, derived keys, hashing state) in a way the optimiser cannot remove.
//
// A plain memset on a buffer that is never read again is a dead store and may be dropped. The
// empty asm statement below claims to read the buffer through its pointer and to touch memory,
// so the stores before it must happen. gcc and mingw both accept it.
#pragma once

#include <cstddef>
#include <cstring>

namespace yel {

inline void secureWipe(void* data, size_t size) {
  if (size == 0) return;
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace yel
