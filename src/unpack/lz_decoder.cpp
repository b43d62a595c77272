// LZ decoding. The loop exists twice: a careful loop that follows the format's definition step by
// step through the BitReader (peek16/skipBits, every window index masked, refill and flush checks
// before every symbol), and a fast loop that the careful loop enters whenever neither a refill
// nor a flush can become due and no copy can reach the end of the window. The fast loop keeps the
// bit position in a 64-bit local buffer, decodes symbols through wider tables of its own
// (mainFast_, distFast_: two literals in one look-up, the extra bits of lengths and distances
// read along with their codes), looks up the next symbol's entry before it copies, and copies
// matches without masking in 16-byte blocks that never write past the match. Both loops consume
// the same bits and write the same bytes: the fast loop is only entered where the careful loop's
// checks would all pass, and it returns to the careful loop before any of them could fire.
//
// Margins (the fast loop):
//  - Input: an iteration starts only while the refill pointer is at most inputLimit
//    (= inputEnd - inputMargin). One iteration refills its bit buffer at most three times (at
//    its end, and once each after a main or distance code longer than its table's width); each
//    refill reads 8 bytes at the pointer and then moves it by at most 7, so every byte read lies
//    below inputLimit + 2 * 7 + 8 <= inputEnd: the fast loop never sees a byte that was not
//    delivered.
//  - Bits: an iteration starts with at least 56 bits. Literal entries take at most fastMainBits
//    each: three of them and the look-up after them fit. A match takes a main entry (at most
//    fastMainBits + 5 length bits), a distance entry (fastDistBits + 14 bits) and a low-distance
//    code (15): 16 + 24 + 15 <= 56. Longer codes refill after themselves (see above).
//  - Window: an iteration starts only at winPos <= fastWindowLimit(), which keeps at least
//    flushMargin bytes free in front of unwritten data (so the careful loop would not flush) and
//    room for lzMaxMatchLength bytes before the window end (so the destination never wraps).
//    Nothing is written past an event's last byte: once the window has wrapped, the bytes in front
//    of winPos are the output of a whole window ago, which matches may still read.
//
// Slack of the input buffer (careful paths): an LZ symbol starts at or before inputEnd (else the
// refill before it fails) and uses at most 8 bytes; a table header starts at or before inputEnd
// and reads 1 alignment byte + 2 flag bits + 20 level lengths of up to 8 bits (22 bytes) before
// its next check (a PPM block header's first two bytes fit in the same); peek16 looks 2 bytes
// ahead. The bytes behind inputEnd are kept zero.
#include "unpack/lz_decoder.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "crypt/cpu_features.h"

