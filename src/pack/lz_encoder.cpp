// LZ encoder: see header.
//
// Buffer: the input passes through `buf`, two windows and a chunk long. Behind the parse position
// it keeps at least one window of history (what the decoder's window holds), in front of it at
// least `lookahead` bytes unless the entry ends there. When the buffer is full it slides by
// exactly one window, so the hash-chain links, indexed by position modulo the window, stay valid.
//
// Parsing: at each position the candidates are the four recent distances (and symbol 258 when
// the last match repeats exactly), the hash chain's matches of 4 (or 5) bytes and more, a match
// from the last occurrence of the first three bytes (new matches of length 3 exist only below
// distance 0x2000, so older occurrences are of no use), and a 2-byte short match from the last
// occurrence of the two bytes. Chains over a 4 MiB window miss the caches at almost every link,
// so depth is what the levels trade. Each is scored as the bits it saves
// against coding its bytes as literals, with prices taken from the code lengths of the previous
// block. With lazy steps, a match is deferred by a literal when the next position scores better.
#include "pack/lz_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <deque>

#include "pack/bit_writer.h"
#include "pack/filter_record.h"
#include "pack/filter_stage.h"
#include "pack/huffman_builder.h"
#include "pack/lz_match_finder.h"
#include "unpack/lz_tables.h"

namespace yel {

using pack::FilterBlock;
using pack::FilterStage;
using pack::FilterRecordWriter;

namespace {

constexpr uint32_t W = lzWindowSize;
constexpr uint32_t bufferChunk = 1u << 20;
constexpr uint32_t bufferSize = 2 * W + bufferChunk;
// Bytes in front of the parse position needed to see the longest match and one lazy step.
constexpr uint32_t lookahead = lzMaxMatchLength + 8;
constexpr uint32_t maxRepLength = 224 + 31 + 2;  // 257
constexpr uint32_t defaultBlockTokens = 1u << 17;
// With filters, -m4 and -m5 end a table block where the bytes change kind, at the start or end of
// a run of filter blocks of one kind, once it holds this many tokens: code, tables and plain bytes
// each get tables of their own (x86 corpus 8 MiB at -m5: 0.7 % smaller; 4096 tokens do worse, the
// tables' cost). Blocks of a kind this few bytes apart are one run.
constexpr uint32_t regionBlockTokens = 8192;
constexpr uint64_t regionGap = 4096;
static_assert(bufferChunk > lookahead + (1u << 16), "a slide must leave a window of history");

enum : uint8_t { tokLiteral, tokNew, tokShort, tokRep, tokRepeatLast, tokFilter };

struct Token {
  uint8_t kind;
  uint8_t rep;      // tokRep: which recent distance
  uint16_t length;  // match length; tokFilter: bytes of the record
  uint32_t value;   // literal byte or distance; tokFilter: where the record's bytes begin
};

struct Candidate {
  int32_t score = 0;  // bits saved against literals; a candidate is used only when above 0
  uint32_t length = 0;
  uint32_t distance = 0;
  uint8_t kind = tokLiteral;
  uint8_t rep = 0;
};

struct SlotTables {
  uint8_t lengthSlot[256];  // length - 3 (new) or length - 2 (repeated): slot
  uint8_t shortSlot[256];   // distance - 1 of a short match: slot
};

constexpr SlotTables makeSlotTables() {
  SlotTables t{};
  for (uint32_t slot = 0; slot < lzLengthSlots; ++slot)
    for (uint32_t v = lzLengthBase[slot]; v < lzLengthBase[slot] + (1u << lzLengthExtraBits[slot]); ++v)
      t.lengthSlot[v] = static_cast<uint8_t>(slot);
  for (uint32_t slot = 0; slot < lzShortSlots; ++slot)
    for (uint32_t v = lzShortDistBase[slot]; v < lzShortDistBase[slot] + (1u << lzShortDistExtraBits[slot]); ++v)
      t.shortSlot[v] = static_cast<uint8_t>(slot);
  return t;
}
constexpr SlotTables slotTables = makeSlotTables();

// Slot of distance - 1.
inline uint32_t distanceSlot(uint32_t v) {
  if (v < 4) return v;
  if (v < 131072) {
    uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(v));
    return 2 * k + ((v >> (k - 1)) & 1);
  }
  if (v < 1048576) return 34 + ((v - 131072) >> 16);
  return 48 + ((v - 1048576) >> 18);
}

inline uint32_t lengthBonus(uint32_t distance) {
  return (distance >= lzLongDistance1 ? 1u : 0u) + (distance >= lzLongDistance2 ? 1u : 0u);
}

inline uint32_t matchLength(const uint8_t* a, const uint8_t* b, uint32_t max) {
  return commonLength(a, b, 0, max);
}

// Level-code symbols of one table header's 404 lengths, coded against `previous`.
struct LevelItem {
  uint8_t symbol;
  uint8_t extraBits;
  uint8_t extra;
};

void levelItems(const uint8_t* lengths, const uint8_t* previous, std::vector<LevelItem>& items) {
  items.clear();
  for (uint32_t i = 0; i < lzTableLengths;) {
    uint32_t len = lengths[i];
    uint32_t run = 1;
    while (i + run < lzTableLengths && lengths[i + run] == len) ++run;
    if (len == 0 && run >= 3) {
      uint32_t n = std::min(run, 138u);
      if (n >= 11) items.push_back({19, 7, static_cast<uint8_t>(n - 11)});
      else items.push_back({18, 3, static_cast<uint8_t>(n - 3)});
      i += n;
      continue;
    }
    // A run of the previous length: symbols 16/17 repeat the length just before them.
    if (i > 0 && lengths[i - 1] == len && run >= 3) {
      uint32_t n = std::min(run, 138u);
      if (n >= 11) items.push_back({17, 7, static_cast<uint8_t>(n - 11)});
      else items.push_back({16, 3, static_cast<uint8_t>(n - 3)});
      i += n;
      continue;
    }
    items.push_back({static_cast<uint8_t>((len - previous[i]) & 15), 0, 0});
    ++i;
  }
}

struct LevelCode {
  uint8_t lengths[lzLevelSymbols];
  uint16_t codes[lzLevelSymbols];
  uint64_t bits;  // header size in bits: level lengths + coded items
};

void buildLevelCode(const std::vector<LevelItem>& items, LevelCode& code) {
  uint32_t freqs[lzLevelSymbols] = {};
  for (const LevelItem& item : items) freqs[item.symbol]++;
  buildCodeLengths(freqs, lzLevelSymbols, 15, code.lengths);
  buildCanonicalCodes(code.lengths, lzLevelSymbols, code.codes);
  uint64_t bits = 2;
  for (uint32_t i = 0; i < lzLevelSymbols;) {
    if (code.lengths[i] == 0) {
      uint32_t run = 1;
      while (i + run < lzLevelSymbols && code.lengths[i + run] == 0) ++run;
      if (run >= 3) {
        run = std::min(run, 17u);
        bits += 8;
        i += run;
        continue;
      }
    }
    bits += code.lengths[i] == 15 ? 8 : 4;
    ++i;
  }
  for (const LevelItem& item : items) bits += code.lengths[item.symbol] + item.extraBits;
  code.bits = bits;
}

// What a block's tokens need from the tables: symbol frequencies and, for the long distances,
// the low-distance symbol of each (0xFF: none, the decoder repeats the previous low bits).
struct BlockAnalysis {
  uint32_t mainFreq[lzMainSymbols] = {}, distFreq[lzDistSymbols] = {},
           lowFreq[lzLowDistSymbols] = {}, repLenFreq[lzRepLenSymbols] = {};
  std::vector<uint8_t> lowSymbol;
  uint32_t lowPrevEnd = 0, repeatsEnd = 0;
  bool codable = true;  // false: a carried-over low-distance repeat does not fit the block
};

// The four code-length tables inside one array of lzTableLengths, in the order of the table
// header (Byte: uint8_t or const uint8_t).
template <typename Byte>
struct TableParts {
  Byte* main;
  Byte* dist;
  Byte* low;
  Byte* repLen;
  explicit TableParts(Byte* lengths)
      : main(lengths),
        dist(main + lzMainSymbols),
        low(dist + lzDistSymbols),
        repLen(low + lzLowDistSymbols) {}
};

// Bits of the symbols' codes under `lengths`; UINT64_MAX when a used symbol has no code.
uint64_t codeBits(const BlockAnalysis& a, const uint8_t* lengths) {
  uint64_t bits = 0;
  auto add = [&](const uint32_t* freq, const uint8_t* len, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      if (freq[i] == 0) continue;
      if (len[i] == 0) return false;
      bits += uint64_t{freq[i]} * len[i];
    }
    return true;
  };
  if (!add(a.mainFreq, lengths, lzMainSymbols) ||
      !add(a.distFreq, lengths + lzMainSymbols, lzDistSymbols) ||
      !add(a.lowFreq, lengths + lzMainSymbols + lzDistSymbols, lzLowDistSymbols) ||
      !add(a.repLenFreq, lengths + lzMainSymbols + lzDistSymbols + lzLowDistSymbols,
           lzRepLenSymbols))
    return UINT64_MAX;
  return bits;
}

