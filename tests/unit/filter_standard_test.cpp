// The seven standard filter routines against plain models on random blocks, the worked examples,
// the block length limits, and register values no writer produces (which must stay inside the
// machine's memory: the sanitizer build watches).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "filter_test_support.h"

namespace yel::test {
namespace {

struct RoutineFixture : ::testing::Test {
  FilterMemory memory;
  std::mt19937 rng{20261213};
  void SetUp() override { memory.ensure(); }

  // Places `block` at 0 (and `after` behind it, what the memory held there), runs `kind` with
  // R0, R1, the block length in R4 and `filePos` in R6. Returns the result words' area.
  std::vector<uint8_t> run(StandardFilter kind, const std::vector<uint8_t>& block, uint32_t r0 = 0,
                           uint32_t r1 = 0, uint32_t filePos = 0,
                           const std::vector<uint8_t>& after = {}) {
    copyBytes(memory.data(), block.data(), block.size());
    copyBytes(memory.data() + block.size(), after.data(), after.size());
    const uint32_t size = static_cast<uint32_t>(block.size());
    memory.setWord(FilterMemory::globalArea + filter_globals::resultSize, size);
    memory.setWord(FilterMemory::globalArea + filter_globals::resultAddress, 0);
    const uint32_t regs[8] = {r0,   r1, 0,       FilterMemory::globalArea,
                              size, 0,  filePos, FilterMemory::size};
    runStandardFilter(kind, memory, regs);
    const uint32_t length = memory.word(FilterMemory::globalArea + filter_globals::resultSize);
    const uint32_t address = memory.word(FilterMemory::globalArea + filter_globals::resultAddress);
    return std::vector<uint8_t>(memory.data() + address, memory.data() + address + length);
  }
  std::vector<uint8_t> randomBlock(size_t size) {
    std::vector<uint8_t> v(size);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }
};

// ---- Models, written from the transformations' descriptions rather than from the routines ----

std::vector<uint8_t> x86Model(std::vector<uint8_t> data, uint32_t filePos, bool jumpsToo) {
  const size_t n = data.size();
  size_t j = 0;
  while (j + 4 < n) {
    const bool branch = data[j] == 0xE8 || (jumpsToo && data[j] == 0xE9);
    if (!branch) {
      ++j;
      continue;
    }
    const int64_t here = int64_t{uint32_t(j + 1 + filePos)};
    int32_t a;
    std::memcpy(&a, &data[j + 1], 4);
    int32_t stored = a;
    if (a < 0) {
      if (int32_t(uint32_t(a) + uint32_t(here)) >= 0) stored = a + 0x1000000;
    } else if (a < 0x1000000) {
      stored = int32_t(uint32_t(a) - uint32_t(here));
    }
    std::memcpy(&data[j + 1], &stored, 4);
    j += 5;
  }
  return data;
}

uint32_t getBits(const std::vector<uint8_t>& d, size_t base, uint32_t at, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < n; ++k)
    v |= uint32_t((d[base + (at + k) / 8] >> ((at + k) % 8)) & 1) << k;
  return v;
}
void setBits(std::vector<uint8_t>& d, size_t base, uint32_t at, uint32_t n, uint32_t v) {
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t& byte = d[base + (at + k) / 8];
    const uint8_t bit = uint8_t(1u << ((at + k) % 8));
    byte = ((v >> k) & 1) ? (byte | bit) : (byte & ~bit);
  }
}

std::vector<uint8_t> ia64Model(std::vector<uint8_t> data, uint32_t filePos) {
  const uint8_t slotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  for (size_t pos = 0, bundle = filePos >> 4; pos + 21 < data.size(); pos += 16, ++bundle) {
    const uint32_t tmpl = data[pos] & 0x1F;
    if (tmpl < 16) continue;
    for (uint32_t slot = 0; slot < 3; ++slot) {
      if (!(slotMasks[tmpl - 16] & (1u << slot))) continue;
      const uint32_t start = slot * 41 + 5;
      if (getBits(data, pos, start + 37, 4) != 5) continue;
      setBits(data, pos, start + 13, 20,
              (getBits(data, pos, start + 13, 20) - uint32_t(bundle)) & 0xFFFFF);
    }
  }
  return data;
}