namespace yel {

namespace {

constexpr int32_t fastLoopRefillsPerSymbol = 3;
constexpr int32_t bitBufferLookahead = 8;   // bytes one refill reads at the pointer
constexpr int32_t bitBufferAdvance = 7;     // most a refill moves the pointer
static_assert(fastLoopRefillsPerSymbol * bitBufferAdvance + bitBufferLookahead <=
                  LzDecoder::inputMargin,
              "the fast loop must not read past the delivered input");

constexpr int32_t maxSymbolBytes = 8;         // 15 + 5 + 15 + 14 + 15 = 64 bits
constexpr int32_t tableHeaderUncheckedBytes = 1 + 22;
constexpr int32_t peekLookahead = 2;
static_assert(maxSymbolBytes + tableHeaderUncheckedBytes + peekLookahead <= BitReader::slack,
              "reads past inputEnd must stay inside the input buffer's slack");
// Refill margins of the careful readers: each refills unless this many valid bytes lie ahead of
// the read position, so that what it reads before its next check is real input.
//  - A table header: tableHeaderUncheckedBytes, with 2 to spare.
//  - A code length: a level symbol (up to 15 bits from a bit position up to 7) and then its
//    repeat count, whose peek16 starts at most (7 + 15) / 8 bytes on and spans 3 bytes.
//  - A byte of a filter record: 8 bits from a bit position up to 7 span 2 bytes.
constexpr int32_t tableHeaderRefillAhead = 25;
static_assert(tableHeaderUncheckedBytes <= tableHeaderRefillAhead);
constexpr int32_t codeLengthRefillAhead = 5;
static_assert((7 + 15) / 8 + 3 <= codeLengthRefillAhead);
constexpr int32_t recordByteRefillAhead = 2;

// Table header flags (the first 16 bits after byte alignment).
constexpr uint32_t blockIsPpm = 0x8000;
constexpr uint32_t keepPrevLengths = 0x4000;

inline uint64_t loadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline void copy8(uint8_t* d, const uint8_t* s) {
  uint64_t v;
  std::memcpy(&v, s, 8);
  std::memcpy(d, &v, 8);
}

// See lzCopyMatch in the header. The linear branch needs: destination and source runs both end
// inside the window, and either the source lies at least 8 bytes behind the destination (every
// 8-byte block then reads only bytes that are already final) or entirely in front of it (nothing
// read has been written yet). Everything else goes byte by byte exactly as defined.
[[gnu::always_inline]] inline void copyMatchInWindow(uint8_t* window, uint32_t& winPos,
                                                     uint32_t length, uint32_t distance) {
  uint32_t dst = winPos;
  uint32_t src = (dst - distance) & lzWindowMask;
  if (dst + length <= lzWindowSize && src + length <= lzWindowSize) {
    uint8_t* d = window + dst;
    const uint8_t* s = window + src;
    if ((src < dst && dst - src >= 8) || src >= dst + length) {
      if (length >= 8) {
        copy8(d, s);
        for (uint32_t i = 8; i + 8 < length; i += 8) copy8(d + i, s + i);
        // The last block overlaps the previous one; it rewrites the same values.
        copy8(d + length - 8, s + length - 8);
      } else if (length >= 4 && (src > dst || dst - src >= 64)) {
        // Short copies from close behind read bytes that are often still in the store buffer as
        // single-byte literal stores; a 4-byte load over several of them cannot be forwarded and
        // stalls, so those go byte by byte below (measured: +10% on the mixed corpus).
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + length - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + length - 4, &b, 4);
      } else {
        for (uint32_t i = 0; i < length; ++i) d[i] = s[i];
      }
    } else if (src + 1 == dst) {
      std::memset(d, *s, length);
    } else {
      for (uint32_t i = 0; i < length; ++i) d[i] = s[i];
    }
    winPos = (dst + length) & lzWindowMask;
    return;
  }
  for (uint32_t i = 0; i < length; ++i) {
    window[dst] = window[src];
    dst = (dst + 1) & lzWindowMask;
    src = (src + 1) & lzWindowMask;
  }
  winPos = dst;
}

// Entries of mainFast_ and distFast_ (see the header).
constexpr uint32_t fastBitsMask = 63;
constexpr uint32_t fastLiteral = 1u << 31;
constexpr uint32_t fastNewMatch = 1u << 30;
constexpr uint64_t distBitsMask = 63;
constexpr uint64_t distLowFollows = uint64_t{1} << 16;
inline uint32_t literalEntry(uint32_t first, uint32_t last, uint32_t count, uint32_t bits) {
  return fastLiteral | (count << 24) | (last << 16) | (first << 8) | bits;
}

// The entry of one main symbol with a code of `codeLength` bits.
inline uint32_t mainFastEntry(uint32_t symbol, uint32_t codeLength) {
  if (symbol < 256) return literalEntry(symbol, symbol, 1, codeLength);
  if (symbol >= lzSymNewMatch) {
    const uint32_t k = symbol - lzSymNewMatch;
    return fastNewMatch | ((lzLengthBase[k] + 3u) << 16) | (uint32_t{lzLengthExtraBits[k]} << 8) |
           (codeLength + lzLengthExtraBits[k]);
  }
  return (symbol << 16) | codeLength;
}

// The entry of distance slot `slot` with a code of `codeLength` bits: the plain slots read all
// their extra bits along with the code, the others all but the four low ones unless `lowPlain`
// (the low-distance code is the plain four-bit one, so those bits are the low distance as they
// stand).
inline uint64_t distFastEntry(uint32_t slot, uint32_t codeLength, bool lowPlain) {
  const uint32_t b = lzDistanceSlots.extraBits[slot];
  const bool low = slot > lzLastPlainDistSlot && !lowPlain;
  const uint32_t inlineBits = low ? b - 4 : b;
  return (uint64_t{lzDistanceSlots.base[slot] + 1} << 32) | (low ? distLowFollows : 0) |
         (uint64_t{inlineBits} << 8) | (codeLength + inlineBits);
}

// The `count` bits that follow the first total - count of the top `total` bits of `saved`
// (total 1 to 63, count 0 to total).
inline uint32_t extraBitsOf(uint64_t saved, uint32_t total, uint32_t count) {
  return static_cast<uint32_t>(saved >> (64 - total)) & ((1u << count) - 1);
}

inline void copy16(uint8_t* d, const uint8_t* s) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
}

// The first `count` (0 to 16) of 16 bytes at s to d; the others of d are written back unchanged.
inline void copyUpTo16(uint8_t* d, const uint8_t* s, uint32_t count) {
  alignas(16) static constexpr uint8_t lead[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lead + 16 - count));
  const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                   _mm_or_si128(_mm_and_si128(mask, from), _mm_andnot_si128(mask, old)));
}

