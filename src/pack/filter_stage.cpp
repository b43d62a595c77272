// Filter stage: see header.
#include "pack/filter_stage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "pack/filter_transforms.h"

namespace yel::pack {

namespace {

constexpr uint32_t chunkSize = 2u << 20;  // bytes planned and transformed at a time
constexpr uint32_t unitSize = 0xFFFF;     // bytes judged as one (a multiple of 3: see planRange)
constexpr uint32_t smallestUnit = 2048;   // a shorter unit (at a chunk's end) is left plain
constexpr uint32_t smallestCode = 64;     // the same for code that a header gave
// x86 blocks stay below 2 GiB into the entry: the reader's signed arithmetic on positions above
// that is not invertible for every operand.
constexpr uint64_t x86PositionLimit = 0x7F000000;
constexpr uint32_t x86Block = 3 * unitSize;
static_assert(x86Block <= maxX86Block && unitSize <= maxMediaBlock);
// Bits a block must save before it is worth its record (and the first time, its code bytes).
constexpr double recordBits = 400;
// A filter is taken when the LZ estimate of its output is below this share of the raw bytes'.
// The raw bytes' estimate sees the bytes before them as LZ does; the output's does not (they
// would be transformed as well), which errs on the side of the raw bytes. Measured at -m3 on 8 MiB
// of the corpus files: between 0.8 and 0.9 the sizes move by less than 0.1 %; at 0.7 most sound
// units are left plain.
constexpr double filterGain = 0.9;
// Bits a byte of a unit that a media or delta filter must save beyond that: on units that LZ codes
// in a few hundred bytes (flat pictures) the estimate errs by as much as it would save. Tables,
// found by their records, need no slack (with it x86 tables lose 0.06 % at -m5).
constexpr double estimateSlack = 1.0 / 16;
// Channel counts tried for raw data; colour image rows from this length on.
constexpr uint32_t deltaChannels[] = {1, 2, 3, 4, 8, 12, 16};
constexpr uint32_t audioChannels[] = {1, 2, 4};
constexpr uint32_t shortestStride = 24;
constexpr uint32_t strideSamples = 2048;

uint32_t load16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t load32(const uint8_t* p) { return load16(p) | load16(p + 2) << 16; }
uint64_t load64(const uint8_t* p) { return load32(p) | uint64_t{load32(p + 4)} << 32; }

// The layout of an executable file (ELF or PE, x86 or x86-64) read from its headers: its code
// and the tables of fixed-width records that its headers point at, as offsets from the header's
// first byte. Everything is checked against `avail` (the bytes at hand from the header on) and
// against a plausible file size; a header that does not hold together is no header.
constexpr uint64_t largestExecutable = uint64_t{1} << 30;
constexpr uint32_t maxLayoutRanges = 16;
// Code ranges closer than this are one range: the gaps are alignment padding.
constexpr uint64_t codeGap = 64;

struct ExecutableLayout {
  struct Range {
    uint64_t from = 0, to = 0;
    uint32_t channels = 0;  // 0: code; else a table of records this wide (delta channels)
  };
  uint64_t extent = 0;  // the file's known end
  uint32_t count = 0;
  Range ranges[maxLayoutRanges];

  // Code comes first. The ranges stay sorted and apart; past the limit the two closest code
  // ranges join (code is one stretch in most files).
  void addCode(uint64_t start, uint64_t end) {
    if (start >= end) return;
    if (count == maxLayoutRanges) {
      uint32_t closest = 0;
      for (uint32_t i = 1; i + 1 < count; ++i) {
        if (gapAfter(i) < gapAfter(closest)) closest = i;
      }
      ranges[closest].to = std::max(ranges[closest].to, ranges[closest + 1].to);
      remove(closest + 1);
    }
    insert(Range{start, end, 0});
    // Join the neighbours that now touch or overlap.
    uint32_t kept = 0;
    for (uint32_t i = 1; i < count; ++i) {
      if (ranges[i].from <= ranges[kept].to + codeGap) {
        ranges[kept].to = std::max(ranges[kept].to, ranges[i].to);
      } else {
        ranges[++kept] = ranges[i];
      }
    }
    count = kept + 1;
  }
  // A table that overlaps a range known before is passed over.
  void addTable(uint64_t start, uint64_t end, uint32_t channels) {
    if (end - start < smallestTable || end <= start || count == maxLayoutRanges) return;
    for (uint32_t i = 0; i < count; ++i) {
      if (start < ranges[i].to && ranges[i].from < end) return;
    }
    insert(Range{start, end, channels});
  }