// Channel c holds the bytes c, c + n, c + 2n, ... of the output, stored one channel after the
// other; each output byte is minus the running sum of its channel's input bytes.
std::vector<uint8_t> deltaModel(const std::vector<uint8_t>& in, uint64_t channels) {
  const uint64_t n = in.size();
  std::vector<uint8_t> out(n);
  uint64_t src = 0;
  for (uint64_t c = 0; c < channels && c < n; ++c) {
    uint8_t sum = 0;
    for (uint64_t k = c; k < n; k += channels) {
      sum = uint8_t(sum + in[src++]);
      out[k] = uint8_t(-sum);
    }
  }
  return out;
}

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

std::vector<uint8_t> colourModel(const std::vector<uint8_t>& in, uint32_t width, uint32_t greenAt,
                                 std::vector<uint8_t> out) {
  const size_t n = in.size();
  size_t src = 0;
  for (size_t ch = 0; ch < 3; ++ch) {
    uint8_t prev = 0;
    for (size_t i = ch; i < n; i += 3) {
      const bool haveAbove = i >= width + 3;
      const uint8_t predicted = haveAbove ? paeth(prev, out[i - width], out[i - width - 3]) : prev;
      prev = uint8_t(predicted - in[src++]);
      out[i] = prev;
    }
  }
  for (size_t i = greenAt; i + 2 < n; i += 3) {
    out[i] = uint8_t(out[i] + out[i + 1]);
    out[i + 2] = uint8_t(out[i + 2] + out[i + 1]);
  }
  return out;
}

std::vector<uint8_t> audioModel(const std::vector<uint8_t>& in, uint32_t channels) {
  const size_t n = in.size();
  std::vector<uint8_t> out(n);
  size_t src = 0;
  for (size_t ch = 0; ch < channels; ++ch) {
    int prevByte = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0;
    int k[3] = {0, 0, 0};
    long long err[7] = {};
    int count = 0;
    for (size_t i = ch; i < n; i += channels) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      const int predicted = ((8 * prevByte + k[0] * d1 + k[1] * d2 + k[2] * d3) >> 3) & 0xFF;
      const int cur = in[src++];
      const int v = (predicted - cur) & 0xFF;
      out[i] = uint8_t(v);
      prevDelta = int8_t(uint8_t(v - prevByte));
      prevByte = v;
      const int d = int8_t(cur) * 8;
      const int refs[7] = {0, d1, -d1, d2, -d2, d3, -d3};
      for (int j = 0; j < 7; ++j) err[j] += std::abs(d - refs[j]);
      if (count++ % 32 == 0) {
        int best = 0;
        for (int j = 1; j < 7; ++j) {
          if (err[j] < err[best]) best = j;
        }
        for (long long& e : err) e = 0;
        if (best > 0) {
          int& w = k[(best - 1) / 2];
          if (best % 2 == 1 && w >= -16) --w;
          if (best % 2 == 0 && w < 16) ++w;
        }
      }
    }
  }
  return out;
}

std::vector<uint8_t> textModel(const std::vector<uint8_t>& in, uint8_t byteAfterBlock) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != 2) {
      out.push_back(in[i]);
      continue;
    }
    // A 2 at the very end escapes the byte after the block: the result's first byte once there
    // is one, else whatever the memory held there.
    const uint8_t next = i + 1 < in.size() ? in[i + 1] : out.empty() ? byteAfterBlock : out[0];
    out.push_back(next == 2 ? 2 : uint8_t(next - 32));
    ++i;
  }
  return out;
}

// ---- Worked examples and limits ----

TEST_F(RoutineFixture, X86WorkedExamples) {
  using V = std::vector<uint8_t>;
  struct Case {
    StandardFilter kind;
    V in;
    uint32_t filePos;
    V out;
  } cases[] = {
      {StandardFilter::x86Call, {0xE8, 0x10, 0, 0, 0}, 0, {0xE8, 0x0F, 0, 0, 0}},
      {StandardFilter::x86Call, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, 0, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}},
      {StandardFilter::x86Call,
       {0xE8, 0xF0, 0xFF, 0xFF, 0xFF},
       100,
       {0xE8, 0xF0, 0xFF, 0xFF, 0x00}},
      {StandardFilter::x86Call, {0xE8, 0, 0, 0, 1}, 0, {0xE8, 0, 0, 0, 1}},  // 0x1000000 stays
      {StandardFilter::x86Call, {0xE8, 0x10, 0, 0}, 0, {0xE8, 0x10, 0, 0}},  // 4 bytes: unchanged
      {StandardFilter::x86Call, {0xE9, 0x10, 0, 0, 0}, 0, {0xE9, 0x10, 0, 0, 0}},
      {StandardFilter::x86CallJump, {0xE9, 0x10, 0, 0, 0}, 0, {0xE9, 0x0F, 0, 0, 0}},
      // The four operand bytes are skipped whether or not they changed.
      {StandardFilter::x86Call,
       {0xE8, 0xE8, 0, 0, 1, 0xE8, 5, 0, 0, 0},
       0,
       {0xE8, 0xE8, 0, 0, 1, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.kind, c.in, 0, 0, c.filePos), c.out);
}