// The fast loop's copies: destination and source runs lie inside the window (the source behind
// the destination) and nothing past the match's end changes, so the bytes in front of it keep
// their values for matches of up to a whole window's distance. Everything else goes to
// copyMatchInWindow. Needs 32 bytes of window from the destination run's start on.
[[gnu::always_inline]] inline void copyMatchFast(uint8_t* window, uint32_t& winPos,
                                                 uint32_t length, uint32_t distance) {
  if (distance > winPos) {
    copyMatchInWindow(window, winPos, length, distance);
    return;
  }
  uint8_t* d = window + winPos;
  const uint8_t* s = d - distance;
  winPos += length;
  if (distance >= 32 && length <= 32) {
    // Two blocks whatever the length: no branch on it (measured: text +3 %, x86 code +1 %).
    const uint32_t first = length < 16 ? length : 16;
    copyUpTo16(d, s, first);
    copyUpTo16(d + 16, s + 16, length - first);
  } else if (distance >= 16) {
    // Every 16-byte block reads only bytes that are final.
    if (length <= 16) {
      copyUpTo16(d, s, length);
    } else {
      for (uint32_t i = 0; i + 16 < length; i += 16) copy16(d + i, s + i);
      copy16(d + length - 16, s + length - 16);  // overlaps the block before
    }
  } else if (distance >= 8 && length >= 8) {
    for (uint32_t i = 0; i + 8 < length; i += 8) copy8(d + i, s + i);
    copy8(d + length - 8, s + length - 8);
  } else if (distance == 1) {
    std::memset(d, *s, length);
  } else {
    for (uint32_t i = 0; i < length; ++i) d[i] = s[i];
  }
}

// Whether any of the top seven bytes of `bits` is 0xFF.
inline bool hasFFInTopSeven(uint64_t bits) {
  const uint64_t x = ~bits | 0xFF;  // a zero byte where `bits` has 0xFF; the lowest byte left out
  return ((x - 0x0101010101010101) & ~x & 0x8080808080808080) != 0;
}

// The top seven bytes of `bits`, first the highest, to window[pos].
inline void putSevenBytes(uint8_t* window, uint32_t pos, uint64_t bits) {
  const uint64_t bytes = __builtin_bswap64(bits);  // the highest byte first in memory
  const auto low = static_cast<uint32_t>(bytes);
  const auto high = static_cast<uint32_t>(bytes >> 24);
  std::memcpy(window + pos, &low, 4);
  std::memcpy(window + pos + 3, &high, 4);
}

// One or two literals of a mainFast_ entry at window[pos]; both stores write real bytes.
[[gnu::always_inline]] inline void putLiterals(uint8_t* window, uint32_t& pos, uint32_t entry) {
  const uint32_t count = (entry >> 24) & 3;
  window[pos] = static_cast<uint8_t>(entry >> 8);
  window[pos + count - 1] = static_cast<uint8_t>(entry >> 16);
  pos += count;
}

}  // namespace

// Bit input of the fast loop: bitCount valid bits at the top of `bits`; the bits below them are
// either zero or already the right input bits, so the next refill can OR new bytes in.
struct LzDecoder::FastBits {
  const uint8_t* ptr;
  uint64_t bits = 0;
  uint32_t bitCount = 0;

  void refill() {
    bits |= loadBigEndian64(ptr) >> bitCount;
    ptr += (63 - bitCount) >> 3;
    bitCount |= 56;
  }
  void consume(uint32_t n) {
    bits <<= n;
    bitCount -= n;
  }
  // n from 0 to 32.
  uint32_t get(uint32_t n) {
    uint32_t v = static_cast<uint32_t>((bits >> 32) >> (32 - n));
    consume(n);
    return v;
  }
  uint32_t decode(const DecodeTable& table) {
    uint32_t entry = table.quick[bits >> (64 - DecodeTable::quickBits)];
    if (entry >> DecodeTable::quickLengthShift) {
      consume(entry >> DecodeTable::quickLengthShift);
      return entry & DecodeTable::quickSymbolMask;
    }
    uint32_t length;
    uint32_t symbol = decodeLongSymbol(table, static_cast<uint32_t>(bits >> 48), &length);
    consume(length);
    return symbol;
  }
};

// The match state the fast loop keeps in locals (registers) and writes back when it returns.
struct LzDecoder::FastState {
  uint32_t rep0, rep1, rep2, rep3;
  uint32_t lastDist, lastLength;
  uint32_t lowPrev;
  int32_t lowRepeats;

  explicit FastState(const LzDecoder& d)
      : rep0(d.recentDists_[0]), rep1(d.recentDists_[1]), rep2(d.recentDists_[2]),
        rep3(d.recentDists_[3]), lastDist(d.repDist_), lastLength(d.repLength_),
        lowPrev(static_cast<uint32_t>(d.lowDistPrev_)), lowRepeats(d.lowDistRepeats_) {}
  void storeTo(LzDecoder& d) const {
    d.recentDists_[0] = rep0;
    d.recentDists_[1] = rep1;
    d.recentDists_[2] = rep2;
    d.recentDists_[3] = rep3;
    d.repDist_ = lastDist;
    d.repLength_ = lastLength;
    d.lowDistPrev_ = static_cast<int32_t>(lowPrev);
    d.lowDistRepeats_ = lowRepeats;
  }

  void push(uint32_t distance) {
    rep3 = rep2;
    rep2 = rep1;
    rep1 = rep0;
    rep0 = distance;
  }
  // Recent distance k, moved to the front; the others keep their order.
  uint32_t takeRecent(uint32_t k) {
    uint32_t distance;
    switch (k) {
      case 0:
        return rep0;
      case 1:
        distance = rep1;
        rep1 = rep0;
        break;
      case 2:
        distance = rep2;
        rep2 = rep1;
        rep1 = rep0;
        break;
      default:
        distance = rep3;
        rep3 = rep2;
        rep2 = rep1;
        rep1 = rep0;
        break;
    }
    rep0 = distance;
    return distance;
  }
};

