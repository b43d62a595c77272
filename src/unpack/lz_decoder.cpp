// LZ decoding. The loop exists twice: a careful loop that follows the format's definition step by
// step through the BitReader (peek16/skipBits, every window index masked, refill and flush checks
// before every symbol), and a fast loop that the careful loop enters whenever neither a refill
// nor a flush can become due and no copy can reach the end of the window. The fast loop keeps the
// bit position in a 64-bit local buffer, decodes symbols through the quick tables and copies
// matches without masking. Both consume the same bits and write the same bytes: the fast loop is
// only entered where the careful loop's checks would all pass, and it returns to the careful loop
// before any of them could fire.
//
// Margins (the fast loop):
//  - Input: an iteration starts only while the refill pointer is at most inputLimit
//    (= inputEnd - inputMargin). One iteration refills its bit buffer at most twice; each refill
//    reads 8 bytes at the pointer and then moves it by at most 7, so every byte read lies below
//    inputLimit + 7 + 8 <= inputEnd: the fast loop never sees a byte that was not delivered.
//  - Bits: a refill leaves at least 56 bits. A match needs main symbol (15) + length bits (5) =
//    20, then after the second refill distance symbol (15) + distance bits (14 above slot 9,
//    else at most 3) + low-distance symbol (15) = 44.
//  - Window: an iteration starts only at winPos <= fastWindowLimit(), which keeps at least
//    flushMargin bytes free in front of unwritten data (so the careful loop would not flush) and
//    room for lzMaxMatchLength bytes before the window end (so the destination never wraps).
//
// Slack of the input buffer (careful paths): an LZ symbol starts at or before inputEnd (else the
// refill before it fails) and uses at most 8 bytes; a table header starts at or before inputEnd
// and reads 1 alignment byte + 2 flag bits + 20 level lengths of up to 8 bits (22 bytes) before
// its next check; peek16 looks 2 bytes ahead. The bytes behind inputEnd are kept zero.
#include "unpack/lz_decoder.h"

#include <bit>
#include <cstring>

#include "unpack/packed_stream.h"

