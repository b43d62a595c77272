// The memory of the filter machine: 0x40000 addressable bytes, every address taken modulo that
// size, plus slack behind the end so that a 32-bit access at the last address stays inside the
// block. All reads and writes of filter programs and standard filters go through an address mask
// or a bound checked against `size`; nothing reaches outside `bytes`.
//
// Layout: the data block to filter at 0; the global area at 0x3C000 (the program's global bytes,
// then its static bytes); the stack from 0x40000 downwards. The first 64 bytes of the global area
// have the fixed layout given by the filter_globals offsets.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "unpack/lz_tables.h"
#include "util/memory.h"

namespace yel {

// Offsets in the global area.
namespace filter_globals {
inline constexpr uint32_t initialRegs = 0x00;    // R0 to R6, seven words
inline constexpr uint32_t resultSize = 0x1C;     // block length in; result length out
inline constexpr uint32_t resultAddress = 0x20;  // 0 in; address of the result out
inline constexpr uint32_t filePosLow = 0x24;     // output file position of the block
inline constexpr uint32_t filePosHigh = 0x28;
inline constexpr uint32_t useCount = 0x2C;   // 0 on the filter's first use
inline constexpr uint32_t fixedSize = 0x40;  // the record's extra global bytes follow
}  // namespace filter_globals

static_assert(std::endian::native == std::endian::little, "filter memory words are little-endian");

class FilterMemory {
 public:
  static constexpr uint32_t size = filterMachineMemory;  // 0x40000
  static constexpr uint32_t mask = size - 1;
  static constexpr uint32_t slack = 4;
  static constexpr uint32_t globalArea = maxFilterBlock;  // 0x3C000
  static constexpr uint32_t globalAreaSize = 0x2000;
  static_assert(globalArea + globalAreaSize <= size);

  FilterMemory() = default;
  ~FilterMemory() { heapRelease(bytes_); }
  FilterMemory(const FilterMemory&) = delete;
  FilterMemory& operator=(const FilterMemory&) = delete;

  // Allocates the block (zeroed, so that a first run reads defined bytes) unless it exists;
  // running out of memory ends the run like every other allocation of the core.
  void ensure() {
    if (bytes_ != nullptr) return;
    bytes_ = static_cast<uint8_t*>(heapAllocateChecked(size + slack));
    fillBytes(bytes_, 0, size + slack);
  }
  bool allocated() const { return bytes_ != nullptr; }
  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }

  uint8_t& byteAt(uint32_t address) { return bytes_[address & mask]; }
  // Little-endian words; the slack covers the three bytes past the last address.
  uint32_t word(uint32_t address) const { return load32(bytes_ + (address & mask)); }
  void setWord(uint32_t address, uint32_t value) { store32(bytes_ + (address & mask), value); }

  // Words are little-endian, as on the machines this runs on (checked below).
  static uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

 private:
  uint8_t* bytes_ = nullptr;
};

}  // namespace yel