// The bytes of a filter record in an LZ block: 8 bits each from the bit stream, refilled as needed.
class LzDecoder::RecordBitBytes final : public FilterRecordBytes {
 public:
  explicit RecordBitBytes(LzDecoder& decoder) : decoder_(decoder) {}
  int32_t next() override {
    if (decoder_.input_.bytePos > decoder_.inputEnd_ - recordByteRefillAhead &&
        !decoder_.refillInput()) {
      return -1;
    }
    return static_cast<int32_t>(decoder_.input_.getBits(8));
  }

 private:
  LzDecoder& decoder_;
};

void lzCopyMatch(uint8_t* window, uint32_t* winPos, uint32_t length, uint32_t distance) {
  copyMatchInWindow(window, *winPos, length, distance);
}

LzDecoder::LzDecoder(PackedSource* source, UnpackedSink* sink) : source_(source), sink_(sink) {
  ppmCoder_.setSource(this);
}

LzDecoder::~LzDecoder() { delete[] window_; }

void LzDecoder::init() {
  if (window_ == nullptr) window_ = new uint8_t[lzWindowSize];
  initState(false);
}

void LzDecoder::initState(bool solid) {
  if (!solid) {
    haveTables_ = false;
    std::memset(recentDists_, 0, sizeof(recentDists_));
    repDist_ = repLength_ = 0;
    std::memset(prevLengths_, 0, sizeof(prevLengths_));
    winPos_ = flushedPos_ = flushCheckpoint_ = 0;
    ppmEscape_ = 2;
    filters_.discard();
  }
  input_.bytePos = input_.bitPos = 0;
  outputDone_ = 0;
  inputEnd_ = inputLimit_ = 0;
}

bool LzDecoder::refillInput() {
  int32_t kept = inputEnd_ - input_.bytePos;
  if (kept < 0) return false;
  if (input_.bytePos > inputMoveThreshold) {
    if (kept > 0) std::memmove(input_.buffer, input_.buffer + input_.bytePos, kept);
    input_.bytePos = 0;
    inputEnd_ = kept;
  }
  uint32_t request = static_cast<uint32_t>(input_.capacity() - inputEnd_) & ~15u;
  int32_t got = source_->readPacked(input_.buffer + inputEnd_, request);
  if (got > 0) inputEnd_ += got;
  // Whatever lies behind the valid bytes (stale data of an earlier fill) reads as zeros.
  std::memset(input_.buffer + inputEnd_, 0, BitReader::slack);
  inputLimit_ = inputEnd_ - inputMargin;
  return got != -1;
}

bool LzDecoder::readTables() {
  if (input_.bytePos > inputEnd_ - tableHeaderRefillAhead && !refillInput()) {
    stop_ = DecodeStop::badTables;
    return false;
  }
  input_.alignToByte();
  const uint32_t flags = input_.peek16();
  if (flags & blockIsPpm) return startPpmBlock();
  mode_ = 0;
  lowDistPrev_ = 0;
  lowDistRepeats_ = 0;
  if (!(flags & keepPrevLengths)) std::memset(prevLengths_, 0, sizeof(prevLengths_));
  input_.skipBits(2);

  readLevelTable();
  uint8_t lengths[lzTableLengths];
  if (!readCodeLengths(lengths)) {
    stop_ = DecodeStop::badTables;
    return false;
  }
  haveTables_ = true;
  if (input_.bytePos > inputEnd_) {
    stop_ = DecodeStop::badTables;
    return false;
  }
  buildBlockTables(lengths);
  return true;
}

void LzDecoder::readLevelTable() {
  uint8_t levelLengths[lzLevelSymbols];
  for (uint32_t i = 0; i < lzLevelSymbols;) {
    uint32_t len = input_.getBits(4);
    if (len == 15) {
      uint32_t zeros = input_.getBits(4);
      if (zeros == 0) {
        levelLengths[i++] = 15;
      } else {
        for (uint32_t n = zeros + 2; n > 0 && i < lzLevelSymbols; --n) levelLengths[i++] = 0;
      }
    } else {
      levelLengths[i++] = static_cast<uint8_t>(len);
    }
  }
  makeDecodeTable(levelLengths, levelTable_, lzLevelSymbols);
}

// The 404 code lengths of the four tables, as one sequence (a repeat may run from one table into
// the next). False when the input failed before all were read.
bool LzDecoder::readCodeLengths(uint8_t* lengths) {
  for (uint32_t i = 0; i < lzTableLengths;) {
    if (input_.bytePos > inputEnd_ - codeLengthRefillAhead && !refillInput()) return false;
    uint32_t s = decodeSymbol(input_, levelTable_);
    if (s < 16) {
      lengths[i] = static_cast<uint8_t>((s + prevLengths_[i]) & 15);
      ++i;
    } else if (s < 18) {
      uint32_t n = s == 16 ? input_.getBits(3) + 3 : input_.getBits(7) + 11;
      // A repeat as the very first length has nothing before it; it repeats length 0.
      uint8_t previous = i > 0 ? lengths[i - 1] : 0;
      for (; n > 0 && i < lzTableLengths; --n) lengths[i++] = previous;
    } else {
      uint32_t n = s == 18 ? input_.getBits(3) + 3 : input_.getBits(7) + 11;
      for (; n > 0 && i < lzTableLengths; --n) lengths[i++] = 0;
    }
  }
  return true;
}