 private:
  static constexpr uint64_t smallestTable = 256;
  uint64_t gapAfter(uint32_t i) const { return ranges[i + 1].from - ranges[i].to; }
  void insert(const Range& r) {
    uint32_t at = count;
    while (at > 0 && ranges[at - 1].from > r.from) {
      ranges[at] = ranges[at - 1];
      --at;
    }
    ranges[at] = r;
    ++count;
  }
  void remove(uint32_t at) {
    for (uint32_t i = at; i + 1 < count; ++i) ranges[i] = ranges[i + 1];
    --count;
  }
};

// [offset, offset + size) as a range of a file: false when it cannot be one.
bool plausibleRange(uint64_t offset, uint64_t size) {
  return offset <= largestExecutable && size <= largestExecutable - offset;
}

// ELF, 32 or 64 bits, little-endian, for i386 or x86-64. Code: the sections with instructions
// when their table is at hand, else the loadable segments that may be executed. Tables: the
// sorted address pairs of the unwind index, and the pointers of the data made read-only after
// relocation (address-sized records).
bool readElf(const uint8_t* p, uint64_t avail, ExecutableLayout& layout) {
  if (avail < 52 || std::memcmp(p, "\x7F" "ELF", 4) != 0) return false;
  const bool wide = p[4] == 2;
  if ((p[4] != 1 && !wide) || p[5] != 1 || p[6] != 1) return false;
  const uint32_t type = load16(p + 16), machine = load16(p + 18);
  if (type < 1 || type > 3 || (machine != 3 && machine != 62) || load32(p + 20) != 1) return false;
  const uint32_t headerSize = wide ? 64 : 52;
  if (avail < headerSize || load16(p + (wide ? 52 : 40)) != headerSize) return false;
  const uint64_t phoff = wide ? load64(p + 32) : load32(p + 28);
  const uint64_t shoff = wide ? load64(p + 40) : load32(p + 32);
  const uint8_t* counts = p + (wide ? 54 : 42);
  const uint32_t phentsize = load16(counts), phnum = load16(counts + 2);
  const uint32_t shentsize = load16(counts + 4), shnum = load16(counts + 6);
  const uint32_t phWant = wide ? 56 : 32, shWant = wide ? 64 : 40;
  if ((phnum != 0 && (phentsize != phWant || phoff < headerSize)) ||
      (shnum != 0 && (shentsize != shWant || shoff < headerSize)) ||
      !plausibleRange(phoff, uint64_t{phnum} * phWant) ||
      !plausibleRange(shoff, uint64_t{shnum} * shWant)) {
    return false;
  }
  const bool segmentsHere = phoff + uint64_t{phnum} * phWant <= avail;
  const bool sectionsHere = shnum != 0 && shoff + uint64_t{shnum} * shWant <= avail;
  if (!segmentsHere && !sectionsHere) return false;
  layout = ExecutableLayout{};
  layout.extent = std::max<uint64_t>({headerSize, phoff + uint64_t{phnum} * phWant,
                                      shoff + uint64_t{shnum} * shWant});
  // Sections: name, type, flags, address, offset, size, ..., record width.
  struct Section {
    uint32_t type;
    uint64_t flags, offset, size, width;
  };
  auto section = [&](uint32_t i) {
    const uint8_t* s = p + shoff + uint64_t{i} * shWant;
    return wide ? Section{load32(s + 4), load64(s + 8), load64(s + 24), load64(s + 32),
                          load64(s + 56)}
                : Section{load32(s + 4), load32(s + 8), load32(s + 16), load32(s + 20),
                          load32(s + 36)};
  };
  for (uint32_t i = 0; sectionsHere && i < shnum; ++i) {
    const Section sec = section(i);
    if (sec.type == 0 || sec.type == 8) continue;  // none, no bytes in the file
    if (!plausibleRange(sec.offset, sec.size)) return false;
    layout.extent = std::max(layout.extent, sec.offset + sec.size);
    if ((sec.flags & 4) != 0) layout.addCode(sec.offset, sec.offset + sec.size);
  }
  // Relocations and symbols: records of the width the section gives.
  for (uint32_t i = 0; sectionsHere && i < shnum; ++i) {
    const Section sec = section(i);
    const bool records = sec.type == 2 || sec.type == 4 || sec.type == 9 ||
                         sec.type == 11;  // symbols, relocations (with or without addend)
    if (records && (sec.width == 8 || sec.width == 12 || sec.width == 16 || sec.width == 24)) {
      layout.addTable(sec.offset, sec.offset + sec.size, static_cast<uint32_t>(sec.width));
    }
  }
  // Segments: type, (flags), offset, ..., file size.
  struct Segment {
    uint32_t type, flags;
    uint64_t offset, size;
  };
  auto segment = [&](uint32_t i) {
    const uint8_t* s = p + phoff + uint64_t{i} * phWant;
    return Segment{load32(s), load32(s + (wide ? 4 : 24)), wide ? load64(s + 8) : load32(s + 4),
                   wide ? load64(s + 32) : load32(s + 16)};
  };
  for (uint32_t i = 0; segmentsHere && i < phnum; ++i) {
    const Segment g = segment(i);
    if (g.type != 1) continue;  // loadable
    if (!plausibleRange(g.offset, g.size)) return false;
    layout.extent = std::max(layout.extent, g.offset + g.size);
    if ((g.flags & 1) != 0 && !sectionsHere) layout.addCode(g.offset, g.offset + g.size);
  }
  for (uint32_t i = 0; segmentsHere && i < phnum; ++i) {
    const Segment g = segment(i);
    if (g.offset > layout.extent || g.size > layout.extent - g.offset) continue;
    if (g.type == 0x6474E550) layout.addTable(g.offset, g.offset + g.size, 8);
    if (g.type == 0x6474E552) layout.addTable(g.offset, g.offset + g.size, wide ? 8 : 4);
  }
  return true;
}

// PE image for i386 or AMD64: MZ header, PE header, section table. Code: sections marked as code
// or executable, their bytes in the file.
bool readPe(const uint8_t* p, uint64_t avail, ExecutableLayout& layout) {
  if (avail < 64 || p[0] != 'M' || p[1] != 'Z') return false;
  const uint64_t pe = load32(p + 60);
  if (pe < 64 || pe > 4096 || pe + 24 > avail || std::memcmp(p + pe, "PE\0\0", 4) != 0) {
    return false;
  }
  const uint32_t machine = load16(p + pe + 4), sections = load16(p + pe + 6);
  const uint64_t table = pe + 24 + load16(p + pe + 20);
  if ((machine != 0x14C && machine != 0x8664) || sections == 0 || sections > 96 ||
      table + uint64_t{sections} * 40 > avail) {
    return false;
  }
  layout = ExecutableLayout{};
  layout.extent = table + uint64_t{sections} * 40;
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* s = p + table + uint64_t{i} * 40;
    const uint32_t virtualSize = load32(s + 8), rawSize = load32(s + 16);
    const uint32_t rawStart = load32(s + 20), flags = load32(s + 36);
    if (rawSize == 0) continue;
    if (!plausibleRange(rawStart, rawSize)) return false;
    layout.extent = std::max(layout.extent, uint64_t{rawStart} + rawSize);
    // Past the virtual size the raw bytes are padding.
    const uint32_t used = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
    if ((flags & 0x20000020u) != 0) layout.addCode(rawStart, uint64_t{rawStart} + used);
  }
  return true;
}

// Order-0 entropy of `size` bytes in bits.
double entropyBits(const uint32_t* histogram, uint32_t size) {
  double bits = double(size) * std::log2(double(size));
  for (uint32_t i = 0; i < 256; ++i) {
    if (histogram[i] != 0) bits -= double(histogram[i]) * std::log2(double(histogram[i]));
  }
  return bits;
}

// Adds the counts of the bytes at(from) .. at(end - 1) to `histogram`. Four counters a value:
// runs of one value (flat pictures, zeros) would otherwise wait on each increment for the last.
template <typename At>
void countBytes(uint32_t* histogram, uint32_t from, uint32_t end, At at) {
  uint32_t part[4][256] = {};
  uint32_t i = from;
  for (; i + 4 <= end; i += 4) {
    part[0][at(i)]++;
    part[1][at(i + 1)]++;
    part[2][at(i + 2)]++;
    part[3][at(i + 3)]++;
  }
  for (; i < end; ++i) part[0][at(i)]++;
  for (uint32_t v = 0; v < 256; ++v) {
    histogram[v] += part[0][v] + part[1][v] + part[2][v] + part[3][v];
  }
}

double entropyBits(const uint8_t* data, uint32_t size) {
  uint32_t histogram[256] = {};
  countBytes(histogram, 0, size, [data](uint32_t i) { return data[i]; });
  return entropyBits(histogram, size);
}

// Bits of a Huffman code for the symbols counted in `histogram`: at least one bit a symbol.
double codeBits(const uint32_t* histogram, uint32_t symbols) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < symbols; ++i) total += histogram[i];
  if (total == 0) return 0;
  const double totalLog = std::log2(double(total));
  double bits = 0;
  for (uint32_t i = 0; i < symbols; ++i) {
    if (histogram[i] != 0) {
      bits += double(histogram[i]) * std::max(1.0, totalLog - std::log2(double(histogram[i])));
    }
  }
  return bits;
}

