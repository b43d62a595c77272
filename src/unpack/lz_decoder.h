// The block decoder of unpack versions 29 and 36. An entry is a bit stream of blocks: LZ blocks
// (five canonical Huffman codes, matches into a 4 MiB window, recent distances) and PPM blocks,
// both able to carry filter records. Packed bytes come from a PackedSource; the window's bytes go
// to an UnpackedSink (packed_io.h).
//
// One decoder serves a whole extraction run: window, tables and recent distances survive from one
// entry to the next, so solid entries continue where the previous one stopped. An `unpack` call
// decodes one entry; it never fails loudly: on damaged, truncated or unsupported data it simply
// stops, keeps what it wrote, and the caller's CRC check gives the verdict. `lastStop` tells why it
// stopped (for tests, fuzzing and the "not supported" messages of the callers).
//
// Where this decoder deliberately differs from the format's plain description (all of it only
// for damaged or hostile input; well-formed data decodes identically):
//  - The window is flushed when fewer than flushMargin (288) bytes are free, not 260; see there.
//    It is also flushed after every flushChunk bytes decoded, so an entry that passes its output
//    limit stops sooner (its output is the same).
//  - Bytes past the end of the delivered input read as zeros (the description reads whatever
//    the buffer held), so decoding over the end of the data is deterministic.
//  - A level-code repeat (16/17) as the very first of a table's lengths repeats length 0.
//  - `lastStop` tells why decoding stopped; the description has no such result.
//  - A filter's result is written only up to the output limit, like the window's bytes (the
//    description writes it whole), so no entry gets more bytes than it declares.
//
// Filter records (LZ symbol 257, PPM escape 3) go to readFilterRecord and the filter scheduler
// (filter_scheduler.h), which also does the flush: scheduled blocks go out through their filters,
// and output stops at the start of a block that has begun but is not complete.
//
// PPM blocks (lz_decoder_ppm.cpp): a block header is read by startPpmBlock, which reserves model
// memory through ensureModelMemory (the only place that may); each event of the block comes from
// decodePpmEvent. Bytes past the end of the input read as zeros there too.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/decode_table.h"
#include "unpack/filter_scheduler.h"
#include "unpack/lz_tables.h"
#include "unpack/packed_io.h"
#include "unpack/ppm_model.h"
#include "unpack/range_decoder.h"

namespace yel {

enum class DecodeStop : uint8_t {
  none,               // no entry decoded yet
  endOfEntry,         // end mark of the entry
  outputLimit,        // more than outputLimit bytes were produced
  inputExhausted,     // decoding passed the end of the packed data
  readFailed,         // the packed source reported a failure
  badVersion,         // unpack version other than 29 or 36: nothing decoded
  badTables,          // table header unreadable (input ended inside it)
  ppmBadHeader,       // a PPM block header without a model to use (or of order 1)
  ppmDamaged,         // a PPM symbol could not be decoded
  badFilterRecord,    // a malformed filter record, or the input ended inside one
};

class LzDecoder : private PpmByteSource {
 public:
  // Bytes at the end of the valid input that decoding keeps in reserve: it refills before the
  // read position passes inputEnd - inputMargin. Derived in lz_decoder.cpp.
  static constexpr int32_t inputMargin = 30;
  // Refilling moves the unread bytes to the front only when more than this much was consumed.
  static constexpr int32_t inputMoveThreshold = 16384;

  // The most one decoding event can write into the window: PPM escape 4 copies a length byte
  // + 32 = 287 bytes; an LZ event copies at most lzMaxMatchLength (260).
  static constexpr uint32_t maxEventWrite = 255 + 32;
  // Window flush margin. The format's own rule flushes when fewer than 260 bytes are free in front
  // of unwritten data. That is not enough: a 260-byte match (or a 287-byte PPM copy) started with
  // exactly 260 free bytes would reach the first unwritten byte, and winPos == flushedPos reads as
  // "nothing to write", so the next events would overwrite 4 MiB of unwritten output. With one
  // byte more than the largest event, winPos can never catch up with flushedPos. Flushing a few
  // bytes earlier changes no output: the same bytes are written in the same order.
  static constexpr uint32_t flushMargin = maxEventWrite + 1;
  static_assert(lzMaxMatchLength < flushMargin);
  // While a filter block is incomplete, flushing stops at its start, so up to a whole block stays
  // unwritten behind winPos (the scheduler refuses longer blocks). The block must still fit in
  // front of the margin, or a flush could free nothing and the next events would overwrite the
  // held bytes.
  static_assert(maxFilterBlock < lzWindowSize - flushMargin);
  // The window is also flushed whenever this much was decoded since the last flush, although
  // it has room for more: the bytes then go out while they are still in the processor's cache
  // (a flush of a whole window reads them back from far slower memory, and evicts the window's
  // recent bytes that matches read). Flushing earlier changes no output, as above.
  static constexpr uint32_t flushChunk = 0x40000;

