// Filter scheduling: record parsing (LZ bits and PPM bytes through the one parser), definitions,
// reuse and reset, the globals a run sees, chaining, deferOnce, blocks that wrap the window end,
// output held at an incomplete block, malformed records; and filtered entries through the decoder.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "lz_test_support.h"

namespace yel::test {
namespace {

// The flush's output, as the decoder would write it.
struct RecordingOutput final : FilterOutput {
  const std::vector<uint8_t>* window = nullptr;
  std::vector<uint8_t> bytes;
  uint32_t filteredWrites = 0;
  void writeWindow(uint32_t from, uint32_t to) override {
    const uint8_t* w = window->data();
    if (from > to) {
      bytes.insert(bytes.end(), w + from, w + lzWindowSize);
      from = 0;
    }
    bytes.insert(bytes.end(), w + from, w + to);
  }
  void writeFiltered(const uint8_t* data, uint32_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    ++filteredWrites;
  }
  int64_t position() const override { return static_cast<int64_t>(bytes.size()); }
};

struct SchedulerFixture : ::testing::Test {
  std::vector<uint8_t> window = std::vector<uint8_t>(lzWindowSize, 0);
  FilterScheduler scheduler;
  RecordingOutput out;
  uint32_t winPos = 0, flushedPos = 0;
  void SetUp() override { out.window = &window; }

