// LZ decoder: tables, every symbol kind, block and entry ends, solid continuation, output limit,
// and damaged input. Streams are hand-coded with flat tables (see lz_test_support.h); expected
// output is built with an independent byte-by-byte model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "lz_test_support.h"
#include "pack/huffman_builder.h"
#include "unpack/decode_table.h"

namespace yel {
namespace {

using test::decodeEntry;
using test::FlatLzWriter;

// Expected output, built byte by byte.
struct Model {
  std::vector<uint8_t> out;
  void text(const char* s) {
    while (*s) out.push_back(static_cast<uint8_t>(*s++));
  }
  void copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  }
};

// A literal both written and expected.
void literal(FlatLzWriter& w, Model& m, uint8_t b) {
  w.literal(b);
  m.out.push_back(b);
}

// `packed` decodes to `expected` through the fast loop and through the careful one.
void expectBothLoopsDecode(const std::vector<uint8_t>& packed, const std::vector<uint8_t>& expected) {
  for (bool fast : {true, false}) {
    PackedStream stream;
    LzDecoder decoder(&stream, &stream);
    decoder.init();
    decoder.setFastLoopEnabled(fast);
    auto out = decodeEntry(decoder, stream, packed, static_cast<int64_t>(expected.size()));
    ASSERT_EQ(out.size(), expected.size()) << (fast ? "fast" : "careful");
    EXPECT_TRUE(out == expected) << (fast ? "fast" : "careful");
  }
}

struct DecoderFixture : ::testing::Test {
  PackedStream stream;
  LzDecoder decoder{&stream, &stream};
  void SetUp() override { decoder.init(); }
  std::vector<uint8_t> run(const std::vector<uint8_t>& packed, int64_t limit, bool solid = false) {
    return decodeEntry(decoder, stream, packed, limit, solid);
  }
};

TEST(LzTables, DistanceSlotRowsAndLengthTables) {
  struct Row {
    uint32_t slot, base, bits;
  } rows[] = {{0, 0, 0},          {3, 3, 0},           {4, 4, 1},          {10, 32, 4},
              {33, 98304, 15},    {34, 131072, 16},    {47, 983040, 16},   {48, 1048576, 18},
              {59, 3932160, 18}};
  for (const Row& r : rows) {
    EXPECT_EQ(lzDistanceSlots.base[r.slot], r.base) << "slot " << r.slot;
    EXPECT_EQ(lzDistanceSlots.extraBits[r.slot], r.bits) << "slot " << r.slot;
  }
  // Slots tile the distances without gaps.
  for (uint32_t s = 1; s < lzDistSymbols; ++s)
    EXPECT_EQ(lzDistanceSlots.base[s],
              lzDistanceSlots.base[s - 1] + (1u << lzDistanceSlots.extraBits[s - 1]));
  EXPECT_EQ(lzLengthBase[27] + (1u << lzLengthExtraBits[27]), 256u);
}

// The canonical assignment on a tiny set: lengths {2,1,3,3} give 1:"0", 0:"10", 2:"110", 3:"111".
TEST(DecodeTable, CanonicalCodeSimple) {
  const uint8_t lengths[] = {2, 1, 3, 3};
  DecodeTable t;
  makeDecodeTable(lengths, t, 4);
  struct Case {
    uint32_t bits, symbol, length;
  } cases[] = {{0x0000, 1, 1}, {0x7FFF, 1, 1}, {0x8000, 0, 2}, {0xBFFF, 0, 2},
               {0xC000, 2, 3}, {0xDFFF, 2, 3}, {0xE000, 3, 3}, {0xFFFF, 3, 3}};
  for (const Case& c : cases) {
    uint32_t len;
    EXPECT_EQ(decodeSymbolByLimits(t, c.bits, &len), c.symbol) << std::hex << c.bits;
    EXPECT_EQ(len, c.length);
  }
}

// The quick table must give exactly what the limit search gives, for every 16-bit input, on
// complete, incomplete, over-full, empty, single-symbol and long (15-bit) length sets.
TEST(DecodeTable, QuickTableMatchesLimitSearchOnAnyLengths) {
  std::vector<std::vector<uint8_t>> sets = {
      {},                                   // no symbol at all
      {0, 0, 7, 0},                         // one symbol
      {1, 1, 1, 1, 1},                      // over-full
      {2, 3, 0, 4},                         // incomplete
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15},  // complete, 15-bit codes
      {15, 15, 15, 14, 0, 13, 12, 11, 11, 10, 10, 10},           // long codes only
      {0x12, 0x21, 0xF3},                  // only the low four bits count
  };
  std::mt19937 rng(1234);
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> v(1 + rng() % DecodeTable::maxSymbols);
    uint32_t maxLen = 1 + rng() % 15;
    for (uint8_t& l : v) l = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % (maxLen + 1));
    sets.push_back(v);
  }
  for (size_t s = 0; s < sets.size(); ++s) {
    DecodeTable t;
    makeDecodeTable(sets[s].data(), t, static_cast<uint32_t>(sets[s].size()));
    for (uint32_t bits = 0; bits < 0x10000; ++bits) {
      uint32_t refLen, fastLen;
      uint32_t ref = decodeSymbolByLimits(t, bits, &refLen);
      uint32_t entry = t.quick[bits >> (16 - DecodeTable::quickBits)];
      uint32_t fast;
      if (entry >> DecodeTable::quickLengthShift) {
        fast = entry & DecodeTable::quickSymbolMask;
        fastLen = entry >> DecodeTable::quickLengthShift;
      } else {
        fast = decodeLongSymbol(t, bits, &fastLen);
      }
      ASSERT_EQ(fast, ref) << "set " << s << " bits " << std::hex << bits;
      ASSERT_EQ(fastLen, refLen) << "set " << s << " bits " << std::hex << bits;
    }
  }
}