// Code lengths for the analysed frequencies, at most lzMaxCodeLength bits.
void buildTableLengths(const BlockAnalysis& a, uint8_t* lengths) {
  TableParts t(lengths);
  buildCodeLengths(a.mainFreq, lzMainSymbols, lzMaxCodeLength, t.main);
  buildCodeLengths(a.distFreq, lzDistSymbols, lzMaxCodeLength, t.dist);
  buildCodeLengths(a.lowFreq, lzLowDistSymbols, lzMaxCodeLength, t.low);
  buildCodeLengths(a.repLenFreq, lzRepLenSymbols, lzMaxCodeLength, t.repLen);
}

// The plain low-distance code: four bits for each of the 16 low values, no repeat symbol. The
// decoder reads those bits along with the distance's other extra bits, a look-up less per match.
void setPlainLowCode(uint8_t* lengths) {
  TableParts t(lengths);
  for (uint32_t i = 0; i < lzLowDistSymbols; ++i) t.low[i] = i < 16 ? 4 : 0;
}

// The plain literal code: eight bits for literals 0 to 254, which a canonical code then gives
// codes equal to their values; every other symbol in use shares the one eight-bit code left
// (literal 255 among them, when it is used). The decoder copies runs of such literals.
void plainLiteralLengths(const uint32_t* mainFreq, uint8_t* mainLengths) {
  constexpr uint32_t plainCount = 255;
  constexpr uint32_t restCount = lzMainSymbols - plainCount;
  uint8_t rest[restCount];
  buildCodeLengths(mainFreq + plainCount, restCount, lzMaxCodeLength - 8, rest);
  for (uint32_t i = 0; i < plainCount; ++i) mainLengths[i] = 8;
  for (uint32_t i = 0; i < restCount; ++i)
    mainLengths[plainCount + i] = rest[i] ? static_cast<uint8_t>(rest[i] + 8) : 0;
}

bool isPlainLowCode(const uint8_t* lengths) {
  TableParts t(lengths);
  for (uint32_t i = 0; i < lzLowDistSymbols; ++i) {
    if (t.low[i] != (i < 16 ? 4 : 0)) return false;
  }
  return true;
}

// The level code's own lengths, 4 bits each: a run of zeros as 15 and its length, a 15 as 15
// and 0.
void writeLevelLengths(BitWriter& out, const LevelCode& code) {
  for (uint32_t i = 0; i < lzLevelSymbols;) {
    uint32_t len = code.lengths[i];
    if (len == 0) {
      uint32_t run = 1;
      while (i + run < lzLevelSymbols && code.lengths[i + run] == 0) ++run;
      if (run >= 3) {
        run = std::min(run, 17u);
        out.put(15, 4);
        out.put(run - 2, 4);
        i += run;
        continue;
      }
    }
    out.put(len, 4);
    if (len == 15) out.put(0, 4);
    ++i;
  }
}

}  // namespace

LzLevel lzLevel(int level) {
  // Measured on 16 MiB of the benchmark corpus (2026-12, gcc 12, thread CPU time, 2-core
  // machine), bytes/packed and MB/s: text -m1 3.42 at 58, -m3 3.66 at 21, -m5 4.08 at 0.5; x86
  // code -m1 2.59 at 35, -m3 2.75 at 12, -m5 2.83 at 1.0; gzip -9 3.43 at 17 and 2.54 at 6.2.
  // -m4 and -m5 now walk binary trees and parse by price (4 MiB of text, thread CPU time on a
  // loaded machine: -m3 3.94 at 18, -m4 4.42 at 3.2, -m5 4.62 at 1.7; the walk's depth matters
  // little there, its cache misses and the parse's work per position do).
  // -m3's chains reach 512 KiB: with one-word links its tables then stay within a core's
  // second-level cache, which 1 MiB of reach did not; what the shorter reach costs, a deeper walk
  // wins back (16 MiB, same run: sizes 0.931, 0.925 and 0.959 of gzip -9's on text, x86 and
  // mixed, as before, at 1.3x to 1.9x the speed it had). Its chains hash five bytes: a four-byte
  // key filled text's chains with words' common endings, and the walk's depth went on those; a
  // match of four nearby bytes is still found from the last occurrence of the first three. Sizes
  // 0.926, 0.925, 0.959 with a third fewer links walked.
  // The fast levels trade a little size for decoding speed: the plain low-distance code (48 MiB
  // files, -m3: x86 code 0.2 % larger, decoded 7 % faster; mixed 0.1 %, 6 %; text no change) and
  // a match must save 6 bits (x86 1.6 % larger, 4-6 % faster; mixed 0.7 %, 1-2 %; text 0.4 %
  // smaller). 4 bits gave x86 half the speed for half the size, 8 cost x86 4 %.
  // Blocks that do not compress take the plain literal code at a cost of up to 1/32 bit per symbol
  // (48 MiB, -m3: random bytes decode 3.7x as fast, 0.004 % larger; mixed 7-9 % faster, 0.03 %
  // larger; text and x86 code unchanged). A larger allowance cost more size and gained nothing.
  switch (level) {
    case 1: return {4, 24, 0, 0, 16, 18, false, false, 4, 8, 6, 1};
    case 2: return {6, 32, 1, 12, 17, 20, false, false, 4, 8, 6, 1};
    case 3: return {8, 48, 1, 24, 17, 19, false, false, 5, 8, 6, 1};
    case 4: return {8, 32, 0, 0, 18, 0, true, true};
    default: return {48, 160, 0, 0, 20, 0, true, true};
  }
}

struct LzEncoder::State {
  LzLevel level;
  std::vector<uint8_t> buf;
  uint32_t filled = 0;    // valid bytes in buf
  uint32_t pos = 0;       // parse position
  uint32_t inserted = 0;  // positions below this are in the hash chains
  std::vector<uint32_t> head;   // hash of 4 bytes -> position + 1
  // Chain links by position modulo the chain size (at most W; lower levels keep fewer, which bounds
  // their new-match distances and keeps the table small enough for the caches), one word each: in
  // the low chainBits bits how far back the earlier position with the same hash lies (0: none in
  // reach), above them a tag of the four bytes at the position from a second hash, so that almost
  // every hash collision is rejected without touching `buf` (each link may be a cache miss
  // already; this saves the second one). The walk reads the bytes for every tag that agrees.
  // Being relative, the links stay valid when the buffer slides; a slide by W keeps every slot
  // index, as W is a multiple of the size.
  std::vector<uint32_t> links;
  uint32_t chainMask;
  std::vector<uint32_t> head3;  // hash of 3 bytes -> last position + 1 (length-3 matches)
  std::vector<uint32_t> head2;  // 2 bytes -> last position + 1 (short matches)
  uint32_t hashShift;
  bool started = false;

  // The decoder's state that the parse and the block writer must mirror.
  uint32_t rep[4] = {};
  uint32_t lastLength = 0;
  uint8_t prevLengths[lzTableLengths] = {};
  uint32_t lowPrev = 0, lowRepeats = 0;  // low-distance state at the end of the last block