// Estimated size in bits of what the LZ stage makes of `size` bytes, which may copy from the
// `history` bytes before them. A greedy parse tries the four recent distances (3 bytes or more:
// shorter ones cost the estimate much time on noisy data and change it little) and the last
// position with the same next 4 bytes; it takes the match that saves most against the bytes'
// order-0 prices, with a fixed cost for a recent distance (lzRecentBits) or a new one (lzNewBits,
// plus the distance's and the length's bit counts). The tokens are then priced as the encoder's
// tables would code them: literals and match kinds in one alphabet, lengths and distance slots in
// their own, extra bits as they are, every symbol at least a bit. On 64 KiB units of the corpus
// files, the ratio filtered / raw as estimated and as -m5 packs it: flat picture 1.87 and 1.93
// (delta), 0.91 and 0.96 (colour image); smooth picture 0.36 and 0.41; sound 0.68 and 0.63; x86
// tables 0.53 and 0.67 (delta).
constexpr uint32_t lzHashBits = 14;
constexpr uint32_t lzLongest = lzMaxMatchLength;
constexpr double lzNewBits = 12;
constexpr double lzRecentBits = 6;
// Bytes before a unit that the estimate of its raw bytes may copy from: the LZ stage copies
// rows of flat pictures from the units before.
constexpr uint32_t lzHistory = 1u << 16;

uint32_t lzHash(const uint8_t* p) { return (load32(p) * 2654435761u) >> (32 - lzHashBits); }