// Every copy path (linear blocks, distance 1 fill, short overlapping distances, sources ahead of
// the destination, wrapping source and destination, distance of a whole window) against the
// byte-by-byte definition.
TEST(LzCopyMatch, EqualsByteByByteDefinition) {
  std::vector<uint8_t> window(lzWindowSize), reference(lzWindowSize);
  std::mt19937 rng(99);
  for (auto& b : window) b = static_cast<uint8_t>(rng());
  reference = window;
  struct Case {
    uint32_t pos, length, distance;
  } cases[] = {
      {1000, 260, 1},        {1000, 260, 2},         {1000, 260, 7},        {1000, 260, 8},
      {1000, 9, 8},          {1000, 3, 100},         {1000, 5, 100},        {1000, 260, 300},
      {100, 260, 1000},      {100, 260, lzWindowSize - 50},                 {100, 2, lzWindowSize},
      {lzWindowSize - 100, 260, 5000},              {lzWindowSize - 3, 10, 1},
      {50, 100, 60},         {10, 287, 0x1000002},  {lzWindowSize - 1, 287, 3},
  };
  for (const Case& c : cases) {
    uint32_t pos = c.pos, refPos = c.pos;
    lzCopyMatch(window.data(), &pos, c.length, c.distance);
    for (uint32_t i = 0; i < c.length; ++i) {
      reference[refPos] = reference[(refPos - c.distance) & lzWindowMask];
      refPos = (refPos + 1) & lzWindowMask;
    }
    ASSERT_EQ(pos, refPos);
    ASSERT_EQ(0, std::memcmp(window.data(), reference.data(), lzWindowSize))
        << "pos " << c.pos << " length " << c.length << " distance " << c.distance;
  }
}

TEST_F(DecoderFixture, LiteralsMatchesAndShortMatches) {
  FlatLzWriter w;
  Model m;
  w.tables();
  w.literals("abcdefgh");
  m.text("abcdefgh");
  w.newMatch(10, 3);  // overlapping copy
  m.copy(10, 3);
  w.shortMatch(1);
  m.copy(2, 1);
  w.shortMatch(256);  // not yet that much output: reads window bytes from before the entry
  w.endEntry();
  auto out = run(w.finish(), 100);
  ASSERT_EQ(out.size(), m.out.size() + 2);
  EXPECT_TRUE(std::equal(m.out.begin(), m.out.end(), out.begin()));
  EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry);
}

