// PPM blocks: the unit allocator's exact behaviour, the model driving encoder and decoder in step
// (round trips through PpmEncoder and LzDecoder over text, binary and mixed data, orders and
// memory sizes small enough to make the model restart), the block events, solid continuation,
// switching between LZ and PPM blocks, and damaged or truncated blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lz_test_support.h"
#include "pack/ppm_encoder.h"
#include "pack/range_encoder.h"
#include "unpack/unit_allocator.h"

namespace yel {
namespace {

using test::decodeEntry;
using Bytes = std::vector<uint8_t>;

// ---- Allocator ----

TEST(UnitAllocator, ReserveKeepsTheSizeHeldAndAllocatesAtMostOneUnitMore) {
  UnitAllocator a;
  for (uint32_t mib : {1u, 3u, 7u}) {
    a.reserve(mib);
    EXPECT_EQ(a.heapSize(), mib << 20);
    EXPECT_LE(a.allocatedBytes(), (size_t{mib} << 20) + UnitAllocator::unitSize);
    EXPECT_GE(a.allocatedBytes(), size_t{mib} << 20);
  }
  // The same size keeps the memory and its contents; resetHeap is what forgets the records.
  const uint32_t block = a.allocUnits(2);
  a.base()[block] = 0x5A;
  const uint8_t* before = a.base();
  a.reserve(7);
  EXPECT_EQ(a.base(), before);
  EXPECT_EQ(a.base()[block], 0x5A);
  a.release();
  EXPECT_FALSE(a.holdsMemory());
  EXPECT_EQ(a.allocatedBytes(), 0u);
}

TEST(UnitAllocator, ResetSplitsTextAndUnitsAndClassesRoundUp) {
  UnitAllocator a;
  a.reserve(1);
  // Seven eighths in whole units: 84 x 10922 bytes of units, the rest text.
  EXPECT_EQ(a.unitsBase(), 131128u);
  EXPECT_EQ(a.highUnit(), 1048576u);
  EXPECT_EQ(a.textEnd(), 0u);
  EXPECT_EQ(UnitAllocator::classOf(5), 4u);  // 6 units
  EXPECT_EQ(UnitAllocator::classOf(128), 37u);
  EXPECT_EQ(UnitAllocator::classOf(13), 8u);  // 15 units
  const uint32_t low = a.lowUnit();
  EXPECT_EQ(a.allocUnits(5), low);
  EXPECT_EQ(a.lowUnit(), low + 6 * 12);
  EXPECT_EQ(a.allocContext(), 1048576u - 12);
  // A freed block is reused for the same class before the gap is touched.
  const uint32_t b = a.allocUnits(3);
  a.freeUnits(b, 3);
  EXPECT_EQ(a.allocUnits(3), b);
  // Expanding within a class keeps the block; across classes it moves and frees the old one.
  const uint32_t e = a.allocUnits(5);
  EXPECT_EQ(a.expandUnits(e, 5), e);  // 6 units hold 6
  const uint32_t moved = a.expandUnits(e, 6);
  EXPECT_NE(moved, e);
  EXPECT_EQ(a.freeBlocksOfClass(4), 1u);
  // Shrinking splits the tail off when no block of the new class is free.
  const uint32_t s = a.allocUnits(12);
  EXPECT_EQ(a.shrinkUnits(s, 12, 4), s);
  EXPECT_EQ(a.freeBlocksOfClass(5), 1u);  // 8 units left: class 5
}

// Adjacent free blocks are glued when the gap is used up and a class is empty, then filed by
// class: 11 units as 10 + 1, 300 units as 128 + 128 + 44. The allocation that triggered the
// gluing then splits what it needs off the next larger class.
TEST(UnitAllocator, GluingFilesMergedBlocksByClass) {
  struct Case {
    uint32_t blocks, unitsEach;
    uint32_t trigger;  // units asked for once the gap is used up; 0: a context
    std::vector<std::pair<uint32_t, uint32_t>> classCounts;  // afterwards
  } cases[] = {
      // 10 + 1; 2 units are split off the 10, leaving 8 (class 5). Unglued, the 11 single units
      // would have stayed on class 0.
      {11, 1, 2, {{0, 1}, {5, 1}, {6, 0}}},
      // 128 + 128 + 44; the 44 is split into 1 (taken) + 40 + 3.
      {100, 3, 0, {{37, 2}, {16, 0}, {15, 1}, {2, 1}}},
  };
  for (const Case& c : cases) {
    UnitAllocator a;
    a.reserve(1);
    std::vector<uint32_t> taken;
    for (uint32_t i = 0; i < c.blocks; ++i) taken.push_back(a.allocUnits(c.unitsEach));
    for (uint32_t b : taken) a.freeUnits(b, c.unitsEach);
    while (a.highUnit() != a.lowUnit()) ASSERT_NE(a.allocContext(), 0u);
    const uint32_t ctx = c.trigger == 0 ? a.allocContext() : a.allocUnits(c.trigger);
    EXPECT_GE(ctx, taken.front());
    EXPECT_LT(ctx, taken.front() + c.blocks * c.unitsEach * 12);
    for (auto [k, n] : c.classCounts) {
      EXPECT_EQ(a.freeBlocksOfClass(k), n) << c.blocks << " x " << c.unitsEach << ", class " << k;
    }
  }
}

// With gap and free lists empty, units come from the top of the text area until the text is
// reached; then allocation fails.
TEST(UnitAllocator, TakesUnitsFromTheTextSideThenFails) {
  UnitAllocator a;
  a.reserve(1);
  while (a.allocUnits(128) != 0) {
  }
  EXPECT_LT(a.unitsBase(), 131128u);
  EXPECT_LE(a.unitsBase() - a.textEnd(), 128u * 12);
  EXPECT_EQ(a.allocUnits(128), 0u);
  // Text may not reach the units.
  uint32_t appended = 0;
  while (a.appendText(0x41)) ++appended;
  EXPECT_EQ(a.textEnd(), a.unitsBase());
  EXPECT_GT(appended, 0u);
}

// ---- Test data ----

Bytes textData(size_t size, uint32_t seed) {
  static const char* words[] = {"the ",   "model ",  "context ", "of ",     "order ",   "and ",
                                "symbol ", "memory ", "escape ",  "range ",  "decoder ", "text, ",
                                "units ", "block.\n", "frequency ", "a ",    "<p>",       "</p>\n"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const char* w = words[rng() % (sizeof(words) / sizeof(words[0]))];
    out.insert(out.end(), w, w + std::strlen(w));
    if (rng() % 97 == 0) out.push_back(uint8_t(rng()));  // now and then any byte at all
  }
  out.resize(size);
  return out;
}

Bytes binaryData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    // Records of 16 bytes: a counter, small values, noise, runs of zeros.
    const size_t field = i % 16;
    out[i] = field < 4   ? uint8_t((i / 16) >> (8 * field))
             : field < 8 ? uint8_t(rng() % 8)
             : field < 12 ? uint8_t(rng())
                          : 0;
  }
  return out;
}

