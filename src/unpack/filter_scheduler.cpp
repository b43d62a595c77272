// Filter records, definitions, scheduled runs and the flush through them. See filter_scheduler.h.
#include "unpack/filter_scheduler.h"

#include "unpack/lz_tables.h"

namespace yel {

namespace {

// Added to the record's start offset before it is placed, so a record with s = 10 and this flag
// puts its block 268 bytes ahead of winPos.
constexpr uint32_t blockStartBonus = 258;  // flags bit 6
constexpr uint32_t maxCodeSize = 0xFFFF;
constexpr uint32_t maxExtraGlobals = 0xFFFF;
constexpr int32_t maxSharedStaticBytes = 8191;
// One mask bit per register R0 to R6; the mask itself is read as seven raw bits, not as a filter
// number.
constexpr uint32_t registerMaskBits = 7;

// Forward distance around the circular window: the unsigned difference is masked, so from two
// bytes before the window's end to index 1 gives 3, and equal positions give 0.
uint32_t windowDistance(uint32_t from, uint32_t to) { return (to - from) & lzWindowMask; }

}  // namespace

int32_t filterBodyLength(uint32_t flags, FilterRecordBytes& bytes) {
  const uint32_t code = flags & filter_flags::bodyLengthCode;
  if (code < 6) return static_cast<int32_t>(code + 1);
  const int32_t first = bytes.next();
  if (first < 0) return -1;
  if (code == 6) return first + 7;
  const int32_t second = bytes.next();
  if (second < 0) return -1;
  // High byte first: bytes 0x01 0x02 give 258.
  return (first << 8) | second;
}

FilterScheduler::FilterScheduler() : body_(static_cast<int32_t>(maxBodyLength) + 1) {}

FilterScheduler::~FilterScheduler() { discard(); }

// Owned records are deleted before the arrays are reset; emptySlots_ must drop to 0 with them, and
// currentFilter_ 0 makes a record without a number define the first filter again.
void FilterScheduler::discard() {
  for (FilterRecord* d : definitions_) delete d;
  for (FilterRecord* r : pending_) delete r;
  definitions_.reset();
  pending_.reset();
  emptySlots_ = 0;
  lastBlockLengths_.reset();
  currentFilter_ = 0;
}

// Runs already done leave null slots until placeRun compacts pending_, so live runs are the size
// minus those slots.
bool FilterScheduler::hasPendingRuns() const { return pending_.size() > emptySlots_; }

bool FilterScheduler::readRecord(uint32_t flags, FilterRecordBytes& bytes, uint32_t winPos,
                                 uint32_t flushedPos) {
  const int32_t length = filterBodyLength(flags, bytes);
  if (length < 0) return false;
  // A failure part way leaves a partial body in the buffer but schedules nothing.
  for (int32_t i = 0; i < length; ++i) {
    const int32_t b = bytes.next();
    if (b < 0) return false;
    body_.buffer[i] = static_cast<uint8_t>(b);
  }
  return addFilter(flags, body_.buffer, static_cast<uint32_t>(length), winPos, flushedPos);
}

bool FilterScheduler::addFilter(uint32_t flags, const uint8_t* body, uint32_t bodyLength,
                                uint32_t winPos, uint32_t flushedPos) {
  if (bodyLength > maxBodyLength) return false;
  // readRecord's body already sits in body_.buffer and is not copied onto itself.
  if (body != body_.buffer) copyBytes(body_.buffer, body, bodyLength);
  // A field cut off by the body's end reads zero bits before parseRecord notices.
  fillBytes(body_.buffer + bodyLength, 0, BitReader::slack);
  body_.bytePos = body_.bitPos = 0;
  // The bound every bodyNumber and bodyBytes call checks; 64-bit so the reader's position times 8
  // cannot overflow.
  bodyBits_ = int64_t{bodyLength} * 8;
  machine_.ensureMemory();
  FilterRecord* run = nullptr;
  if (parseRecord(flags, winPos, flushedPos, run)) return true;
  if (run != nullptr) {
    // The run is the last one placed; a failed record schedules nothing.
    pending_.setSize(pending_.size() - 1);
    delete run;
  }
  return false;
}

// Appends `run` after the runs already waiting, which move down over the empty slots of runs done
// (keeping their order). Only the first record after a flush that emptied slots pays for the move.
void FilterScheduler::placeRun(FilterRecord* run) {
  if (emptySlots_ > 0) {
    int32_t used = 0;
    // Live runs keep their order: slots [null, A, null, B] become [A, B] with size 2.
    for (int32_t i = 0; i < pending_.size(); ++i) {
      if (pending_[i] != nullptr) pending_[used++] = pending_[i];
    }
    pending_.setSize(used);
    emptySlots_ = 0;
  }
  pending_.push(run);
}

bool FilterScheduler::bodyNumber(uint32_t& value) {
  value = readFilterNumber(body_);
  // The number is read first, over the zeroed slack, and only then checked; ending exactly on the
  // body's last bit still passes.
  return int64_t{body_.bytePos} * 8 + body_.bitPos <= bodyBits_;
}

bool FilterScheduler::bodyBytes(GrowableArray<uint8_t>& to, int32_t at, uint32_t count) {
  // Checked before anything is read or resized: with 3 bytes left in the body, a count of 4 fails
  // and `to` keeps its size.
  if (int64_t{body_.bytePos} * 8 + body_.bitPos + int64_t{count} * 8 > bodyBits_) return false;
  to.setSize(at + static_cast<int32_t>(count));
  for (uint32_t i = 0; i < count; ++i)
    to[at + static_cast<int32_t>(i)] = static_cast<uint8_t>(body_.getBits(8));
  return true;
}

bool FilterScheduler::parseRecord(uint32_t flags, uint32_t winPos, uint32_t flushedPos,
                                  FilterRecord*& run) {
  // Without the number flag a record reuses the filter of the previous record.
  uint32_t number = currentFilter_;
  if (flags & filter_flags::filterNumber) {
    uint32_t n;
    if (!bodyNumber(n)) return false;
    if (n == 0) {
      discard();
      number = 0;
    } else {
      // Numbers in the record count from 1, 0 being the reset above: n = 3 selects definition 2.
      number = n - 1;
    }
  }
  // A number may equal the count (a new definition) but not exceed it: with 2 definitions, 0 and 1
  // reuse, 2 defines, 3 fails.
  if (number > static_cast<uint32_t>(definitions_.size()) ||
      number > static_cast<uint32_t>(lastBlockLengths_.size())) {
    return false;
  }
  currentFilter_ = number;
  const bool isNew = number == static_cast<uint32_t>(definitions_.size());
  FilterRecord* definition;
  if (isNew) {
    // Checked before appending, so at most maxDefinitions exist.
    if (definitions_.size() >= maxDefinitions) return false;
    definition = new FilterRecord;
    definitions_.push(definition);
    lastBlockLengths_.push(0);
  } else {
    definition = definitions_[static_cast<int32_t>(number)];
    ++definition->useCount;
  }

  // Counts only live runs, not the empty slots waiting for compaction.
  if (pending_.size() - emptySlots_ >= maxPendingRuns) return false;
  run = new FilterRecord;
  // Placed before its fields are read, so a later failure finds it as the last entry of pending_
  // for addFilter to remove.
  placeRun(run);
  run->useCount = definition->useCount;

  uint32_t s;
  if (!bodyNumber(s)) return false;
  if (flags & filter_flags::startPlus258) s += blockStartBonus;
  run->start = (winPos + s) & lzWindowMask;
  // Defaults to the last length of the same filter; a new definition starts at 0.
  run->length = lastBlockLengths_[static_cast<int32_t>(number)];
  if ((flags & filter_flags::blockLength) && !bodyNumber(run->length)) return false;
  // Checked before lastBlockLengths_ is updated, so a rejected length is never remembered.
  if (run->length > maxFilterBlock) return false;
  // The block begins where the window wraps past data not yet written: the flush due now writes
  // that data and must not take the block's start for reached.
  run->deferOnce = flushedPos != winPos && s >= windowDistance(winPos, flushedPos);
  lastBlockLengths_[static_cast<int32_t>(number)] = run->length;

  FilterProgram& program = run->program;
  // Defaults for R3 to R5; a register mask below may overwrite any of them.
  program.initialRegs[3] = FilterMemory::globalArea;
  program.initialRegs[4] = run->length;
  program.initialRegs[5] = run->useCount;
  if (flags & filter_flags::registers) {
    // Not bounds-checked itself: a cut-off mask reads zero slack bits, and each register number
    // after it is checked.
    const uint32_t mask = body_.getBits(registerMaskBits);
    for (uint32_t i = 0; i < registerMaskBits; ++i) {
      if ((mask & (1u << i)) && !bodyNumber(program.initialRegs[i])) return false;
    }
  }

  if (isNew) {
    uint32_t codeSize;
    // Code is read only for a new definition; a code size of 0 or above 0xFFFF fails the record.
    if (!bodyNumber(codeSize) || codeSize == 0 || codeSize > maxCodeSize ||
        !bodyBytes(code_, 0, codeSize)) {
      return false;
    }
    machine_.prepare(code_.items(), codeSize, definition->program);
  }
  // The run borrows the definition's prepared commands rather than copying them.
  program.sharedCommands = definition->program.commands.items();
  program.commandCount = definition->program.commandCount;
  const int32_t staticSize = definition->program.staticBytes.size();
  // Static bytes reach the run only when their size is 1 to 8191; otherwise it gets none.
  if (staticSize >= 1 && staticSize <= maxSharedStaticBytes)
    program.staticBytes.assign(definition->program.staticBytes);

  // The fixed globals: R0 to R6, block length, result address 0, use count (the file position
  // words are filled when the run is executed).
  program.globals.setSize(static_cast<int32_t>(filter_globals::fixedSize));
  uint8_t* g = program.globals.items();
  fillBytes(g, 0, filter_globals::fixedSize);
  // Seven words fill offsets 0x00 to 0x1B, ending just before resultSize at 0x1C.
  for (uint32_t i = 0; i < 7; ++i)
    FilterMemory::store32(g + filter_globals::initialRegs + 4 * i, program.initialRegs[i]);
  FilterMemory::store32(g + filter_globals::resultSize, run->length);
  FilterMemory::store32(g + filter_globals::useCount, run->useCount);
  // Extra globals are appended behind the 64 fixed bytes.
  if (flags & filter_flags::extraGlobals) {
    uint32_t extra;
    if (!bodyNumber(extra) || extra > maxExtraGlobals ||
        !bodyBytes(program.globals, static_cast<int32_t>(filter_globals::fixedSize), extra)) {
      return false;
    }
  }
  return true;
}

void FilterScheduler::runFilter(FilterRecord& run, int64_t filePos) {
  FilterProgram& program = run.program;
  if (program.globals.size() < static_cast<int32_t>(filter_globals::fixedSize)) {
    // Never scheduled by a record (those always carry the fixed globals): the block unchanged.
    program.resultData = machine_.memory().data();
    // Clamped so the result never reaches past the machine's memory.
    program.resultSize = run.length < FilterMemory::size ? run.length : FilterMemory::size;
    return;
  }
  const auto low = static_cast<uint32_t>(filePos);
  const auto high = static_cast<uint32_t>(static_cast<uint64_t>(filePos) >> 32);
  // R6 gets only the low word of the position; the globals get both halves.
  program.initialRegs[6] = low;
  FilterMemory::store32(program.globals.items() + filter_globals::filePosLow, low);
  FilterMemory::store32(program.globals.items() + filter_globals::filePosHigh, high);
  machine_.execute(program);
}

uint32_t FilterScheduler::flush(FilterOutput& out, const uint8_t* window, uint32_t flushedPos,
                                uint32_t winPos) {
  // `written` is the first window byte not yet output; avail is how many decoded bytes lie ahead
  // of it.
  uint32_t written = flushedPos;
  uint32_t avail = windowDistance(written, winPos);
  for (int32_t i = 0; i < pending_.size(); ++i) {
    FilterRecord* run = pending_[i];
    if (run == nullptr) continue;
    if (run->deferOnce) {
      run->deferOnce = false;
      continue;
    }
    const uint32_t start = run->start;
    // Measured forward from `written`: a start at or past winPos has not been decoded yet, so this
    // run waits.
    if (windowDistance(written, start) >= avail) continue;  // the block has not begun
    if (written != start) {
      out.writeWindow(written, start);
      written = start;
      avail = windowDistance(written, winPos);
    }
    // E.g. a 1000-byte block with 600 bytes decoded: output stops at its start and that start
    // becomes the new flushedPos.
    if (run->length > avail) {
      // Not complete: output stops at its start until a later flush.
      for (int32_t j = i; j < pending_.size(); ++j) {
        if (pending_[j] != nullptr) pending_[j]->deferOnce = false;
      }
      return written;
    }
    const uint32_t end = (start + run->length) & lzWindowMask;
    if (run->length > 0) {
      // end == 0 means the block ends exactly at the window's end; otherwise it wraps: start =
      // lzWindowSize - 10 with length 30 copies 10 bytes, then 20 from index 0.
      if (start < end || end == 0) {
        machine_.setMemory(0, window + start, run->length);
      } else {
        const uint32_t first = lzWindowSize - start;
        machine_.setMemory(0, window + start, first);
        machine_.setMemory(first, window, end);
      }
    }
    // Runs over the same block chain: each one whose length is the previous result's size takes
    // that result as its input.
    const uint8_t* data;
    uint32_t size;
    for (;;) {
      runFilter(*run, out.position());
      data = run->program.resultData;
      size = run->program.resultSize;
      delete run;
      pending_[i] = nullptr;
      ++emptySlots_;
      run = i + 1 < pending_.size() ? pending_[i + 1] : nullptr;
      // The chain ends at the last run, at a run over another block or of another length, or at a
      // deferred run.
      if (run == nullptr || run->start != start || run->length != size || run->deferOnce) break;
      machine_.setMemory(0, data, size);
      ++i;
    }
    out.writeFiltered(data, size);
    // The window advances past the whole block whatever size the filter's result had.
    written = end;
    avail = windowDistance(written, winPos);
  }
  // With no block holding output back, everything up to winPos goes out raw and winPos becomes the
  // new flushedPos.
  out.writeWindow(written, winPos);
  return winPos;
}

}  // namespace yel
