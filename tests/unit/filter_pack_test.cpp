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
#include "unpack/filter_machine.h"
#include "unpack/filter_memory.h"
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

// The reader's machine prepares each code into its built-in routine; a code with a changed byte
// (check byte made valid again) is no standard program, one with a wrong check byte only returns.
TEST(FilterCode, TheMachineRecognisesEveryCode) {
  FilterMachine machine;
  for (const StandardFilterFingerprint& row : standardFilterFingerprints) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    Bytes code = pack::standardFilterCode(row.kind);
    EXPECT_EQ(standardFilterKind(code.data(), row.codeSize), row.kind);
    FilterProgram program;
    machine.prepare(code.data(), row.codeSize, program);
    ASSERT_EQ(program.commandCount, 2);
    EXPECT_EQ(program.commands[0].opcode, opStandard);
    EXPECT_EQ(program.commands[0].op1.value, static_cast<uint32_t>(row.kind));

    code[row.codeSize / 2] ^= 0x40;
    code[0] ^= 0x40;
    EXPECT_EQ(standardFilterKind(code.data(), row.codeSize), StandardFilter::none);
    code[row.codeSize / 2] ^= 0x40;  // the fingerprint again, but the check byte is off
    FilterProgram damaged;
    machine.prepare(code.data(), row.codeSize, damaged);
    ASSERT_EQ(damaged.commandCount, 1);
    EXPECT_EQ(damaged.commands[0].opcode, opRet);
  }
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

// The reader's routine of `kind` over `block` in a filter machine's memory, as a run of the
// filter would use it: the block at 0, its length in R4 and the result words, `filePos` in R6.
Bytes readerRun(StandardFilter kind, const Bytes& block, uint32_t r0, uint32_t r1,
                uint32_t filePos = 0) {
  FilterMemory memory;
  memory.ensure();
  const auto size = static_cast<uint32_t>(block.size());
  std::memcpy(memory.data(), block.data(), size);
  const uint32_t globals = FilterMemory::globalArea;
  memory.setWord(globals + filter_globals::resultSize, size);
  memory.setWord(globals + filter_globals::resultAddress, 0);
  const uint32_t regs[8] = {r0, r1, 0, globals, size, 0, filePos, FilterMemory::size};
  runStandardFilter(kind, memory, regs);
  const uint32_t address = memory.word(globals + filter_globals::resultAddress);
  const uint32_t length = memory.word(globals + filter_globals::resultSize);
  return Bytes(memory.data() + address, memory.data() + address + length);
}

Bytes readerX86(const Bytes& data, uint32_t filePos, bool jumps) {
  return readerRun(jumps ? StandardFilter::x86CallJump : StandardFilter::x86Call, data, 0, 0,
                   filePos);
}
Bytes readerDelta(const Bytes& data, uint32_t channels) {
  return readerRun(StandardFilter::delta, data, channels, 0);
}
Bytes readerAudio(const Bytes& data, uint32_t channels) {
  return readerRun(StandardFilter::audio, data, channels, 0);
}
Bytes readerImage(const Bytes& data, uint32_t stride, uint32_t greenStart) {
  return readerRun(StandardFilter::colourImage, data, stride + 3, greenStart);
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
  // A flat picture behind a header is left plain: LZ copies its rows better than it codes their
  // predictions.
  EXPECT_TRUE(planned(test::bmpFile(1000, 300, 3, true)).empty())
      << describe(planned(test::bmpFile(1000, 300, 3, true)));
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

  // Flat pictures look like tables (bytes repeat those one pixel row or a few pixels back) and
  // like smooth data to order-0 measures, yet every filter leaves LZ more to code.
  for (uint32_t rowBytes : {2100u, 12288u}) {
    const Bytes flat = test::flatPicture(rowBytes / 3, 3000000 / rowBytes, rowBytes);
    EXPECT_TRUE(planned(flat).empty()) << rowBytes << " " << describe(planned(flat));
  }

  const Bytes sound = test::pcmStereo(200000);
  const std::vector<FilterBlock> audio = planned(sound);
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio[0].kind, StandardFilter::audio) << describe(audio);
  EXPECT_EQ(audio[0].channels, 4u) << describe(audio);

  const std::vector<FilterBlock> delta = planned(test::table(30000));
  ASSERT_FALSE(delta.empty());
  EXPECT_EQ(delta[0].kind, StandardFilter::delta) << describe(delta);

  // A table of 24-byte records between two stretches of code is found to within a record or two
  // at either end and takes 24 delta channels; the code around it keeps the x86 filter.
  const Bytes before = test::x86Code(200000, 2), records = test::relocations(10000);
  Bytes mixed = before;
  mixed.insert(mixed.end(), records.begin(), records.end());
  const Bytes after = test::x86Code(200000, 3);
  mixed.insert(mixed.end(), after.begin(), after.end());
  const uint64_t tableStart = before.size(), tableEnd = tableStart + records.size();
  uint64_t tableCovered = 0;
  for (const FilterBlock& b : planned(mixed)) {
    const uint64_t end = b.start + b.length;
    if (b.kind == StandardFilter::delta) {
      EXPECT_EQ(b.channels, 24u) << describe(planned(mixed));
      EXPECT_TRUE(b.start >= tableStart && end <= tableEnd) << describe(planned(mixed));
      tableCovered += b.length;
    } else {
      EXPECT_EQ(b.kind, StandardFilter::x86CallJump) << describe(planned(mixed));
      EXPECT_TRUE(end <= tableStart + 8192 || b.start >= tableEnd - 8192) << describe(planned(mixed));
    }
  }
  EXPECT_GE(tableCovered, records.size() - 4 * 24) << describe(planned(mixed));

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