Bytes mixedData(size_t size, uint32_t seed) {
  Bytes out;
  for (uint32_t part = 0; out.size() < size; ++part) {
    Bytes piece = part % 2 ? binaryData(20000 + part * 1000, seed + part)
                           : textData(30000 + part * 500, seed + part);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  out.resize(size);
  return out;
}

// Decodes consecutive entries of one stream of packed parts with one decoder.
struct PpmFixture : ::testing::Test {
  PackedStream stream;
  LzDecoder decoder{&stream, &stream};
  void SetUp() override { decoder.init(); }
  Bytes run(const Bytes& packed, size_t size, bool solid = false) {
    return decodeEntry(decoder, stream, packed, int64_t(size), solid);
  }
};

// ---- Round trips ----

TEST_F(PpmFixture, RoundTripsOverOrdersMemoriesAndData) {
  struct Case {
    const char* what;
    int32_t order;
    uint32_t mib;
    uint32_t minMatch;
    Bytes data;
    bool restarts;  // memory small enough that the model must restart
  } cases[] = {
      {"text o2", 2, 1, 0, textData(100000, 1), false},
      {"text o6", 6, 4, 128, textData(200000, 2), false},
      {"binary o4", 4, 8, 64, binaryData(150000, 3), false},
      {"mixed o16", 16, 8, 0, mixedData(200000, 4), false},
      {"text o64 1 MiB", 64, 1, 0, textData(300000, 5), true},
      {"mixed o12 1 MiB", 12, 1, 96, mixedData(400000, 6), true},
      {"binary o8 1 MiB", 8, 1, 0, binaryData(300000, 7), true},
      {"empty", 6, 1, 0, {}, false},
      {"one byte", 6, 1, 0, {0x42}, false},
  };
  for (const Case& c : cases) {
    PpmEncoder encoder({c.order, c.mib, c.minMatch});
    Bytes packed;
    encoder.encodeEntry(c.data.data(), c.data.size(), false, packed);
    const Bytes out = run(packed, c.data.size());
    EXPECT_TRUE(out == c.data) << c.what;
    EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry) << c.what;
    // Both sides ran out of memory at the same symbols.
    EXPECT_EQ(decoder.ppmModel().restarts(), encoder.model().restarts()) << c.what;
    EXPECT_EQ(decoder.ppmModel().restarts() > 0, c.restarts) << c.what;
    EXPECT_LE(decoder.ppmModel().allocator().allocatedBytes(),
              (size_t{c.mib} << 20) + UnitAllocator::unitSize);
    if (c.data.size() > 1000) {
      EXPECT_LT(packed.size(), c.data.size() * 2 / 3) << c.what;
    }
  }
}

