// LZ encoder -> decoder round trips over generated data: text, structured binary, runs,
// incompressible bytes, sizes from 0 to more than two windows, many small blocks (tables coded
// against their predecessors), every level, and solid sets. The fast and the careful decoding
// loops must agree byte for byte on all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "crypt/cpu_features.h"
#include "lz_test_support.h"
#include "pack/huffman_builder.h"
#include "pack/lz_encoder.h"

namespace yel {
namespace {

std::vector<uint8_t> makeText(size_t size, uint32_t seed) {
  static const char* words[] = {"the",    "window",  "archive", "of",     "and",   "decoder",
                                "table",  "install", "a",       "folder", "setup", "to",
                                "length", "is",      "program", "with",   "data",  "in",
                                "files",  "\n",      "copy",    "match",  "for",   "system"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    const char* w = words[rng() % (sizeof(words) / sizeof(words[0]))];
    for (const char* p = w; *p && out.size() < size; ++p) out.push_back(static_cast<uint8_t>(*p));
    if (out.size() < size) out.push_back(rng() % 11 == 0 ? '.' : ' ');
  }
  return out;
}

std::vector<uint8_t> makeBinary(size_t size, uint32_t seed) {
  // Records of little-endian fields with slowly changing values, like tables in executables.
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  uint32_t a = 0x401000, b = 0;
  while (out.size() < size) {
    a += 4 + (rng() % 4) * 4;
    b = rng() % 5 == 0 ? rng() : b;
    uint8_t rec[16] = {0xE8, uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), 0, 0x8B, 0x45,
                       uint8_t(b),  uint8_t(b >> 8), 0x89, 0x45, 0xF8, 0, 0, 0, uint8_t(rng() % 3)};
    for (uint8_t x : rec)
      if (out.size() < size) out.push_back(x);
  }
  return out;
}

std::vector<uint8_t> makeRuns(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    uint8_t b = static_cast<uint8_t>(rng() % 4);
    size_t n = 1 + rng() % 2000;
    for (size_t i = 0; i < n && out.size() < size; ++i) out.push_back(b);
  }
  return out;
}