void LzDecoder::buildBlockTables(const uint8_t* lengths) {
  makeDecodeTable(lengths, mainTable_, lzMainSymbols);
  makeDecodeTable(lengths + lzMainSymbols, distTable_, lzDistSymbols);
  makeDecodeTable(lengths + lzMainSymbols + lzDistSymbols, lowDistTable_, lzLowDistSymbols);
  makeDecodeTable(lengths + lzMainSymbols + lzDistSymbols + lzLowDistSymbols, repLenTable_,
                  lzRepLenSymbols);
  std::memcpy(prevLengths_, lengths, sizeof(prevLengths_));
  buildFastTables();
}

// A literal whose code leaves room in the table's width takes a second literal along when that
// one's code fits in the rest: a code of n bits is decoded from its first n bits alone (see
// decode_table.cpp), so the bits after the first code decide the second whatever follows them.
void LzDecoder::buildFastTables() {
  uint16_t codes[1u << fastMainBits];
  fillPrefixCodes(mainTable_, fastMainBits, codes);
  // Literals 0 to 254 are plain when each has eight bits and, in canonical order, the code
  // equal to its value; literal 255 then has a longer code, as has every other symbol. Their
  // entries then send the loop to its long-code branch, which copies runs of them.
  literalsPlain_ = true;
  for (uint32_t v = 0; v < 255; ++v) {
    if (codes[v << (fastMainBits - 8)] != ((8u << DecodeTable::quickLengthShift) | v)) {
      literalsPlain_ = false;
      break;
    }
  }
  constexpr uint32_t mask = (1u << fastMainBits) - 1;
  for (uint32_t i = 0; i <= mask; ++i) {
    const uint32_t length = codes[i] >> DecodeTable::quickLengthShift;
    const uint32_t symbol = codes[i] & DecodeTable::quickSymbolMask;
    if (length == 0 || (literalsPlain_ && symbol < 255)) {
      mainFast_[i] = 0;
      continue;
    }
    mainFast_[i] = mainFastEntry(symbol, length);
    if (symbol >= 256 || length >= fastMainBits) continue;
    const uint32_t next = codes[(i << length) & mask];
    const uint32_t nextLength = next >> DecodeTable::quickLengthShift;
    const uint32_t nextSymbol = next & DecodeTable::quickSymbolMask;
    if (nextLength != 0 && length + nextLength <= fastMainBits && nextSymbol < 256)
      mainFast_[i] = literalEntry(symbol, nextSymbol, 2, length + nextLength);
  }
  uint16_t distCodes[1u << fastDistBits];
  fillPrefixCodes(distTable_, fastDistBits, distCodes);
  // The low-distance code is plain when every 4-bit prefix is its own symbol with 4 bits (the
  // repeat symbol then has no code).
  lowDistPlain_ = true;
  for (uint32_t i = 0; i < (1u << DecodeTable::quickBits); ++i) {
    const uint32_t q = lowDistTable_.quick[i];
    if (q != ((4u << DecodeTable::quickLengthShift) | (i >> (DecodeTable::quickBits - 4)))) {
      lowDistPlain_ = false;
      break;
    }
  }
  for (uint32_t i = 0; i < (1u << fastDistBits); ++i) {
    const uint32_t length = distCodes[i] >> DecodeTable::quickLengthShift;
    distFast_[i] = length == 0 ? 0
                               : distFastEntry(distCodes[i] & DecodeTable::quickSymbolMask, length,
                                               lowDistPlain_);
  }
}

bool LzDecoder::readBlockEnd() {
  uint32_t flags = input_.peek16();
  if (flags & 0x8000) {
    // A new table follows within this entry.
    input_.skipBits(1);
    haveTables_ = false;
    return readTables();
  }
  // The entry ends; bit 14 says whether the next solid entry starts with a table header.
  input_.skipBits(2);
  haveTables_ = (flags & 0x4000) == 0;
  stop_ = DecodeStop::endOfEntry;
  return false;
}

bool LzDecoder::readLzFilterRecord() {
  RecordBitBytes bytes(*this);
  const int32_t flags = bytes.next();
  if (flags < 0) {
    stop_ = DecodeStop::badFilterRecord;
    return false;
  }
  return readFilterRecord(static_cast<uint32_t>(flags), bytes);
}

// Filter records of both block kinds: LZ symbol 257 (readLzFilterRecord) and PPM escape 3 come
// here with the record's flags and the source of its remaining bytes.
bool LzDecoder::readFilterRecord(uint32_t flags, FilterRecordBytes& bytes) {
  if (!filters_.readRecord(flags, bytes, winPos_, flushedPos_)) {
    stop_ = DecodeStop::badFilterRecord;
    return false;
  }
  return true;
}

