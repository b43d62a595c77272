// The writer's filters: code bytes with the standard programs' fingerprints, the forward
// transforms, the choice of blocks, and the records in the packed stream.
#include <gtest/gtest.h>

#include <algorithm>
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

bool isX86(const FilterBlock& b) {
  return b.kind == StandardFilter::x86Call || b.kind == StandardFilter::x86CallJump;
}

// Blocks in order, apart, inside the planned bytes and within the reader's limits.
void expectWellFormed(const std::vector<FilterBlock>& blocks, uint64_t from, uint64_t to) {
  uint64_t at = from;
  for (const FilterBlock& b : blocks) {
    EXPECT_GE(b.start, at) << describe(blocks);
    EXPECT_GT(b.length, 0u) << describe(blocks);
    EXPECT_LE(b.length, isX86(b) ? pack::maxX86Block : pack::maxMediaBlock) << describe(blocks);
    at = b.start + b.length;
  }
  EXPECT_LE(at, to) << describe(blocks);
}

// The entry planned chunk by chunk as the stage does when it reads it.
std::vector<FilterBlock> plannedInChunks(const Bytes& entry) {
  FilterStage stage([](uint8_t*, size_t) { return int64_t{-1}; }, entry.size());
  std::vector<FilterBlock> all, chunk;
  constexpr uint64_t chunkSize = 2u << 20;
  for (uint64_t at = 0; at < entry.size(); at += chunkSize) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(chunkSize, entry.size() - at));
    stage.plan(entry.data() + at, n, at, chunk);
    expectWellFormed(chunk, at, at + n);
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  return all;
}

// Bytes of [from, to) that x86 blocks cover.
uint64_t x86Covered(const std::vector<FilterBlock>& blocks, uint64_t from, uint64_t to) {
  uint64_t covered = 0;
  for (const FilterBlock& b : blocks) {
    if (!isX86(b)) continue;
    const uint64_t lo = std::max(from, b.start), hi = std::min(to, b.start + b.length);
    if (hi > lo) covered += hi - lo;
  }
  return covered;
}

// Executables found by their headers, at the entry's start or after other bytes, one of them
// across a chunk's end: their code takes the x86 filter, their data (which looks like code as
// much as the code does) never does.
TEST(FilterStage, ExecutableHeadersGiveCodeTheX86FilterAndDataNone) {
  const struct {
    const char* name;
    test::ExecutableImage image;
  } cases[] = {
      {"ELF64, segments", test::elfImage(300000, 200000, true, false)},
      {"ELF32, segments", test::elfImage(300000, 200000, false, false)},
      {"ELF64, sections tell code and data in one segment apart",
       test::elfImage(300000, 200000, true, true, true)},
      {"ELF32, sections", test::elfImage(100000, 70000, false, true, true)},
      {"PE AMD64", test::peImage(300000, 200000)},
      {"PE i386", test::peImage(100000, 70000, 0x14C)},
  };
  const Bytes text(150001, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint64_t at : {uint64_t{0}, uint64_t{text.size()}}) {
      Bytes entry = at == 0 ? Bytes() : text;
      entry.insert(entry.end(), c.image.bytes.begin(), c.image.bytes.end());
      const std::vector<FilterBlock> blocks = plannedInChunks(entry);
      const uint64_t codeStart = at + c.image.codeStart, codeEnd = at + c.image.codeEnd;
      EXPECT_EQ(x86Covered(blocks, codeStart, codeEnd), codeEnd - codeStart) << describe(blocks);
      EXPECT_EQ(x86Covered(blocks, 0, codeStart), 0u) << describe(blocks);
      EXPECT_EQ(x86Covered(blocks, codeEnd, entry.size()), 0u) << describe(blocks);
    }
  }
  // Without the headers the same bytes are judged by content: the data takes the x86 filter.
  const test::ExecutableImage elf = test::elfImage(300000, 200000, true, false);
  Bytes headless = elf.bytes;
  headless[0] = 0;
  EXPECT_GT(x86Covered(planned(headless), elf.dataStart, elf.dataEnd), 100000u);

  // Two files back to back, the second's code across the first chunk's end. The second has code
  // and data in one segment, and its section table (which tells them apart) lies in the next
  // chunk: the stage reads a chunk ahead of the one it plans.
  const test::ExecutableImage first = test::peImage(500000, 300000);
  const test::ExecutableImage second = test::elfImage(1500000, 600000, true, true, true);
  Bytes pair = first.bytes;
  const uint64_t base = pair.size();
  pair.insert(pair.end(), second.bytes.begin(), second.bytes.end());
  ASSERT_LT(base + second.codeStart, 2u << 20);
  ASSERT_GT(base + second.codeEnd, 2u << 20);
  size_t given = 0;
  FilterStage stage(
      [&](uint8_t* to, size_t n) {
        n = std::min(n, pair.size() - given);
        std::memcpy(to, pair.data() + given, n);
        given += n;
        return int64_t(n);
      },
      pair.size());
  Bytes transformed(pair.size());
  for (size_t at = 0; at < pair.size();) {
    const int64_t n = stage.read(transformed.data() + at, 100000);
    ASSERT_GT(n, 0);
    at += size_t(n);
  }
  const std::vector<FilterBlock> blocks(stage.blocks().begin(), stage.blocks().end());
  expectWellFormed(blocks, 0, pair.size());
  EXPECT_EQ(x86Covered(blocks, first.codeStart, first.codeEnd), first.codeEnd - first.codeStart);
  EXPECT_EQ(x86Covered(blocks, first.codeEnd, base + second.codeStart), 0u) << describe(blocks);
  EXPECT_EQ(x86Covered(blocks, base + second.codeStart, base + second.codeEnd),
            second.codeEnd - second.codeStart) << describe(blocks);
  EXPECT_EQ(x86Covered(blocks, base + second.codeEnd, pair.size()), 0u) << describe(blocks);
}