  bool record(const FilterRecordPlan& plan) {
    ByteRecordSource source;
    source.bytes = recordBytes(plan);
    const int32_t flags = source.next();
    return scheduler.readRecord(static_cast<uint32_t>(flags), source, winPos, flushedPos);
  }
  // Decodes `n` bytes (value `v`, or an incrementing pattern from `v` when `pattern`).
  void produce(uint32_t n, uint8_t v, bool pattern = false) {
    for (uint32_t i = 0; i < n; ++i) {
      window[winPos] = static_cast<uint8_t>(pattern ? v + i : v);
      winPos = (winPos + 1) & lzWindowMask;
    }
  }
  void flush() { flushedPos = scheduler.flush(out, window.data(), flushedPos, winPos); }
};

std::vector<uint8_t> plus(std::vector<uint8_t> v, uint8_t k) {
  for (uint8_t& b : v) b = static_cast<uint8_t>(b + k);
  return v;
}
std::vector<uint8_t> pattern(uint32_t n, uint8_t from) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
  return v;
}

// A program whose result is the global area itself (0x60 bytes: the fixed 64, then extra globals
// and static data), after storing its run-time R6 (the block's file position) at global 0x30.
std::vector<uint8_t> dumpGlobalsProgram() {
  const uint32_t g = FilterMemory::globalArea;
  FilterAsm a;
  a.op(opMov, MemAbs(g + 0x30), R(6));
  a.op(opMov, MemAbs(g + filter_globals::resultAddress), Imm(g));
  a.op(opMov, MemAbs(g + filter_globals::resultSize), Imm(0x60));
  return a.code({0xAA, 0xBB});
}

uint32_t word(const std::vector<uint8_t>& v, size_t at) {
  return FilterMemory::load32(v.data() + at);
}

// Every field of a record reaches the run: number, start (+258), length, registers, code, extra
// globals; the machine adds the file position and use count, and the static data follows.
TEST_F(SchedulerFixture, RecordFieldsReachTheRunsGlobals) {
  produce(1000, 0x11);
  flush();
  FilterRecordPlan plan;
  plan.number = 0;
  plan.start = 12;
  plan.startPlus258 = true;  // block at 1000 + 270
  plan.length = 40;
  plan.regs = {{0, 0xDEADBEEF}, {2, 77}, {6, 5}};
  plan.code = dumpGlobalsProgram();
  plan.extraGlobals = {1, 2, 3};
  ASSERT_TRUE(record(plan));
  produce(400, 0x22);
  flush();
  ASSERT_EQ(out.bytes.size(), 1000u + 270 + 0x60 + (400 - 270 - 40));
  const std::vector<uint8_t> g(out.bytes.begin() + 1270, out.bytes.begin() + 1270 + 0x60);
  const uint32_t expectedRegs[7] = {0xDEADBEEF, 0, 77, FilterMemory::globalArea, 40, 0, 5};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(word(g, 4 * i), expectedRegs[i]) << "R" << i;
  EXPECT_EQ(word(g, filter_globals::filePosLow), 1270u);
  EXPECT_EQ(word(g, filter_globals::filePosHigh), 0u);
  EXPECT_EQ(word(g, filter_globals::useCount), 0u);
  EXPECT_EQ(word(g, 0x30), 1270u);  // R6 at run time: the file position
  EXPECT_EQ(g[0x40], 1);
  EXPECT_EQ(g[0x42], 3);
  EXPECT_EQ(g[0x43], 0xAA);  // static data right after the globals
  EXPECT_EQ(g[0x44], 0xBB);
  EXPECT_FALSE(scheduler.hasPendingRuns());
}

// Without a number a record uses the current filter; without a length its last block length.
// Each further use counts (R5 and global 0x2C); a record with a number switches filters.
TEST_F(SchedulerFixture, ReuseKeepsTheFilterAndItsBlockLengthAndCountsUses) {
  FilterRecordPlan define;
  define.start = 0;
  define.length = 4;
  define.regs = {{0, 1}};
  define.code = addBytesProgram();
  ASSERT_TRUE(record(define));
  produce(4, 10, true);
  FilterRecordPlan reuse;  // current filter, last length, R0 = 0
  reuse.start = 0;
  ASSERT_TRUE(record(reuse));
  produce(4, 20, true);
  FilterRecordPlan second;  // filter 1, a new one
  second.number = 1;
  second.length = 2;
  second.code = addBytesProgram();
  second.regs = {{0, 100}};
  ASSERT_TRUE(record(second));
  produce(2, 30, true);
  FilterRecordPlan back;  // filter 0 again: its third use
  back.number = 0;
  back.regs = {{0, 7}};
  ASSERT_TRUE(record(back));
  produce(4, 40, true);
  flush();
  std::vector<uint8_t> expected = plus(pattern(4, 10), 1);
  for (auto part : {plus(pattern(4, 20), 1), plus(pattern(2, 30), 100), plus(pattern(4, 40), 9)})
    expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(out.bytes, expected);
  EXPECT_EQ(scheduler.definitionCount(), 2);
}

// Runs over the same block chain when each length equals the previous result's size: applied in
// order, the block written once. A run whose length differs is not part of the chain.
TEST_F(SchedulerFixture, RunsOverTheSameBlockChain) {
  FilterRecordPlan first;
  first.number = 0;
  first.length = 8;
  first.regs = {{0, 1}};
  first.code = addBytesProgram();
  ASSERT_TRUE(record(first));
  FilterRecordPlan second;
  second.number = 1;
  second.length = 8;
  second.regs = {{0, 1}};
  second.code = standardCode(StandardFilter::delta);
  ASSERT_TRUE(record(second));
  produce(8, 1, true);
  produce(5, 0xEE);
  flush();
  // Delta of channel 0 over the bytes 2..9: minus the running sums.
  std::vector<uint8_t> expected;
  uint8_t sum = 0;
  for (uint8_t b : plus(pattern(8, 1), 1)) {
    sum = static_cast<uint8_t>(sum + b);
    expected.push_back(static_cast<uint8_t>(-sum));
  }
  expected.insert(expected.end(), 5, 0xEE);
  EXPECT_EQ(out.bytes, expected);
  EXPECT_EQ(out.filteredWrites, 1u);
  EXPECT_FALSE(scheduler.hasPendingRuns());
}

// A block that has begun but is not complete holds output from its start; the flush after it is
// complete writes it filtered. Blocks that have not begun hold nothing.
TEST_F(SchedulerFixture, IncompleteBlockHoldsOutputAtItsStart) {
  FilterRecordPlan plan;
  plan.number = 0;
  plan.start = 100;
  plan.length = 200;
  plan.regs = {{0, 1}};
  plan.code = addBytesProgram();
  ASSERT_TRUE(record(plan));
  produce(50, 0);
  flush();
  EXPECT_EQ(out.bytes.size(), 50u);  // not begun
  produce(100, 0, true);
  flush();
  EXPECT_EQ(flushedPos, 100u);
  EXPECT_EQ(out.bytes.size(), 100u);
  produce(200, 0, true);
  flush();
  EXPECT_EQ(flushedPos, winPos);
  ASSERT_EQ(out.bytes.size(), 350u);
  auto expected = plus(pattern(50, 50), 1);
  auto tail = plus(pattern(150, 0), 1);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 100, out.bytes.begin() + 300), expected);
}