// Distance 0x1FFF keeps the length, 0x2000 adds one, 0x40000 adds two.
TEST_F(DecoderFixture, LongDistancesAddLength) {
  FlatLzWriter w;
  Model m;
  w.tables();
  for (uint32_t i = 0; i < 0x40010; ++i) {
    uint8_t b = static_cast<uint8_t>(i * 7 + (i >> 9));
    literal(w, m, b);
  }
  const uint32_t distances[] = {0x1FFF, 0x2000, 0x3FFFF, 0x40000};
  const uint32_t expectedLengths[] = {3, 4, 4, 5};
  for (int i = 0; i < 4; ++i) {
    w.newMatch(3, distances[i]);
    m.copy(expectedLengths[i], distances[i]);
  }
  w.endEntry();
  auto out = run(w.finish(), 0x50000);
  EXPECT_EQ(out, m.out);
}

// Once the window has wrapped, the bytes in front of the write position are the output of a
// whole window ago, and matches of distances up to the window size read them. Every event that
// precedes such a match (literals, short and long copies of near and far distances) must leave
// them intact, in both loops. The first window is periodic with a period that does not divide
// the window size, so a byte written ahead of its time differs from the one it replaced.
TEST(LzDecoderWindow, WholeWindowDistancesAfterEveryKindOfEvent) {
  FlatLzWriter w;
  Model m;
  w.tables();
  constexpr uint32_t period = 4093;
  for (uint32_t i = 0; i < period; ++i) {
    const uint8_t b = static_cast<uint8_t>(i * 131 + (i >> 8));
    literal(w, m, b);
  }
  while (m.out.size() < lzWindowSize + 1000) {
    w.newMatch(258, period);
    m.copy(258, period);
  }
  // A match longer than the window's distance bonus counts it: lengths below are before it.
  const uint32_t longBonus = 2;
  const uint32_t leads[][2] = {{1, 0}, {2, 0}, {5, 0}, {15, 0}, {16, 0}, {17, 0}, {40, 0},
                               {3, 20}, {7, 100}, {9, 5000}, {0, 2}, {0, 1}};
  for (uint32_t far = lzWindowSize - 40; far <= lzWindowSize; far += 4) {
    for (const auto& lead : leads) {
      if (lead[1] == 0) {  // literals
        for (uint32_t i = 0; i < lead[0]; ++i) {
          const uint8_t b = static_cast<uint8_t>(0xA0 + i);
          literal(w, m, b);
        }
      } else if (lead[0] == 0) {  // a short match
        w.shortMatch(lead[1]);
        m.copy(2, lead[1]);
      } else {
        const uint32_t bonus = lead[1] >= lzLongDistance1 ? 1 : 0;
        w.newMatch(lead[0] + 3, lead[1]);
        m.copy(lead[0] + 3 + bonus, lead[1]);
      }
      w.newMatch(3 + lead[0] % 20, far);
      m.copy(3 + lead[0] % 20 + longBonus, far);
    }
  }
  w.endEntry();
  expectBothLoopsDecode(w.finish(), m.out);
}

