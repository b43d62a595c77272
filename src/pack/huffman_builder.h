// Code lengths and canonical codes for the encoders' Huffman tables.
#pragma once

#include <cstdint>

namespace yel {

// Optimal code lengths for `count` symbol frequencies, limited to `maxLength` bits. Symbols with
// frequency 0 get length 0; a single used symbol gets length 1. When the plain Huffman lengths
// exceed the limit, over-long codes are cut to the limit and the code space is paid back by
// lengthening the cheapest shorter codes (the deepest ones first), which keeps the code complete.
void buildCodeLengths(const uint32_t* freqs, uint32_t count, uint32_t maxLength, uint8_t* lengths);

// Canonical codes for the lengths, as the decoder assigns them: by length, then by symbol value.
void buildCanonicalCodes(const uint8_t* lengths, uint32_t count, uint16_t* codes);

}  // namespace yel
