#include "unpack/unit_allocator.h"

#include <new>

#include "platform/platform.h"

namespace yel {

namespace {

// A free block being glued carries a header: stamp (0xFFFF), unit count, next, prev.
constexpr uint16_t glueStamp = 0xFFFF;
constexpr uint32_t maxGluedUnits = 0x10000;
// Where the system offers no large pages the plain operator new serves: the aligned one would
// bring the library's throwing allocation path into the module.
constexpr bool alignModel = platform::largePageAlignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
constexpr std::align_val_t modelAlignment{alignModel ? platform::largePageAlignment : 1};

uint8_t* allocateModel(size_t bytes) {
  if constexpr (alignModel) return new (modelAlignment) uint8_t[bytes];
  return new uint8_t[bytes];
}

void freeModel(uint8_t* memory) {
  if constexpr (alignModel) {
    ::operator delete[](memory, modelAlignment);
  } else {
    delete[] memory;
  }
}

}  // namespace

UnitAllocator::UnitAllocator() = default;

UnitAllocator::~UnitAllocator() { release(); }

void UnitAllocator::reserve(uint32_t sizeMiB) {
  const uint32_t size = sizeMiB << 20;
  if (size == heapSize_) return;
  release();
  const uint32_t wholeUnits = size / unitSize * unitSize;
  // Only the guard unit behind the last one is cleared (so that it never looks like a free
  // block); the model writes every record before it reads it, and pages it never uses stay
  // untouched.
  // Aligned for large pages: the model reads its memory all over, and with small pages most of
  // those reads would also miss the address translation.
  const size_t bytes = size_t{wholeUnits} + unitSize;
  base_ = allocateModel(bytes);
  platform::adviseLargePages(base_, bytes);
  std::memset(base_ + wholeUnits, 0, unitSize);
  heapEnd_ = wholeUnits;
  heapSize_ = size;
  resetHeap();
}

void UnitAllocator::release() {
  if (heapSize_ == 0) return;
  freeModel(base_);
  base_ = nullptr;
  heapSize_ = 0;
  heapEnd_ = textEnd_ = unitsBase_ = lowUnit_ = highUnit_ = 0;
  std::memset(freeLists_, 0, sizeof(freeLists_));
}

void UnitAllocator::resetHeap() {
  std::memset(freeLists_, 0, sizeof(freeLists_));
  textEnd_ = 0;
  // Seven eighths of the memory, in whole units, for the units area; the rest is text.
  const uint32_t unitsBytes = 84 * (heapSize_ / 96);
  unitsBase_ = lowUnit_ = heapSize_ - unitsBytes;
  highUnit_ = heapSize_;
  glueRetries_ = 0;
}

uint32_t UnitAllocator::pop(uint32_t k) {
  const uint32_t block = freeLists_[k];
  const uint32_t next = load32(block);
  // A link that does not lead to a unit inside the memory ends the list (it cannot happen while
  // the model only writes into blocks it holds).
  freeLists_[k] = next > textEnd_ && next <= heapEnd_ ? next : 0;
  return block;
}

uint32_t UnitAllocator::freeBlocksOfClass(uint32_t k) const {
  uint32_t n = 0;
  for (uint32_t b = freeLists_[k]; b != 0 && n <= heapEnd_ / unitSize; b = load32(b)) ++n;
  return n;
}

uint32_t UnitAllocator::allocContext() {
  if (highUnit_ != lowUnit_) return highUnit_ -= unitSize;
  if (freeLists_[0] != 0) return pop(0);
  return allocUnitsSlow(0);
}

uint32_t UnitAllocator::allocUnits(uint32_t n) {
  const uint32_t k = classOf(n);
  if (freeLists_[k] != 0) return pop(k);
  const uint32_t size = bytes(unitsOfClass[k]);
  if (highUnit_ - lowUnit_ >= size) {
    const uint32_t block = lowUnit_;
    lowUnit_ += size;
    return block;
  }
  return allocUnitsSlow(k);
}

uint32_t UnitAllocator::allocUnitsSlow(uint32_t k) {
  if (glueRetries_ == 0) {
    glueRetries_ = 255;
    glueFreeBlocks();
    if (freeLists_[k] != 0) return pop(k);
  }
  for (uint32_t i = k + 1; i < classCount; ++i) {
    if (freeLists_[i] != 0) {
      const uint32_t block = pop(i);
      splitBlock(block, i, k);
      return block;
    }
  }
  --glueRetries_;
  const uint32_t need = bytes(unitsOfClass[k]);
  if (unitsBase_ - textEnd_ > need) {
    unitsBase_ -= need;
    return unitsBase_;
  }
  return 0;
}

void UnitAllocator::splitBlock(uint32_t block, uint32_t from, uint32_t to) {
  uint32_t rest = unitsOfClass[from] - unitsOfClass[to];
  uint32_t p = block + bytes(unitsOfClass[to]);
  uint32_t j = classOf(rest);
  if (unitsOfClass[j] != rest) {
    --j;
    push(p, j);
    p += bytes(unitsOfClass[j]);
    rest -= unitsOfClass[j];
  }
  push(p, classOf(rest));
}

uint32_t UnitAllocator::expandUnits(uint32_t block, uint32_t n) {
  const uint32_t oldClass = classOf(n);
  if (oldClass == classOf(n + 1)) return block;
  const uint32_t grown = allocUnits(n + 1);
  if (grown == 0) return 0;
  std::memcpy(base_ + grown, base_ + block, bytes(n));
  push(block, oldClass);
  return grown;
}

uint32_t UnitAllocator::shrinkUnits(uint32_t block, uint32_t oldN, uint32_t newN) {
  const uint32_t oldClass = classOf(oldN);
  const uint32_t newClass = classOf(newN);
  if (oldClass == newClass) return block;
  if (freeLists_[newClass] != 0) {
    const uint32_t moved = pop(newClass);
    std::memcpy(base_ + moved, base_ + block, bytes(newN));
    push(block, oldClass);
    return moved;
  }
  splitBlock(block, oldClass, newClass);
  return block;
}

void UnitAllocator::freeUnits(uint32_t block, uint32_t n) { push(block, classOf(n)); }

void UnitAllocator::glueRemove(uint32_t b) {
  const uint32_t next = glueNext(b), prev = gluePrev(b);
  setGlueNext(prev, next);
  setGluePrev(next, prev);
}

// Whether the unit at b starts a free block of the glue list. b may be the guard unit behind the
// last one, whose stamp reads as 0, or lie in the untouched gap, whose first byte is cleared.
bool UnitAllocator::isGlueBlock(uint32_t b) const {
  return b <= heapEnd_ && load16(b) == glueStamp;
}

void UnitAllocator::glueFreeBlocks() {
  if (lowUnit_ != highUnit_) base_[lowUnit_] = 0;

  // Every free block into one list; each is inserted right after the sentinel.
  sentinelNext_ = sentinelPrev_ = 0;
  for (uint32_t k = 0; k < classCount; ++k) {
    while (freeLists_[k] != 0) {
      const uint32_t b = pop(k);
      const uint32_t first = sentinelNext_;
      setGlueNext(b, first);
      setGluePrev(b, 0);
      setGluePrev(first, b);
      sentinelNext_ = b;
      store16(b, glueStamp);
      store16(b + 2, unitsOfClass[k]);
    }
  }

  // Each block swallows the free blocks that follow it in memory.
  for (uint32_t b = sentinelNext_; b != 0; b = glueNext(b)) {
    for (;;) {
      const uint32_t units = load16(b + 2);
      const uint32_t after = b + bytes(units);
      if (!isGlueBlock(after)) break;
      const uint32_t afterUnits = load16(after + 2);
      if (units + afterUnits >= maxGluedUnits) break;
      glueRemove(after);
      store16(b + 2, static_cast<uint16_t>(units + afterUnits));
    }
  }

  // File the glued blocks: pieces of 128 units, then the rest on its class, a rest that is no
  // class size split into the next smaller class and a small tail.
  while (sentinelNext_ != 0) {
    uint32_t b = sentinelNext_;
    glueRemove(b);
    uint32_t units = load16(b + 2);
    for (; units > maxBlockUnits; units -= maxBlockUnits, b += bytes(maxBlockUnits)) {
      push(b, classCount - 1);
    }
    uint32_t i = classOf(units);
    if (unitsOfClass[i] != units) {
      --i;
      const uint32_t tail = units - unitsOfClass[i];
      push(b + bytes(units - tail), tail - 1);
    }
    push(b, i);
  }
}

}  // namespace yel