TEST_F(RoutineFixture, OtherWorkedExamples) {
  EXPECT_EQ(run(StandardFilter::delta, {1, 1, 1}, 1), (std::vector<uint8_t>{255, 254, 253}));
  EXPECT_EQ(run(StandardFilter::delta, {1, 2, 3, 4}, 2),
            (std::vector<uint8_t>{255, 253, 253, 249}));
  EXPECT_EQ(run(StandardFilter::textCase, {2, 0x61, 0x62, 2, 2}),
            (std::vector<uint8_t>{0x41, 0x62, 2}));

  // An IA-64 bundle with template 0x10 (a branch may sit in slot 2) whose slot 2 holds opcode 5:
  // its 20-bit target loses the bundle number, 0x123 at file position 0x1230.
  std::vector<uint8_t> bundles(32, 0);
  bundles[0] = 0x10;
  setBits(bundles, 0, 2 * 41 + 5 + 37, 4, 5);
  setBits(bundles, 0, 2 * 41 + 5 + 13, 20, 0x00400);
  auto out = run(StandardFilter::ia64Branch, bundles, 0, 0, 0x1230);
  EXPECT_EQ(getBits(out, 0, 2 * 41 + 5 + 13, 20), 0x00400u - 0x123u);
  setBits(out, 0, 2 * 41 + 5 + 13, 20, 0x00400);
  EXPECT_EQ(out, bundles);  // nothing else changed
  bundles.resize(21);
  EXPECT_EQ(run(StandardFilter::ia64Branch, bundles, 0, 0, 0x1230), bundles);
}

// Blocks too long for a routine are left alone: in place for kinds 1 to 3; kinds 4 to 6 point the
// result after the block, where the memory keeps what it held; kind 7 keeps the result words.
TEST_F(RoutineFixture, BlocksAtTheLengthLimitsAreNotFiltered) {
  const std::vector<uint8_t> inPlace(maxFilterBlock, 0xE8);
  EXPECT_EQ(run(StandardFilter::x86Call, inPlace), inPlace);
  EXPECT_EQ(run(StandardFilter::ia64Branch, inPlace), inPlace);
  const std::vector<uint8_t> half(maxFilterBlock / 2, 7), stale(maxFilterBlock / 2, 0x5A);
  for (StandardFilter kind :
       {StandardFilter::delta, StandardFilter::colourImage, StandardFilter::audio}) {
    EXPECT_EQ(run(kind, half, 3, 0, 0, stale), stale) << static_cast<int>(kind);
  }
  EXPECT_EQ(run(StandardFilter::textCase, half, 0, 0, 0, stale), half);
  const std::vector<uint8_t> justBelow(maxFilterBlock / 2 - 1, 2);
  // An odd count of 2s: the last one escapes the byte after the block, the first result byte.
  EXPECT_EQ(run(StandardFilter::textCase, justBelow).size(), (justBelow.size() + 1) / 2);
}

// ---- Random blocks against the models ----

TEST_F(RoutineFixture, X86AndIa64AgainstModels) {
  for (int round = 0; round < 60; ++round) {
    auto block = randomBlock(rng() % 2000);
    for (size_t i = 0; i < block.size(); i += 1 + rng() % 9) block[i] = (rng() & 1) ? 0xE8 : 0xE9;
    for (size_t i = 3; i < block.size(); i += 5 + rng() % 20) block[i] = rng() & 1 ? 0 : 0xFF;
    const uint32_t filePos = round % 3 == 0 ? 0 : rng();
    const bool jumps = round & 1;
    EXPECT_EQ(
        run(jumps ? StandardFilter::x86CallJump : StandardFilter::x86Call, block, 0, 0, filePos),
        x86Model(block, filePos, jumps));
    auto bundles = randomBlock(16 * (rng() % 100) + rng() % 16);
    EXPECT_EQ(run(StandardFilter::ia64Branch, bundles, 0, 0, filePos), ia64Model(bundles, filePos));
  }
}

