// The LZ encoder of method 0x31..0x35 with unpack version 29: produces the packed data that
// LzDecoder reads. Hash chains over the 4 MiB window find matches; a parser with a bit-cost
// model chooses among literals, new matches (with the extra length that long distances carry),
// the four recent distances, symbol 258 (the last match again), short matches and lazy
// alternatives; blocks of tokens get their own Huffman tables (at most 15 bits), sent as a table
// header coded against the previous tables when that is shorter.
//
// With filters, an entry's bytes are forward-transformed block by block before they reach the
// window, and a filter record (symbol 257) sits right where each block begins: no token crosses a
// block's start, so every record names its block at distance 0 from the decoder's position. At
// -m4 and -m5 a table block also ends where a run of filter blocks of one kind begins or ends, so
// that code, tables and plain bytes get Huffman tables of their own.
//
// Entries are encoded one after the other through the same encoder. A solid entry continues the
// window, the recent distances and the previous tables of the entry before it, exactly as the
// decoder keeps them; a non-solid entry starts afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace yel {

// Speed/ratio levels of `yelpack a -m1` .. `-m5`.
struct LzLevel {
  uint32_t chainDepth;   // hash-chain candidates examined per position
  uint32_t niceLength;   // a match this long ends the search
  uint32_t lazySteps;    // 0: greedy; else how many following positions may defer a match
  uint32_t lazyBelow;    // only matches shorter than this are worth deferring
  uint32_t hashBits;     // size of the hash head table
  uint32_t chainBits;    // positions kept in the chains (new matches reach this far; <= 22)
  bool insertAll;        // insert every position of long matches into the chains
  bool optimal;          // binary trees (chainDepth: nodes per walk) and the price-based parse
  uint32_t chainKeyBytes = 4;  // bytes hashed into the chains (4 or 5): chain matches are this long
  // The plain four-bit low-distance code decodes faster: it is taken when it costs at most this
  // many 1/32 bits per long distance more than the block's own code.
  uint32_t plainLowAllowance = 0;
  // Bits a match must save over literals before the lazy parse takes it: each match costs the
  // decoder far more time than a literal, and a match that saves a few bits is not worth it.
  uint32_t matchPenalty = 0;
  // Literals 0 to 254 as the plain eight-bit code decode far faster (runs of them are copied from
  // the input): a block takes that code when it costs at most this many 1/32 bits per symbol
  // more than the block's own main code. Pays on data that does not compress.
  uint32_t plainLiteralAllowance = 0;
};
LzLevel lzLevel(int level);

// Tokens written by an encoder over its life, by kind.
struct LzTokenCounts {
  uint64_t literals = 0;
  uint64_t newMatches = 0;
  uint64_t shortMatches = 0;
  uint64_t recentDistances[4] = {};  // symbols 259..262
  uint64_t repeatLast = 0;           // symbol 258
  uint64_t filterRecords = 0;
};

class LzEncoder {
 public:
  // Level 1 (fastest) to 5 (smallest). `filters`: entries pass through the filter stage
  // (pack/filter_stage.h), and the blocks it chooses are announced as filter records.
  explicit LzEncoder(int level, bool filters = false);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Delivers up to n bytes of the entry at `to`: the count, or 0 or less when it cannot.
  using LzSource = std::function<int64_t(uint8_t* to, size_t n)>;

  // Appends the packed data of one entry of `size` bytes to `out`, pulling the bytes from `read`
  // as the window needs them (at most a few MiB are held at a time). `solid`: continue the state
  // of the previous entry (the first entry of an encoder is never solid). False when `read`
  // delivered less than `size`; the encoder's state is then unusable for a solid continuation.
  [[nodiscard]] bool encodeEntry(const LzSource& read, uint64_t size, bool solid,
                                 std::vector<uint8_t>& out);
  // The same from memory.
  void encodeEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>& out);

  // Tokens per block before a new table is sent (tests use small values to get many blocks).
  void setBlockTokens(uint32_t tokens) { blockTokens_ = tokens; }

  const LzTokenCounts& tokenCounts() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
  uint32_t blockTokens_;
  bool filters_;
};

// A source that delivers `size` bytes from memory (the bytes must outlive it).
LzEncoder::LzSource memorySource(const uint8_t* data, size_t size);

}  // namespace yel
