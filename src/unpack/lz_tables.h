// Constants of the LZ method of unpack versions 29 and 36, shared by the decoder (src/unpack) and the
// encoder (src/pack): alphabet sizes, the symbol layout of the main code, and the length and
// distance slot tables. The distance slots are computed at compile time from their extra-bit counts
// rather than typed in, so a row can only be wrong if the counts are.
#pragma once

#include <cstdint>

namespace yel {

// The sliding window: 4 MiB, indices taken with the mask.
inline constexpr uint32_t lzWindowSize = 0x400000;
inline constexpr uint32_t lzWindowMask = lzWindowSize - 1;

// Filter blocks: the filter machine works in 0x40000 bytes of memory whose top 0x4000 are its work
// area (globals and static data); the block it filters lies below, so no block is longer.
inline constexpr uint32_t filterMachineMemory = 0x40000;
inline constexpr uint32_t filterWorkArea = 0x4000;
inline constexpr uint32_t maxFilterBlock = filterMachineMemory - filterWorkArea;  // 0x3C000

// Alphabet sizes of the five codes of an LZ block.
inline constexpr uint32_t lzMainSymbols = 299;
inline constexpr uint32_t lzDistSymbols = 60;
inline constexpr uint32_t lzLowDistSymbols = 17;
inline constexpr uint32_t lzRepLenSymbols = 28;
inline constexpr uint32_t lzLevelSymbols = 20;
// The four coded tables are sent as one sequence of code lengths, in this order.
inline constexpr uint32_t lzTableLengths =
    lzMainSymbols + lzDistSymbols + lzLowDistSymbols + lzRepLenSymbols;  // 404
inline constexpr uint32_t lzMaxCodeLength = 15;

// Symbols of the main code.
inline constexpr uint32_t lzSymEndOfBlock = 256;
inline constexpr uint32_t lzSymFilter = 257;
inline constexpr uint32_t lzSymRepeatLast = 258;   // repeat distance and length of the last match
inline constexpr uint32_t lzSymRepeatDist = 259;   // 259..262: one of the four recent distances
inline constexpr uint32_t lzSymShortMatch = 263;   // 263..270: length 2, short distance slot
inline constexpr uint32_t lzSymNewMatch = 271;     // 271..298: length slot of a new match

// Length slots: of new matches (main symbols 271..298, + 3) and of repeated distances (repLen
// code, + 2).
inline constexpr uint32_t lzLengthSlots = 28;
inline constexpr uint8_t lzLengthBase[lzLengthSlots] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,
                                                        12, 14, 16, 20, 24, 28, 32,  40,  48,  56,
                                                        64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t lzLengthExtraBits[lzLengthSlots] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                             1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                                             4, 4, 4, 4, 5, 5, 5, 5};

// Short matches (main symbols 263..270): distance = base + 1 + extra bits, length 2.
inline constexpr uint32_t lzShortSlots = 8;
inline constexpr uint8_t lzShortDistBase[lzShortSlots] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t lzShortDistExtraBits[lzShortSlots] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distances of new matches are long above 0x2000 and 0x40000: such matches carry one, then two
// more bytes of length than their slot says.
inline constexpr uint32_t lzLongDistance1 = 0x2000;
inline constexpr uint32_t lzLongDistance2 = 0x40000;
// Slots above this one code their distance's low four bits with the low-distance code.
inline constexpr uint32_t lzLastPlainDistSlot = 9;
// Low-distance symbol that repeats the previous low bits for this and 15 more long distances.
inline constexpr uint32_t lzLowDistRepeat = 16;
inline constexpr uint32_t lzLowDistRepeatCount = 15;

// Longest copy of one LZ event: slot 27 (224 + 31 extra) + 3, plus 2 for a distance of 0x40000
// or more. Symbol 258 repeats at most this; a repeated distance copies at most 224 + 31 + 2.
inline constexpr uint32_t lzMaxMatchLength = 224 + 31 + 3 + 2;  // 260

struct LzDistanceSlots {
  uint32_t base[lzDistSymbols];
  uint8_t extraBits[lzDistSymbols];
};

// Slots in order of increasing extra-bit count: 4 with 0 bits, 2 each for 1 to 15 bits, 14 with
// 16, none with 17, 12 with 18. Each slot's base is the running sum of 2^bits of those before it.
constexpr LzDistanceSlots makeLzDistanceSlots() {
  constexpr uint8_t slotsPerBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  LzDistanceSlots t{};
  uint32_t slot = 0, base = 0;
  for (uint32_t bits = 0; bits < 19; ++bits) {
    for (uint32_t k = 0; k < slotsPerBits[bits]; ++k) {
      t.base[slot] = base;
      t.extraBits[slot] = static_cast<uint8_t>(bits);
      base += 1u << bits;
      ++slot;
    }
  }
  return t;
}

inline constexpr LzDistanceSlots lzDistanceSlots = makeLzDistanceSlots();

static_assert(lzDistanceSlots.base[59] + (1u << lzDistanceSlots.extraBits[59]) == lzWindowSize,
              "the last distance slot must end exactly at the window size");
static_assert(lzDistanceSlots.base[34] == 131072 && lzDistanceSlots.extraBits[34] == 16);

}  // namespace yel
