// Filter scheduling: reads filter records (LZ symbol 257 and PPM escape 3 share one parser), keeps
// the filter definitions and the scheduled runs, and does the decoder's window flush so that each
// scheduled block, once decoded completely, goes through the filter machine and its result, not
// the raw window bytes, goes to the output. Runs over the same block chain: the result of one is
// the input of the next, passed inside the machine's memory.
//
// A record says: run filter N over the block of `length` bytes that starts `s` bytes ahead of the
// current window position. Flushing writes the window up to the first block that has begun but
// is not yet complete, and no further: the decoder's flushedPos then stays at that block's start.
//
// Decisions for malformed records (a writer never produces them; each makes the record fail, the
// decoder then stops the entry with DecodeStop::badFilterRecord, and no run is left scheduled):
//  - fields that run past the end of the record body;
//  - a block longer than maxFilterBlock (0x3C000): the machine could not hold it below its global
//    area, and an incomplete block holds back output, which must stay well below the window size;
//  - more than maxDefinitions filters, or more than maxPendingRuns runs waiting for their blocks.
// A failed record keeps the definition it appended, so the numbering of later records holds.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/filter_machine.h"
#include "util/growable_array.h"

namespace yel {

// Where the bytes of a filter record after its flags come from: the bit stream of an LZ block, or
// the symbols of a PPM block.
class FilterRecordBytes {
 public:
  // The next byte of the record, or -1 when the input failed.
  [[nodiscard]] virtual int32_t next() = 0;

 protected:
  ~FilterRecordBytes() = default;
};

// The body length of a filter record from the length code in bits 0-2 of its flags: codes 0 to 5
// mean 1 to 6 bytes; code 6 reads one more byte (+ 7), code 7 two (high byte first). -1 when the
// input failed.
[[nodiscard]] int32_t filterBodyLength(uint32_t flags, FilterRecordBytes& bytes);

// Where a flush puts the window's bytes and the filters' results: the decoder's output.
class FilterOutput {
 public:
  // The window bytes from `from` up to `to` (wrapping at the window's end when from > to).
  virtual void writeWindow(uint32_t from, uint32_t to) = 0;
  // A filtered block, in full.
  virtual void writeFiltered(const uint8_t* data, uint32_t size) = 0;
  // Bytes of the entry handed to the output so far: the file position of the next byte.
  [[nodiscard]] virtual int64_t position() const = 0;

 protected:
  ~FilterOutput() = default;
};

// One filter definition, or one scheduled run of it.
struct FilterRecord {
  uint32_t start = 0;      // window index of the block's first byte (runs)
  uint32_t length = 0;     // block length
  uint32_t useCount = 0;   // definitions: uses after the first; runs: that count when read
  bool deferOnce = false;  // the next flush skips this run once (runs)
  FilterProgram program;
};

// Record flags.
namespace filter_flags {
inline constexpr uint32_t bodyLengthCode = 0x07;
inline constexpr uint32_t extraGlobals = 0x08;
inline constexpr uint32_t registers = 0x10;
inline constexpr uint32_t blockLength = 0x20;
inline constexpr uint32_t startPlus258 = 0x40;
inline constexpr uint32_t filterNumber = 0x80;
}  // namespace filter_flags

class FilterScheduler {
 public:
  static constexpr uint32_t maxBodyLength = 0xFFFF;
  static constexpr int32_t maxDefinitions = 8192;
  static constexpr int32_t maxPendingRuns = 8192;

  FilterScheduler();
  ~FilterScheduler();
  FilterScheduler(const FilterScheduler&) = delete;
  FilterScheduler& operator=(const FilterScheduler&) = delete;

  // Reads the body of a record whose flags are read, then schedules it (addFilter). False when
  // the input failed inside the body or the record is malformed.
  [[nodiscard]] bool readRecord(uint32_t flags, FilterRecordBytes& bytes, uint32_t winPos,
                                uint32_t flushedPos);
  // Parses a record body and schedules its run relative to the window position `winPos`, with
  // `flushedPos` the first window byte not yet written. False for a malformed record.
  [[nodiscard]] bool addFilter(uint32_t flags, const uint8_t* body, uint32_t bodyLength,
                               uint32_t winPos, uint32_t flushedPos);
  // Writes the window from `flushedPos` up to `winPos`, each complete scheduled block through its
  // filters; stops at the first block that has begun but is not complete. Returns the new
  // flushedPos.
  [[nodiscard]] uint32_t flush(FilterOutput& out, const uint8_t* window, uint32_t flushedPos,
                               uint32_t winPos);
  // Forgets every definition and run (a non-solid start; filter number 0).
  void discard();

  bool hasPendingRuns() const;
  int32_t definitionCount() const { return definitions_.size(); }
  FilterMachine& machine() { return machine_; }

 private:
  bool parseRecord(uint32_t flags, uint32_t winPos, uint32_t flushedPos, FilterRecord*& run);
  // The next number of the body; false when it reaches past the body's end.
  bool bodyNumber(uint32_t& value);
  // `count` bytes of the body into `to` from index `at` on (`to` grows to hold them); false when
  // the body holds fewer.
  bool bodyBytes(GrowableArray<uint8_t>& to, int32_t at, uint32_t count);
  void placeRun(FilterRecord* run);
  void runFilter(FilterRecord& run, int64_t filePos);

  FilterMachine machine_;
  BitReader body_;
  int64_t bodyBits_ = 0;                      // bits in the record body being parsed
  GrowableArray<uint8_t> code_;               // scratch for a new filter's code
  GrowableArray<FilterRecord*> definitions_;  // owned
  GrowableArray<FilterRecord*> pending_;      // owned; null for an empty slot
  int32_t emptySlots_ = 0;                    // null entries in pending_
  GrowableArray<uint32_t> lastBlockLengths_;  // one per definition
  uint32_t currentFilter_ = 0;
};

}  // namespace yel