void store(Bytes& b, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Damaged and hostile headers: cut short, counts and offsets past any file, ranges that wrap or
// overlap, more code ranges than are kept, a run of headers. Each is planned (under the
// sanitizers in CI) into well-formed blocks.
TEST(FilterStage, DamagedExecutableHeadersPlanSafely) {
  const Bytes elf = test::elfImage(60000, 30000, true, true, true).bytes;
  const Bytes elf32 = test::elfImage(60000, 30000, false, false).bytes;
  const Bytes pe = test::peImage(60000, 30000).bytes;
  const size_t shoff = elf.size() - 3 * 64;
  const uint64_t huge = 0xFFFFFFFFFFFFFFF0ull;
  const struct {
    const char* name;
    Bytes bytes;
    std::vector<std::pair<size_t, uint64_t>> changes;  // 8-byte fields (4 for ELF32 and PE)
    int width;
  } cases[] = {
      {"ELF cut in its header", Bytes(elf.begin(), elf.begin() + 40), {}, 8},
      {"ELF cut in its segments", Bytes(elf.begin(), elf.begin() + 100), {}, 8},
      {"ELF cut in its sections", Bytes(elf.begin(), elf.end() - 70), {}, 8},
      {"ELF segment table far out", elf, {{32, huge}}, 8},
      {"ELF section table far out", elf, {{40, huge}}, 8},
      {"ELF counts at their largest", elf, {{56, 0xFFFF}, {60, 0xFFFF}}, 2},
      {"ELF segment wraps", elf, {{64 + 56 + 8, huge}, {64 + 56 + 32, 0x100}}, 8},
      {"ELF segment far past the entry", elf, {{64 + 56 + 8, 0x10000}, {64 + 56 + 32, 0x3FFF0000}}, 8},
      {"ELF section wraps", elf, {{shoff + 64 + 24, huge}, {shoff + 64 + 32, 0x20}}, 8},
      {"ELF sections overlap", elf, {{shoff + 128 + 8, 6}, {shoff + 128 + 24, 0x800}}, 8},
      {"ELF section of no size, code", elf, {{shoff + 64 + 32, 0}}, 8},
      {"ELF32 segment past 4 GiB", elf32, {{52 + 32 + 4, 0xFFFFFF00}, {52 + 32 + 16, 0xFFFF}}, 4},
      {"PE header far out", pe, {{0x3C, 0xFFFFFFF0}}, 4},
      {"PE header cut", Bytes(pe.begin(), pe.begin() + 0x90), {}, 4},
      {"PE section count", pe, {{0x86, 0xFFFF}}, 2},
      {"PE section wraps", pe, {{0x188 + 16, 0xFFFFFFFF}, {0x188 + 20, 0xFFFFFF00}}, 4},
      {"PE sections overlap", pe, {{0x188 + 40 + 20, 0x400}, {0x188 + 40 + 36, 0x60000020}}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.bytes;
    for (const auto& [at, value] : c.changes) store(bytes, at, value, c.width);
    for (size_t lead : {size_t{0}, size_t{4093}}) {
      Bytes entry(lead, 0x90);
      entry.insert(entry.end(), bytes.begin(), bytes.end());
      entry.resize(entry.size() + 70000, 0x41);
      plannedInChunks(entry);
    }
  }
  // Forty code sections (more ranges than are kept) between data sections.
  Bytes many = elf;
  const uint32_t count = 80;
  store(many, 40, many.size(), 8);
  store(many, 60, count, 2);
  for (uint32_t i = 0; i < count; ++i) {
    Bytes s(64);
    store(s, 4, 1, 4);
    store(s, 8, i % 2 == 0 ? 6 : 2, 8);
    store(s, 24, 0x1000 + i * 1000, 8);
    store(s, 32, 900, 8);
    many.insert(many.end(), s.begin(), s.end());
  }
  const std::vector<FilterBlock> blocks = plannedInChunks(many);
  EXPECT_EQ(x86Covered(blocks, 0, 0x1000), 0u);
  // Files of 128 bytes back to back (header, one segment, 8 bytes of code): the regions kept
  // stay bounded.
  Bytes tiny(elf.begin(), elf.begin() + 120);
  store(tiny, 40, 0, 8);
  store(tiny, 56, 1, 2);
  store(tiny, 60, 0, 2);
  store(tiny, 64, 1, 4);
  store(tiny, 68, 5, 4);
  store(tiny, 72, 120, 8);
  store(tiny, 96, 8, 8);
  tiny.resize(128, 0xE8);
  Bytes run;
  for (int i = 0; i < 40000; ++i) run.insert(run.end(), tiny.begin(), tiny.end());
  plannedInChunks(run);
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
