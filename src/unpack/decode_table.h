// One canonical Huffman code of an LZ block and its symbol decoder.
//
// The code is defined by its limit table: limits[n] is the first left-aligned 16-bit code value
// too large for codes of n bits or fewer, and the symbol of a value v with length n is
// symbols[firstIndex[n] + ((v - limits[n-1]) >> (16 - n))], or symbols[0] when that index falls
// outside the alphabet. The table builder accepts any set of lengths, including over-full and
// incomplete ones: limits are capped at 0xFFFF, every slot of `symbols` that no symbol fills holds
// 0, and every bit pattern decodes to something, so decoding needs no checks.
//
// `quick` is only a speed-up on top of that definition: for the next `quickBits` bits it holds the
// symbol and length that the limit search would give whenever the length is quickBits or less
// (the result then depends on those bits alone, see decode_table.cpp), and 0 otherwise, in which
// case the limit search goes on from length quickBits + 1.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/lz_tables.h"

namespace yel {

struct DecodeTable {
  static constexpr uint32_t quickBits = 10;
  static constexpr uint32_t maxSymbols = lzMainSymbols;
  // quick entries: (length << quickLengthShift) | symbol; length 0 means "longer code".
  static constexpr uint32_t quickLengthShift = 12;
  static constexpr uint32_t quickSymbolMask = (1u << quickLengthShift) - 1;

  uint32_t symbolCount = 0;
  uint32_t limits[16] = {};
  uint32_t firstIndex[16] = {};
  uint16_t symbols[maxSymbols] = {};
  uint16_t quick[1u << quickBits] = {};
};

// Builds `table` from `count` code lengths (only their low four bits count; 0: symbol absent).
// `count` is at most DecodeTable::maxSymbols.
void makeDecodeTable(const uint8_t* lengths, DecodeTable& table, uint32_t count);

// The quick entries for `bits` bits of prefix (1 to 15) instead of quickBits: out[prefix] is
// (length << quickLengthShift) | symbol for every prefix whose code has at most `bits` bits, 0 for
// the others. makeDecodeTable fills `quick` with it; the fast LZ loop builds its wider tables on
// it. `out` holds 2^bits entries.
void fillPrefixCodes(const DecodeTable& table, uint32_t bits, uint16_t* out);

// The limit search for codes longer than quickBits. `bits` are the next 16 bits of input; returns
// the symbol and stores the code length in *length.
[[nodiscard]] uint32_t decodeLongSymbol(const DecodeTable& table, uint32_t bits, uint32_t* length);

// The plain definition, without the quick table (reference for tests).
[[nodiscard]] uint32_t decodeSymbolByLimits(const DecodeTable& table, uint32_t bits,
                                            uint32_t* length);

[[nodiscard]] inline uint32_t decodeSymbol(BitReader& input, const DecodeTable& table) {
  uint32_t bits = input.peek16();
  uint32_t entry = table.quick[bits >> (16 - DecodeTable::quickBits)];
  if (entry >> DecodeTable::quickLengthShift) {
    input.skipBits(entry >> DecodeTable::quickLengthShift);
    return entry & DecodeTable::quickSymbolMask;
  }
  uint32_t length;
  uint32_t symbol = decodeLongSymbol(table, bits, &length);
  input.skipBits(length);
  return symbol;
}

}  // namespace yel