  // Prices (bits) from the previous block's code lengths.
  uint32_t mainPrice[lzMainSymbols];
  uint32_t distPrice[lzDistSymbols];
  uint32_t lowPrice[lzLowDistSymbols];
  uint32_t repLenPrice[lzRepLenSymbols];
  uint32_t literalAverage;  // average literal price, in 1/16 bits

  std::vector<Token> tokens;
  std::vector<LevelItem> items, itemsOther;

  // Filters: the blocks still to announce (entry positions; the entry's first byte lies at buffer
  // position -bufOrigin), the buffer position of the next one, and the writer of their records
  // (which mirrors the decoder's filter state).
  std::deque<FilterBlock>* filterBlocks = nullptr;
  int64_t bufOrigin = 0;
  uint32_t filterAt = UINT32_MAX;
  uint32_t matchLimit = 0;  // matches end here: the buffer's end, or the next block's start
  FilterRecordWriter recordWriter;
  std::vector<uint8_t> records;  // the bytes of the block's filter records
  // The block announced last, the buffer position where its run ends when plain bytes or another
  // kind follow, and whether the table block ends at the parse position (see regionBlockTokens).
  FilterBlock lastBlock;
  uint32_t runEnd = UINT32_MAX;
  bool blockEnds = false;

  explicit State(int levelNumber) : level(lzLevel(levelNumber)) {
    buf.resize(bufferSize + 16);
    if (level.optimal) {
      tree = std::make_unique<BinaryTreeFinder>(level.hashBits, level.chainDepth);
      nodes.resize(optimalSpan + lzMaxMatchLength + 2);
    } else {
      head.assign(size_t{1} << level.hashBits, 0);
      links.assign(size_t{1} << level.chainBits, 0);
    }
    chainMask = (1u << level.chainBits) - 1;
    head3.assign(65536, 0);
    head2.assign(65536, 0);
    hashShift = 32 - level.hashBits;
    resetPrices();
  }

  void resetPrices() {
    for (uint32_t i = 0; i < lzMainSymbols; ++i) mainPrice[i] = i < 256 ? 8 : 7;
    for (uint32_t& p : distPrice) p = 6;
    for (uint32_t& p : lowPrice) p = 4;
    for (uint32_t& p : repLenPrice) p = 4;
    literalAverage = 8 * 16;
    deriveLengthCosts();
  }

  // Whole-length prices of the optimal parse: symbol and extra bits of a new match's length for
  // each length bonus (lengths it cannot code cost `unusable`), and of a repeated distance's.
  static constexpr uint32_t unusable = 1u << 20;
  void deriveLengthCosts() {
    for (uint32_t bonus = 0; bonus < 3; ++bonus) {
      for (uint32_t len = 0; len <= lzMaxMatchLength; ++len) {
        uint32_t cost = unusable;
        if (len >= 3 + bonus && len <= 258 + bonus) {
          const uint32_t slot = slotTables.lengthSlot[len - 3 - bonus];
          cost = mainPrice[lzSymNewMatch + slot] + lzLengthExtraBits[slot];
        }
        newLengthCost[bonus][len] = cost;
      }
    }
    for (uint32_t len = 2; len <= maxRepLength; ++len) {
      const uint32_t slot = slotTables.lengthSlot[len - 2];
      repLengthCost[len] = repLenPrice[slot] + lzLengthExtraBits[slot];
    }
  }

  void resetAll() {
    filled = pos = inserted = 0;
    if (tree) tree->reset();
    std::fill(head.begin(), head.end(), 0);
    std::fill(links.begin(), links.end(), 0);
    std::fill(head3.begin(), head3.end(), 0);
    std::fill(head2.begin(), head2.end(), 0);
    std::memset(rep, 0, sizeof(rep));
    lastLength = 0;
    std::memset(prevLengths, 0, sizeof(prevLengths));
    lowPrev = lowRepeats = 0;
    resetPrices();
    recordWriter.reset();
    started = true;
  }

  void updateFilterAt() {
    filterAt = filterBlocks && !filterBlocks->empty()
                   ? static_cast<uint32_t>(int64_t(filterBlocks->front().start) - bufOrigin)
                   : UINT32_MAX;
  }

  // The record of the next block, which starts at the parse position.
  void emitFilterRecord();