  LzDecoder(PackedSource* source, UnpackedSink* sink);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window (out of memory ends the run through the new-handler) and prepares a
  // non-solid start.
  void init();
  // The entry's unpacked size: no byte beyond it is written, and decoding stops at the first
  // flush that passes it. Set before each `unpack`.
  void setOutputLimit(int64_t limit) { outputLimit_ = limit; }
  // Decodes one entry; see the file comment.
  void unpack(uint32_t version, bool solid);
  DecodeStop lastStop() const { return stop_; }
  // Bytes the last entry produced, counted in full even past the output limit.
  int64_t outputDone() const { return outputDone_; }

  // The PPM model (for tests: its memory and restarts).
  const PpmModel& ppmModel() const { return ppm_; }

  // For differential tests only: decode everything with the careful loop.
  void setFastLoopEnabled(bool enabled) { fastLoopEnabled_ = enabled; }

 private:
  friend struct LzDecoderTestAccess;  // tests and fuzzing: window contents, filter state
  class RecordBitBytes;
  class FlushOutput;
  class PpmRecordBytes;
  struct FastBits;
  struct FastState;

  // ---- Entry and block structure ----
  void initState(bool solid);
  [[nodiscard]] bool refillInput();
  [[nodiscard]] bool readTables();
  void readLevelTable();
  [[nodiscard]] bool readCodeLengths(uint8_t* lengths);
  void buildBlockTables(const uint8_t* lengths);
  [[nodiscard]] bool readBlockEnd();
  [[nodiscard]] bool startPpmBlock();
  [[nodiscard]] bool ensureModelMemory(uint32_t sizeMiB);
  // ---- PPM blocks (lz_decoder_ppm.cpp) ----
  // Decodes and executes one PPM event; false when the entry stops.
  [[nodiscard]] bool decodePpmEvent();
  // The next PPM symbol, or -1 (stop_ set to ppmDamaged).
  [[nodiscard]] int32_t ppmSymbol();
  [[nodiscard]] bool readPpmFilterRecord();
  // The next byte of the block header or the range decoder; 0 past the end of the input.
  uint32_t ppmInputByte();
  uint32_t nextByteSlow(RangeDecoder& coder) override;
  [[nodiscard]] bool readLzFilterRecord();
  [[nodiscard]] bool readFilterRecord(uint32_t flags, FilterRecordBytes& bytes);

  // ---- LZ symbols ----
  // Decodes and executes one LZ symbol with the plain BitReader; false when the entry stops.
  [[nodiscard]] bool decodeLzSymbolCareful();
  [[nodiscard]] uint32_t readNewMatchDistance(uint32_t slot);
  // Runs as long as neither a refill nor a flush can be due and the window does not wrap. Returns
  // the main symbol it met but does not handle (256, 257; consumed), fastYielded after decoding
  // for a while, or fastNotRun when its conditions did not hold at the start.
  static constexpr uint32_t fastNotRun = 0;
  static constexpr uint32_t fastYielded = 1;
  [[nodiscard]] uint32_t decodeLzFast();
  // The same loop compiled for processors with BMI2 (flag-free shifts by a register: the bit
  // buffer moves by a table entry's count on every symbol); chosen at run time.
  [[nodiscard]] uint32_t decodeLzFastBmi2();
  [[nodiscard]] uint32_t decodeLzFastBody();
  [[nodiscard]] uint32_t fastMatchDistance(FastBits& in, FastState& state) const;
  uint32_t fastWindowLimit() const;
  void copyMatch(uint32_t length, uint32_t distance);
  void pushRecent(uint32_t distance);