void LzDecoder::pushRecent(uint32_t distance) {
  recentDists_[3] = recentDists_[2];
  recentDists_[2] = recentDists_[1];
  recentDists_[1] = recentDists_[0];
  recentDists_[0] = distance;
}

void LzDecoder::copyMatch(uint32_t length, uint32_t distance) {
  copyMatchInWindow(window_, winPos_, length, distance);
}

// The distance of a new match whose distance symbol is `slot`, with its extra bits.
uint32_t LzDecoder::readNewMatchDistance(uint32_t slot) {
  uint32_t distance = lzDistanceSlots.base[slot] + 1;
  const uint32_t b = lzDistanceSlots.extraBits[slot];
  if (slot <= lzLastPlainDistSlot) return distance + input_.getBits(b);
  if (b > 4) distance += input_.getBits(b - 4) << 4;
  if (lowDistRepeats_ > 0) {
    --lowDistRepeats_;
    return distance + static_cast<uint32_t>(lowDistPrev_);
  }
  const uint32_t l = decodeSymbol(input_, lowDistTable_);
  if (l == lzLowDistRepeat) {
    lowDistRepeats_ = lzLowDistRepeatCount;
    return distance + static_cast<uint32_t>(lowDistPrev_);
  }
  lowDistPrev_ = static_cast<int32_t>(l);
  return distance + l;
}

bool LzDecoder::decodeLzSymbolCareful() {
  uint32_t s = decodeSymbol(input_, mainTable_);
  if (s < 256) {
    window_[winPos_] = static_cast<uint8_t>(s);
    winPos_ = (winPos_ + 1) & lzWindowMask;
    return true;
  }
  if (s >= lzSymNewMatch) {
    uint32_t k = s - lzSymNewMatch;
    uint32_t length = lzLengthBase[k] + 3 + input_.getBits(lzLengthExtraBits[k]);
    uint32_t distance = readNewMatchDistance(decodeSymbol(input_, distTable_));
    if (distance >= lzLongDistance1) ++length;
    if (distance >= lzLongDistance2) ++length;
    pushRecent(distance);
    repDist_ = distance;
    repLength_ = length;
    copyMatch(length, distance);
    return true;
  }
  if (s == lzSymEndOfBlock) return readBlockEnd();
  if (s == lzSymFilter) return readLzFilterRecord();
  if (s == lzSymRepeatLast) {
    if (repLength_ != 0) copyMatch(repLength_, repDist_);
    return true;
  }
  if (s < lzSymShortMatch) {
    uint32_t k = s - lzSymRepeatDist;
    uint32_t distance = recentDists_[k];
    for (uint32_t i = k; i > 0; --i) recentDists_[i] = recentDists_[i - 1];
    recentDists_[0] = distance;
    uint32_t r = decodeSymbol(input_, repLenTable_);
    uint32_t length = lzLengthBase[r] + 2 + input_.getBits(lzLengthExtraBits[r]);
    repDist_ = distance;
    repLength_ = length;
    copyMatch(length, distance);
    return true;
  }
  uint32_t k = s - lzSymShortMatch;
  uint32_t distance = lzShortDistBase[k] + 1 + input_.getBits(lzShortDistExtraBits[k]);
  pushRecent(distance);
  repDist_ = distance;
  repLength_ = 2;
  copyMatch(2, distance);
  return true;
}

// The fast loop stops once its position passes this (by at most one iteration's bytes): when a
// flush is due, or a copy could reach the end of the window.
uint32_t LzDecoder::fastWindowLimit() const {
  uint32_t limit = lzWindowSize - lzMaxMatchLength;
  uint32_t room = windowRoom();
  if (room < flushMargin) return 0;
  uint32_t ahead = room - flushMargin;
  const uint32_t since = sinceFlush();
  const uint32_t chunkLeft = since < flushChunk ? flushChunk - since : 0;
  if (chunkLeft < ahead) ahead = chunkLeft;
  uint32_t flushLimit = winPos_ + ahead;
  return flushLimit < limit ? flushLimit : limit;
}

// The distance of a new match, after its length bits: refill, distance slot and the extra bits
// read along with it through distFast_, and for the slots above lzLastPlainDistSlot the
// low-distance code or its repeat.
[[gnu::always_inline]] inline uint32_t LzDecoder::fastMatchDistance(FastBits& in,
                                                                    FastState& state) const {
  // After a main entry from the table (at most fastMainBits + 5 bits) the buffer still holds
  // what the distance entry (fastDistBits + 14) and a low-distance code (15) need; only a longer
  // main or distance code needs a refill on the way.
  static_assert(56 - (fastMainBits + 5) >= distanceBitsNeeded);
  if (in.bitCount < distanceBitsNeeded) in.refill();
  uint64_t entry = distFast_[in.bits >> (64 - fastDistBits)];
  if ((entry & distBitsMask) == 0) {
    in.refill();
    uint32_t codeLength;
    const uint32_t slot =
        decodeLongSymbol(distTable_, static_cast<uint32_t>(in.bits >> 48), &codeLength);
    entry = distFastEntry(slot, codeLength, lowDistPlain_);
  }
  const uint64_t saved = in.bits;
  const auto total = static_cast<uint32_t>(entry & distBitsMask);
  in.consume(total);
  const uint32_t extra = extraBitsOf(saved, total, static_cast<uint32_t>(entry >> 8) & 31);
  const auto distance = static_cast<uint32_t>(entry >> 32);
  if (!(entry & distLowFollows)) return distance + extra;
  const uint32_t high = distance + (extra << 4);
  if (state.lowRepeats > 0) {
    --state.lowRepeats;
    return high + state.lowPrev;
  }
  const uint32_t l = in.decode(lowDistTable_);
  if (l == lzLowDistRepeat) {
    state.lowRepeats = static_cast<int32_t>(lzLowDistRepeatCount);
    return high + state.lowPrev;
  }
  state.lowPrev = l;
  return high + l;
}