// A solid run of entries continues the model (later entries pack smaller than alone); a
// non-solid entry in between starts afresh, and the decoder follows both.
TEST_F(PpmFixture, SolidEntriesContinueTheModel) {
  const Bytes parts[] = {textData(60000, 10), textData(50000, 11), mixedData(70000, 12),
                         textData(40000, 13)};
  const bool solidFlags[] = {false, true, true, false};
  PpmEncoder encoder({8, 2, 0});
  for (size_t i = 0; i < 4; ++i) {
    Bytes packed;
    encoder.encodeEntry(parts[i].data(), parts[i].size(), solidFlags[i], packed);
    EXPECT_TRUE(run(packed, parts[i].size(), solidFlags[i]) == parts[i]) << i;
    EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry) << i;
    if (i == 1) {
      PpmEncoder alone({8, 2, 0});
      Bytes fresh;
      alone.encodeEntry(parts[i].data(), parts[i].size(), false, fresh);
      EXPECT_LT(packed.size(), fresh.size());
    }
  }
}

// Long repeats go out as match events (repeats longer than one event included) and decode
// exactly. Where the model cannot hold what repeats, that is far smaller; where it can, PPM
// codes the repeat about as cheaply as the events do.
TEST_F(PpmFixture, LongRepeatsBecomeMatchEvents) {
  std::mt19937 rng(20);
  for (uint32_t blockSize : {20000u, 100000u}) {
    Bytes block(blockSize);
    for (uint8_t& b : block) b = uint8_t(rng());
    Bytes data;
    for (int i = 0; i < 3; ++i) data.insert(data.end(), block.begin(), block.end());
    data.insert(data.end(), 3000, 0x33);
    Bytes plain, matched;
    PpmEncoder({6, 1, 0}).encodeEntry(data.data(), data.size(), false, plain);
    PpmEncoder({6, 1, 64}).encodeEntry(data.data(), data.size(), false, matched);
    if (blockSize > 50000) {
      EXPECT_LT(matched.size() * 2, plain.size());
    } else {
      EXPECT_LT(matched.size(), plain.size() + plain.size() / 50);
    }
    EXPECT_TRUE(run(matched, data.size()) == data) << blockSize;
    EXPECT_TRUE(run(plain, data.size()) == data) << blockSize;
  }
}

// ---- Hand-made blocks ----

// Writes PPM blocks symbol by symbol with a model of its own.
struct PpmBlockWriter {
  Bytes bytes;
  PpmModel model;
  std::unique_ptr<RangeEncoder> coder;