  // ---- Output ----
  // Free bytes in front of winPos: up to the first byte not yet written. Flushing leaves that at
  // the start of an incomplete filter block at most, which lies less than maxFilterBlock behind
  // winPos (see the static_assert).
  uint32_t windowRoom() const;
  // Window bytes decoded since the last flush (or flush attempt: a filter block that is not
  // complete may hold the flushed position back).
  uint32_t sinceFlush() const;
  void flushWindow();
  void writeStretch(uint32_t from, uint32_t to);
  void writeLimited(const uint8_t* data, uint32_t size);

  // ---- State, in the order of the data model ----
  BitReader input_;
  PackedSource* source_;
  UnpackedSink* sink_;
  bool haveTables_ = false;
  DecodeTable mainTable_, distTable_, lowDistTable_, repLenTable_, levelTable_;
  uint32_t recentDists_[4] = {};
  uint32_t repDist_ = 0, repLength_ = 0;
  uint32_t winPos_ = 0;
  uint32_t flushedPos_ = 0;
  uint32_t flushCheckpoint_ = 0;  // winPos_ at the last flush
  int32_t inputEnd_ = 0;
  int32_t inputLimit_ = 0;
  uint8_t prevLengths_[lzTableLengths] = {};
  int32_t mode_ = 0;  // 0 LZ block, 1 PPM block
  PpmModel ppm_;
  RangeDecoder ppmCoder_;
  int32_t ppmEscape_ = 2;  // the PPM symbol that introduces an event
  uint8_t* window_ = nullptr;
  int64_t outputLimit_ = 0;
  int64_t outputDone_ = 0;
  int32_t lowDistPrev_ = 0;
  int32_t lowDistRepeats_ = 0;
  // Filter definitions, scheduled runs and the filter machine; discarded at a non-solid start.
  FilterScheduler filters_;

  DecodeStop stop_ = DecodeStop::none;
  bool fastLoopEnabled_ = true;
  bool fastLoopBmi2_ = false;  // cpuFeatures().bmi2, taken at the start of each entry
  // Tables of the fast loop, built with each LZ block's codes (buildFastTables). Each entry holds
  // in bits 0-5 the number of bits it consumes, 0 for a code longer than the table's width.
  //  - mainFast_, indexed by the next fastMainBits bits: one or two literals (fastLiteral: bytes
  //    in bits 8-15 and 16-23, the last byte again for a single one, their count in 24-25), a new
  //    match with its length bits counted in (fastNewMatch: extra bits in 8-10, slot base + 3 in
  //    16-23), or any other symbol (in bits 16-24).
  //    Under the plain literal code (`literalsPlain_`) the entries of literals 0 to 254 are 0,
  //    like those of long codes: the loop's branch for those copies runs of plain literals.
  //  - distFast_, indexed by the next fastDistBits bits: the distance slot with the extra bits
  //    read along with the code counted in (bits 0-5), how many those are (8-12), whether the
  //    low-distance code follows (bit 16) and the slot's base + 1 (32-63). While the low-distance
  //    code is the plain four-bit one (`lowDistPlain_`), its four bits are read with the others.
  static constexpr uint32_t fastMainBits = 11;
  static constexpr uint32_t fastDistBits = 10;
  static constexpr uint32_t distanceBitsNeeded = fastDistBits + 14 + 15;
  uint32_t mainFast_[1u << fastMainBits] = {};
  uint64_t distFast_[1u << fastDistBits] = {};
  bool lowDistPlain_ = false;
  // The main code's literals 0 to 254 are the plain eight-bit code: each such literal's code is
  // the byte itself (see buildFastTables), so runs of them are copied straight from the input.
  bool literalsPlain_ = false;
  void buildFastTables();
};

// Copies `length` bytes from `distance` bytes back in the window (modulo its size), front to back,
// so that a distance shorter than the length repeats the last `distance` bytes. Advances *winPos
// (kept below lzWindowSize). Exposed for tests; the decoder inlines the same code.
void lzCopyMatch(uint8_t* window, uint32_t* winPos, uint32_t length, uint32_t distance);

}  // namespace yel