double lzEstimateBits(const uint8_t* data, uint32_t size, uint32_t history = 0) {
  uint32_t counts[256] = {};
  countBytes(counts, 0, size, [data](uint32_t i) { return data[i]; });
  float price[256];
  const double sizeLog = std::log2(double(size));
  for (uint32_t c = 0; c < 256; ++c) {
    price[c] = counts[c] == 0
                   ? 0.f
                   : static_cast<float>(std::max(1.0, sizeLog - std::log2(double(counts[c]))));
  }
  uint32_t head[1u << lzHashBits];  // position + 1 of the last 4 bytes with this hash
  std::memset(head, 0, sizeof head);
  // Positions count from the first byte of history: the bytes the LZ stage could copy from.
  const uint8_t* base = data - history;
  const uint32_t end = history + size;
  for (uint32_t i = 0; i < history; ++i) head[lzHash(base + i)] = i + 1;
  // Main alphabet: literals, the four recent distances, new matches by length bit count.
  constexpr uint32_t recentSymbol = 256, newSymbol = 260, mainSymbols = 276;
  uint32_t mainCounts[mainSymbols] = {}, lengthCounts[16] = {}, slotCounts[64] = {};
  double extraBits = 0;
  uint32_t recent[4] = {};
  // Length of the match of the bytes at `at` with those at `from`, and their literal price.
  auto extend = [&](uint32_t from, uint32_t at, float& literalBits) {
    const uint32_t limit = std::min(lzLongest, end - at);
    uint32_t n = 0;
    float bits = 0;
    while (n < limit && base[from + n] == base[at + n]) bits += price[base[at + n++]];
    literalBits = bits;
    return n;
  };
  uint32_t i = history;
  while (i + 4 <= end) {
    uint32_t& slot = head[lzHash(base + i)];
    const uint32_t candidate = slot;
    slot = i + 1;
    uint32_t recentLength = 0, recentIndex = 0;
    float recentLiterals = 0;
    const uint32_t next = load32(base + i);
    for (uint32_t k = 0; k < 4; ++k) {
      if (recent[k] == 0 || recent[k] > i || ((load32(base + i - recent[k]) ^ next) & 0xFFFFFF)) {
        continue;
      }
      float bits;
      const uint32_t n = extend(i - recent[k], i, bits);
      if (n > recentLength) {
        recentLength = n;
        recentLiterals = bits;
        recentIndex = k;
      }
    }
    uint32_t newLength = 0, distance = 0;
    float newLiterals = 0;
    if (candidate != 0 && load32(base + candidate - 1) == next) {
      distance = i + 1 - candidate;
      newLength = extend(candidate - 1, i, newLiterals);
    }
    const double recentSaves =
        recentLength >= 3 ? recentLiterals - lzRecentBits - std::bit_width(recentLength) : -1;
    const double newSaves = newLength >= 3 ? newLiterals - lzNewBits - std::bit_width(distance) -
                                                 std::bit_width(newLength)
                                           : -1;
    uint32_t length;
    if (recentSaves > 0 && recentSaves >= newSaves) {
      length = recentLength;
      mainCounts[recentSymbol + recentIndex]++;
      const uint32_t lengthBits = std::bit_width(length) - 1;
      lengthCounts[lengthBits]++;
      extraBits += lengthBits;
      const uint32_t d = recent[recentIndex];
      for (uint32_t k = recentIndex; k > 0; --k) recent[k] = recent[k - 1];
      recent[0] = d;
    } else if (newSaves > 0) {
      length = newLength;
      const uint32_t lengthBits = std::bit_width(length) - 1;
      mainCounts[newSymbol + lengthBits]++;
      const uint32_t distanceBits = std::bit_width(distance) - 1;
      const uint32_t nextBit = distanceBits == 0 ? 0 : (distance >> (distanceBits - 1)) & 1;
      slotCounts[2 * distanceBits + nextBit]++;
      extraBits += lengthBits + (distanceBits == 0 ? 0 : distanceBits - 1);
      for (uint32_t k = 3; k > 0; --k) recent[k] = recent[k - 1];
      recent[0] = distance;
    } else {
      mainCounts[base[i++]]++;
      continue;
    }
    const uint32_t matchEnd = i + length;
    for (++i; i < matchEnd && i + 4 <= end; ++i) head[lzHash(base + i)] = i + 1;
    i = matchEnd;
  }
  for (; i < end; ++i) mainCounts[base[i]]++;
  return codeBits(mainCounts, mainSymbols) + codeBits(lengthCounts, 16) + codeBits(slotCounts, 64) +
         extraBits;
}

// Whether `size` bytes of a table of `width`-byte records (at most maxMediaBlock) leave the LZ
// stage clearly less to code after the delta transform: rows of a flat picture look like such a
// table, and LZ copies them far better than their deltas.
// The LZ estimate that a filter's output must come below: the raw bytes' (which may copy from the
// `history` bytes before them) times the gain, less the record and `slack` bits a byte. At zero or
// less no filter can pay: LZ codes the raw bytes in next to nothing.
double filterCeiling(const uint8_t* data, uint32_t size, uint32_t history, double slack) {
  return lzEstimateBits(data, size, history) * filterGain - recordBits - size * slack;
}

bool tablePays(const uint8_t* data, uint32_t size, uint32_t width, uint8_t* scratch) {
  const double ceiling = filterCeiling(data, size, 0, 0);
  if (ceiling <= 0) return false;
  deltaEncode(data, size, width, scratch);
  return lzEstimateBits(scratch, size) < ceiling;
}

// The same histogram as deltaEncode's output: each byte against the one `channels` before it.
double deltaEntropy(const uint8_t* data, uint32_t size, uint32_t channels) {
  uint32_t histogram[256] = {};
  const uint32_t head = std::min(channels, size);
  for (uint32_t i = 0; i < head; ++i) histogram[static_cast<uint8_t>(-data[i])]++;
  countBytes(histogram, head, size, [data, channels](uint32_t i) {
    return static_cast<uint8_t>(data[i - channels] - data[i]);
  });
  return entropyBits(histogram, size);
}