// A block that wraps the window end is put together from both ends.
TEST_F(SchedulerFixture, BlockWrappingTheWindowEnd) {
  winPos = flushedPos = lzWindowSize - 300;
  FilterRecordPlan plan;
  plan.number = 0;
  plan.start = 280;
  plan.length = 50;  // 20 bytes before the end, 30 after
  plan.regs = {{0, 3}};
  plan.code = addBytesProgram();
  ASSERT_TRUE(record(plan));
  produce(400, 0, true);
  flush();
  ASSERT_EQ(out.bytes.size(), 400u);
  auto expected = pattern(400, 0);
  for (int i = 280; i < 330; ++i) expected[i] = static_cast<uint8_t>(expected[i] + 3);
  EXPECT_EQ(out.bytes, expected);
}

// A block that starts beyond the free part of the window (where data of the previous lap is still
// unwritten) is skipped by the next flush, which writes that old data unfiltered; the block is
// filtered once the new data is there.
TEST_F(SchedulerFixture, DeferOnceSkipsOldDataAtTheBlockStart) {
  produce(lzWindowSize - 300, 0x41);  // room in front: 300
  FilterRecordPlan plan;
  plan.number = 0;
  plan.start = 310;  // window index 10, among the unwritten bytes of this lap
  plan.length = 50;
  plan.regs = {{0, 1}};
  plan.code = addBytesProgram();
  ASSERT_TRUE(record(plan));
  produce(13, 0x42);
  flush();
  ASSERT_EQ(out.bytes.size(), lzWindowSize - 287);
  EXPECT_EQ(out.bytes[10], 0x41);  // not filtered: the block's bytes are not decoded yet
  EXPECT_EQ(out.bytes[59], 0x41);
  EXPECT_TRUE(scheduler.hasPendingRuns());
  produce(400, 0x50);
  flush();
  ASSERT_EQ(out.bytes.size(), lzWindowSize - 287 + 400);
  const size_t lap = lzWindowSize;
  EXPECT_EQ(out.bytes[lap + 9], 0x50);
  EXPECT_EQ(out.bytes[lap + 10], 0x51);
  EXPECT_EQ(out.bytes[lap + 59], 0x51);
  EXPECT_EQ(out.bytes[lap + 60], 0x50);
  EXPECT_FALSE(scheduler.hasPendingRuns());

  // A start inside the free part is not deferred: written at this lap.
  FilterRecordPlan near;
  near.start = 5;
  near.length = 10;
  ASSERT_TRUE(record(near));
  produce(20, 0x60);
  flush();
  EXPECT_EQ(out.bytes[out.bytes.size() - 20 + 5], 0x61);  // R0 0 + use count 1
}

// Filter number 0 (written as 0) discards every definition and waiting run and defines filter 0
// anew; a number beyond the definitions is a malformed record.
TEST_F(SchedulerFixture, FilterNumberZeroResetsAndUnknownNumbersFail) {
  for (int n = 0; n < 2; ++n) {
    FilterRecordPlan plan;
    plan.number = n;
    plan.start = 1000;
    plan.length = 10;
    plan.code = addBytesProgram();
    plan.regs = {{0, 50}};
    ASSERT_TRUE(record(plan));
  }
  EXPECT_EQ(scheduler.definitionCount(), 2);
  FilterRecordPlan unknown;
  unknown.number = 3;
  unknown.length = 1;
  unknown.code = addBytesProgram();
  EXPECT_FALSE(record(unknown));
  unknown.number = 2;  // the next number defines a new filter
  EXPECT_TRUE(record(unknown));
  FilterRecordPlan reset;
  reset.numberZeroResets = true;
  reset.start = 0;
  reset.length = 4;
  reset.regs = {{0, 2}};
  reset.code = addBytesProgram();
  ASSERT_TRUE(record(reset));
  EXPECT_EQ(scheduler.definitionCount(), 1);
  produce(2000, 0, true);
  flush();
  auto expected = pattern(2000, 0);
  for (int i = 0; i < 4; ++i) expected[i] = static_cast<uint8_t>(expected[i] + 2);
  EXPECT_EQ(out.bytes, expected);  // the runs at 1000 went with their definitions
  FilterRecordPlan old;
  old.number = 1;
  EXPECT_FALSE(record(old));
}