[[gnu::always_inline]] inline uint32_t LzDecoder::decodeLzFastBody() {
  const uint32_t winLimit = fastWindowLimit();
  if (winPos_ > winLimit || input_.bytePos > inputLimit_) return fastNotRun;
  const uint8_t* const buf = input_.buffer;
  const uint8_t* const inLimit = buf + inputLimit_;
  uint8_t* const win = window_;
  uint32_t pos = winPos_;
  FastBits in{buf + input_.bytePos};
  in.refill();
  in.consume(static_cast<uint32_t>(input_.bitPos));
  FastState state(*this);

  // Each iteration starts with at least 56 bits in the buffer and the main entry of its first
  // bits looked up.
  static_assert(4 * fastMainBits <= 56 && 15 + fastMainBits <= 56, "bits of the literal runs");
  static_assert(fastMainBits + 5 <= 56 && fastMainBits <= 15 && fastDistBits <= 15);
  in.refill();
  uint32_t entry = mainFast_[in.bits >> (64 - fastMainBits)];
  uint32_t handBack = fastNotRun;
  while (in.ptr <= inLimit && pos <= winLimit) {
    handBack = fastYielded;
    if (entry & fastLiteral) {
      // Up to three entries of literals from one refill: each takes at most fastMainBits bits,
      // and what is left still covers the next lookup.
      in.consume(entry & fastBitsMask);
      putLiterals(win, pos, entry);
      entry = mainFast_[in.bits >> (64 - fastMainBits)];
      if (entry & fastLiteral) {
        in.consume(entry & fastBitsMask);
        putLiterals(win, pos, entry);
        entry = mainFast_[in.bits >> (64 - fastMainBits)];
        if (entry & fastLiteral) {
          in.consume(entry & fastBitsMask);
          putLiterals(win, pos, entry);
          entry = mainFast_[in.bits >> (64 - fastMainBits)];
        }
      }
      in.refill();
      continue;
    }
    if ((entry & fastBitsMask) == 0) {
      if (literalsPlain_) {
        // Seven plain literals at a time while none of the next seven bytes is 0xFF (the start
        // of every longer code), each step under the loop's own limits; the symbol after them
        // is decoded below. Past a limit the loop ends before that symbol: a match that started
        // there could run over the window's end.
        while (!hasFFInTopSeven(in.bits) && in.ptr <= inLimit && pos <= winLimit) {
          putSevenBytes(win, pos, in.bits);
          pos += 7;
          in.consume(56);
          in.refill();
        }
        if (in.ptr > inLimit || pos > winLimit) continue;
        if ((in.bits >> 56) != 0xFF) {
          win[pos++] = static_cast<uint8_t>(in.bits >> 56);
          in.consume(8);
          entry = mainFast_[in.bits >> (64 - fastMainBits)];
          in.refill();
          continue;
        }
        entry = mainFast_[in.bits >> (64 - fastMainBits)];
        if (entry & fastBitsMask) continue;
      }
      uint32_t codeLength;
      const uint32_t symbol =
          decodeLongSymbol(mainTable_, static_cast<uint32_t>(in.bits >> 48), &codeLength);
      entry = mainFastEntry(symbol, codeLength);
      if (entry & fastLiteral) {
        in.consume(codeLength);
        putLiterals(win, pos, entry);
        entry = mainFast_[in.bits >> (64 - fastMainBits)];
        in.refill();
        continue;
      }
    }
    const uint64_t saved = in.bits;
    in.consume(entry & fastBitsMask);
    uint32_t length, distance;
    if (entry & fastNewMatch) {
      length = ((entry >> 16) & 0xFF) + extraBitsOf(saved, entry & fastBitsMask, (entry >> 8) & 7);
      distance = fastMatchDistance(in, state);
      // Without branches: whether a distance is long is as good as random.
      length += static_cast<uint32_t>(distance >= lzLongDistance1) +
                static_cast<uint32_t>(distance >= lzLongDistance2);
      state.push(distance);
    } else {
      const uint32_t s = entry >> 16;
      if (s >= lzSymShortMatch) {
        const uint32_t k = s - lzSymShortMatch;
        distance = lzShortDistBase[k] + 1 + in.get(lzShortDistExtraBits[k]);
        length = 2;
        state.push(distance);
      } else if (s >= lzSymRepeatDist) {
        distance = state.takeRecent(s - lzSymRepeatDist);
        const uint32_t r = in.decode(repLenTable_);
        length = lzLengthBase[r] + 2 + in.get(lzLengthExtraBits[r]);
      } else if (s == lzSymRepeatLast) {
        in.refill();
        entry = mainFast_[in.bits >> (64 - fastMainBits)];
        if (state.lastLength == 0) continue;
        length = state.lastLength;
        distance = state.lastDist;
        state.lastLength = length;
        copyMatchFast(win, pos, length, distance);
        continue;
      } else {
        handBack = s;  // 256 or 257, already consumed
        break;
      }
    }
    state.lastDist = distance;
    state.lastLength = length;
    in.refill();
    entry = mainFast_[in.bits >> (64 - fastMainBits)];
    copyMatchFast(win, pos, length, distance);
  }

  uint64_t consumed = static_cast<uint64_t>(in.ptr - buf) * 8 - in.bitCount;
  input_.bytePos = static_cast<int32_t>(consumed >> 3);
  input_.bitPos = static_cast<int32_t>(consumed & 7);
  winPos_ = pos;
  state.storeTo(*this);
  return handBack;
}

