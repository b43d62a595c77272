// The decoder of unpack versions 29 and 36: LZ blocks (five canonical Huffman codes, matches into a
// 4 MiB window, recent distances) read from a PackedStream and written back to it.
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
//  - Bytes past the end of the delivered input read as zeros (the description reads whatever
//    the buffer held), so decoding over the end of the data is deterministic.
//  - A level-code repeat (16/17) as the very first of a table's lengths repeats length 0.
//  - `lastStop` tells why decoding stopped; the description has no such result.
//
// Not decoded yet, and stopping the entry cleanly: PPM blocks (a table header with bit 15, see
// readTables) and filter records (main symbol 257). Both plug in without reshaping the decoder:
// the PPM model becomes a member that readTables starts and the main loop asks for one event at a
// time while `mode` is 1; filters extend flushWindow, the one place where window bytes leave.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/decode_table.h"
#include "unpack/lz_tables.h"

namespace yel {

class PackedStream;

enum class LzStop : uint8_t {
  none,               // no entry decoded yet
  endOfEntry,         // end mark of the entry
  outputLimit,        // more than outputLimit bytes were produced
  inputExhausted,     // decoding passed the end of the packed data
  readFailed,         // the packed stream reported a failure
  badVersion,         // unpack version other than 29 or 36: nothing decoded
  badTables,          // table header unreadable (input ended inside it)
  ppmUnsupported,     // a PPM block begins
  filterUnsupported,  // a filter record (symbol 257)
};

class LzDecoder {
 public:
  // Bytes at the end of the valid input that decoding keeps in reserve: it refills before the
  // read position passes inputEnd - inputMargin.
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

  explicit LzDecoder(PackedStream* stream);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window (out of memory ends the run through the new-handler) and prepares a
  // non-solid start.
  void init();
  // Decodes one entry; see the file comment. Set outputLimit first.
  void unpack(uint32_t version, bool solid);
  LzStop lastStop() const { return stop_; }

  // For differential tests only: decode everything with the careful loop.
  void setFastLoopEnabled(bool enabled) { fastLoopEnabled_ = enabled; }

  // ---- State, in the order of the data model (shared with the PPM and filter parts) ----
  BitReader input;
  PackedStream* stream;
  bool haveTables = false;
  DecodeTable mainTable, distTable, lowDistTable, repLenTable, levelTable;
  uint32_t recentDists[4] = {};
  uint32_t repDist = 0, repLength = 0;
  uint32_t winPos = 0;
  uint32_t flushedPos = 0;
  int32_t inputEnd = 0;
  int32_t inputLimit = 0;
  uint8_t prevLengths[lzTableLengths] = {};
  int32_t mode = 0;  // 0 LZ block, 1 PPM block
  uint8_t* window = nullptr;
  int64_t outputLimit = 0;
  int64_t outputDone = 0;
  int32_t lowDistPrev = 0;
  int32_t lowDistRepeats = 0;

  // ---- Operations shared with the PPM and filter parts ----
  [[nodiscard]] bool refillInput();
  void flushWindow();
  void writeStretch(uint32_t from, uint32_t to);

 private:
  void initState(bool solid);
  [[nodiscard]] bool readTables();
  [[nodiscard]] bool readBlockEnd();
  void writeLimited(const uint8_t* data, uint32_t size);
  // Decodes and executes one LZ symbol with the plain BitReader; false when the entry stops.
  [[nodiscard]] bool decodeLzSymbolCareful();
  // Runs as long as neither a refill nor a flush can be due and the window does not wrap. Returns
  // the main symbol it met but does not handle (256, 257; consumed), fastYielded after decoding
  // for a while, or fastNotRun when its conditions did not hold at the start.
  static constexpr uint32_t fastNotRun = 0;
  static constexpr uint32_t fastYielded = 1;
  uint32_t decodeLzFast();
  uint32_t fastWindowLimit() const;
  void copyMatch(uint32_t length, uint32_t distance);
  void pushRecent(uint32_t distance);

  LzStop stop_ = LzStop::none;
  bool fastLoopEnabled_ = true;
  // The distance code's quick entries with the slot resolved, for the fast loop: code length
  // (bits 0-3, 0 for a longer code), extra bits (4-8), slot base + 1 (9-31).
  uint32_t distFast_[1u << DecodeTable::quickBits] = {};
  // The main code's quick entries likewise: code length (bits 0-3, 0 for a longer code), symbol
  // (4-12), and for new matches the length slot's extra bits (13-15) and base + 3 (16-23).
  uint32_t mainFast_[1u << DecodeTable::quickBits] = {};
};

// Copies `length` bytes from `distance` bytes back in the window (modulo its size), front to back,
// so that a distance shorter than the length repeats the last `distance` bytes. Advances *winPos
// (kept below lzWindowSize). Exposed for tests; the decoder inlines the same code.
void lzCopyMatch(uint8_t* window, uint32_t* winPos, uint32_t length, uint32_t distance);

}  // namespace yel