  // The chains' key at p: its first chainKeyBytes bytes (8 may be read: the buffer has room).
  uint32_t chainKey(uint32_t p) const {
    if (level.chainKeyBytes == 4) {
      uint32_t v;
      std::memcpy(&v, buf.data() + p, 4);
      return v;
    }
    uint64_t v;
    std::memcpy(&v, buf.data() + p, 8);
    if constexpr (std::endian::native == std::endian::little) v <<= 24;
    else v >>= 24;
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> 32);
  }
  uint32_t headIndex(uint32_t key) const { return (key * 2654435761u) >> hashShift; }
  // The link's tag of a chain key, already in place above the distance bits.
  uint32_t linkTag(uint32_t key) const { return (key * 0x85EBCA77u) & ~chainMask; }
  // Of the three bytes at p, from the four there (bytes as memory holds them).
  static uint32_t hash3Of(uint32_t bytes) {
    uint32_t v = bytes >> 8;  // first byte highest
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(bytes) >> 8;
    return (v * 2654435761u) >> 16;
  }
  uint32_t hash3(uint32_t p) const {
    uint32_t bytes;
    std::memcpy(&bytes, buf.data() + p, 4);
    return hash3Of(bytes);
  }

  void insertUpTo(uint32_t end) {
    uint32_t last = filled >= 4 ? filled - 3 : 0;  // positions with 4 bytes to hash
    if (end > last) end = last;
    for (uint32_t p = inserted; p < end; ++p) {
      uint32_t bytes;
      std::memcpy(&bytes, buf.data() + p, 4);
      const uint32_t key = chainKey(p);
      const uint32_t h = headIndex(key);
      const uint32_t back = p + 1 - head[h];  // head[h] <= p
      links[p & chainMask] = linkTag(key) | (back <= chainMask ? back : 0);
      head[h] = p + 1;
      head3[hash3Of(bytes)] = p + 1;
      head2[(uint32_t{buf[p]} << 8) | buf[p + 1]] = p + 1;
    }
    if (end > inserted) inserted = end;
  }

  void slide() {
    std::memmove(buf.data(), buf.data() + W, filled - W);
    filled -= W;
    pos -= W;
    inserted -= W;
    bufOrigin += W;
    updateFilterAt();
    if (runEnd != UINT32_MAX) runEnd = runEnd > W ? runEnd - W : 0;
    auto shift = [](uint32_t& v) { v = v > W ? v - W : 0; };
    for (uint32_t& v : head) shift(v);
    for (uint32_t& v : head3) shift(v);
    for (uint32_t& v : head2) shift(v);
    if (tree) tree->slide(W);
    cacheIndex.clear();
  }

  int32_t newMatchCost(uint32_t length, uint32_t distance) const {
    uint32_t slot = slotTables.lengthSlot[length - 3 - lengthBonus(distance)];
    uint32_t ds = distanceSlot(distance - 1);
    uint32_t b = lzDistanceSlots.extraBits[ds];
    uint32_t cost = mainPrice[lzSymNewMatch + slot] + lzLengthExtraBits[slot] + distPrice[ds];
    if (ds <= lzLastPlainDistSlot) cost += b;
    else cost += (b - 4) + lowPrice[(distance - 1) & 15];
    return static_cast<int32_t>(cost);
  }
  int32_t repCost(uint32_t k, uint32_t length) const {
    uint32_t slot = slotTables.lengthSlot[length - 2];
    return static_cast<int32_t>(mainPrice[lzSymRepeatDist + k] + repLenPrice[slot] + lzLengthExtraBits[slot]);
  }
  int32_t shortCost(uint32_t distance) const {
    uint32_t slot = slotTables.shortSlot[distance - 1];
    return static_cast<int32_t>(mainPrice[lzSymShortMatch + slot] + lzShortDistExtraBits[slot]);
  }
  int32_t saving(uint32_t length, int32_t cost) const {
    return static_cast<int32_t>((length * literalAverage) >> 4) - cost;
  }

  // Best candidate at p; all positions before p are in the chains, p is not.
  Candidate best(uint32_t p) const {
    Candidate c;
    uint32_t avail = matchLimit - p;
    uint32_t maxLen = std::min(avail, lzMaxMatchLength);
    if (maxLen < 2) return c;
    const uint8_t* cur = buf.data() + p;
    uint32_t repLens[4] = {};
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t d = rep[k];
      if (d == 0 || d > p) continue;
      uint32_t len = matchLength(cur, cur - d, std::min(maxLen, maxRepLength));
      repLens[k] = len;
      if (len < 2) continue;
      int32_t s = saving(len, repCost(k, len));
      if (s > c.score) c = {s, len, d, tokRep, static_cast<uint8_t>(k)};
    }
    if (lastLength != 0 && repLens[0] >= lastLength) {
      int32_t s = saving(lastLength, static_cast<int32_t>(mainPrice[lzSymRepeatLast]));
      if (s > c.score) c = {s, lastLength, rep[0], tokRepeatLast, 0};
    }
    uint32_t bestLen = 3;
    if (maxLen >= 4) {
      // The chains' links are cache misses: the head slot of a position ahead, and the first
      // link of a nearer one, are fetched while this position's chain is walked.
      if (avail >= 24) {
        __builtin_prefetch(&head[headIndex(chainKey(p + 16))]);
        const uint32_t ahead = head[headIndex(chainKey(p + 8))];
        if (ahead != 0) __builtin_prefetch(&links[(ahead - 1) & chainMask]);
      }
      const uint32_t key = chainKey(p);
      const uint32_t tag = linkTag(key);
      uint32_t link = head[headIndex(key)];
      uint32_t depth = level.chainDepth;
      while (link != 0 && depth-- > 0) {
        uint32_t q = link - 1;
        uint32_t d = p - q;
        if (d > chainMask + 1) break;  // its link slot has been reused (and the match is too far)
        const uint32_t l = links[q & chainMask];
        const uint32_t back = l & chainMask;
        link = back < link ? link - back : 0;
        if ((l & ~chainMask) != tag) continue;
        const uint8_t* candidate = buf.data() + q;
        if (bestLen < maxLen && candidate[bestLen] != cur[bestLen]) continue;
        uint32_t len = matchLength(cur, candidate, maxLen);
        if (len <= bestLen) continue;
        bestLen = len;
        uint32_t bonus = lengthBonus(d);
        if (len < 3 + bonus) continue;
        if (len > 258 + bonus) len = 258 + bonus;
        if (d == rep[0] || d == rep[1] || d == rep[2] || d == rep[3]) continue;
        int32_t s = saving(len, newMatchCost(len, d));
        if (s > c.score) c = {s, len, d, tokNew, 0};
        if (len >= level.niceLength) break;
      }
    }
    // Length 3 is only possible below distance 0x2000: the latest occurrence is enough. The
    // match there may be longer than the chains find (they hash more bytes, or their walk ended).
    if (bestLen < level.chainKeyBytes && maxLen >= 3) {
      uint32_t q = head3[hash3(p)];
      if (q != 0 && p - (q - 1) < lzLongDistance1) {
        uint32_t d = p - (q - 1);
        const uint32_t len = matchLength(cur, cur - d, std::min(maxLen, 258u));
        if (len >= 3 && d != rep[0] && d != rep[1] && d != rep[2] &&
            d != rep[3]) {
          int32_t s = saving(len, newMatchCost(len, d));
          if (s > c.score) c = {s, len, d, tokNew, 0};
        }
      }
    }
    if (c.length < 3) {
      uint32_t q = head2[(uint32_t{cur[0]} << 8) | cur[1]];
      if (q != 0 && p - (q - 1) <= 256 && q - 1 < p) {
        uint32_t d = p - (q - 1);
        int32_t s = saving(2, shortCost(d));
        if (s > c.score) c = {s, 2, d, tokShort, 0};
      }
    }
    return c;
  }

  void emit(const Candidate& c) {
    Token t{c.kind, c.rep, static_cast<uint16_t>(c.length), c.distance};
    switch (c.kind) {
      case tokNew:
      case tokShort:
        rep[3] = rep[2];
        rep[2] = rep[1];
        rep[1] = rep[0];
        rep[0] = c.distance;
        break;
      case tokRep:
        for (uint32_t i = c.rep; i > 0; --i) rep[i] = rep[i - 1];
        rep[0] = c.distance;
        break;
      default:
        break;
    }
    lastLength = c.length;
    tokens.push_back(t);
  }

  void emitLiteral(uint32_t p) { tokens.push_back({tokLiteral, 0, 1, buf[p]}); }

  // ---- The optimal levels ----
  //
  // From the parse position, every position of a stretch is reached at its lowest price so far
  // (in bits, from the previous block's code lengths) by a literal, a repeated distance of every
  // useful length, symbol 258, a short match, a length-3 match and the tree's matches of every
  // length they cover. A position's recent distances and last length are those of its cheapest
  // path. The stretch ends where no token reaches beyond the position being looked at (every
  // path meets there), after optimalSpan positions, or at a match of niceLength or more, which is
  // taken as it is; the cheapest path to its end becomes the tokens.
  static constexpr uint32_t optimalSpan = 2048;

  struct OptNode {
    uint32_t price;
    uint32_t from;      // the node the token to this one starts at
    uint32_t distance;  // of the token (a repeated one: the distance it repeats)
    uint16_t length;    // of the token (1: a literal)
    uint8_t kind;
    uint8_t rep;
    uint32_t reps[4];   // the recent distances and the last length after the path
    uint32_t lastLength;
  };
  std::unique_ptr<BinaryTreeFinder> tree;
  std::vector<OptNode> nodes;
  std::vector<uint32_t> path;
  LzMatch matches[BinaryTreeFinder::maxMatches];
  uint32_t newLengthCost[3][lzMaxMatchLength + 1];
  uint32_t repLengthCost[maxRepLength + 1] = {};

  // An entry has no code lengths of its own to price its first tokens with: its first stretch
  // (up to estimateSpan bytes) is parsed twice, first with the default prices, then with prices from the
  // code lengths of that first parse. The second parse reads the matches that the first one
  // found (the tree already holds those positions) from `cache`: per position from cacheStart an
  // index into cacheData (noCache: none), where the entry holds the count of tree matches and the
  // previous occurrences of the two and three bytes, and the matches follow.
  static constexpr uint32_t estimateSpan = 1u << 18;
  static constexpr uint32_t noCache = UINT32_MAX;
  bool estimatePending = false;
  uint32_t cacheStart = 0;
  std::vector<uint32_t> cacheIndex;
  std::vector<LzMatch> cacheData;

  uint32_t distanceCost(uint32_t distance) const {
    const uint32_t ds = distanceSlot(distance - 1);
    const uint32_t b = lzDistanceSlots.extraBits[ds];
    if (ds <= lzLastPlainDistSlot) return distPrice[ds] + b;
    return distPrice[ds] + (b - 4) + lowPrice[(distance - 1) & 15];
  }

  void noteShort(uint32_t q) {
    head3[hash3(q)] = q + 1;
    head2[(uint32_t{buf[q]} << 8) | buf[q + 1]] = q + 1;
  }
  uint32_t insertLimit() const { return filled >= 4 ? filled - 3 : 0; }
  // Inserts the positions before p into the tree and the short-match tables.
  void treeSkipTo(uint32_t p) {
    const uint32_t to = std::min(p, insertLimit());
    for (; inserted < to; ++inserted) {
      tree->insert(buf.data(), inserted, std::min(filled - inserted, lzMaxMatchLength));
      noteShort(inserted);
    }
  }

  void applyToken(OptNode& node, const OptNode& from) const {
    std::memcpy(node.reps, from.reps, sizeof node.reps);
    node.lastLength = from.lastLength;
    if (node.kind == tokNew || node.kind == tokShort) {
      node.reps[3] = node.reps[2];
      node.reps[2] = node.reps[1];
      node.reps[1] = node.reps[0];
      node.reps[0] = node.distance;
      node.lastLength = node.length;
    } else if (node.kind == tokRep) {
      for (uint32_t i = node.rep; i > 0; --i) node.reps[i] = node.reps[i - 1];
      node.reps[0] = node.distance;
      node.lastLength = node.length;
    }
  }

  void relax(uint32_t to, uint32_t price, uint32_t from, uint8_t kind, uint8_t repIndex,
             uint32_t length, uint32_t distance, uint32_t& lastPos) {
    while (lastPos < to) nodes[++lastPos].price = UINT32_MAX;
    OptNode& n = nodes[to];
    if (price >= n.price) return;
    n.price = price;
    n.from = from;
    n.distance = distance;
    n.length = static_cast<uint16_t>(length);
    n.kind = kind;
    n.rep = repIndex;
  }

  // Whether `next` goes on with the run of `lastBlock`'s kind.
  bool continuesRun(const FilterBlock& next) const {
    const bool sameKind = pack::isX86(next.kind)
                              ? pack::isX86(lastBlock.kind)
                              : next.kind == lastBlock.kind &&
                                    next.channels == lastBlock.channels &&
                                    next.stride == lastBlock.stride;
    return sameKind && lastBlock.kind != StandardFilter::none &&
           next.start <= lastBlock.start + lastBlock.length + regionGap;
  }

  void parseOptimal(uint32_t end, uint32_t blockTokens) {
    while (pos < end && tokens.size() < blockTokens) {
      const bool runStarts = pos == filterAt && !continuesRun(filterBlocks->front());
      if (runStarts || pos >= runEnd) {
        runEnd = UINT32_MAX;
        if (tokens.size() >= regionBlockTokens) {
          blockEnds = true;
          return;
        }
      }
      if (pos == filterAt) {
        emitFilterRecord();
        continue;
      }
      if (estimatePending) {
        estimatePending = false;
        parseTwice(std::min(end, pos + estimateSpan));
        continue;
      }
      optimalStretch(std::min({end, filterAt, runEnd}));
    }
  }

  // The first stretch of a fresh entry, up to `stop`: parsed, priced from its own tokens, and
  // parsed again (see estimateSpan). The first parse runs over filter blocks' starts as if they
  // were not there: a block that begins a few bytes into the entry would otherwise leave prices
  // taken from those few bytes for all that follows.
  void parseTwice(uint32_t stop) {
    const size_t firstToken = tokens.size();
    const uint32_t start = pos;
    uint32_t savedRep[4];
    std::memcpy(savedRep, rep, sizeof rep);
    const uint32_t savedLast = lastLength;
    cacheStart = start;
    cacheIndex.assign(stop - start + lzMaxMatchLength + 1, noCache);
    cacheData.clear();
    seedPrices(start, stop);
    const uint32_t nextFilter = filterAt;
    filterAt = UINT32_MAX;
    while (pos < stop) optimalStretch(stop);
    filterAt = nextFilter;
    priceFrom(firstToken);
    tokens.resize(firstToken);
    pos = start;
    std::memcpy(rep, savedRep, sizeof rep);
    lastLength = savedLast;
    while (pos < stop) {
      if (pos == filterAt) {
        emitFilterRecord();
        continue;
      }
      optimalStretch(std::min(stop, filterAt));
    }
    cacheIndex.clear();
    cacheData.clear();
  }

  // Prices for the first parse of a stretch: literals by their frequency in it (one bit more for
  // the share of the code that matches take), the rest at the defaults. Prices carried over from
  // another entry, or plain defaults, lead the parse astray: short matches priced below two
  // literals that cost little in pictures, say, stay in every table that follows.
  void seedPrices(uint32_t start, uint32_t stop) {
    resetPrices();
    uint32_t freq[256] = {};
    for (uint32_t p = start; p < stop; ++p) freq[buf[p]]++;
    const double total = stop - start;
    for (uint32_t b = 0; b < 256; ++b) {
      const double bits = freq[b] ? 1.0 - std::log2(freq[b] / total) : 15.0;
      mainPrice[b] = static_cast<uint32_t>(std::clamp(bits + 0.5, 1.0, 15.0));
    }
  }

  // Prices from code lengths built for the tokens from `firstToken` on.
  void priceFrom(size_t firstToken) {
    BlockAnalysis a;
    for (size_t i = firstToken; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      switch (t.kind) {
        case tokLiteral: a.mainFreq[t.value]++; break;
        case tokNew: {
          a.mainFreq[lzSymNewMatch + slotTables.lengthSlot[t.length - 3 - lengthBonus(t.value)]]++;
          const uint32_t ds = distanceSlot(t.value - 1);
          a.distFreq[ds]++;
          if (ds > lzLastPlainDistSlot) a.lowFreq[(t.value - 1) & 15]++;
          break;
        }
        case tokShort: a.mainFreq[lzSymShortMatch + slotTables.shortSlot[t.value - 1]]++; break;
        case tokRep:
          a.mainFreq[lzSymRepeatDist + t.rep]++;
          a.repLenFreq[slotTables.lengthSlot[t.length - 2]]++;
          break;
        default: a.mainFreq[lzSymRepeatLast]++; break;
      }
    }
    uint8_t lengths[lzTableLengths];
    buildTableLengths(a, lengths);
    updatePrices(lengths, a.mainFreq);
  }

  // The candidates at node `cur` (position p) relaxed into the nodes ahead; a match of
  // niceLength or more is returned instead (its kind tokLiteral: none).
  Candidate expandNode(uint32_t cur, uint32_t p, uint32_t& lastPos) {
    const OptNode& node = nodes[cur];
    const uint32_t avail = std::min(matchLimit - p, lzMaxMatchLength);
    const uint8_t* here = buf.data() + p;
    // The previous occurrences of the first two and three bytes, before p itself is noted.
    uint32_t q2 = 0, q3 = 0, found = 0;
    const LzMatch* found_ = matches;  // the matches at p
    if (p < inserted) {
      const uint32_t at = p - cacheStart;
      if (p >= cacheStart && at < cacheIndex.size() && cacheIndex[at] != noCache) {
        const LzMatch* entry = &cacheData[cacheIndex[at]];
        found = entry[0].length;
        q2 = entry[1].length;
        q3 = entry[1].distance;
        found_ = entry + 2;
      }
    } else {
      treeSkipTo(p);
      if (inserted == p && p < insertLimit()) {
        q2 = head2[(uint32_t{here[0]} << 8) | here[1]];
        q3 = head3[hash3(p)];
        found = tree->findAndInsert(buf.data(), p, std::min(filled - p, lzMaxMatchLength), matches);
        noteShort(p);
        ++inserted;
        const uint32_t at = p - cacheStart;
        if (at < cacheIndex.size()) {
          cacheIndex[at] = static_cast<uint32_t>(cacheData.size());
          cacheData.push_back({found, 0});
          cacheData.push_back({q2, q3});
          cacheData.insert(cacheData.end(), matches, matches + found);
        }
      }
    }
    // Recent distances (a distance twice in the list only once), and symbol 258.
    uint32_t repLens[4] = {};
    uint32_t bestRep = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t d = node.reps[k];
      if (d == 0 || d > p || (k > 0 && (d == node.reps[0] || (k > 1 && d == node.reps[1]) ||
                                        (k > 2 && d == node.reps[2]))))
        continue;
      repLens[k] = matchLength(here, here - d, avail);
      if (repLens[k] > repLens[bestRep] || repLens[bestRep] == 0) bestRep = k;
    }
    uint32_t longest = found ? std::min(found_[found - 1].length, avail) : 0;
    const bool repeatLast = node.lastLength != 0 && repLens[0] >= node.lastLength;
    if (repeatLast && node.lastLength >= level.niceLength) {
      return {1, node.lastLength, node.reps[0], tokRepeatLast, 0};
    }
    if (repLens[bestRep] >= level.niceLength && repLens[bestRep] + 1 >= longest) {
      const uint32_t len = std::min(repLens[bestRep], maxRepLength);
      return {1, len, node.reps[bestRep], tokRep, static_cast<uint8_t>(bestRep)};
    }
    if (longest >= level.niceLength) {
      const uint32_t d = found_[found - 1].distance;
      return {1, std::min(longest, 258 + lengthBonus(d)), d, tokNew, 0};
    }
    const uint32_t price = node.price;
    relax(cur + 1, price + mainPrice[*here], cur, tokLiteral, 0, 1, 0, lastPos);
    if (repeatLast) {
      relax(cur + node.lastLength, price + mainPrice[lzSymRepeatLast], cur, tokRepeatLast, 0,
            node.lastLength, node.reps[0], lastPos);
    }
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t top = std::min(repLens[k], maxRepLength);
      const uint32_t symbol = price + mainPrice[lzSymRepeatDist + k];
      for (uint32_t len = 2; len <= top; ++len)
        relax(cur + len, symbol + repLengthCost[len], cur, tokRep, static_cast<uint8_t>(k), len,
              node.reps[k], lastPos);
    }
    if (q2 != 0 && avail >= 2 && p - (q2 - 1) <= 256) {
      const uint32_t d = p - (q2 - 1);
      relax(cur + 2, price + static_cast<uint32_t>(shortCost(d)), cur, tokShort, 0, 2, d, lastPos);
    }
    if (q3 != 0 && avail >= 3 && p - (q3 - 1) < lzLongDistance1) {
      const uint32_t d = p - (q3 - 1);
      if (here[0] == here[-int32_t(d)] && here[1] == here[1 - int32_t(d)] &&
          here[2] == here[2 - int32_t(d)])
        relax(cur + 3, price + newLengthCost[0][3] + distanceCost(d), cur, tokNew, 0, 3, d, lastPos);
    }
    uint32_t covered = 3;
    for (uint32_t i = 0; i < found && covered < avail; ++i) {
      const uint32_t d = found_[i].distance;
      const uint32_t bonus = lengthBonus(d);
      const uint32_t top = std::min({found_[i].length, avail, 258 + bonus});
      const uint32_t dist = price + distanceCost(d);
      for (uint32_t len = std::max(covered + 1, 3 + bonus); len <= top; ++len)
        relax(cur + len, dist + newLengthCost[bonus][len], cur, tokNew, 0, len, d, lastPos);
      covered = std::max(covered, top);
    }
    return {};
  }

  void optimalStretch(uint32_t stop) {
    matchLimit = std::min(filled, filterAt);
    const uint32_t base = pos;
    OptNode& first = nodes[0];
    first.price = 0;
    std::memcpy(first.reps, rep, sizeof rep);
    first.lastLength = lastLength;
    uint32_t lastPos = 0, cur = 0;
    Candidate forced;
    for (;; ++cur) {
      if ((cur > 0 && cur == lastPos) || cur >= optimalSpan || base + cur >= stop) break;
      if (cur > 0) applyToken(nodes[cur], nodes[nodes[cur].from]);
      forced = expandNode(cur, base + cur, lastPos);
      if (forced.kind != tokLiteral) break;
    }
    const uint32_t endAt = forced.kind != tokLiteral ? cur : lastPos;
    path.clear();
    for (uint32_t i = endAt; i > 0; i = nodes[i].from) path.push_back(i);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      const OptNode& n = nodes[*it];
      if (n.kind == tokLiteral) emitLiteral(base + n.from);
      else emit({1, n.length, n.distance, n.kind, n.rep});
    }
    pos = base + endAt;
    if (forced.kind != tokLiteral) {
      emit(forced);
      pos += forced.length;
    }
  }

  // Parses from pos up to `end` or until the block is full.
  void parse(uint32_t end, uint32_t blockTokens) {
    if (tree) {
      parseOptimal(end, blockTokens);
      return;
    }
    while (pos < end && tokens.size() < blockTokens) {
      if (pos == filterAt) {
        emitFilterRecord();
        continue;
      }
      // Tokens end at the next filter block's start, where its record goes.
      const uint32_t stop = std::min(end, filterAt);
      matchLimit = std::min(filled, filterAt);
      insertUpTo(pos);
      Candidate c = best(pos);
      if (c.score <= static_cast<int32_t>(level.matchPenalty)) {
        emitLiteral(pos);
        ++pos;
        continue;
      }
      for (uint32_t step = 0; step < level.lazySteps && c.length < level.lazyBelow; ++step) {
        if (pos + 1 >= stop) break;
        insertUpTo(pos + 1);
        Candidate next = best(pos + 1);
        if (next.score <= c.score) break;
        emitLiteral(pos);
        ++pos;
        c = next;
      }
      emit(c);
      uint32_t matchEnd = pos + c.length;
      if (level.insertAll || c.length <= 32) insertUpTo(matchEnd);
      else inserted = std::max(inserted, std::min(matchEnd, filled >= 2 ? filled - 2 : 0));
      pos = matchEnd;
    }
  }

  // Writes the collected tokens as one block. `continuesSolid`: the first block of a solid entry,
  // which the decoder starts with the previous tables in force.
  void writeBlock(BitWriter& out, bool last, bool continuesSolid);

  // The steps of writeBlock.
  void findLongDistances();
  void chooseLowSymbols(uint32_t lowPrev, uint32_t repeats, bool repeatSymbol,
                        BlockAnalysis& a) const;
  void countSymbols(BlockAnalysis& a) const;
  // `repeatSymbol`: the low-distance code has the repeat symbol (the plain code has not).
  void analyse(uint32_t lowPrev, uint32_t repeats, bool repeatSymbol, BlockAnalysis& a) const {
    chooseLowSymbols(lowPrev, repeats, repeatSymbol, a);
    if (a.codable) countSymbols(a);
  }
  bool plainLowCodePays(const BlockAnalysis& a, const uint8_t* lengths) const;
  void takePlainLiteralsIfTheyPay(const BlockAnalysis& a, uint8_t* lengths);
  uint64_t headerBits(const uint8_t* lengths);
  bool chooseTableHeader(const uint8_t* lengths, LevelCode& delta, LevelCode& plain);
  bool keepPreviousTables(BitWriter& out, const BlockAnalysis& fresh, const uint8_t* lengths,
                          uint64_t headerBits, BlockAnalysis& carried);
  void writeTableHeader(BitWriter& out, const LevelCode& code, bool delta);
  void writeSymbols(BitWriter& out, const uint8_t* lengths, const std::vector<uint8_t>& lowSymbol);
  void updatePrices(const uint8_t* lengths, const uint32_t* mainFreq);

  std::vector<uint32_t> longIndex;  // tokens of the block whose distance has low-distance bits
  LzTokenCounts counts;
  void count(const Token& t) {
    switch (t.kind) {
      case tokLiteral: ++counts.literals; break;
      case tokNew: ++counts.newMatches; break;
      case tokShort: ++counts.shortMatches; break;
      case tokRep: ++counts.recentDistances[t.rep]; break;
      case tokFilter: ++counts.filterRecords; break;
      default: ++counts.repeatLast; break;
    }
  }
};

