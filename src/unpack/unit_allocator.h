// The memory of the PPM model: one block, whose size a PPM block header declares (1 to 256 MiB),
// handed out in 12-byte units. The bottom part is the text area, growing upwards with the bytes
// the model has seen; above it lies the units area, cut from both ends of an untouched gap (state
// arrays from the low end, contexts from the high end) and recycled through 38 free lists of
// fixed block sizes. When the gap is used up, free blocks are glued together; when that does not
// help, units are taken from the unused top of the text area; when even that fails an allocation
// returns none and the model restarts.
//
// The exact sequence of these steps decides when the model runs out of memory, and so is part of
// the coded format: encoder and decoder must restart at the same symbol.
//
// Records are addressed by 32-bit offsets from the start of the memory. Offset 0 is the first
// text byte, never a record, and stands for "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace yel {

// The size classes of free blocks and, for each block size, the smallest class that holds it.
struct UnitClassTable {
  // 4 classes stepping by 1, 4 by 2, 4 by 3, 26 by 4.
  uint8_t unitsOfClass[38] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18,  21,  24,  28,
                              32, 36, 40, 44, 48, 52, 56, 60, 64, 68,  72,  76,  80,
                              84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  uint8_t classOfUnits[128] = {};
  constexpr UnitClassTable() {
    uint32_t c = 0;
    for (uint32_t n = 1; n <= 128; ++n) {
      if (unitsOfClass[c] < n) ++c;
      classOfUnits[n - 1] = static_cast<uint8_t>(c);
    }
  }
};
inline constexpr UnitClassTable unitClassTable{};

class UnitAllocator {
 public:
  static constexpr uint32_t unitSize = 12;
  static constexpr uint32_t classCount = 38;
  static constexpr uint32_t maxBlockUnits = 128;
  static constexpr uint32_t maxSizeMiB = 256;
  static constexpr const uint8_t* unitsOfClass = unitClassTable.unitsOfClass;

  UnitAllocator();
  ~UnitAllocator();
  UnitAllocator(const UnitAllocator&) = delete;
  UnitAllocator& operator=(const UnitAllocator&) = delete;

  // Holds sizeMiB (1 to 256) MiB of model memory. The size held already keeps the memory and its
  // contents; another size replaces it. Out of memory ends the run (new-handler).
  void reserve(uint32_t sizeMiB);
  void release();
  bool holdsMemory() const { return heapSize_ != 0; }
  // Declared size in bytes (0 when none is held), and what is really allocated: the whole units
  // of the declared size plus one unit (the guard that gluing looks at behind the last block).
  uint32_t heapSize() const { return heapSize_; }
  size_t allocatedBytes() const { return heapSize_ == 0 ? 0 : size_t{heapEnd_} + unitSize; }

  // Forgets every record: empty text area, empty free lists, the whole units area untouched.
  void resetHeap();

  // One unit for a context; 0 when none is left.
  uint32_t allocContext();
  // A block of n (1 to 128) units, rounded up to its class; 0 when none is left.
  uint32_t allocUnits(uint32_t n);
  // Grows a block of n units by one, keeping its first n units; 0 when none is left (the old
  // block then stays allocated).
  uint32_t expandUnits(uint32_t block, uint32_t n);
  // Shrinks a block of oldN units to newN, keeping its first newN units.
  uint32_t shrinkUnits(uint32_t block, uint32_t oldN, uint32_t newN);
  void freeUnits(uint32_t block, uint32_t n);

  // Stores one byte at textEnd and advances it. False when the text area is full (textEnd has
  // reached the units): the model must restart.
  bool appendText(uint8_t byte) {
    base_[textEnd_++] = byte;
    return textEnd_ < unitsBase_;
  }
  // Moves textEnd back by one byte (the model reuses its last text byte).
  void dropLastText() { --textEnd_; }

  uint8_t* base() { return base_; }
  const uint8_t* base() const { return base_; }
  // Next free byte of the text area; records lie above it.
  uint32_t textEnd() const { return textEnd_; }
  // Offset of the last unit: a unit at or below it lies entirely inside the memory.
  uint32_t heapEnd() const { return heapEnd_; }
  uint32_t unitsBase() const { return unitsBase_; }

  // For tests: the free blocks filed on a class, and the untouched gap.
  uint32_t freeBlocksOfClass(uint32_t k) const;
  uint32_t lowUnit() const { return lowUnit_; }
  uint32_t highUnit() const { return highUnit_; }
  // The smallest class holding `units` (1 to 128) units.
  static uint32_t classOf(uint32_t units) { return unitClassTable.classOfUnits[units - 1]; }

 private:

  uint32_t load32(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, base_ + off, 4);
    return v;
  }
  void store32(uint32_t off, uint32_t v) { std::memcpy(base_ + off, &v, 4); }
  uint16_t load16(uint32_t off) const {
    uint16_t v;
    std::memcpy(&v, base_ + off, 2);
    return v;
  }
  void store16(uint32_t off, uint16_t v) { std::memcpy(base_ + off, &v, 2); }
  static uint32_t bytes(uint32_t units) { return units * unitSize; }

  void push(uint32_t block, uint32_t k) {
    store32(block, freeLists_[k]);
    freeLists_[k] = block;
  }
  uint32_t pop(uint32_t k);
  uint32_t allocUnitsSlow(uint32_t k);
  void splitBlock(uint32_t block, uint32_t from, uint32_t to);
  void glueFreeBlocks();
  // The glue list: circular, doubly linked through the free blocks' headers; its sentinel is
  // offset 0, whose links live here.
  uint32_t glueNext(uint32_t b) const { return b == 0 ? sentinelNext_ : load32(b + 4); }
  uint32_t gluePrev(uint32_t b) const { return b == 0 ? sentinelPrev_ : load32(b + 8); }
  void setGlueNext(uint32_t b, uint32_t v) { b == 0 ? void(sentinelNext_ = v) : store32(b + 4, v); }
  void setGluePrev(uint32_t b, uint32_t v) { b == 0 ? void(sentinelPrev_ = v) : store32(b + 8, v); }
  void glueRemove(uint32_t b);
  bool isGlueBlock(uint32_t b) const;

  uint32_t heapSize_ = 0;
  uint8_t glueRetries_ = 0;
  uint8_t* base_ = nullptr;
  uint32_t lowUnit_ = 0;
  uint32_t highUnit_ = 0;
  uint32_t freeLists_[classCount] = {};
  uint32_t textEnd_ = 0;
  // Start of the units area; the text may not reach it. Units taken from the text side lower it.
  uint32_t unitsBase_ = 0;
  uint32_t heapEnd_ = 0;
  uint32_t sentinelNext_ = 0, sentinelPrev_ = 0;
};

}  // namespace yel
