// The writer's filters: code bytes with the standard programs' fingerprints, the forward
// transforms, the choice of blocks, and the records in the packed stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "filter_fixtures.h"
#include "pack/filter_code.h"
#include "pack/filter_stage.h"
#include "pack/filter_transforms.h"
#include "unpack/standard_filters.h"

namespace yel {
namespace {

using pack::FilterBlock;
using pack::FilterStage;
using Bytes = std::vector<uint8_t>;

uint32_t crcOf(const Bytes& code) {
  return ~crc32Update(0xFFFFFFFFu, code.data(), static_cast<uint32_t>(code.size()));
}

TEST(FilterCode, EveryStandardProgramHasItsFingerprintAndCheckByte) {
  for (const StandardFilterFingerprint& row : standardFilterFingerprints) {
    const Bytes& code = pack::standardFilterCode(row.kind);
    SCOPED_TRACE(static_cast<int>(row.kind));
    ASSERT_EQ(code.size(), row.codeSize);
    EXPECT_EQ(crcOf(code), row.crc);
    EXPECT_EQ(code[0], filterCodeCheckByte(code.data(), row.codeSize));
  }
  EXPECT_TRUE(pack::standardFilterCode(StandardFilter::none).empty());
  EXPECT_TRUE(pack::standardFilterCode(static_cast<StandardFilter>(8)).empty());
}

TEST(FilterCode, SolvesForAnyCrcAndKeepsTheFixedBytes) {
  for (uint32_t target : {0u, 0xFFFFFFFFu, 0x12345678u, 0x80000001u}) {
    Bytes code(40);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7);
    const Bytes before = code;
    ASSERT_TRUE(pack::solveFilterCode(code, target, 5));
    EXPECT_EQ(crcOf(code), target);
    EXPECT_EQ(code[0], filterCodeCheckByte(code.data(), 40));
    EXPECT_TRUE(std::equal(before.begin() + 1, before.end() - 5, code.begin() + 1));
  }
  Bytes tooShort(4);
  EXPECT_FALSE(pack::solveFilterCode(tooShort, 1, 4));
}

// Until the reader's routines are merged: the reader's side of each transform, written from its
// description, so that the forward transforms can be checked as inverses.
Bytes readerX86(Bytes data, uint32_t filePos, bool jumps) {
  const auto size = static_cast<uint32_t>(data.size());
  for (uint32_t pos = 0; pos + 4 < size;) {
    const uint8_t b = data[pos++];
    if (b != 0xE8 && !(jumps && b == 0xE9)) continue;
    const int32_t here = static_cast<int32_t>(pos + filePos);
    int32_t a;
    std::memcpy(&a, &data[pos], 4);
    if (a < 0) {
      if (static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(here)) >= 0) {
        a = static_cast<int32_t>(static_cast<uint32_t>(a) + 0x1000000u);
      }
    } else if (a < 0x1000000) {
      a = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(here));
    }
    std::memcpy(&data[pos], &a, 4);
    pos += 4;
  }
  return data;
}

Bytes readerDelta(const Bytes& in, uint32_t channels) {
  Bytes out(in.size());
  size_t src = 0;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint8_t prev = 0;
    for (size_t i = ch; i < in.size(); i += channels) out[i] = prev = static_cast<uint8_t>(prev - in[src++]);
  }
  return out;
}