std::vector<uint8_t> makeRandom(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Decodes `packed` as one entry with the careful loop, the fast loop and (where the processor
// has BMI2) the fast loop without it, and checks each against `original`.
void expectDecodes(const std::vector<uint8_t>& packed, const std::vector<uint8_t>& original,
                   const std::string& what) {
  struct Mode {
    const char* name;
    bool fast, bmi2;
  } const modes[] = {{" fast", true, true}, {" fast portable", true, false}, {" careful", false, true}};
  for (const Mode& mode : modes) {
    CpuFeatures allowed = cpuFeatures();
    allowed.bmi2 = mode.bmi2;
    restrictCpuFeatures(allowed);
    PackedStream stream;
    LzDecoder decoder(&stream, &stream);
    decoder.init();
    decoder.setFastLoopEnabled(mode.fast);
    auto out = test::decodeEntry(decoder, stream, packed, static_cast<int64_t>(original.size()));
    resetCpuFeatures();
    ASSERT_EQ(out.size(), original.size()) << what << mode.name;
    ASSERT_TRUE(out == original) << what << mode.name;
    EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry) << what;
  }
}

TEST(HuffmanBuilder, LengthsAreLimitedAndComplete) {
  // Fibonacci-like frequencies make plain Huffman codes far longer than 15 bits.
  std::vector<uint32_t> freqs(40);
  uint32_t a = 1, b = 1;
  for (auto& f : freqs) {
    f = a;
    uint32_t c = a + b;
    a = b;
    b = c > 1000000000 ? 1000000000 : c;
  }
  uint8_t lengths[40];
  buildCodeLengths(freqs.data(), 40, 15, lengths);
  uint64_t kraft = 0;
  for (uint8_t l : lengths) {
    ASSERT_GE(l, 1);
    ASSERT_LE(l, 15);
    kraft += uint64_t{1} << (15 - l);
  }
  EXPECT_EQ(kraft, uint64_t{1} << 15);
  // A single used symbol still gets a one-bit code; unused symbols none.
  uint32_t one[5] = {0, 0, 9, 0, 0};
  buildCodeLengths(one, 5, 15, lengths);
  EXPECT_EQ(lengths[2], 1);
  EXPECT_EQ(lengths[0] + lengths[1] + lengths[3] + lengths[4], 0);
}

TEST(LzRoundTrip, SizesAndKindsOfData) {
  struct Case {
    const char* name;
    std::vector<uint8_t> (*make)(size_t, uint32_t);
    size_t size;
  } cases[] = {
      {"text", makeText, 0},           {"text", makeText, 1},          {"text", makeText, 2},
      {"text", makeText, 3},           {"text", makeText, 100},        {"text", makeText, 70000},
      {"binary", makeBinary, 70000},   {"runs", makeRuns, 70000},      {"random", makeRandom, 70000},
      {"runs", makeRuns, 300},         {"random", makeRandom, 5},
  };
  for (const Case& c : cases) {
    auto data = c.make(c.size, 42);
    for (int level = 1; level <= 5; ++level) {
      LzEncoder encoder(level);
      std::vector<uint8_t> packed;
      encoder.encodeEntry(data.data(), data.size(), false, packed);
      expectDecodes(packed, data,
                    std::string(c.name) + " " + std::to_string(c.size) + " m" + std::to_string(level));
    }
  }
}

// Small blocks: many table headers per entry, most of them coded against the previous table.
TEST(LzRoundTrip, ManyBlocksWithDeltaTables) {
  auto data = makeText(200000, 3);
  auto binary = makeBinary(100000, 4);
  data.insert(data.end(), binary.begin(), binary.end());
  LzEncoder encoder(3);
  encoder.setBlockTokens(500);
  std::vector<uint8_t> packed;
  encoder.encodeEntry(data.data(), data.size(), false, packed);
  expectDecodes(packed, data, "small blocks");
}

// Several windows of data: the encoder's buffer slides and the decoder's window wraps while
// matches reach back almost the full 4 MiB.
TEST(LzRoundTrip, DataLongerThanTwoWindows) {
  const size_t size = 2 * lzWindowSize + 1500000;
  auto piece = makeText(400000, 5);
  auto filler = makeRuns(lzWindowSize - 400000 - 1000, 6);
  std::vector<uint8_t> data;
  while (data.size() < size) {
    data.insert(data.end(), piece.begin(), piece.end());  // repeats ~4 MiB apart
    data.insert(data.end(), filler.begin(), filler.end());
  }
  data.resize(size);
  // Level 1 walks hash chains; level 5 keeps binary trees over the window, which slide with it.
  for (int level : {1, 5}) {
    LzEncoder encoder(level);
    std::vector<uint8_t> packed;
    encoder.encodeEntry(data.data(), data.size(), false, packed);
    EXPECT_LT(packed.size(), data.size() / 20) << "m" << level;
    expectDecodes(packed, data, "three windows m" + std::to_string(level));
  }
}

// Data that does not compress takes the plain literal code at the fast levels (the decoder copies
// such literals straight from the input) for well under a hundredth more size: a small entry
// (its own code would follow the sample's chance unevenness, and gain less than its table header
// costs) and a large one with matches in between that goes past the end of the window.
TEST(LzRoundTrip, IncompressibleDataTakesThePlainLiteralCode) {
  for (size_t size : {size_t{3000}, size_t{lzWindowSize + 300000}}) {
    auto data = makeRandom(size, 8);
    for (size_t at = 100000; at + 3000 < data.size(); at += 250000)
      std::memcpy(&data[at], &data[at - 50000], 3000);
    for (int level : {1, 3}) {
      const std::string what = std::to_string(size) + " random bytes m" + std::to_string(level);
      LzEncoder encoder(level);
      std::vector<uint8_t> packed;
      encoder.encodeEntry(data.data(), data.size(), false, packed);
      expectDecodes(packed, data, what);
      EXPECT_LT(packed.size(), data.size() + data.size() / 100) << what;
      PackedStream stream;
      LzDecoder decoder(&stream, &stream);
      decoder.init();
      (void)test::decodeEntry(decoder, stream, packed, static_cast<int64_t>(data.size()));
      EXPECT_TRUE(LzDecoderTestAccess::literalsPlain(decoder)) << what;
    }
  }
}

// Pieces copied from one of four distances in turn, each followed by a changed byte, and runs
// broken by single bytes: the optimal levels code them with the four recent distances and with
// symbol 258 (the last match again), in one block and in many small ones.
TEST(LzRoundTrip, OptimalParseUsesRecentDistancesAndRepeatLast) {
  std::mt19937 rng(31);
  std::vector<uint8_t> data = makeRandom(4000, 30);
  const uint32_t distances[4] = {1000, 2300, 3100, 3999};
  for (int piece = 0; piece < 3000; ++piece) {
    const uint32_t d = distances[rng() % 4];
    for (int i = 0; i < 20; ++i) data.push_back(data[data.size() - d]);
    data.push_back(static_cast<uint8_t>(rng()));
  }
  for (int run = 0; run < 300; ++run) {
    data.insert(data.end(), 37, 'x');
    data.push_back(static_cast<uint8_t>('a' + run % 26));
  }
  for (int level : {4, 5}) {
    for (uint32_t blockTokens : {0u, 300u}) {
      LzEncoder encoder(level);
      if (blockTokens) encoder.setBlockTokens(blockTokens);
      std::vector<uint8_t> packed;
      encoder.encodeEntry(data.data(), data.size(), false, packed);
      const std::string what = "m" + std::to_string(level) + " blocks of " + std::to_string(blockTokens);
      expectDecodes(packed, data, what);
      const LzTokenCounts& counts = encoder.tokenCounts();
      EXPECT_GT(counts.literals, 3000u) << what;
      EXPECT_GT(counts.newMatches, 0u) << what;
      for (uint32_t k = 0; k < 4; ++k) EXPECT_GT(counts.recentDistances[k], 0u) << what << " " << k;
      EXPECT_GT(counts.repeatLast, 100u) << what;
    }
  }
}

// A solid set: later entries refer back into earlier ones; one decoder continues through all.
TEST(LzRoundTrip, SolidSetContinuesWindowAndDistances) {
  std::vector<std::vector<uint8_t>> entries = {makeText(30000, 10), makeText(20000, 10),
                                               {}, makeBinary(40000, 11), makeText(5, 12),
                                               makeBinary(40000, 11)};
  LzEncoder encoder(5);
  std::vector<std::vector<uint8_t>> packed(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    encoder.encodeEntry(entries[i].data(), entries[i].size(), i > 0, packed[i]);
  // Repeated data costs almost nothing in a solid set: a few matches back, coded with the tables
  // still in force from the entry before (no table header); an empty entry is its end mark.
  // Entry 3 (binary after text) needs symbols the text tables lack: it announces a new table.
  EXPECT_LT(packed[1].size(), 64u);
  EXPECT_LE(packed[2].size(), 2u);
  EXPECT_LT(packed[5].size(), 200u);
  for (bool fast : {true, false}) {
    PackedStream stream;
    LzDecoder decoder(&stream, &stream);
    decoder.init();
    decoder.setFastLoopEnabled(fast);
    for (size_t i = 0; i < entries.size(); ++i) {
      auto out = test::decodeEntry(decoder, stream, packed[i],
                                   static_cast<int64_t>(entries[i].size()), i > 0);
      ASSERT_TRUE(out == entries[i]) << "entry " << i << (fast ? " fast" : " careful");
    }
  }
}

}  // namespace
}  // namespace yel

namespace yel {
namespace {

// Pulling the input in pieces of 1 to 7 bytes gives the same packed bytes as one memory block;
// a source that ends early makes the entry fail.
TEST(LzRoundTrip, PulledInputMatchesMemoryInput) {
  auto data = makeText(150000, 21);
  std::vector<uint8_t> fromMemory, pulled;
  LzEncoder(2).encodeEntry(data.data(), data.size(), false, fromMemory);
  size_t at = 0, step = 0;
  auto source = [&](uint8_t* to, size_t n) -> int64_t {
    size_t k = std::min({n, data.size() - at, size_t(1 + step++ % 7)});
    std::memcpy(to, data.data() + at, k);
    at += k;
    return int64_t(k);
  };
  LzEncoder encoder(2);
  ASSERT_TRUE(encoder.encodeEntry(source, data.size(), false, pulled));
  EXPECT_TRUE(pulled == fromMemory);

  at = 0;
  std::vector<uint8_t> shortOut;
  EXPECT_FALSE(encoder.encodeEntry(source, data.size() + 10, false, shortOut));
}

}  // namespace
}  // namespace yel
