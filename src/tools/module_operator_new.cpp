// The module's global allocation operators. The library's own operator new throws when memory
// runs out, and that brings the whole exception machinery into the module (personality routine,
// unwinder, exception allocator, thread-local globals: about 10 KiB). The module never throws:
// a failed allocation goes to the new-handler, the run's "Not enough memory" end, which does not
// return.
#include <cstdlib>
#include <new>

namespace {

void* allocateOrEnd(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  for (;;) {
    if (void* block = std::malloc(bytes)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) std::abort();
    handler();
  }
}

void* allocateOrNull(std::size_t bytes) noexcept {
  return std::malloc(bytes != 0 ? bytes : 1);
}

}  // namespace

void* operator new(std::size_t bytes) { return allocateOrEnd(bytes); }
void* operator new[](std::size_t bytes) { return allocateOrEnd(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocateOrNull(bytes);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