// The row length of a raw picture: the multiple of 3 at which bytes differ least from the byte
// that far back, when that dip stands out clearly from the other distances. 0: none.
uint32_t findStride(const uint8_t* data, uint32_t size) {
  const uint32_t longest = std::min(maxMediaBlock / 4, size / 4) / 3 * 3;
  if (longest <= shortestStride) return 0;
  const uint32_t step = (size - longest - 1) / strideSamples;
  if (step == 0) return 0;
  uint32_t bestStride = 0;
  uint64_t bestCost = UINT64_MAX, total = 0, count = 0;
  for (uint32_t s = shortestStride; s <= longest; s += 3) {
    uint64_t cost = 0;
    for (uint32_t k = 0, p = longest; k < strideSamples; ++k, p += step) {
      cost += static_cast<uint32_t>(std::abs(int(data[p]) - int(data[p - s])));
    }
    total += cost;
    ++count;
    // A multiple of the row length is as good as the row length: keep the shortest.
    if (cost * 20 < bestCost * 19) {
      bestCost = cost;
      bestStride = s;
    }
  }
  return bestCost * 2 < total / count ? bestStride : 0;
}

// Tables of fixed-width records (relocations, symbols, address pairs) are found in units of
// tableUnit bytes: most bytes equal the byte one record back, clearly more of them than equal the
// byte just before (runs of one value are what LZ does best on, without a filter). A run of at
// least tableRunUnits such units with the same width takes the delta filter with that many
// channels. Measured on 8 MiB of the x86 corpus file at -m5 (width share 0.6, lead 0.15): 24-byte
// records (relocations, symbols) and 8-byte ones (pointer and offset tables) save 3.6 %;
// 4, 12, 16 and 32 bytes save nothing more; units of 2 KiB do no better.
constexpr uint32_t tableUnit = 4096;
constexpr uint32_t tableRunUnits = 2;
constexpr uint32_t tableWidths[] = {8, 24};
constexpr uint32_t widestTable = 24;
constexpr double tableShare = 0.6;
constexpr double tableLead = 0.15;

// The record width of the table in data[from, to), or 0; bytes before `from` are compared with
// (`from` is at least widestTable).
uint32_t tableWidth(const uint8_t* data, uint32_t from, uint32_t to) {
  uint32_t equal[std::size(tableWidths)] = {}, nextEqual = 0;
  for (uint32_t i = from; i < to; ++i) {
    nextEqual += data[i] == data[i - 1];
    for (size_t k = 0; k < std::size(tableWidths); ++k) {
      equal[k] += data[i] == data[i - tableWidths[k]];
    }
  }
  size_t best = 0;
  for (size_t k = 1; k < std::size(tableWidths); ++k) {
    if (equal[k] > equal[best]) best = k;
  }
  const double n = to - from;
  return equal[best] >= tableShare * n && equal[best] >= nextEqual + tableLead * n
             ? tableWidths[best]
             : 0;
}

// Whether the record of `width` bytes at `at` (at least `width` into the data) repeats most bytes
// of the record before it.
bool recordRepeats(const uint8_t* data, uint32_t at, uint32_t width) {
  uint32_t equal = 0;
  for (uint32_t i = at; i < at + width; ++i) equal += data[i] == data[i - width];
  return equal >= tableShare * width;
}

bool sameChoice(const FilterBlock& a, const FilterBlock& b) {
  return a.kind == b.kind && a.channels == b.channels && a.stride == b.stride &&
         a.greenStart == b.greenStart;
}

// Longest block of a choice: whole rows and whole samples where the kind has them.
uint32_t blockLimit(const FilterBlock& choice) {
  switch (choice.kind) {
    case StandardFilter::x86Call:
    case StandardFilter::x86CallJump: return x86Block;
    case StandardFilter::colourImage:
      return maxMediaBlock / choice.stride * choice.stride;
    default: return maxMediaBlock / choice.channels * choice.channels;
  }
}

// x86 code: near calls and jumps are common and their operands' top bytes are 00 or FF. The kind
// with jumps when they are at least a quarter as many as the calls; none (unless `always`) when
// there are too few of either.
FilterBlock x86Choice(const uint8_t* data, uint32_t size, bool always) {
  uint32_t calls = 0, jumps = 0;
  for (uint32_t i = 0; i + 5 <= size; ++i) {
    if ((data[i] & 0xFE) != 0xE8) continue;
    const uint8_t top = data[i + 4];
    if (top != 0 && top != 0xFF) continue;
    (data[i] == 0xE8 ? calls : jumps)++;
  }
  FilterBlock choice;
  if (always || (calls + jumps) * 256 >= size) {
    choice.kind = jumps * 4 >= calls ? StandardFilter::x86CallJump : StandardFilter::x86Call;
  }
  return choice;
}

// Sentinel of `greenStart`: no green correction (the reader is sent the block length).
constexpr uint32_t noGreen = UINT32_MAX;

}  // namespace

void applyForwardFilter(const FilterBlock& block, uint64_t filePos, uint8_t* data, uint32_t size,
                        uint8_t* scratch) {
  switch (block.kind) {
    case StandardFilter::x86Call:
    case StandardFilter::x86CallJump:
      x86Encode(data, size, static_cast<uint32_t>(filePos),
                block.kind == StandardFilter::x86CallJump);
      return;
    case StandardFilter::delta: deltaEncode(data, size, block.channels, scratch); break;
    case StandardFilter::audio: audioEncode(data, size, block.channels, scratch); break;
    case StandardFilter::colourImage:
      imageEncode(data, size, block.stride, block.greenStart, scratch + size, scratch);
      break;
    default: return;
  }
  std::memcpy(data, scratch, size);
}