// Low-distance symbol 16 makes this and the next 15 long-distance matches reuse the previous
// low bits without reading a symbol; matches with slots 0-9 do not count.
TEST_F(DecoderFixture, LowDistanceRepeatCoversSixteenLongMatches) {
  FlatLzWriter w;
  Model m;
  w.tables();
  for (uint32_t i = 0; i < 3000; ++i) {
    uint8_t b = static_cast<uint8_t>(i * 13 + (i >> 5));
    literal(w, m, b);
  }
  // Distances with slot above 9 and low bits (distance - 1 - base) & 15 == 5: 1000 + 16k + ...
  auto longDistance = [](uint32_t k) { return 1024 + 1 + 5 + 16 * k; };  // slot 20, base 1024
  w.newMatch(4, longDistance(0));  // reads low symbol 5
  m.copy(4, longDistance(0));
  w.newMatch(4, longDistance(1), 16);  // repeat: this match and 15 more use 5
  m.copy(4, longDistance(1));
  for (uint32_t k = 2; k <= 16; ++k) {
    w.newMatch(3, 20);  // slot <= 9: does not use up the repeat count
    m.copy(3, 20);
    w.newMatch(4, longDistance(k), -2);
    m.copy(4, longDistance(k));
  }
  w.newMatch(4, longDistance(20) - 5 + 9);  // count used up: a low symbol (9) is read again
  m.copy(4, longDistance(20) - 5 + 9);
  w.endEntry();
  EXPECT_EQ(run(w.finish(), 10000), m.out);
}

// With the plain literal code (literals 0 to 254 are their own eight-bit codes) the fast loop
// copies runs of literals straight from the input up to the next 0xFF byte, which starts every
// other code: literal 255 (9 bits), the matches (15 bits) and the block's end (11 bits). Runs of
// up to twenty literals between those, in both loops; the next block's flat code ends it.
TEST(LzDecoderPlainLiterals, RunsBetweenLongerCodesInBothLoops) {
  FlatLzWriter w;
  Model m;
  std::mt19937 rng(7);
  auto literals = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const auto b = static_cast<uint8_t>(rng() % 255);
      literal(w, m, b);
    }
  };
  w.plainLiterals = true;
  w.tables();
  literals(100);
  w.newMatch(5, 40);
  m.copy(5, 40);
  for (uint32_t run = 0; run < 600; ++run) {
    literals(run % 21);
    switch (run % 5) {
      case 0:
        literal(w, m, 255);
        break;
      case 1:
        w.newMatch(3 + run % 9, 1 + run % 90);
        m.copy(3 + run % 9, 1 + run % 90);
        break;
      case 2:
        w.repMatch(0, 2 + run % 11);
        m.copy(2 + run % 11, 1 + (run - 1) % 90);
        break;
      case 3:
        w.main(lzSymRepeatLast);
        m.copy(2 + (run - 1) % 11, 1 + (run - 2) % 90);
        break;
      default:
        break;  // two runs in a row
    }
  }
  w.endBlock();
  w.plainLiterals = false;
  w.tables();
  literals(50);
  w.endEntry();
  expectBothLoopsDecode(w.finish(), m.out);
}

// A run of plain literals that reaches the end of the window, then a long match, for every offset
// at which the run can pass the fast loop's window limit. The loop must stop at its limit before
// the match: a copy that starts past the limit would run over the window's end (the sanitizer
// builds see it).
TEST(LzDecoderPlainLiterals, RunUpToTheWindowEndThenALongMatch) {
  for (uint32_t offset = 0; offset < 14; ++offset) {
    FlatLzWriter w;
    Model m;
    w.plainLiterals = true;
    w.tables();
    // Seven-byte steps end within seven bytes past the limit, lzWindowSize - lzMaxMatchLength.
    const uint32_t run = lzWindowSize - lzMaxMatchLength - 6 + offset;
    for (uint32_t i = 0; i < run; ++i) {
      const auto b = static_cast<uint8_t>((i * 7 + (i >> 9)) % 255);
      literal(w, m, b);
    }
    w.newMatch(lzMaxMatchLength - 2, 1000);  // the longest without a long distance's bonus
    m.copy(lzMaxMatchLength - 2, 1000);
    for (uint32_t i = 0; i < 1000; ++i) {  // input beyond, so that the fast loop runs on
      literal(w, m, static_cast<uint8_t>(i));
    }
    w.endEntry();
    expectBothLoopsDecode(w.finish(), m.out);
  }
}

