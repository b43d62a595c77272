// Canonical code tables: see header.
//
// Why the quick table is exact: for n <= quickBits a limit below the 0xFFFF cap is a multiple of
// 2^(16 - n), hence of 2^(16 - quickBits), so "v < limits[n]" has the same answer for every v with
// the same top quickBits bits; a capped limit is above every v (bit 0 of v is cleared, so
// v <= 0xFFFE). The index of a length-n code uses only the top n bits of v, because limits[n-1]
// (uncapped, or n would be smaller) is a multiple of 2^(17 - n). So each quick entry is computed
// with the plain definition from the representative v = prefix << (16 - quickBits).
#include "unpack/decode_table.h"

#include <cstring>

namespace yel {

void makeDecodeTable(const uint8_t* lengths, DecodeTable& table, uint32_t count) {
  uint32_t lenCount[16] = {};
  for (uint32_t i = 0; i < count; ++i) lenCount[lengths[i] & 15]++;
  lenCount[0] = 0;
  std::memset(table.symbols, 0, sizeof(table.symbols));

  table.limits[0] = 0;
  table.firstIndex[0] = 0;
  uint32_t code = 0;
  for (uint32_t n = 1; n < 16; ++n) {
    // code stays below 2^26 even for 299 symbols of length 1, so nothing overflows.
    code = 2 * (code + lenCount[n]);
    uint32_t limit = code << (15 - n);
    table.limits[n] = limit > 0xFFFF ? 0xFFFF : limit;
    table.firstIndex[n] = table.firstIndex[n - 1] + lenCount[n - 1];
  }

  uint32_t nextSlot[16];
  std::memcpy(nextSlot, table.firstIndex, sizeof(nextSlot));
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = lengths[i] & 15;
    if (len != 0) table.symbols[nextSlot[len]++] = static_cast<uint16_t>(i);
  }
  table.symbolCount = count;

  fillPrefixCodes(table, DecodeTable::quickBits, table.quick);
}

// The length found for successive prefixes never decreases, so one pass with a moving length
// suffices. The exactness argument of the file comment holds for any prefix width up to 15.
void fillPrefixCodes(const DecodeTable& table, uint32_t bits, uint16_t* out) {
  uint32_t n = 1;
  for (uint32_t prefix = 0; prefix < (1u << bits); ++prefix) {
    uint32_t v = prefix << (16 - bits);
    while (n <= bits && v >= table.limits[n]) ++n;
    if (n > bits) {
      // Every later prefix is at least as large: all of them need the long search.
      std::memset(&out[prefix], 0, ((1u << bits) - prefix) * sizeof(out[0]));
      break;
    }
    uint32_t index = table.firstIndex[n] + ((v - table.limits[n - 1]) >> (16 - n));
    if (index >= table.symbolCount) index = 0;
    out[prefix] = static_cast<uint16_t>((n << DecodeTable::quickLengthShift) | table.symbols[index]);
  }
}

uint32_t decodeLongSymbol(const DecodeTable& table, uint32_t bits, uint32_t* length) {
  uint32_t v = bits & 0xFFFE;
  uint32_t n = DecodeTable::quickBits + 1;
  while (n < 15 && v >= table.limits[n]) ++n;
  *length = n;
  uint32_t index = table.firstIndex[n] + ((v - table.limits[n - 1]) >> (16 - n));
  if (index >= table.symbolCount) index = 0;
  return table.symbols[index];
}

uint32_t decodeSymbolByLimits(const DecodeTable& table, uint32_t bits, uint32_t* length) {
  uint32_t v = bits & 0xFFFE;
  uint32_t n = 1;
  while (n < 15 && v >= table.limits[n]) ++n;
  *length = n;
  uint32_t index = table.firstIndex[n] + ((v - table.limits[n - 1]) >> (16 - n));
  if (index >= table.symbolCount) index = 0;
  return table.symbols[index];
}

}  // namespace yel