FilterStage::FilterStage(Source raw, uint64_t size) : raw_(std::move(raw)), size_(size) {}

int64_t FilterStage::read(uint8_t* to, size_t n) {
  if (chunkPos_ == chunkFilled_ && !fill()) return -1;
  const size_t step = std::min<size_t>(n, chunkFilled_ - chunkPos_);
  std::memcpy(to, chunk_.data() + chunkPos_, step);
  chunkPos_ += static_cast<uint32_t>(step);
  return int64_t(step);
}

bool FilterStage::fill() {
  // The chunk to plan comes first, the next one (raw) behind it: a header may point there.
  const uint64_t left = size_ - readSoFar_;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(chunkSize, left));
  if (n == 0) return false;
  const auto ahead = static_cast<uint32_t>(std::min<uint64_t>(chunkSize, left - n));
  if (chunk_.size() < n + ahead) chunk_.resize(n + ahead);
  std::memmove(chunk_.data(), chunk_.data() + chunkFilled_, aheadHeld_);
  for (uint32_t got = aheadHeld_; got < n + ahead;) {
    const int64_t r = raw_(chunk_.data() + got, n + ahead - got);
    if (r <= 0) return false;
    got += static_cast<uint32_t>(r);
  }
  aheadHeld_ = ahead;
  plan(chunk_.data(), n, readSoFar_, planned_, ahead);
  for (FilterBlock& block : planned_) {
    if (block.greenStart == noGreen) block.greenStart = block.length;
    applyForwardFilter(block, block.start, chunk_.data() + (block.start - readSoFar_), block.length,
                       scratch_.data());
    blocks_.push_back(block);
  }
  readSoFar_ += n;
  chunkFilled_ = n;
  chunkPos_ = 0;
  return true;
}

// Pixel data of an uncompressed 24-bit BMP file, samples of a PCM WAV file.
void FilterStage::findMediaHints(const uint8_t* data, uint32_t size) {
  if (size >= 54 && data[0] == 'B' && data[1] == 'M' && load32(data + 14) >= 40 &&
      load16(data + 28) == 24 && load32(data + 30) == 0) {
    const auto width = static_cast<int32_t>(load32(data + 18));
    const auto height = static_cast<int32_t>(load32(data + 22));
    const uint64_t stride = (uint64_t(uint32_t(width)) * 3 + 3) & ~uint64_t{3};
    const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    const uint64_t start = load32(data + 10);
    // Rows padded to a length that is not a multiple of 3 cannot be predicted (see imageEncode).
    if (width > 0 && stride % 3 == 0 && stride * 2 <= maxMediaBlock && start < size_) {
      Region r;
      r.start = start;
      r.end = std::min(size_, start + stride * rows);
      r.choice = {0, 0, StandardFilter::colourImage, 0, uint32_t(stride), 0};
      hints_.push_back(r);
    }
  }
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0) {
    uint32_t blockAlign = 0;
    for (uint64_t at = 12; at + 8 <= size;) {
      const uint32_t length = load32(data + at + 4);
      if (std::memcmp(data + at, "fmt ", 4) == 0 && length >= 16 && at + 24 <= size) {
        const uint32_t format = load16(data + at + 8);
        const uint32_t bits = load16(data + at + 22);
        if ((format == 1 || format == 0xFFFE) && (bits == 8 || bits == 16 || bits == 24)) {
          blockAlign = load16(data + at + 20);
        }
      } else if (std::memcmp(data + at, "data", 4) == 0) {
        if (blockAlign >= 1 && blockAlign <= 32) {
          Region r;
          r.start = at + 8;
          r.end = std::min(size_, r.start + length);
          r.choice = {0, 0, StandardFilter::audio, blockAlign, 0, 0};
          hints_.push_back(r);
        }
        break;
      }
      at += 8 + uint64_t{length} + (length & 1);
    }
  }
}

// Executables anywhere in the chunk (archives and streams hold many files back to back): their
// code ranges take the x86 filter, the rest of each file never does. A header inside a file found
// before is part of that file.
void FilterStage::findExecutables(const uint8_t* data, uint32_t size, uint32_t ahead,
                                  uint64_t offset) {
  uint64_t claimed = hints_.empty() ? 0 : hints_.back().end;
  ExecutableLayout layout;
  for (uint32_t i = 0; i + 4 <= size; ++i) {
    if (data[i] != 0x7F && data[i] != 'M') continue;
    const uint64_t start = offset + i;
    if (start < claimed) {
      if (claimed - offset >= size) return;
      i = static_cast<uint32_t>(claimed - offset) - 1;
      continue;
    }
    const uint64_t avail = uint64_t{size} + ahead - i;
    if (!readElf(data + i, avail, layout) && !readPe(data + i, avail, layout)) continue;
    const uint64_t end = std::min(size_, start + layout.extent);
    if (hints_.size() + 2 * layout.count + 1 > maxHints) return;
    uint64_t at = start;
    for (uint32_t k = 0; k < layout.count && start + layout.ranges[k].from < end; ++k) {
      const ExecutableLayout::Range& range = layout.ranges[k];
      Region r;
      r.start = start + range.from;
      r.end = std::min(end, start + range.to);
      if (range.channels == 0) {
        r.choice.kind = StandardFilter::x86CallJump;
      } else {
        r.choice.kind = StandardFilter::delta;
        r.choice.channels = range.channels;
      }
      if (r.start > at) hints_.push_back(Region{at, r.start, FilterBlock{}});
      hints_.push_back(r);
      at = r.end;
    }
    if (end > at) hints_.push_back(Region{at, end, FilterBlock{}});
    claimed = end;
  }
}