// With the plain low-distance code the fast loop reads the low bits along with the distance's
// other extra bits; a following block with a coded low-distance table goes back to reading them
// as a symbol. Every distance slot, in both loops.
TEST(LzDecoderLowDistance, PlainCodeThenCodedTableInBothLoops) {
  FlatLzWriter w;
  Model m;
  for (uint32_t lowBits : {4u, test::flatLowBits}) {
    w.lowBits = lowBits;
    if (lowBits == 4) {
      w.tables();
    } else {
      w.endBlock();
      w.tables();
    }
    if (m.out.empty()) {
      for (uint32_t i = 0; i < lzWindowSize; ++i) {  // distinct bytes at every distance
        const uint8_t b = static_cast<uint8_t>(i * 131 + (i >> 8) + (i >> 16) * 7);
        literal(w, m, b);
      }
    }
    for (uint32_t slot = 0; slot < lzDistSymbols; ++slot) {
      const uint32_t base = lzDistanceSlots.base[slot];
      const uint32_t span = 1u << lzDistanceSlots.extraBits[slot];
      for (uint32_t d : {base + 1, base + span / 2 + 5, base + span}) {
        const uint32_t bonus = (d >= lzLongDistance1 ? 1 : 0) + (d >= lzLongDistance2 ? 1 : 0);
        w.newMatch(3 + slot % 7, d);
        m.copy(3 + slot % 7 + bonus, d);
        literal(w, m, static_cast<uint8_t>(slot));
      }
    }
  }
  w.endEntry();
  expectBothLoopsDecode(w.finish(), m.out);
}

// Symbol 258 before any match does nothing; afterwards it repeats the last distance and length,
// also of a repeated-distance match and a short match.
TEST_F(DecoderFixture, RepeatLastMatch) {
  FlatLzWriter w;
  Model m;
  w.tables();
  w.literal('a');
  w.main(lzSymRepeatLast);
  w.literals("bcde");
  m.text("abcde");
  w.newMatch(3, 4);
  m.copy(3, 4);
  w.main(lzSymRepeatLast);
  m.copy(3, 4);
  w.shortMatch(2);
  m.copy(2, 2);
  w.main(lzSymRepeatLast);
  m.copy(2, 2);
  w.endEntry();
  EXPECT_EQ(run(w.finish(), 100), m.out);
}

// A repeated distance moves to the front and keeps the order of the others; a new match pushes
// the oldest out.
TEST_F(DecoderFixture, RecentDistanceOrder) {
  FlatLzWriter w;
  Model m;
  w.tables();
  for (uint32_t i = 0; i < 64; ++i) {
    literal(w, m, static_cast<uint8_t>('A' + i % 50));
  }
  const uint32_t d1 = 11, d2 = 12, d3 = 13, d4 = 14, d5 = 15;
  for (uint32_t d : {d1, d2, d3, d4}) {
    w.newMatch(3, d);
    m.copy(3, d);
  }
  // recent: d4 d3 d2 d1
  w.repMatch(2, 5);  // d2 -> d2 d4 d3 d1
  m.copy(5, d2);
  w.repMatch(3, 4);  // d1 -> d1 d2 d4 d3
  m.copy(4, d1);
  w.repMatch(0, 2);  // d1 stays in front
  m.copy(2, d1);
  w.newMatch(3, d5);  // d5 d1 d2 d4 (d3 dropped)
  m.copy(3, d5);
  w.repMatch(3, 6);  // d4
  m.copy(6, d4);
  w.repMatch(1, 257);  // now d5 (d4 d5 d1 d2): the longest repeated length
  m.copy(257, d5);
  w.endEntry();
  EXPECT_EQ(run(w.finish(), 1000), m.out);
}