namespace yel {

namespace {

constexpr int32_t fastLoopRefillsPerSymbol = 2;
constexpr int32_t bitBufferLookahead = 8;   // bytes one refill reads at the pointer
constexpr int32_t bitBufferAdvance = 7;     // most a refill moves the pointer
static_assert(fastLoopRefillsPerSymbol * bitBufferAdvance + bitBufferLookahead <=
                  LzDecoder::inputMargin,
              "the fast loop must not read past the delivered input");
static_assert(15 + 5 <= 56 && 15 + 14 + 15 <= 56, "one refill must cover each half of a match");
static_assert(3 * 15 <= 56, "one refill must cover three literals");
// distFast_ tells the plain slots by their extra bits: below 4 exactly up to lzLastPlainDistSlot.
static_assert(lzDistanceSlots.extraBits[lzLastPlainDistSlot] < 4 &&
              lzDistanceSlots.extraBits[lzLastPlainDistSlot + 1] == 4);
static_assert(DecodeTable::quickBits < 16 && lzWindowSize + 1 <= (1u << 23), "distFast_ layout");

constexpr int32_t maxSymbolBytes = 8;         // 15 + 5 + 15 + 14 + 15 = 64 bits
constexpr int32_t tableHeaderUncheckedBytes = 1 + 22;
constexpr int32_t peekLookahead = 2;
static_assert(maxSymbolBytes + tableHeaderUncheckedBytes + peekLookahead <= BitReader::slack,
              "reads past inputEnd must stay inside the input buffer's slack");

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

// Bit input of the fast loop: bitCount valid bits at the top of `bits`; the bits below them are
// either zero or already the right input bits, so the next refill can OR new bytes in.
struct FastBits {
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

// See mainFast_ in the header.
inline uint32_t mainFastEntry(uint32_t symbol, uint32_t codeLength) {
  uint32_t entry = codeLength | (symbol << 4);
  if (symbol >= lzSymNewMatch) {
    const uint32_t k = symbol - lzSymNewMatch;
    entry |= (uint32_t{lzLengthExtraBits[k]} << 13) | ((lzLengthBase[k] + 3u) << 16);
  }
  return entry;
}

}  // namespace

void lzCopyMatch(uint8_t* window, uint32_t* winPos, uint32_t length, uint32_t distance) {
  copyMatchInWindow(window, *winPos, length, distance);
}

LzDecoder::LzDecoder(PackedStream* packedStream) : stream(packedStream) {}

LzDecoder::~LzDecoder() { delete[] window; }

void LzDecoder::init() {
  if (window == nullptr) window = new uint8_t[lzWindowSize];
  initState(false);
}

void LzDecoder::initState(bool solid) {
  if (!solid) {
    haveTables = false;
    std::memset(recentDists, 0, sizeof(recentDists));
    repDist = repLength = 0;
    std::memset(prevLengths, 0, sizeof(prevLengths));
    winPos = flushedPos = 0;
    // PPM escape symbol and filter state are reset here once those decoders exist.
  }
  input.bytePos = input.bitPos = 0;
  outputDone = 0;
  inputEnd = inputLimit = 0;
}

bool LzDecoder::refillInput() {
  int32_t kept = inputEnd - input.bytePos;
  if (kept < 0) return false;
  if (input.bytePos > inputMoveThreshold) {
    if (kept > 0) std::memmove(input.buffer, input.buffer + input.bytePos, kept);
    input.bytePos = 0;
    inputEnd = kept;
  }
  uint32_t request = static_cast<uint32_t>(input.capacity() - inputEnd) & ~15u;
  int32_t got = stream->readPacked(input.buffer + inputEnd, request);
  if (got > 0) inputEnd += got;
  // Whatever lies behind the valid bytes (stale data of an earlier fill) reads as zeros.
  std::memset(input.buffer + inputEnd, 0, BitReader::slack);
  inputLimit = inputEnd - inputMargin;
  return got != -1;
}

bool LzDecoder::readTables() {
  if (input.bytePos > inputEnd - 25 && !refillInput()) {
    stop_ = LzStop::badTables;
    return false;
  }
  input.alignToByte();
  uint32_t flags = input.peek16();
  if (flags & 0x8000) {
    // A PPM block. The PPM model starts here (mode 1) once it exists.
    stop_ = LzStop::ppmUnsupported;
    return false;
  }
  mode = 0;
  lowDistPrev = 0;
  lowDistRepeats = 0;
  if (!(flags & 0x4000)) std::memset(prevLengths, 0, sizeof(prevLengths));
  input.skipBits(2);

  uint8_t levelLengths[lzLevelSymbols];
  for (uint32_t i = 0; i < lzLevelSymbols;) {
    uint32_t len = input.getBits(4);
    if (len == 15) {
      uint32_t zeros = input.getBits(4);
      if (zeros == 0) {
        levelLengths[i++] = 15;
      } else {
        for (uint32_t n = zeros + 2; n > 0 && i < lzLevelSymbols; --n) levelLengths[i++] = 0;
      }
    } else {
      levelLengths[i++] = static_cast<uint8_t>(len);
    }
  }
  makeDecodeTable(levelLengths, levelTable, lzLevelSymbols);

  uint8_t lengths[lzTableLengths];
  for (uint32_t i = 0; i < lzTableLengths;) {
    if (input.bytePos > inputEnd - 5 && !refillInput()) {
      stop_ = LzStop::badTables;
      return false;
    }
    uint32_t s = decodeSymbol(input, levelTable);
    if (s < 16) {
      lengths[i] = static_cast<uint8_t>((s + prevLengths[i]) & 15);
      ++i;
    } else if (s < 18) {
      uint32_t n = s == 16 ? input.getBits(3) + 3 : input.getBits(7) + 11;
      // A repeat as the very first length has nothing before it; it repeats length 0.
      uint8_t previous = i > 0 ? lengths[i - 1] : 0;
      for (; n > 0 && i < lzTableLengths; --n) lengths[i++] = previous;
    } else {
      uint32_t n = s == 18 ? input.getBits(3) + 3 : input.getBits(7) + 11;
      for (; n > 0 && i < lzTableLengths; --n) lengths[i++] = 0;
    }
  }
  haveTables = true;
  if (input.bytePos > inputEnd) {
    stop_ = LzStop::badTables;
    return false;
  }
  makeDecodeTable(lengths, mainTable, lzMainSymbols);
  for (uint32_t i = 0; i < (1u << DecodeTable::quickBits); ++i) {
    const uint32_t entry = mainTable.quick[i];
    mainFast_[i] = mainFastEntry(entry & DecodeTable::quickSymbolMask,
                                 entry >> DecodeTable::quickLengthShift);
  }
  makeDecodeTable(lengths + lzMainSymbols, distTable, lzDistSymbols);
  for (uint32_t i = 0; i < (1u << DecodeTable::quickBits); ++i) {
    const uint32_t entry = distTable.quick[i];
    const uint32_t codeLength = entry >> DecodeTable::quickLengthShift;
    const uint32_t d = entry & DecodeTable::quickSymbolMask;
    distFast_[i] = codeLength == 0 ? 0
                                   : codeLength | (uint32_t{lzDistanceSlots.extraBits[d]} << 4) |
                                         ((lzDistanceSlots.base[d] + 1) << 9);
  }
  makeDecodeTable(lengths + lzMainSymbols + lzDistSymbols, lowDistTable, lzLowDistSymbols);
  makeDecodeTable(lengths + lzMainSymbols + lzDistSymbols + lzLowDistSymbols, repLenTable,
                  lzRepLenSymbols);
  std::memcpy(prevLengths, lengths, sizeof(prevLengths));
  return true;
}

bool LzDecoder::readBlockEnd() {
  uint32_t flags = input.peek16();
  if (flags & 0x8000) {
    // A new table follows within this entry.
    input.skipBits(1);
    haveTables = false;
    return readTables();
  }
  // The entry ends; bit 14 says whether the next solid entry starts with a table header.
  input.skipBits(2);
  haveTables = (flags & 0x4000) == 0;
  stop_ = LzStop::endOfEntry;
  return false;
}

void LzDecoder::pushRecent(uint32_t distance) {
  recentDists[3] = recentDists[2];
  recentDists[2] = recentDists[1];
  recentDists[1] = recentDists[0];
  recentDists[0] = distance;
}

void LzDecoder::copyMatch(uint32_t length, uint32_t distance) {
  copyMatchInWindow(window, winPos, length, distance);
}

bool LzDecoder::decodeLzSymbolCareful() {
  uint32_t s = decodeSymbol(input, mainTable);
  if (s < 256) {
    window[winPos] = static_cast<uint8_t>(s);
    winPos = (winPos + 1) & lzWindowMask;
    return true;
  }
  if (s >= lzSymNewMatch) {
    uint32_t k = s - lzSymNewMatch;
    uint32_t length = lzLengthBase[k] + 3 + input.getBits(lzLengthExtraBits[k]);
    uint32_t d = decodeSymbol(input, distTable);
    uint32_t distance = lzDistanceSlots.base[d] + 1;
    uint32_t b = lzDistanceSlots.extraBits[d];
    if (d <= lzLastPlainDistSlot) {
      distance += input.getBits(b);
    } else {
      if (b > 4) distance += input.getBits(b - 4) << 4;
      if (lowDistRepeats > 0) {
        --lowDistRepeats;
        distance += lowDistPrev;
      } else {
        uint32_t l = decodeSymbol(input, lowDistTable);
        if (l == lzLowDistRepeat) {
          lowDistRepeats = lzLowDistRepeatCount;
          distance += lowDistPrev;
        } else {
          distance += l;
          lowDistPrev = static_cast<int32_t>(l);
        }
      }
    }
    if (distance >= lzLongDistance1) ++length;
    if (distance >= lzLongDistance2) ++length;
    pushRecent(distance);
    repDist = distance;
    repLength = length;
    copyMatch(length, distance);
    return true;
  }
  if (s == lzSymEndOfBlock) return readBlockEnd();
  if (s == lzSymFilter) {
    // Filter records are read here once the filter machine exists.
    stop_ = LzStop::filterUnsupported;
    return false;
  }
  if (s == lzSymRepeatLast) {
    if (repLength != 0) copyMatch(repLength, repDist);
    return true;
  }
  if (s < lzSymShortMatch) {
    uint32_t k = s - lzSymRepeatDist;
    uint32_t distance = recentDists[k];
    for (uint32_t i = k; i > 0; --i) recentDists[i] = recentDists[i - 1];
    recentDists[0] = distance;
    uint32_t r = decodeSymbol(input, repLenTable);
    uint32_t length = lzLengthBase[r] + 2 + input.getBits(lzLengthExtraBits[r]);
    repDist = distance;
    repLength = length;
    copyMatch(length, distance);
    return true;
  }
  uint32_t k = s - lzSymShortMatch;
  uint32_t distance = lzShortDistBase[k] + 1 + input.getBits(lzShortDistExtraBits[k]);
  pushRecent(distance);
  repDist = distance;
  repLength = 2;
  copyMatch(2, distance);
  return true;
}

uint32_t LzDecoder::fastWindowLimit() const {
  uint32_t limit = lzWindowSize - lzMaxMatchLength;
  uint32_t room = flushedPos == winPos ? lzWindowSize : (flushedPos - winPos) & lzWindowMask;
  if (room < flushMargin) return 0;
  uint32_t flushLimit = winPos + room - flushMargin;
  return flushLimit < limit ? flushLimit : limit;
}

uint32_t LzDecoder::decodeLzFast() {
  const uint32_t winLimit = fastWindowLimit();
  if (winPos > winLimit || input.bytePos > inputLimit) return fastNotRun;
  const uint8_t* const buf = input.buffer;
  const uint8_t* const inLimit = buf + inputLimit;
  uint8_t* const win = window;
  uint32_t pos = winPos;
  FastBits in{buf + input.bytePos};
  in.refill();
  in.consume(static_cast<uint32_t>(input.bitPos));

  uint32_t handBack = fastNotRun;
  uint32_t rep0 = recentDists[0], rep1 = recentDists[1], rep2 = recentDists[2],
           rep3 = recentDists[3];
  uint32_t lastDist = repDist, lastLength = repLength;
  uint32_t lowPrev = static_cast<uint32_t>(lowDistPrev);
  int32_t lowRepeats = lowDistRepeats;

  while (in.ptr <= inLimit && pos <= winLimit) {
    handBack = fastYielded;
    in.refill();
    uint32_t mainEntry = mainFast_[in.bits >> (64 - DecodeTable::quickBits)];
    if (mainEntry & 15) {
      in.consume(mainEntry & 15);
    } else {
      uint32_t codeLength;
      uint32_t sym = decodeLongSymbol(mainTable, static_cast<uint32_t>(in.bits >> 48), &codeLength);
      in.consume(codeLength);
      mainEntry = mainFastEntry(sym, 0);
    }
    const uint32_t s = (mainEntry >> 4) & 0x1FF;
    if (s < 256) {
      win[pos++] = static_cast<uint8_t>(s);
      // Up to two more literals from the same refill (3 x 15 <= 56 bits), each one an iteration
      // of its own as far as the window limit goes; anything else waits for the next refill.
      for (int extra = 0; extra < 2 && pos <= winLimit; ++extra) {
        const uint32_t entry = mainFast_[in.bits >> (64 - DecodeTable::quickBits)];
        const uint32_t sym = (entry >> 4) & 0x1FF;
        if ((entry & 15) == 0 || sym >= 256) break;
        in.consume(entry & 15);
        win[pos++] = static_cast<uint8_t>(sym);
      }
      continue;
    }
    uint32_t length, distance;
    if (s >= lzSymNewMatch) {
      length = (mainEntry >> 16) + in.get((mainEntry >> 13) & 7);
      in.refill();
      uint32_t b;
      const uint32_t entry = distFast_[in.bits >> (64 - DecodeTable::quickBits)];
      if (entry & 15) {
        in.consume(entry & 15);
        distance = entry >> 9;
        b = (entry >> 4) & 31;
      } else {
        uint32_t codeLength;
        uint32_t d = decodeLongSymbol(distTable, static_cast<uint32_t>(in.bits >> 48), &codeLength);
        in.consume(codeLength);
        distance = lzDistanceSlots.base[d] + 1;
        b = lzDistanceSlots.extraBits[d];
      }
      if (b < 4) {  // the slots up to lzLastPlainDistSlot, see distFast_
        distance += in.get(b);
      } else {
        if (b > 4) distance += in.get(b - 4) << 4;
        if (lowRepeats > 0) {
          --lowRepeats;
          distance += lowPrev;
        } else {
          uint32_t l = in.decode(lowDistTable);
          if (l == lzLowDistRepeat) {
            lowRepeats = static_cast<int32_t>(lzLowDistRepeatCount);
            distance += lowPrev;
          } else {
            distance += l;
            lowPrev = l;
          }
        }
      }
      if (distance >= lzLongDistance1) ++length;
      if (distance >= lzLongDistance2) ++length;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = distance;
    } else if (s >= lzSymShortMatch) {
      uint32_t k = s - lzSymShortMatch;
      distance = lzShortDistBase[k] + 1 + in.get(lzShortDistExtraBits[k]);
      length = 2;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = distance;
    } else if (s >= lzSymRepeatDist) {
      switch (s - lzSymRepeatDist) {
        case 0:
          distance = rep0;
          break;
        case 1:
          distance = rep1;
          rep1 = rep0;
          rep0 = distance;
          break;
        case 2:
          distance = rep2;
          rep2 = rep1;
          rep1 = rep0;
          rep0 = distance;
          break;
        default:
          distance = rep3;
          rep3 = rep2;
          rep2 = rep1;
          rep1 = rep0;
          rep0 = distance;
          break;
      }
      uint32_t r = in.decode(repLenTable);
      length = lzLengthBase[r] + 2 + in.get(lzLengthExtraBits[r]);
    } else if (s == lzSymRepeatLast) {
      if (lastLength == 0) continue;
      length = lastLength;
      distance = lastDist;
    } else {
      handBack = s;  // 256 or 257, already consumed
      break;
    }
    lastDist = distance;
    lastLength = length;
    copyMatchInWindow(win, pos, length, distance);
  }

  uint64_t consumed = static_cast<uint64_t>(in.ptr - buf) * 8 - in.bitCount;
  input.bytePos = static_cast<int32_t>(consumed >> 3);
  input.bitPos = static_cast<int32_t>(consumed & 7);
  winPos = pos;
  recentDists[0] = rep0;
  recentDists[1] = rep1;
  recentDists[2] = rep2;
  recentDists[3] = rep3;
  repDist = lastDist;
  repLength = lastLength;
  lowDistPrev = static_cast<int32_t>(lowPrev);
  lowDistRepeats = lowRepeats;
  return handBack;
}

void LzDecoder::unpack(uint32_t version, bool solid) {
  if (version != 29 && version != 36) {
    stop_ = LzStop::badVersion;
    return;
  }
  stop_ = LzStop::none;
  if (window == nullptr) init();  // callers are meant to init() once; never decode into nothing
  initState(solid);
  if (!refillInput()) {
    stop_ = LzStop::readFailed;
    return;
  }
  if ((!solid || !haveTables) && !readTables()) return;

  for (;;) {
    winPos &= lzWindowMask;
    if (input.bytePos > inputLimit && !refillInput()) {
      stop_ = input.bytePos > inputEnd ? LzStop::inputExhausted : LzStop::readFailed;
      break;
    }
    if (flushedPos != winPos && ((flushedPos - winPos) & lzWindowMask) < flushMargin) {
      flushWindow();
      if (outputDone > outputLimit) {
        stop_ = LzStop::outputLimit;
        return;
      }
    }
    // mode 1 (PPM block events) goes here.
    if (fastLoopEnabled_) {
      uint32_t s = decodeLzFast();
      if (s == lzSymEndOfBlock) {
        if (!readBlockEnd()) break;
        continue;
      }
      if (s == lzSymFilter) {
        stop_ = LzStop::filterUnsupported;
        break;
      }
      // After fast iterations the refill and flush checks come first again.
      if (s == fastYielded) continue;
    }
    if (!decodeLzSymbolCareful()) break;
  }
  flushWindow();
}

void LzDecoder::flushWindow() {
  // Scheduled filter runs are applied here, between flushedPos and winPos, once filters exist.
  writeStretch(flushedPos, winPos);
  flushedPos = winPos;
}

void LzDecoder::writeStretch(uint32_t from, uint32_t to) {
  if (from > to) {
    writeLimited(window + from, lzWindowSize - from);
    writeLimited(window, to);
  } else if (from < to) {
    writeLimited(window + from, to - from);
  }
}

void LzDecoder::writeLimited(const uint8_t* data, uint32_t size) {
  if (outputDone < outputLimit) {
    int64_t room = outputLimit - outputDone;
    stream->writeUnpacked(data, size < room ? size : static_cast<uint32_t>(room));
  }
  outputDone += size;
}

}  // namespace yel