// Filter record (symbol 257) of the next block, which starts at the parse position.
void LzEncoder::State::emitFilterRecord() {
  const FilterBlock block = filterBlocks->front();
  filterBlocks->pop_front();
  updateFilterAt();
  // The run ends with this block unless the next one (when it is planned yet) goes on with it.
  lastBlock = block;
  const bool runGoesOn = !filterBlocks->empty() && continuesRun(filterBlocks->front());
  runEnd = runGoesOn ? UINT32_MAX
                     : static_cast<uint32_t>(int64_t(block.start + block.length) - bufOrigin);
  const auto start = static_cast<uint32_t>(records.size());
  recordWriter.append(block, records);
  tokens.push_back({tokFilter, 0, static_cast<uint16_t>(records.size() - start), start});
}

void LzEncoder::State::findLongDistances() {
  longIndex.clear();
  for (uint32_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == tokNew && distanceSlot(t.value - 1) > lzLastPlainDistSlot) longIndex.push_back(i);
  }
}

// The low-distance decisions. The decoder resets the low-distance state with every table header;
// a solid entry that goes on with the previous tables carries it over (`lowPrev`, `repeats`).
void LzEncoder::State::chooseLowSymbols(uint32_t lowPrev, uint32_t repeats, bool repeatSymbol,
                                        BlockAnalysis& a) const {
  a.lowSymbol.assign(tokens.size(), 0xFF);
  for (size_t j = 0; j < longIndex.size(); ++j) {
    uint32_t low = (tokens[longIndex[j]].value - 1) & 15;
    if (repeats > 0 && low == lowPrev) {
      --repeats;
      continue;  // the decoder takes lowPrev without a symbol
    }
    if (repeats > 0) {
      // A carried-over repeat that does not fit: only possible when going on with the previous
      // tables; such a block cannot be coded that way.
      a.codable = false;
      return;
    }
    bool runAhead = repeatSymbol && low == lowPrev && j + lzLowDistRepeatCount < longIndex.size();
    for (uint32_t k = 1; runAhead && k <= lzLowDistRepeatCount; ++k)
      runAhead = ((tokens[longIndex[j + k]].value - 1) & 15) == lowPrev;
    if (runAhead) {
      a.lowSymbol[longIndex[j]] = lzLowDistRepeat;
      repeats = lzLowDistRepeatCount;
    } else {
      a.lowSymbol[longIndex[j]] = static_cast<uint8_t>(low);
      lowPrev = low;
    }
  }
  a.lowPrevEnd = lowPrev;
  a.repeatsEnd = repeats;
}