void FilterStage::plan(const uint8_t* data, uint32_t size, uint64_t offset,
                       std::vector<FilterBlock>& out, uint32_t ahead) {
  out.clear();
  // Judging a unit takes up to three times its size; transforming a block twice its size.
  if (scratch_.size() < 3 * size_t{size}) scratch_.resize(3 * size_t{size});
  // Regions that ended before this chunk are done with.
  if (offset == 0) hints_.clear();
  hints_.erase(std::remove_if(hints_.begin(), hints_.end(),
                              [&](const Region& r) { return r.end <= offset; }),
               hints_.end());
  if (offset == 0) findMediaHints(data, size);
  findExecutables(data, size, ahead, offset);
  planData_ = data;
  planSize_ = size;
  const uint64_t end = offset + size;
  uint64_t at = offset;
  for (const Region& hint : hints_) {
    const uint64_t from = std::max(hint.start, at), to = std::min(hint.end, end);
    if (from >= to) continue;
    if (from > at) planRange(data + (at - offset), uint32_t(from - at), at, nullptr, true, out);
    if (hint.choice.kind == StandardFilter::none) {
      // An executable's bytes outside its code.
      planRange(data + (from - offset), uint32_t(to - from), from, nullptr, false, out);
      at = to;
      continue;
    }
    // Blocks of whole rows or samples from the region's start (code and records need none).
    const uint64_t unit = blockLimit(hint.choice);
    const bool rows = hint.choice.kind == StandardFilter::colourImage ||
                      hint.choice.kind == StandardFilter::audio;
    const uint64_t aligned =
        rows ? hint.start + (from - hint.start + unit - 1) / unit * unit : from;
    const uint64_t first = std::min(aligned, to);
    if (first > from) {
      planRange(data + (from - offset), uint32_t(first - from), from, nullptr, true, out);
    }
    if (to > first) planRange(data + (first - offset), uint32_t(to - first), first, &hint, true, out);
    at = to;
  }
  if (end > at) planRange(data + (at - offset), uint32_t(end - at), at, nullptr, true, out);
}

void FilterStage::planRange(const uint8_t* data, uint32_t size, uint64_t offset,
                            const Region* hint, bool x86, std::vector<FilterBlock>& out) {
  if (hint) {
    planUnits(data, size, offset, hint, x86, out);
    return;
  }
  // Tables take the delta filter with their record width as channels; what lies between them is
  // judged in units.
  uint32_t done = 0, runStart = 0, runWidth = 0, runUnits = 0;
  auto closeRun = [&](uint32_t runEnd) {
    if (runWidth != 0 && runUnits >= tableRunUnits) {
      // A table seldom begins and ends at a unit's edge: its whole records on either side join.
      const uint32_t w = runWidth;
      uint32_t from = std::max(runStart, done), to = std::max(runEnd, done);
      while (from >= std::max(done, w) + w && recordRepeats(data, from - w, w)) from -= w;
      while (to + w <= size && to >= w && recordRepeats(data, to, w)) to += w;
      FilterBlock block{0, 0, StandardFilter::delta, w, 0, 0};
      const uint32_t limit = blockLimit(block);
      // Blocks where the delta does not pay are judged in units with what follows.
      for (uint32_t at = from; at < to; at += block.length) {
        block.start = offset + at;
        block.length = std::min(limit, to - at);
        if (!tablePays(data + at, block.length, w, scratch_.data())) continue;
        if (at > done) planUnits(data + done, at - done, offset + done, nullptr, x86, out);
        out.push_back(block);
        done = at + block.length;
      }
    }
    runWidth = 0;
    runUnits = 0;
  };
  for (uint32_t u = widestTable; u + tableUnit <= size; u += tableUnit) {
    const uint32_t width = tableWidth(data, u, u + tableUnit);
    if (width != runWidth) {
      closeRun(u);
      runStart = u;
      runWidth = width;
    }
    ++runUnits;
  }
  closeRun(runStart + runUnits * tableUnit);
  if (size > done) planUnits(data + done, size - done, offset + done, nullptr, x86, out);
}