  // A header with a new model (order code, memory byte) or continuing one; an escape byte when
  // escape >= 0.
  void header(uint8_t flags, int memoryByte, int escape) {
    bytes.push_back(flags);
    if (flags & 0x20) bytes.push_back(uint8_t(memoryByte));
    if (escape >= 0) bytes.push_back(uint8_t(escape));
    if (flags & 0x20) {
      int32_t o = (flags & 0x1F) + 1;
      if (o > 16) o = 16 + (o - 16) * 3;
      model.reserve(uint32_t(memoryByte) + 1);
      model.start(o);
    }
    coder = std::make_unique<RangeEncoder>(bytes);
  }
  void symbols(std::initializer_list<uint32_t> list) {
    for (uint32_t s : list) symbol(s);
  }
  void symbol(uint32_t s) {
    PpmCodeStep steps[PpmModel::maxCodeSteps];
    const uint32_t n = model.encodeChar(s, steps);
    ASSERT_GT(n, 0u);
    for (uint32_t i = 0; i < n; ++i) coder->encode(steps[i]);
  }
  void text(const char* t) {
    while (*t) symbol(uint8_t(*t++));
  }
  void end() { coder->flush(); }
};

// Events after the escape symbol: 1 (and any other value) outputs the escape itself, 4 copies a
// match, 5 a run from distance 1, 2 ends the entry; the escape symbol comes from the header.
TEST_F(PpmFixture, EscapeEventsDriveTheWindow) {
  PpmBlockWriter w;
  w.header(0x80 | 0x40 | 0x20 | 5, 0, 0);  // escape symbol 0, order 6, 1 MiB
  w.text("abcd");
  w.symbols({0, 1});           // the escape itself: byte 0
  w.symbols({0, 9});           // any other value likewise
  w.symbols({0, 4, 0, 0, 0, 0});  // 32 bytes from distance 2
  w.symbols({0, 5, 6});           // 10 more of the last byte
  w.text("z");
  w.symbols({0, 2});
  w.end();
  std::string expected = std::string("abcd") + '\0' + '\0';
  for (int i = 0; i < 32; ++i) expected += expected[expected.size() - 2];
  expected += std::string(10, expected.back()) + "z";
  const Bytes out = run(w.bytes, expected.size());
  EXPECT_EQ(std::string(out.begin(), out.end()), expected);
  EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry);
  EXPECT_EQ(decoder.ppmModel().order(), 6);
}

// Escape 0 ends a PPM block: an LZ block follows in the same entry, and after it a PPM block that
// continues the model; the escape symbol of a header lasts into later blocks and solid entries.
TEST_F(PpmFixture, BlocksSwitchBetweenPpmAndLz) {
  PpmBlockWriter w;
  w.header(0x80 | 0x40 | 0x20 | 3, 1, 0x7E);
  w.text("ppm one ");
  w.symbols({0x7E, 0});  // next block
  w.end();
  test::FlatLzWriter lz;
  lz.tables();
  lz.literals("lz two ");
  lz.endBlock();
  Bytes packed = w.bytes;
  Bytes lzBytes = lz.finish();
  packed.insert(packed.end(), lzBytes.begin(), lzBytes.end());
  w.bytes.clear();
  w.header(0x80 | 3, 0, -1);  // continues the model, escape still 0x7E
  w.text("ppm three");
  w.symbols({0x7E, 2});
  w.end();
  packed.insert(packed.end(), w.bytes.begin(), w.bytes.end());
  const std::string expected = "ppm one lz two ppm three";
  const Bytes out = run(packed, expected.size());
  EXPECT_EQ(std::string(out.begin(), out.end()), expected);
  EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry);

  // A solid entry continues with a header that keeps model and escape.
  w.bytes.clear();
  w.header(0x80, 0, -1);
  w.text("solid ");
  w.symbols({0x7E, 1, 0x7E, 2});
  w.end();
  const Bytes solidOut = run(w.bytes, 7, true);
  EXPECT_EQ(std::string(solidOut.begin(), solidOut.end()), "solid ~");
  EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry);
}