Bytes readerImage(const Bytes& in, uint32_t stride, uint32_t greenStart) {
  Bytes out(in.size());
  const int64_t size = static_cast<int64_t>(in.size());
  size_t src = 0;
  for (int ch = 0; ch < 3; ++ch) {
    int prev = 0;
    for (int64_t i = ch; i < size; i += 3) {
      const int64_t up = i - stride;
      int predicted = prev;
      if (up >= 3) {
        const int a = prev, b = out[up], c = out[up - 3];
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = static_cast<uint8_t>(predicted - in[src++]);
      prev = out[i];
    }
  }
  for (int64_t i = greenStart; i + 2 < size; i += 3) {
    out[i] = static_cast<uint8_t>(out[i] + out[i + 1]);
    out[i + 2] = static_cast<uint8_t>(out[i + 2] + out[i + 1]);
  }
  return out;
}

Bytes readerAudio(const Bytes& in, uint32_t channels) {
  Bytes out(in.size());
  size_t src = 0;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    int32_t prevByte = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t n = 0;
    for (size_t i = ch; i < in.size(); i += channels, ++n) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      const int32_t predicted = ((8 * prevByte + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
      const uint32_t cur = in[src++];
      const auto v = static_cast<uint8_t>(predicted - static_cast<int32_t>(cur));
      out[i] = v;
      prevDelta = static_cast<int8_t>(static_cast<uint8_t>(v - prevByte));
      prevByte = v;
      const int32_t d = static_cast<int8_t>(cur) * 8;
      const int32_t terms[7] = {d, d - d1, d + d1, d - d2, d + d2, d - d3, d + d3};
      for (int j = 0; j < 7; ++j) dif[j] += static_cast<uint32_t>(std::abs(terms[j]));
      if (n % 32 == 0) {
        int best = 0;
        for (int j = 1; j < 7; ++j) if (dif[j] < dif[best]) best = j;
        std::memset(dif, 0, sizeof dif);
        int32_t* weight[3] = {&k1, &k2, &k3};
        if (best > 0) {
          int32_t& k = *weight[(best - 1) / 2];
          if (best % 2 == 1 && k >= -16) --k;
          if (best % 2 == 0 && k < 16) ++k;
        }
      }
    }
  }
  return out;
}

TEST(FilterTransforms, X86OperandsBecomeAbsoluteAndComeBack) {
  // The reader turns a stored E8 10 00 00 00 at position 0 into E8 0F 00 00 00 (the operand's
  // position + 1 is taken away); the writer stores a relative 0x0F as 0x10.
  Bytes stored = {0xE8, 0x10, 0, 0, 0};
  EXPECT_EQ(readerX86(stored, 0, false), (Bytes{0xE8, 0x0F, 0, 0, 0}));
  Bytes encoded = {0xE8, 0x0F, 0, 0, 0};
  pack::x86Encode(encoded.data(), 5, 0, false);
  EXPECT_EQ(encoded, stored);

  // Every range of operands, around both ends of the 16 MiB space, at several positions.
  Bytes edges;
  for (int64_t r : {int64_t{0}, int64_t{-1}, int64_t{-5000}, int64_t{-70000}, int64_t{0xFFFFFF},
                    int64_t{0x1000000}, int64_t{0x1000000} - 60000, int64_t{0x7FFFFFFF},
                    int64_t{-0x80000000LL}, int64_t{123456}}) {
    for (uint8_t op : {0xE8, 0xE9}) {
      edges.push_back(op);
      test::putLe(edges, static_cast<uint32_t>(r), 4);
    }
    edges.push_back(0x90);
  }
  for (uint32_t filePos : {0u, 65536u, 0x00FFFFF0u, 0x3000000u}) {
    for (bool jumps : {false, true}) {
      for (const Bytes& original : {edges, test::x86Code(5000, filePos + jumps)}) {
        Bytes data = original;
        pack::x86Encode(data.data(), static_cast<uint32_t>(data.size()), filePos, jumps);
        EXPECT_EQ(readerX86(data, filePos, jumps), original) << filePos << " " << jumps;
      }
    }
  }
  Bytes e9 = {0xE9, 0x10, 0, 0, 0, 0};
  pack::x86Encode(e9.data(), 6, 0, false);
  EXPECT_EQ(e9, (Bytes{0xE9, 0x10, 0, 0, 0, 0}));
}

TEST(FilterTransforms, MediaTransformsAreTheReadersInverses) {
  Bytes delta(3);
  pack::deltaEncode(Bytes{255, 254, 253}.data(), 3, 1, delta.data());
  EXPECT_EQ(delta, (Bytes{1, 1, 1}));

  const Bytes sound = test::pcmStereo(3001);
  const Bytes pixels = test::picture(50, 40, 153);
  for (const Bytes* data : {&sound, &pixels}) {
    const auto size = static_cast<uint32_t>(data->size());
    Bytes out(size), work(size);
    for (uint32_t channels : {1u, 3u, 4u, 7u}) {
      pack::deltaEncode(data->data(), size, channels, out.data());
      EXPECT_EQ(readerDelta(out, channels), *data) << channels;
      pack::audioEncode(data->data(), size, channels, out.data());
      EXPECT_EQ(readerAudio(out, channels), *data) << channels;
    }
    for (uint32_t stride : {3u, 150u, 153u, 600u}) {
      for (uint32_t green : {0u, 1u, 2u, size}) {
        pack::imageEncode(data->data(), size, stride, green, work.data(), out.data());
        EXPECT_EQ(readerImage(out, stride, green), *data) << stride << " " << green;
      }
    }
  }
}

// The blocks the stage plans for a whole entry held in memory.
std::vector<FilterBlock> planned(const Bytes& entry) {
  FilterStage stage([](uint8_t*, size_t) { return int64_t{-1}; }, entry.size());
  std::vector<FilterBlock> blocks;
  stage.plan(entry.data(), static_cast<uint32_t>(entry.size()), 0, blocks);
  return blocks;
}

std::string describe(const std::vector<FilterBlock>& blocks) {
  std::string text;
  for (const FilterBlock& b : blocks) {
    text += std::to_string(static_cast<int>(b.kind)) + "@" + std::to_string(b.start) + "+" +
            std::to_string(b.length) + "/" + std::to_string(b.channels) + "/" +
            std::to_string(b.stride) + "/" + std::to_string(b.greenStart) + " ";
  }
  return text;
}

// Blocks follow one another, stay within the reader's limits and cover [from, to) when given.
void expectCover(const std::vector<FilterBlock>& blocks, StandardFilter kind, uint64_t from,
                 uint64_t to) {
  ASSERT_FALSE(blocks.empty());
  uint64_t at = from;
  for (const FilterBlock& b : blocks) {
    EXPECT_EQ(b.kind, kind) << describe(blocks);
    EXPECT_EQ(b.start, at) << describe(blocks);
    EXPECT_LT(b.length, kind == StandardFilter::x86Call || kind == StandardFilter::x86CallJump
                            ? 0x3C000u
                            : 0x1E000u);
    at = b.start + b.length;
  }
  EXPECT_EQ(at, to) << describe(blocks);
}

TEST(FilterStage, HeadersChooseImageAndAudioOverTheirData) {
  const Bytes bmp = test::bmpFile(400, 300);  // rows of 1200 bytes
  const std::vector<FilterBlock> image = planned(bmp);
  expectCover(image, StandardFilter::colourImage, 54, bmp.size());
  for (const FilterBlock& b : image) {
    EXPECT_EQ(b.stride, 1200u);
    EXPECT_EQ(b.length % 1200, 0u);
  }
  const Bytes wav = test::wavFile(100000);
  const std::vector<FilterBlock> audio = planned(wav);
  expectCover(audio, StandardFilter::audio, 44, wav.size());
  for (const FilterBlock& b : audio) {
    EXPECT_EQ(b.channels, 4u);
    EXPECT_EQ(b.length % 4, 0u);
  }
  // Rows padded to 4 bytes that are no multiple of 3 cannot take the image filter.
  for (const FilterBlock& b : planned(test::bmpFile(401, 300))) {
    EXPECT_NE(b.kind, StandardFilter::colourImage);
  }
}

TEST(FilterStage, ContentChoosesX86ImageAudioDeltaOrNothing) {
  const Bytes code = test::x86Code(500000);
  const std::vector<FilterBlock> x86 = planned(code);
  expectCover(x86, x86[0].kind, 0, code.size());
  EXPECT_EQ(x86[0].kind, StandardFilter::x86CallJump);

  const Bytes pixels = test::picture(700, 400, 2100);
  const std::vector<FilterBlock> image = planned(pixels);
  expectCover(image, StandardFilter::colourImage, 0, pixels.size());
  EXPECT_EQ(image[0].stride, 2100u);

  const Bytes sound = test::pcmStereo(200000);
  const std::vector<FilterBlock> audio = planned(sound);
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio[0].kind, StandardFilter::audio) << describe(audio);
  EXPECT_EQ(audio[0].channels, 4u) << describe(audio);

  const std::vector<FilterBlock> delta = planned(test::table(30000));
  ASSERT_FALSE(delta.empty());
  EXPECT_EQ(delta[0].kind, StandardFilter::delta) << describe(delta);

  Bytes text;
  while (text.size() < 300000) {
    const std::string line = "Line " + std::to_string(text.size() % 977) +
                             ": the quick brown fox jumps over the lazy dog.\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  EXPECT_TRUE(planned(text).empty()) << describe(planned(text));
  test::FixtureRandom random(9);
  Bytes noise(300000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random.next());
  EXPECT_TRUE(planned(noise).empty()) << describe(planned(noise));
}

}  // namespace
}  // namespace yel