// Whether the block takes the plain low-distance code: what it costs over the block's own code
// (every long distance then has its four bits, none is repeated) stays within the level's
// allowance per long distance.
bool LzEncoder::State::plainLowCodePays(const BlockAnalysis& a, const uint8_t* lengths) const {
  TableParts t(lengths);
  uint64_t coded = 0;
  for (uint32_t i = 0; i < lzLowDistSymbols; ++i) coded += uint64_t{a.lowFreq[i]} * t.low[i];
  const uint64_t distances = longIndex.size();
  return 4 * distances * 32 <= coded * 32 + level.plainLowAllowance * distances;
}

// The main code becomes the plain literal code when that, table header included, costs at most
// the level's allowance per symbol more. The header matters in small blocks: there the block's
// own code follows the sample's chance unevenness, and its header costs more than it gains.
void LzEncoder::State::takePlainLiteralsIfTheyPay(const BlockAnalysis& a, uint8_t* lengths) {
  uint8_t plain[lzTableLengths];
  std::memcpy(plain, lengths, sizeof(plain));
  plainLiteralLengths(a.mainFreq, plain);
  uint64_t own = headerBits(lengths), plainBits = headerBits(plain), symbols = 0;
  for (uint32_t i = 0; i < lzMainSymbols; ++i) {
    own += uint64_t{a.mainFreq[i]} * lengths[i];
    plainBits += uint64_t{a.mainFreq[i]} * plain[i];
    symbols += a.mainFreq[i];
  }
  if (plainBits * 32 <= own * 32 + level.plainLiteralAllowance * symbols)
    std::memcpy(lengths, plain, sizeof(plain));
}