// A new table within the entry (bit 15); a table coded against the previous one (bit 14) where
// previous length 15 plus level symbol 3 gives length 2.
TEST_F(DecoderFixture, NewTableAndDeltaCodedTable) {
  uint8_t first[lzTableLengths] = {}, second[lzTableLengths] = {};
  for (uint32_t i = 0; i < 15; ++i) {
    first[uint8_t('a' + i)] = static_cast<uint8_t>(i + 1);  // a:1 b:2 ... o:15
    second[uint8_t('a' + i)] = static_cast<uint8_t>(i + 1);
  }
  first[lzSymEndOfBlock] = 15;
  second[lzSymEndOfBlock] = 15;
  second[uint8_t('o')] = 2;  // 15 + 3 = 18 = 2 modulo 16
  second[uint8_t('b')] = 15;
  uint16_t firstCodes[lzTableLengths], secondCodes[lzTableLengths];
  buildCanonicalCodes(first, lzMainSymbols, firstCodes);
  buildCanonicalCodes(second, lzMainSymbols, secondCodes);

  FlatLzWriter w;
  w.tables();
  w.literals("xy");
  w.endBlock();
  // Table 1, absolute lengths, each as its own level symbol.
  w.bits.alignToByte();
  w.bits.put(0, 2);
  for (uint32_t i = 0; i < lzLevelSymbols; ++i) w.bits.put(5, 4);
  for (uint32_t i = 0; i < lzTableLengths; ++i) w.level(first[i]);
  auto sym = [&](const uint8_t* lengths, const uint16_t* codes, uint32_t s) {
    w.bits.put(codes[s], lengths[s]);
  };
  sym(first, firstCodes, 'o');
  sym(first, firstCodes, 'a');
  sym(first, firstCodes, lzSymEndOfBlock);
  w.bits.put(1, 1);
  // Table 2 against table 1.
  w.bits.alignToByte();
  w.bits.put(1, 2);  // bit 14: keep previous lengths for delta coding
  for (uint32_t i = 0; i < lzLevelSymbols; ++i) w.bits.put(5, 4);
  for (uint32_t i = 0; i < lzTableLengths; ++i) w.level((second[i] - first[i]) & 15);
  sym(second, secondCodes, 'o');
  sym(second, secondCodes, 'b');
  sym(second, secondCodes, 'a');
  sym(second, secondCodes, lzSymEndOfBlock);
  w.bits.put(0, 2);
  EXPECT_EQ(((second['o'] - first['o']) & 15), 3);
  auto out = run(w.finish(), 100);
  EXPECT_EQ(std::string(out.begin(), out.end()), "xyoaoba");
}

// Level repeats (16/17) run from the main table's lengths into the distance table's, and from
// the low-distance table into the repeated-length table; a repeat past entry 403 stops there.
TEST_F(DecoderFixture, LevelRepeatsCrossTableBoundaries) {
  FlatLzWriter w;
  w.distBits = 9;
  w.bits.put(0, 2);
  for (uint32_t i = 0; i < lzLevelSymbols; ++i) w.bits.put(5, 4);
  w.level(9);  // length 0 = 9
  for (int k = 0; k < 2; ++k) {
    w.level(17);
    w.bits.put(127, 7);  // 138 more
  }
  w.level(17);
  w.bits.put(81 - 11, 7);  // lengths 277..357 ...
  w.level(16);
  w.bits.put(0, 3);  // ... and 358: the run has crossed into the distance lengths at 299
  w.level(5);        // 359: first low-distance length
  w.level(17);
  w.bits.put(127, 7);  // 138 more, crossing into the repeated lengths and past the end
  Model m;
  w.literals("0123456789abcdef");
  m.text("0123456789abcdef");
  w.newMatch(5, 16);  // distance slot 8 coded in 9 bits
  m.copy(5, 16);
  w.repMatch(0, 3);
  m.copy(3, 16);
  w.endEntry();
  EXPECT_EQ(run(w.finish(), 100), m.out);
}