// Malformed records fail and schedule nothing: fields past the body's end, code sizes of 0 and
// 65536 on, blocks longer than the machine holds, too many extra globals, input that ends inside
// the body. A definition the record appended stays, so later numbers hold.
TEST_F(SchedulerFixture, MalformedRecordsScheduleNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int definitionsAfter;
  };
  FilterRecordPlan good;
  good.number = 0;
  good.length = 10;
  good.code = addBytesProgram();
  auto goodBytes = recordBytes(good);
  auto truncatedBody = goodBytes;
  truncatedBody.resize(truncatedBody.size() - 3);
  auto shortBody = goodBytes;  // the length code says 4 bytes fewer than the fields need
  shortBody[1] = static_cast<uint8_t>(shortBody[1] - 4);
  shortBody.resize(shortBody.size() - 4);
  FilterRecordPlan tooLong = good;
  tooLong.length = maxFilterBlock + 1;
  FilterRecordPlan noCode;
  noCode.number = 0;
  noCode.length = 10;
  std::vector<uint8_t> zeroCode = recordBytes(noCode);  // code size 0 follows in the zero bits
  std::vector<uint8_t> hugeCode;
  {
    std::vector<uint8_t> body;
    BitWriter bits(body);
    putFilterNumber(bits, 1);
    putFilterNumber(bits, 0);
    putFilterNumber(bits, 0x10000);
    bits.alignToByte();
    body.resize(body.size() + 16);
    hugeCode = {static_cast<uint8_t>(filter_flags::filterNumber | 6),
                static_cast<uint8_t>(body.size() - 7)};
    hugeCode.insert(hugeCode.end(), body.begin(), body.end());
  }
  std::vector<uint8_t> globalsBody;  // a good record whose extra globals claim 65536 bytes
  {
    BitWriter bits(globalsBody);
    putFilterNumber(bits, 1);
    putFilterNumber(bits, 0);
    putFilterNumber(bits, 10);
    putFilterNumber(bits, static_cast<uint32_t>(good.code.size()));
    for (uint8_t b : good.code) bits.put(b, 8);
    putFilterNumber(bits, 0x10000);
    bits.alignToByte();
    globalsBody.resize(globalsBody.size() + 8);
  }
  std::vector<uint8_t> tooManyGlobals = {
      static_cast<uint8_t>(filter_flags::filterNumber | filter_flags::blockLength |
                           filter_flags::extraGlobals | 6),
      static_cast<uint8_t>(globalsBody.size() - 7)};
  tooManyGlobals.insert(tooManyGlobals.end(), globalsBody.begin(), globalsBody.end());

  const Case cases[] = {
      {"input ends inside the body", truncatedBody, 0},
      {"fields past the body", shortBody, 1},
      {"block too long", recordBytes(tooLong), 1},
      {"code size 0", zeroCode, 1},
      {"code size 65536", hugeCode, 1},
      {"extra globals 65536", tooManyGlobals, 1},
  };
  for (const Case& c : cases) {
    scheduler.discard();
    ByteRecordSource source;
    source.bytes = c.bytes;
    const int32_t flags = source.next();
    EXPECT_FALSE(scheduler.readRecord(static_cast<uint32_t>(flags), source, 0, 0)) << c.what;
    EXPECT_FALSE(scheduler.hasPendingRuns()) << c.what;
    EXPECT_EQ(scheduler.definitionCount(), c.definitionsAfter) << c.what;
  }
  scheduler.discard();
  ByteRecordSource source;
  source.bytes = goodBytes;
  const int32_t flags = source.next();
  EXPECT_TRUE(scheduler.readRecord(static_cast<uint32_t>(flags), source, 0, 0));
}

// Runs waiting for their blocks are limited; so are definitions.
TEST_F(SchedulerFixture, WaitingRunsAndDefinitionsAreLimited) {
  FilterRecordPlan define;
  define.number = 0;
  define.start = 1000000;
  define.length = 1;
  define.code = addBytesProgram();
  ASSERT_TRUE(record(define));
  FilterRecordPlan again;
  again.start = 1000000;
  for (int i = 1; i < FilterScheduler::maxPendingRuns; ++i) ASSERT_TRUE(record(again)) << i;
  EXPECT_FALSE(record(again));
  scheduler.discard();
  FilterRecordPlan fresh;
  fresh.length = 0;
  fresh.code = {0};  // the shortest valid program: only returns
  for (int i = 0; i < FilterScheduler::maxDefinitions; ++i) {
    fresh.number = i;
    ASSERT_TRUE(record(fresh)) << i;
    produce(1, 0);  // the empty block begins and runs: no run stays waiting
    flush();
  }
  EXPECT_FALSE(scheduler.hasPendingRuns());
  fresh.number = FilterScheduler::maxDefinitions;
  EXPECT_FALSE(record(fresh));
}