TEST_F(RoutineFixture, DeltaColourAudioAndTextAgainstModels) {
  for (int round = 0; round < 40; ++round) {
    const size_t size = 1 + rng() % 5000;
    auto block = randomBlock(size);
    const auto stale = randomBlock(size);  // what the memory held after the block

    const uint32_t channels = 1 + rng() % 8;
    EXPECT_EQ(run(StandardFilter::delta, block, channels), deltaModel(block, channels));

    const uint32_t width = 3 * (1 + rng() % 60) + (round % 4 == 0 ? rng() % 3 : 0);
    const uint32_t greenAt = rng() % 3;
    EXPECT_EQ(run(StandardFilter::colourImage, block, width + 3, greenAt, 0, stale),
              colourModel(block, width, greenAt, stale));

    EXPECT_EQ(run(StandardFilter::audio, block, channels), audioModel(block, channels));

    auto text = randomBlock(size);
    for (size_t i = 0; i < size; i += 1 + rng() % 6) text[i] = 2;
    EXPECT_EQ(run(StandardFilter::textCase, text, 0, 0, 0, stale), textModel(text, stale[0]));
  }
}

// The audio routine decodes channels side by side and moves the weights every 32 samples: block
// lengths just around those steps, for channel counts that fill the side-by-side groups or leave
// them part empty, with small residuals (as a writer leaves them) and with arbitrary bytes. Nothing
// after the result may change.
TEST_F(RoutineFixture, AudioAtSampleCountAndChannelBoundaries) {
  for (uint32_t channels = 1; channels <= 9; ++channels) {
    for (uint32_t samples : {1u, 2u, 8u, 9u, 32u, 33u, 34u, 41u, 65u, 300u}) {
      for (uint32_t extra : {0u, channels / 2, channels - 1}) {
        const size_t size = size_t{samples} * channels + extra;
        auto block = randomBlock(size);
        if (samples % 2 == 0) {
          for (uint8_t& b : block) b = static_cast<uint8_t>(rng() % 9 - 4);
        }
        fillBytes(memory.data() + 2 * size, 0xA5, 64);
        EXPECT_EQ(run(StandardFilter::audio, block, channels), audioModel(block, channels))
            << channels << " channels, " << size << " bytes";
        EXPECT_EQ(std::vector<uint8_t>(memory.data() + 2 * size, memory.data() + 2 * size + 64),
                  std::vector<uint8_t>(64, 0xA5));
      }
    }
  }
}

// Register values no writer produces: channel counts far beyond the block, a row width that puts
// the byte above at or after the current byte or anywhere in the memory, a green position at the
// top of the range. Nothing may be touched outside the memory; the results stay well defined.
TEST_F(RoutineFixture, RegisterValuesNoWriterProducesStayInsideTheMemory) {
  const auto block = randomBlock(999);
  for (uint32_t channels : {999u, 1000u, 0x10000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(run(StandardFilter::delta, block, channels), deltaModel(block, block.size()));
    EXPECT_EQ(run(StandardFilter::audio, block, channels), audioModel(block, 999));
  }
  EXPECT_TRUE(run(StandardFilter::delta, block, 0) ==
              std::vector<uint8_t>(memory.data() + 999, memory.data() + 1998));
  for (uint32_t r0 : {0u, 1u, 2u, 3u, 4u, 1002u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    for (uint32_t r1 : {0u, 998u, 0xFFFFFFFDu, 0xFFFFFFFFu}) {
      EXPECT_EQ(run(StandardFilter::colourImage, block, r0, r1).size(), block.size());
    }
  }
  // A width beyond the block never finds a byte above: plain deltas per channel.
  EXPECT_EQ(run(StandardFilter::colourImage, block, 5000, 0xFFFFFFFF),
            colourModel(block, 4997, 999, std::vector<uint8_t>(999)));
}

}  // namespace
}  // namespace yel::test