// Solid entries: bit 14 clear keeps the tables for the next solid entry (no table header), bit
// 14 set makes it begin with one; window and recent distances carry over.
TEST_F(DecoderFixture, SolidContinuation) {
  FlatLzWriter e1;
  e1.tables();
  e1.literals("hello ");
  e1.endEntry(false);
  EXPECT_EQ(run(e1.finish(), 6), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', ' '}));

  FlatLzWriter e2;  // no table header
  e2.newMatch(5, 6);  // "hello"
  e2.main(lzSymRepeatLast);
  e2.endEntry(true);
  auto out2 = run(e2.finish(), 10, true);
  EXPECT_EQ(std::string(out2.begin(), out2.end()), "hello hell");

  FlatLzWriter e3;
  e3.tables();
  e3.repMatch(0, 4);  // distance 6, last used in entry 2
  e3.endEntry();
  auto out3 = run(e3.finish(), 4, true);
  EXPECT_EQ(std::string(out3.begin(), out3.end()), "o he");
  EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry);

  // A non-solid entry forgets the recent distances: distance 0 copies the byte onto itself.
  FlatLzWriter e4;
  e4.tables();
  e4.literal('z');
  e4.repMatch(0, 2);
  e4.endEntry();
  auto out4 = run(e4.finish(), 3, false);
  EXPECT_EQ(out4.size(), 3u);
  EXPECT_EQ(out4[0], 'z');
}

// More output than outputLimit: nothing beyond the limit is written, and decoding stops right
// after the flush that passed it (the entry's end mark is never reached).
TEST_F(DecoderFixture, OutputLimitCutsOutputAndStopsAfterFlush) {
  FlatLzWriter w;
  w.tables();
  w.literal('x');
  for (int i = 0; i < 20000; ++i) w.newMatch(258, 1);  // 5 MB of 'x' through wrapping flushes
  w.endEntry();
  auto packed = w.finish();
  auto out = run(packed, 100);
  EXPECT_EQ(out, std::vector<uint8_t>(100, 'x'));
  EXPECT_EQ(stream.unpackedWritten, 100);
  EXPECT_EQ(decoder.lastStop(), DecodeStop::outputLimit);
  EXPECT_GT(decoder.outputDone(), 100);

  // With the real size the whole entry comes out and ends at its mark.
  const int64_t full = 1 + 20000 * 258;
  auto all = run(packed, full);
  EXPECT_EQ(all, std::vector<uint8_t>(full, 'x'));
  EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry);
}

TEST_F(DecoderFixture, UnsupportedVersionsStopCleanly) {
  FlatLzWriter w;
  w.tables();
  w.literals("abc");
  w.endEntry();
  auto packed = w.finish();
  for (uint32_t version : {0u, 20u, 26u, 30u, 37u}) {
    EXPECT_TRUE(decodeEntry(decoder, stream, packed, 3, false, version).empty());
    EXPECT_EQ(decoder.lastStop(), DecodeStop::badVersion);
  }
  EXPECT_EQ(decodeEntry(decoder, stream, packed, 3, false, 36).size(), 3u);
}

// A malformed filter record (symbol 257; here bodies of zero bits, which define a filter without
// code, or an empty body), whatever its flags and length bytes, stops the entry; what came before
// is still written. Both loops meet it.
TEST_F(DecoderFixture, MalformedFilterRecordsStopTheEntryAfterTheOutputBeforeThem) {
  struct Case {
    uint32_t flags;
    std::vector<uint8_t> lengthBytes;
  } cases[] = {{0x00, {}}, {0x85, {}}, {0x06, {0}}, {0x07, {1, 0}}, {0x07, {}}};
  for (bool fast : {true, false}) {
    decoder.setFastLoopEnabled(fast);
    for (const Case& c : cases) {
      FlatLzWriter f;
      f.tables();
      f.literals("ab");
      f.main(lzSymFilter);
      f.bits.put(c.flags, 8);
      for (uint8_t b : c.lengthBytes) f.bits.put(b, 8);
      auto out = run(f.finish(), 10);
      EXPECT_EQ(std::string(out.begin(), out.end()), "ab") << c.flags;
      EXPECT_EQ(decoder.lastStop(), DecodeStop::badFilterRecord) << c.flags;
    }
  }
}