uint32_t LzDecoder::decodeLzFast() { return decodeLzFastBody(); }

__attribute__((target("bmi2"))) uint32_t LzDecoder::decodeLzFastBmi2() {
  return decodeLzFastBody();
}

void LzDecoder::unpack(uint32_t version, bool solid) {
  if (version != 29 && version != 36) {
    stop_ = DecodeStop::badVersion;
    return;
  }
  stop_ = DecodeStop::none;
  fastLoopBmi2_ = cpuFeatures().bmi2;
  if (window_ == nullptr) init();  // callers are meant to init() once; never decode into nothing
  initState(solid);
  if (!refillInput()) {
    stop_ = DecodeStop::readFailed;
    return;
  }
  if ((!solid || !haveTables_) && !readTables()) return;

  for (;;) {
    winPos_ &= lzWindowMask;
    if (input_.bytePos > inputLimit_ && !refillInput()) {
      stop_ = input_.bytePos > inputEnd_ ? DecodeStop::inputExhausted : DecodeStop::readFailed;
      break;
    }
    if (windowRoom() < flushMargin || sinceFlush() >= flushChunk) {
      flushWindow();
      if (outputDone_ > outputLimit_) {
        stop_ = DecodeStop::outputLimit;
        return;
      }
    }
    if (mode_ == 1) {
      if (!decodePpmEvent()) break;
      continue;
    }
    if (fastLoopEnabled_) {
      uint32_t s = fastLoopBmi2_ ? decodeLzFastBmi2() : decodeLzFast();
      if (s == lzSymEndOfBlock) {
        if (!readBlockEnd()) break;
        continue;
      }
      if (s == lzSymFilter) {
        if (!readLzFilterRecord()) break;
        continue;
      }
      // After fast iterations the refill and flush checks come first again.
      if (s == fastYielded) continue;
    }
    if (!decodeLzSymbolCareful()) break;
  }
  flushWindow();
}

uint32_t LzDecoder::sinceFlush() const { return (winPos_ - flushCheckpoint_) & lzWindowMask; }

uint32_t LzDecoder::windowRoom() const {
  return flushedPos_ == winPos_ ? lzWindowSize : (flushedPos_ - winPos_) & lzWindowMask;
}

// The decoder's output as the filter scheduler's flush sees it.
class LzDecoder::FlushOutput final : public FilterOutput {
 public:
  explicit FlushOutput(LzDecoder& decoder) : decoder_(decoder) {}
  void writeWindow(uint32_t from, uint32_t to) override { decoder_.writeStretch(from, to); }
  // A filter's result is held to the output limit like the window's bytes (the description
  // writes it whole, past the entry's declared size): no entry ever gets more bytes than it
  // declares. outputDone still counts it in full, so decoding stops as it would.
  void writeFiltered(const uint8_t* data, uint32_t size) override {
    decoder_.writeLimited(data, size);
  }
  int64_t position() const override { return decoder_.outputDone_; }

 private:
  LzDecoder& decoder_;
};

void LzDecoder::flushWindow() {
  flushCheckpoint_ = winPos_;
  FlushOutput out(*this);
  flushedPos_ = filters_.flush(out, window_, flushedPos_, winPos_);
}

void LzDecoder::writeStretch(uint32_t from, uint32_t to) {
  if (from > to) {
    writeLimited(window_ + from, lzWindowSize - from);
    writeLimited(window_, to);
  } else if (from < to) {
    writeLimited(window_ + from, to - from);
  }
}

void LzDecoder::writeLimited(const uint8_t* data, uint32_t size) {
  if (outputDone_ < outputLimit_) {
    int64_t room = outputLimit_ - outputDone_;
    sink_->writeUnpacked(data, size < room ? size : static_cast<uint32_t>(room));
  }
  outputDone_ += size;
}

}  // namespace yel