// ---- Through the decoder ----

struct FilteredEntryFixture : ::testing::Test {
  PackedStream stream;
  LzDecoder decoder{&stream, &stream};
  void SetUp() override { decoder.init(); }
  static void putRecord(FlatLzWriter& w, const FilterRecordPlan& plan) {
    w.main(lzSymFilter);
    for (uint8_t b : recordBytes(plan)) w.bits.put(b, 8);
  }
};

// An LZ entry with a filter record: the block is filtered on its way out, with the fast and the
// careful loop; a second solid entry reuses the filter.
TEST_F(FilteredEntryFixture, LzEntryWithAFilterRecord) {
  for (bool fast : {true, false}) {
    decoder.setFastLoopEnabled(fast);
    FlatLzWriter w;
    w.tables();
    w.literals("head");
    FilterRecordPlan plan;
    plan.number = 0;
    plan.start = 2;
    plan.length = 6;
    plan.regs = {{0, 1}};
    plan.code = addBytesProgram();
    putRecord(w, plan);
    w.literals("abcdefghij");
    w.endEntry(true);
    auto out = decodeEntry(decoder, stream, w.finish(), 14);
    EXPECT_EQ(std::string(out.begin(), out.end()), "headabdefghiij");
    EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry);

    FlatLzWriter next;
    FilterRecordPlan reuse;  // filter 0 again, its first reuse: + 1 from the use count
    reuse.start = 0;
    reuse.length = 3;
    next.tables();
    putRecord(next, reuse);
    next.literals("xyz!");
    next.endEntry();
    out = decodeEntry(decoder, stream, next.finish(), 4, true);
    EXPECT_EQ(std::string(out.begin(), out.end()), "yz{!");
  }
}

// A block still incomplete when the entry ends holds the entry's output from its start; the next
// solid entry completes it, and its flush writes the held bytes filtered, then its own.
TEST_F(FilteredEntryFixture, BlockSpanningTwoSolidEntries) {
  FlatLzWriter first;
  first.tables();
  FilterRecordPlan plan;
  plan.number = 0;
  plan.start = 3;
  plan.length = 6;
  plan.regs = {{0, 1}};
  plan.code = addBytesProgram();
  putRecord(first, plan);
  first.literals("abcdef");
  first.endEntry(true);
  auto out = decodeEntry(decoder, stream, first.finish(), 6);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
  EXPECT_EQ(decoder.outputDone(), 3);

  FlatLzWriter second;
  second.tables();
  second.literals("ghijk");
  second.endEntry();
  out = decodeEntry(decoder, stream, second.finish(), 8, true);
  EXPECT_EQ(std::string(out.begin(), out.end()), "efghijjk");

  // A non-solid entry forgets the filter state.
  FlatLzWriter third;
  third.tables();
  putRecord(third, FilterRecordPlan{});  // current filter 0: none defined any more, no code
  third.literals("zz");
  third.endEntry();
  out = decodeEntry(decoder, stream, third.finish(), 2);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(decoder.lastStop(), DecodeStop::badFilterRecord);
}

// A filter's result is held to the entry's declared size like the window's bytes; decoding stops
// after the flush that passed it.
TEST_F(FilteredEntryFixture, FilterResultIsHeldToTheOutputLimit) {
  FilterAsm a;  // the result: the block and the 16 bytes after it
  a.op(opAdd, MemAbs(FilterMemory::globalArea + filter_globals::resultSize), Imm(16));
  FlatLzWriter w;
  w.tables();
  FilterRecordPlan plan;
  plan.number = 0;
  plan.length = 4;
  plan.code = a.code();
  putRecord(w, plan);
  w.literals("abcd");
  w.endEntry();
  auto out = decodeEntry(decoder, stream, w.finish(), 10);
  EXPECT_EQ(out.size(), 10u);
  EXPECT_EQ(stream.unpackedWritten, 10);
  EXPECT_EQ(decoder.outputDone(), 20);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "abcd");
}

}  // namespace
}  // namespace yel::test