uint64_t LzEncoder::State::headerBits(const uint8_t* lengths) {
  LevelCode delta, plain;
  chooseTableHeader(lengths, delta, plain);
  return std::min(delta.bits, plain.bits);
}

void LzEncoder::State::countSymbols(BlockAnalysis& a) const {
  for (uint32_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    switch (t.kind) {
      case tokLiteral: a.mainFreq[t.value]++; break;
      case tokNew: {
        a.mainFreq[lzSymNewMatch + slotTables.lengthSlot[t.length - 3 - lengthBonus(t.value)]]++;
        a.distFreq[distanceSlot(t.value - 1)]++;
        if (a.lowSymbol[i] != 0xFF) a.lowFreq[a.lowSymbol[i]]++;
        break;
      }
      case tokShort: a.mainFreq[lzSymShortMatch + slotTables.shortSlot[t.value - 1]]++; break;
      case tokRep:
        a.mainFreq[lzSymRepeatDist + t.rep]++;
        a.repLenFreq[slotTables.lengthSlot[t.length - 2]]++;
        break;
      case tokFilter: a.mainFreq[lzSymFilter]++; break;
      default: a.mainFreq[lzSymRepeatLast]++; break;
    }
  }
  a.mainFreq[lzSymEndOfBlock]++;
}

// The table header's level items against the previous lengths (bit 14) and absolute, both
// costed; `items` holds the shorter one's items. True when that is the delta form.
bool LzEncoder::State::chooseTableHeader(const uint8_t* lengths, LevelCode& delta, LevelCode& plain) {
  static const uint8_t zeros[lzTableLengths] = {};
  levelItems(lengths, prevLengths, itemsOther);
  buildLevelCode(itemsOther, delta);
  levelItems(lengths, zeros, items);
  buildLevelCode(items, plain);
  const bool useDelta = delta.bits < plain.bits;
  if (useDelta) items.swap(itemsOther);
  return useDelta;
}

// A solid entry starts with the previous entry's tables in force: it may go on with them when
// they can code this block and that is cheaper than a new table (announced by symbol 256 with
// the "new table follows" bit, coded with those same tables). True: the previous tables stay,
// `carried` analyses the block under them; false: the announcement is written.
bool LzEncoder::State::keepPreviousTables(BitWriter& out, const BlockAnalysis& fresh,
                                          const uint8_t* lengths, uint64_t headerBits,
                                          BlockAnalysis& carried) {
  uint16_t prevCodes[lzTableLengths];
  buildCanonicalCodes(prevLengths, lzMainSymbols, prevCodes);
  analyse(lowPrev, lowRepeats, !isPlainLowCode(prevLengths), carried);
  const uint64_t newBits =
      headerBits + 8 + codeBits(fresh, lengths) + prevLengths[lzSymEndOfBlock] + 1;
  if (carried.codable && codeBits(carried, prevLengths) < newBits) return true;
  out.put(prevCodes[lzSymEndOfBlock], prevLengths[lzSymEndOfBlock]);
  out.put(1, 1);
  return false;
}

void LzEncoder::State::writeTableHeader(BitWriter& out, const LevelCode& code, bool delta) {
  out.alignToByte();
  out.put(0, 1);
  out.put(delta ? 1 : 0, 1);
  writeLevelLengths(out, code);
  for (const LevelItem& item : items) {
    out.put(code.codes[item.symbol], code.lengths[item.symbol]);
    if (item.extraBits) out.put(item.extra, item.extraBits);
  }
}