void FilterStage::planUnits(const uint8_t* data, uint32_t size, uint64_t offset,
                            const Region* hint, bool x86Allowed, std::vector<FilterBlock>& out) {
  // Judge the units (of whole blocks within a hint), then join neighbours with the same choice.
  // Units and blocks of raw data are multiples of 3 bytes long, so a colour image's green
  // position judged for a unit holds for every block of its run.
  const uint32_t unit = hint ? blockLimit(hint->choice) : unitSize;
  FilterBlock run;
  uint64_t runStart = offset;
  auto closeRun = [&](uint64_t runEnd) {
    if (run.kind == StandardFilter::none) return;
    const uint32_t limit = blockLimit(run);
    for (uint64_t at = runStart; at < runEnd;) {
      FilterBlock block = run;
      block.start = at;
      block.length = static_cast<uint32_t>(std::min<uint64_t>(limit, runEnd - at));
      out.push_back(block);
      at += block.length;
    }
  };
  for (uint32_t u = 0; u < size; u += unit) {
    const uint32_t length = std::min(unit, size - u);
    FilterBlock choice = judgeUnit(data + u, length, hint, x86Allowed);
    const bool x86 = isX86(choice.kind);
    if (x86 && offset + u + length > x86PositionLimit) choice = FilterBlock{};
    // The x86 kinds join: the one with jumps wins when any unit wants it.
    const bool joins = sameChoice(choice, run) ||
                       (x86 && isX86(run.kind));
    if (!joins) {
      closeRun(offset + u);
      run = choice;
      runStart = offset + u;
    } else if (x86 && choice.kind == StandardFilter::x86CallJump) {
      run.kind = choice.kind;
    }
  }
  closeRun(offset + size);
}

uint32_t FilterStage::historyBefore(const uint8_t* data) const {
  return static_cast<uint32_t>(std::min<ptrdiff_t>(lzHistory, data - planData_));
}

FilterBlock FilterStage::judgeUnit(const uint8_t* data, uint32_t size, const Region* hint,
                                   bool x86Allowed) {
  FilterBlock none;
  // Code that a header gave: any stretch but the shortest (the end of a region cut by a chunk).
  if (hint && isX86(hint->choice.kind)) return size >= smallestCode ? x86Choice(data, size, true) : none;
  // Only executables' headers give tables: their records are what delta suits.
  if (hint && hint->choice.kind == StandardFilter::delta) {
    return size >= smallestCode ? hint->choice : none;
  }
  if (size < smallestUnit) return none;
  uint8_t* out = scratch_.data();
  uint8_t* work = out + size;
  // At a ceiling of zero or less (flat pictures) nothing else need be tried.
  double ceiling = 0;
  auto setCeiling = [&] {
    ceiling = filterCeiling(data, size, historyBefore(data), estimateSlack);
    return ceiling > 0;
  };
  // Whether the transform of `choice` leaves the LZ stage clearly less to code than the raw bytes.
  auto pays = [&](const FilterBlock& choice) {
    FilterBlock costed = choice;
    if (costed.kind == StandardFilter::colourImage && costed.greenStart == noGreen) {
      costed.greenStart = size;
    }
    std::memcpy(out, data, size);
    applyForwardFilter(costed, 0, out, size, work);
    return lzEstimateBits(out, size) < ceiling;
  };
  if (hint) {
    if (!setCeiling()) return none;
    FilterBlock choice = hint->choice;
    if (choice.kind == StandardFilter::colourImage) {
      // With or without green taken out, whichever leaves fewer bits of order 0.
      double best = 0;
      for (uint32_t green : {0u, noGreen}) {
        imageEncode(data, size, choice.stride, green == noGreen ? size : green, work, out);
        const double bits = entropyBits(out, size);
        if (green == 0 || bits < best) {
          best = bits;
          choice.greenStart = green;
        }
      }
    }
    return pays(choice) ? choice : none;
  }

  if (x86Allowed) {
    const FilterBlock code = x86Choice(data, size, false);
    if (code.kind != StandardFilter::none) return code;
  }

  // Interleaved channels: the delta and audio transforms by order-0 entropy; the colour image
  // filter with the row length found. The best is then costed with its repeats.
  FilterBlock best;
  double bestEntropy = entropyBits(data, size);
  for (uint32_t channels : deltaChannels) {
    const double e = deltaEntropy(data, size, channels);
    if (e < bestEntropy) {
      bestEntropy = e;
      best = {0, 0, StandardFilter::delta, channels, 0, 0};
    }
  }
  if (best.kind == StandardFilter::none || !setCeiling()) return none;  // nothing smooth here
  // Smooth data: a picture's rows are looked for once per entry, over the chunk being planned.
  if (!strideSearched_ && planSize_ >= 4 * unitSize) {
    stride_ = findStride(planData_, planSize_);
    strideSearched_ = true;
  }
  // Sound is tried where the delta of 1, 2 or 4 channels suits best, pictures where that of whole
  // pixels (a multiple of 3 bytes) does: their transforms cost more than the rest of the
  // judgement together (skipping the others changed no packed size of 8 MiB of the corpus
  // picture, sound and code at -m3).
  const uint32_t bestChannels = best.channels;
  const bool soundLike = bestChannels == 1 || bestChannels == 2 || bestChannels == 4;
  for (uint32_t channels : audioChannels) {
    if (!soundLike) break;
    audioEncode(data, size, channels, out);
    const double e = entropyBits(out, size);
    if (e < bestEntropy) {
      bestEntropy = e;
      best = {0, 0, StandardFilter::audio, channels, 0, 0};
    }
  }
  if (stride_ != 0 && stride_ * 2 <= size && bestChannels % 3 == 0) {
    for (uint32_t green : {0u, 1u, 2u, noGreen}) {
      FilterBlock choice{0, 0, StandardFilter::colourImage, 0, stride_, green};
      if (green == noGreen) choice.greenStart = size;
      imageEncode(data, size, stride_, choice.greenStart, work, out);
      const double e = entropyBits(out, size);
      if (e < bestEntropy) {
        bestEntropy = e;
        best = choice;
        best.greenStart = green;
      }
    }
  }
  return pays(best) ? best : none;
}

}  // namespace yel::pack