// The record's body length from its length code, reading the one or two bytes codes 6 and 7 need
// from the record's byte source (an LZ block's bits or a PPM block's symbols deliver them).
TEST(FilterRecord, BodyLengthFromTheLengthCode) {
  struct Bytes final : FilterRecordBytes {
    std::vector<uint8_t> bytes;
    size_t taken = 0;
    int32_t next() override { return taken < bytes.size() ? bytes[taken++] : -1; }
  };
  struct Case {
    uint32_t flags;
    std::vector<uint8_t> bytes;
    int32_t length;
    size_t taken;
  } cases[] = {
      {0x00, {9}, 1, 0},          {0x05, {9}, 6, 0},          {0xF8 | 3, {}, 4, 0},
      {0x06, {0, 9}, 7, 1},       {0x06, {255}, 262, 1},      {0x07, {0x01, 0x00}, 256, 2},
      {0x07, {0xFF, 0xFF}, 65535, 2},                          {0x06, {}, -1, 0},
      {0x07, {1}, -1, 1},
  };
  for (const Case& c : cases) {
    Bytes source;
    source.bytes = c.bytes;
    EXPECT_EQ(filterBodyLength(c.flags, source), c.length) << std::hex << c.flags;
    EXPECT_EQ(source.taken, c.taken) << std::hex << c.flags;
  }
}

// The decoder needs nothing but a PackedSource and an UnpackedSink: requests are whole cipher
// blocks, and the window reaches the sink in order.
TEST(LzDecoderSeam, DecodesBetweenAnySourceAndSink) {
  struct Source final : PackedSource {
    std::vector<uint8_t> data;
    size_t at = 0;
    bool requestsAligned = true;
    int32_t readPacked(uint8_t* buffer, uint32_t count) override {
      requestsAligned = requestsAligned && count % 16 == 0;
      const size_t n = std::min<size_t>(count, data.size() - at);
      std::memcpy(buffer, data.data() + at, n);
      at += n;
      return static_cast<int32_t>(n);
    }
  } source;
  struct Sink final : UnpackedSink {
    std::vector<uint8_t> bytes;
    void writeUnpacked(const uint8_t* data, uint32_t size) override {
      bytes.insert(bytes.end(), data, data + size);
    }
  } sink;
  FlatLzWriter w;
  Model m;
  w.tables();
  w.literals("seam");
  m.text("seam");
  for (int i = 0; i < 30000; ++i) {  // 7.5 MiB: the window wraps and flushes several times
    w.newMatch(250, 4);
    m.copy(250, 4);
  }
  w.endEntry();
  source.data = w.finish();
  LzDecoder decoder(&source, &sink);
  decoder.init();
  decoder.setOutputLimit(static_cast<int64_t>(m.out.size()));
  decoder.unpack(29, false);
  EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry);
  EXPECT_TRUE(sink.bytes == m.out);
  EXPECT_TRUE(source.requestsAligned);
}

// Truncated and random input ends the entry without reading or writing outside any buffer
// (checked by the sanitizer builds), and never writes more than outputLimit.
TEST_F(DecoderFixture, DamagedInputStopsSafely) {
  FlatLzWriter w;
  w.tables();
  for (int i = 0; i < 300; ++i) w.literal(static_cast<uint8_t>(i));
  w.newMatch(200, 150);
  w.endEntry();
  auto packed = w.finish();
  for (size_t cut = 0; cut < packed.size(); cut += 7) {
    std::vector<uint8_t> part(packed.begin(), packed.begin() + cut);
    auto out = run(part, 1000);
    EXPECT_LE(out.size(), 1000u);
    EXPECT_NE(decoder.lastStop(), DecodeStop::endOfEntry) << "cut " << cut;
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> junk(rng() % 3000);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    if (!junk.empty()) junk[0] &= 0x7F;  // LZ rather than PPM
    auto out = run(junk, 5000, i % 3 == 0);
    EXPECT_LE(out.size(), 5000u);
  }
}

}  // namespace
}  // namespace yel