// Headers that cannot start a block: a continuation without a model, order 1 (which also releases
// the model, so a continuation after it fails too). A memory byte of 0 reserves 1 MiB.
TEST_F(PpmFixture, BadHeadersStopTheEntry) {
  EXPECT_TRUE(run({0x80, 0, 0, 0, 0, 0}, 10).empty());
  EXPECT_EQ(decoder.lastStop(), DecodeStop::ppmBadHeader);
  EXPECT_FALSE(decoder.ppmModel().holdsMemory());

  PpmBlockWriter w;
  w.header(0x80 | 0x20 | 1, 0, -1);  // order 2, memory byte 0
  w.text("ok");
  w.symbols({2, 2});  // the default escape symbol after a non-solid start is 2
  w.end();
  const Bytes ok = run(w.bytes, 2);
  EXPECT_EQ(std::string(ok.begin(), ok.end()), "ok");
  EXPECT_EQ(decoder.ppmModel().allocator().heapSize(), 1u << 20);

  EXPECT_TRUE(run({0x80 | 0x20 | 0, 3, 0, 0, 0, 0}, 10, true).empty());  // order 1
  EXPECT_EQ(decoder.lastStop(), DecodeStop::ppmBadHeader);
  EXPECT_FALSE(decoder.ppmModel().holdsMemory());
  EXPECT_TRUE(run({0x80, 0, 0, 0, 0, 0}, 10, true).empty());
  EXPECT_EQ(decoder.lastStop(), DecodeStop::ppmBadHeader);

  // An LZ block whose next table is a PPM header without a model.
  test::FlatLzWriter lz;
  lz.tables();
  lz.literals("xyz");
  lz.endBlock();
  lz.bits.alignToByte();
  lz.bits.put(0x80 | 0x40, 8);
  const Bytes beforePpm = run(lz.finish(), 10);
  EXPECT_EQ(std::string(beforePpm.begin(), beforePpm.end()), "xyz");
  EXPECT_EQ(decoder.lastStop(), DecodeStop::ppmBadHeader);

  // A header cut short: the missing bytes read as zeros and the input ends before a symbol.
  EXPECT_TRUE(run({0x80 | 0x20 | 5}, 10).empty());
  EXPECT_EQ(decoder.lastStop(), DecodeStop::inputExhausted);
}

// Truncated and damaged blocks end the entry (without reading or writing out of bounds: the
// sanitizer builds run this), and leave nothing behind that spoils the next entry.
TEST_F(PpmFixture, TruncatedAndDamagedBlocksStopCleanly) {
  const Bytes data = mixedData(150000, 30);
  Bytes packed;
  PpmEncoder({10, 1, 64}).encodeEntry(data.data(), data.size(), false, packed);
  for (size_t cut : {size_t(1), size_t(5), packed.size() / 3, packed.size() - 3}) {
    const Bytes part(packed.begin(), packed.begin() + std::ptrdiff_t(cut));
    const Bytes out = run(part, data.size());
    EXPECT_NE(decoder.lastStop(), DecodeStop::endOfEntry) << cut;
    if (cut > packed.size() / 4) {
      ASSERT_GE(out.size(), 1000u) << cut;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1000, data.begin())) << cut;
    }
  }
  std::mt19937 rng(31);
  for (int round = 0; round < 40; ++round) {
    Bytes damaged = packed;
    for (int k = 0; k < 1 + round % 4; ++k) {
      damaged[8 + rng() % (damaged.size() - 8)] ^= uint8_t(1 + rng() % 255);
    }
    run(damaged, data.size());
    EXPECT_NE(decoder.lastStop(), DecodeStop::none);
  }
  EXPECT_TRUE(run(packed, data.size()) == data);
  EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry);
}

TEST(PpmEncoder, OrdersRoundDownToWhatAHeaderCarries) {
  struct Row {
    int32_t asked, codable;
  } rows[] = {{1, 2}, {2, 2}, {16, 16}, {17, 16}, {18, 16}, {19, 19}, {21, 19}, {64, 64}, {99, 64}};
  for (const Row& r : rows) EXPECT_EQ(ppmCodableOrder(r.asked), r.codable) << r.asked;
}

}  // namespace
}  // namespace yel
