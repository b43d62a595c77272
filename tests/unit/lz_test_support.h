// Helpers shared by the LZ tests: decoding one entry from memory into memory, and a hand-coding
// writer for LZ blocks whose tables are flat (every symbol of a table has the same code length),
// so that each symbol's code is simply its number written with that many bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pack/bit_writer.h"
#include "unpack/lz_decoder.h"
#include "unpack/lz_tables.h"
#include "unpack/packed_stream.h"

namespace yel {

// The decoder's private state that tests look at or arrange.
struct LzDecoderTestAccess {
  static uint8_t* window(LzDecoder& decoder) { return decoder.window_; }
  static uint32_t winPos(const LzDecoder& decoder) { return decoder.winPos_; }
  static uint32_t flushedPos(const LzDecoder& decoder) { return decoder.flushedPos_; }
  static FilterScheduler& filters(LzDecoder& decoder) { return decoder.filters_; }
  static bool literalsPlain(const LzDecoder& decoder) { return decoder.literalsPlain_; }
};

}  // namespace yel

namespace yel::test {

// Decodes one entry of `packed` with `decoder` (which must have been init()ed and bound to
// `stream`) and returns the bytes written (at most outputLimit).
inline std::vector<uint8_t> decodeEntry(LzDecoder& decoder, PackedStream& stream,
                                        const std::vector<uint8_t>& packed, int64_t outputLimit,
                                        bool solid = false, uint32_t version = 29) {
  std::vector<uint8_t> out(static_cast<size_t>(outputLimit) + 1);
  stream.reset();
  stream.setMemorySource(packed.data(), static_cast<int64_t>(packed.size()));
  stream.setMemoryDestination(out.data(), static_cast<int32_t>(outputLimit));
  decoder.setOutputLimit(outputLimit);
  decoder.unpack(version, solid);
  out.resize(static_cast<size_t>(stream.unpackedWritten < outputLimit ? stream.unpackedWritten
                                                                       : outputLimit));
  return out;
}

// Hands out what it holds 1 to 7 bytes a call, whatever was asked: a source as short-handed as a
// pipe can be.
struct PieceSource final : PackedSource {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  uint32_t calls = 0;
  int32_t readPacked(uint8_t* buffer, uint32_t count) override {
    const size_t n = std::min<size_t>({count, bytes.size() - at, size_t{1 + calls++ % 7}});
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return static_cast<int32_t>(n);
  }
};

// Code lengths of the flat tables: main 9 bits (299 <= 512), distance 6, low distance 5,
// repeated lengths 5. Level code: all 20 level symbols 5 bits.
inline constexpr uint32_t flatMainBits = 9, flatDistBits = 6, flatLowBits = 5, flatRepLenBits = 5;

class FlatLzWriter {
 public:
  std::vector<uint8_t> bytes;
  BitWriter bits{bytes};
  uint32_t distBits = flatDistBits;
  // 4: the plain low-distance code (low values 4 bits each, no repeat symbol).
  uint32_t lowBits = flatLowBits;
  // The plain literal code instead of the flat main code: literals 0 to 254 eight bits (each its
  // own value as code), literal 255 nine bits, the end of block eleven, the others fifteen.
  bool plainLiterals = false;

  // A table header giving every symbol of each table its flat length (absolute lengths).
  void tables() {
    bits.alignToByte();
    bits.put(0, 2);  // LZ block, no delta against previous lengths
    for (uint32_t i = 0; i < lzLevelSymbols; ++i) bits.put(5, 4);
    for (uint32_t i = 0; i < lzTableLengths; ++i) {
      uint32_t len = i < lzMainSymbols ? mainLength(i)
                     : i < lzMainSymbols + lzDistSymbols ? flatDistBits
                     : i < lzMainSymbols + lzDistSymbols + lzLowDistSymbols - 1 ? lowBits
                     : i < lzMainSymbols + lzDistSymbols + lzLowDistSymbols
                         ? (lowBits == 4 ? 0 : lowBits)
                         : flatRepLenBits;
      level(len);
    }
  }
  void level(uint32_t symbol) { bits.put(symbol, 5); }
  uint32_t mainLength(uint32_t symbol) const {
    if (!plainLiterals) return flatMainBits;
    return symbol < 255 ? 8 : symbol == 255 ? 9 : symbol == lzSymEndOfBlock ? 11 : 15;
  }
  // The canonical codes: by length, then by symbol.
  void main(uint32_t symbol) {
    if (!plainLiterals) {
      bits.put(symbol, flatMainBits);
    } else if (symbol < 255) {
      bits.put(symbol, 8);
    } else if (symbol == 255) {
      bits.put(0x1FE, 9);
    } else if (symbol == lzSymEndOfBlock) {
      bits.put(0x7FC, 11);
    } else {
      bits.put(0x7FD0 + symbol - (lzSymEndOfBlock + 1), 15);
    }
  }
  void literal(uint8_t b) { main(b); }
  void literals(const char* text) {
    while (*text) literal(static_cast<uint8_t>(*text++));
  }
  // A new match with explicit slot choices: `length` before the long-distance bonus.
  void newMatch(uint32_t length, uint32_t distance, int lowSymbolOverride = -1) {
    uint32_t v = length - 3;
    uint32_t slot = 0;
    while (slot + 1 < lzLengthSlots && lzLengthBase[slot + 1] <= v) ++slot;
    main(lzSymNewMatch + slot);
    bits.put(v - lzLengthBase[slot], lzLengthExtraBits[slot]);
    uint32_t d = distance - 1;
    uint32_t ds = 0;
    while (ds + 1 < lzDistSymbols && lzDistanceSlots.base[ds + 1] <= d) ++ds;
    bits.put(ds, distBits);
    uint32_t extra = d - lzDistanceSlots.base[ds];
    uint32_t b = lzDistanceSlots.extraBits[ds];
    if (ds <= lzLastPlainDistSlot) {
      bits.put(extra, b);
    } else {
      if (b > 4) bits.put(extra >> 4, b - 4);
      if (lowSymbolOverride == -2) return;  // no low symbol: a low-distance repeat is running
      bits.put(lowSymbolOverride >= 0 ? static_cast<uint32_t>(lowSymbolOverride) : (extra & 15),
               lowBits);
    }
  }
  void repMatch(uint32_t k, uint32_t length) {
    main(lzSymRepeatDist + k);
    uint32_t v = length - 2;
    uint32_t slot = 0;
    while (slot + 1 < lzLengthSlots && lzLengthBase[slot + 1] <= v) ++slot;
    bits.put(slot, flatRepLenBits);
    bits.put(v - lzLengthBase[slot], lzLengthExtraBits[slot]);
  }
  void shortMatch(uint32_t distance) {
    uint32_t d = distance - 1;
    uint32_t slot = 0;
    while (slot + 1 < lzShortSlots && lzShortDistBase[slot + 1] <= d) ++slot;
    main(lzSymShortMatch + slot);
    bits.put(d - lzShortDistBase[slot], lzShortDistExtraBits[slot]);
  }
  // Symbol 256 then the entry-end form; bit 14: the next solid entry begins with tables.
  void endEntry(bool nextHasTables = false) {
    main(lzSymEndOfBlock);
    bits.put(nextHasTables ? 1 : 0, 2);
    bits.alignToByte();
  }
  // Symbol 256 then "new table follows" (the caller writes the table next).
  void endBlock() {
    main(lzSymEndOfBlock);
    bits.put(1, 1);
  }
  std::vector<uint8_t> finish() {
    bits.alignToByte();
    return bytes;
  }
};

}  // namespace yel::test