// The block's tokens and its end-of-block symbol under `lengths`.
void LzEncoder::State::writeSymbols(BitWriter& out, const uint8_t* lengths,
                                    const std::vector<uint8_t>& lowSymbol) {
  const TableParts t(lengths);
  const uint8_t* mainLen = t.main;
  const uint8_t* distLen = t.dist;
  const uint8_t* lowLen = t.low;
  const uint8_t* repLen = t.repLen;
  uint16_t mainCode[lzMainSymbols], distCode[lzDistSymbols], lowCode[lzLowDistSymbols],
      repLenCode[lzRepLenSymbols];
  buildCanonicalCodes(mainLen, lzMainSymbols, mainCode);
  buildCanonicalCodes(distLen, lzDistSymbols, distCode);
  buildCanonicalCodes(lowLen, lzLowDistSymbols, lowCode);
  buildCanonicalCodes(repLen, lzRepLenSymbols, repLenCode);

  for (uint32_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    count(t);
    switch (t.kind) {
      case tokLiteral: out.put(mainCode[t.value], mainLen[t.value]); break;
      case tokNew: {
        uint32_t slot = slotTables.lengthSlot[t.length - 3 - lengthBonus(t.value)];
        uint32_t sym = lzSymNewMatch + slot;
        out.put(mainCode[sym], mainLen[sym]);
        out.put(t.length - 3 - lengthBonus(t.value) - lzLengthBase[slot], lzLengthExtraBits[slot]);
        uint32_t v = t.value - 1;
        uint32_t ds = distanceSlot(v);
        out.put(distCode[ds], distLen[ds]);
        uint32_t extra = v - lzDistanceSlots.base[ds];
        uint32_t b = lzDistanceSlots.extraBits[ds];
        if (ds <= lzLastPlainDistSlot) {
          out.put(extra, b);
        } else {
          if (b > 4) out.put(extra >> 4, b - 4);
          if (lowSymbol[i] != 0xFF) out.put(lowCode[lowSymbol[i]], lowLen[lowSymbol[i]]);
        }
        break;
      }
      case tokShort: {
        uint32_t v = t.value - 1;
        uint32_t slot = slotTables.shortSlot[v];
        out.put(mainCode[lzSymShortMatch + slot], mainLen[lzSymShortMatch + slot]);
        out.put(v - lzShortDistBase[slot], lzShortDistExtraBits[slot]);
        break;
      }
      case tokRep: {
        uint32_t sym = lzSymRepeatDist + t.rep;
        out.put(mainCode[sym], mainLen[sym]);
        uint32_t slot = slotTables.lengthSlot[t.length - 2];
        out.put(repLenCode[slot], repLen[slot]);
        out.put(t.length - 2 - lzLengthBase[slot], lzLengthExtraBits[slot]);
        break;
      }
      case tokFilter:
        out.put(mainCode[lzSymFilter], mainLen[lzSymFilter]);
        for (uint32_t k = 0; k < t.length; ++k) out.put(records[t.value + k], 8);
        break;
      default: out.put(mainCode[lzSymRepeatLast], mainLen[lzSymRepeatLast]); break;
    }
  }
  out.put(mainCode[lzSymEndOfBlock], mainLen[lzSymEndOfBlock]);
}

// Prices for the next block's parse, from the code lengths in force.
void LzEncoder::State::updatePrices(const uint8_t* lengths, const uint32_t* mainFreq) {
  const TableParts t(lengths);
  auto price = [](uint8_t len) -> uint32_t { return len ? len : 13; };
  uint64_t litBits = 0, litCount = 0;
  for (uint32_t i = 0; i < lzMainSymbols; ++i) {
    mainPrice[i] = price(t.main[i]);
    if (i < 256) {
      litBits += uint64_t{mainFreq[i]} * mainPrice[i];
      litCount += mainFreq[i];
    }
  }
  for (uint32_t i = 0; i < lzDistSymbols; ++i) distPrice[i] = price(t.dist[i]);
  for (uint32_t i = 0; i < lzLowDistSymbols; ++i) lowPrice[i] = price(t.low[i]);
  for (uint32_t i = 0; i < lzRepLenSymbols; ++i) repLenPrice[i] = price(t.repLen[i]);
  if (litCount > 0) literalAverage = static_cast<uint32_t>(litBits * 16 / litCount);
  deriveLengthCosts();
}

void LzEncoder::State::writeBlock(BitWriter& out, bool last, bool continuesSolid) {

  // Pass 1: low-distance decisions, frequencies and fresh tables for them.
  findLongDistances();
  BlockAnalysis fresh;
  analyse(0, 0, true, fresh);
  uint8_t lengths[lzTableLengths];
  buildTableLengths(fresh, lengths);
  if (plainLowCodePays(fresh, lengths)) {
    fresh = BlockAnalysis{};
    analyse(0, 0, false, fresh);
    buildTableLengths(fresh, lengths);
    setPlainLowCode(lengths);
  }
  takePlainLiteralsIfTheyPay(fresh, lengths);
  LevelCode delta, plain;
  const bool useDelta = chooseTableHeader(lengths, delta, plain);
  const LevelCode& tableCode = useDelta ? delta : plain;

  BlockAnalysis carried;
  const bool reuse =
      continuesSolid && keepPreviousTables(out, fresh, lengths, tableCode.bits, carried);
  const BlockAnalysis& used = reuse ? carried : fresh;
  lowPrev = used.lowPrevEnd;
  lowRepeats = used.repeatsEnd;
  if (reuse) {
    std::memcpy(lengths, prevLengths, sizeof(lengths));
  } else {
    writeTableHeader(out, tableCode, useDelta);
    std::memcpy(prevLengths, lengths, sizeof(prevLengths));
  }

  // Pass 2: the symbols.
  writeSymbols(out, lengths, used.lowSymbol);
  if (last) {
    // End of the entry; bit 14 clear: a following solid entry goes on with these tables (its
    // first block decides whether to keep them).
    out.put(0, 2);
    out.alignToByte();
  } else {
    out.put(1, 1);
  }
  updatePrices(lengths, used.mainFreq);
  tokens.clear();
  records.clear();
}

LzEncoder::LzEncoder(int level, bool filters)
    : s_(new State(level)), blockTokens_(defaultBlockTokens), filters_(filters) {}
LzEncoder::~LzEncoder() = default;

const LzTokenCounts& LzEncoder::tokenCounts() const { return s_->counts; }

LzEncoder::LzSource memorySource(const uint8_t* data, size_t size) {
  return [data, size, at = size_t(0)](uint8_t* to, size_t n) mutable -> int64_t {
    const size_t step = std::min(n, size - at);
    std::memcpy(to, data + at, step);
    at += step;
    return int64_t(step);
  };
}

void LzEncoder::encodeEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>& out) {
  // Memory always delivers: the result cannot be false.
  static_cast<void>(encodeEntry(memorySource(data, size), size, solid, out));
}

bool LzEncoder::encodeEntry(const LzSource& read, uint64_t size, bool solid, std::vector<uint8_t>& out) {
  State& s = *s_;
  const bool continuesSolid = solid && s.started;
  if (!continuesSolid) s.resetAll();
  s.estimatePending = s.tree != nullptr;
  s.lastBlock = FilterBlock{};
  s.runEnd = UINT32_MAX;
  s.blockEnds = false;
  // With filters the encoder reads the stage's transformed bytes and announces its blocks.
  std::unique_ptr<FilterStage> stage;
  LzSource filtered;
  const LzSource* source = &read;
  if (filters_ && size >= pack::smallestFilteredEntry) {
    stage = std::make_unique<FilterStage>(read, size);
    filtered = [&stage](uint8_t* to, size_t n) { return stage->read(to, n); };
    source = &filtered;
  }
  s.filterBlocks = stage ? &stage->blocks() : nullptr;
  s.bufOrigin = -int64_t{s.filled};
  s.updateFilterAt();
  BitWriter bits(out);
  s.tokens.clear();
  bool firstBlock = true;
  uint64_t consumed = 0;
  for (;;) {
    if (consumed < size && s.filled - s.pos < lookahead + (1u << 16)) {
      // A full buffer has its parse position past 2 windows: one window can go.
      if (s.filled == bufferSize) s.slide();
      const size_t n = size_t(std::min<uint64_t>(size - consumed, bufferSize - s.filled));
      for (size_t got = 0; got < n;) {
        const int64_t r = (*source)(s.buf.data() + s.filled + got, n - got);
        if (r <= 0) {
          s.filterBlocks = nullptr;
          return false;
        }
        got += size_t(r);
      }
      s.filled += static_cast<uint32_t>(n);
      consumed += n;
      s.updateFilterAt();
    }
    bool inputDone = consumed == size;
    uint32_t end = inputDone ? s.filled : s.filled - lookahead;
    if (s.pos < end) s.parse(end, blockTokens_);
    if (s.tokens.size() >= blockTokens_ || s.blockEnds) {
      s.blockEnds = false;
      s.writeBlock(bits, false, continuesSolid && firstBlock);
      firstBlock = false;
    }
    if (inputDone && s.pos >= s.filled) break;
  }
  s.writeBlock(bits, true, continuesSolid && firstBlock);
  s.filterBlocks = nullptr;
  s.updateFilterAt();
  return true;
}

}  // namespace yel
