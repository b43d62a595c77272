// Filtered compression through the real decoder: each filter kind, solid sets whose entries reuse
// filter numbers, a block that wraps the window's end, entries that mix filtered and plain regions
// (LZ and PPM blocks alike), and yelpack-made archives with filters tested and extracted byte for
// byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "filter_fixtures.h"
#include "lz_test_support.h"
#include "pack/filter_stage.h"
#include "scratch_folder.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "tools/yelpack/yelpack_commands.h"
#include "tools/yelpack/yelpack_extract.h"

namespace yel::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes textBytes(size_t size) {
  Bytes out;
  FixtureRandom random(77);
  static const char* words[] = {"setup ", "the ", "folder ", "install ", "of ", "data.\n"};
  while (out.size() < size) {
    const char* w = words[random.below(6)];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Decodes packed entries with one decoder in both of its loops.
void expectDecodes(const std::vector<Bytes>& entries, const std::vector<Bytes>& packed, bool solid) {
  for (bool fast : {true, false}) {
    PackedStream stream;
    LzDecoder decoder(&stream, &stream);
    decoder.init();
    decoder.setFastLoopEnabled(fast);
    for (size_t i = 0; i < entries.size(); ++i) {
      const Bytes out = decodeEntry(decoder, stream, packed[i],
                                    static_cast<int64_t>(entries[i].size()), solid && i > 0);
      EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry) << "entry " << i;
      EXPECT_TRUE(out == entries[i]) << "entry " << i << (fast ? " fast" : " careful");
    }
  }
}

// Packs the entries with one encoder (solid when asked), decodes them, and returns the packed
// sizes.
template <typename Encoder>
std::vector<size_t> roundTripWith(Encoder& encoder, const std::vector<Bytes>& entries, bool solid) {
  std::vector<Bytes> packed(entries.size());
  std::vector<size_t> sizes;
  for (size_t i = 0; i < entries.size(); ++i) {
    encoder.encodeEntry(entries[i].data(), entries[i].size(), solid && i > 0, packed[i]);
    sizes.push_back(packed[i].size());
  }
  expectDecodes(entries, packed, solid);
  return sizes;
}

std::vector<size_t> roundTrip(const std::vector<Bytes>& entries, bool filters, bool solid,
                              int level = 3) {
  LzEncoder encoder(level, filters);
  return roundTripWith(encoder, entries, solid);
}

// PPM blocks, whose filter records come after escape 3 (small model: the tests stay quick).
std::vector<size_t> ppmRoundTrip(const std::vector<Bytes>& entries, bool filters, bool solid) {
  PpmSettings settings{4, 8, 128, filters};
  PpmEncoder encoder(settings);
  return roundTripWith(encoder, entries, solid);
}

TEST(FilterRoundTrip, EachKindDecodesAndPacksSmaller) {
  const struct {
    const char* name;
    Bytes data;
    double atMost;  // filtered size / plain size
  } cases[] = {
      {"x86 code", x86Code(700000), 0.97},
      {"BMP picture", bmpFile(600, 500), 0.8},
      {"raw picture", picture(900, 400, 2700), 0.8},
      {"WAV sound", wavFile(150000), 0.8},
      {"raw sound", pcmStereo(150000), 0.8},
      {"table", table(40000), 0.9},
      {"code, relocations, code", joined({x86Code(200000, 2), relocations(8000), x86Code(100000, 3)}),
       0.9},
      {"text, code, picture, text", joined({textBytes(150000), x86Code(300000), picture(600, 300, 1800),
                                            textBytes(100000)}), 0.95},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t plain = roundTrip({c.data}, false, false)[0];
    const size_t filtered = roundTrip({c.data}, true, false)[0];
    EXPECT_LE(double(filtered), c.atMost * double(plain)) << filtered << " vs " << plain;
  }
}

// Entries whose first filter block begins after a header: -m5 (which prices the start of an
// entry from a first parse of it) packs them smaller than -m3, the header's few bytes no matter;
// and an entry of many regions, where -m5 ends table blocks at the changes of kind.
TEST(FilterRoundTrip, BlocksAfterAHeaderPackSmallerAtM5) {
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"BMP picture", bmpFile(300, 200)},
      {"ELF image", elfImage(300000, 200000, true, true, true).bytes},
      {"PE image", peImage(300000, 200000).bytes},
      // Table blocks end where the kind changes: plain, code, relocations, plain, picture, plain.
      {"ELF image between plain and a picture",
       joined({textBytes(100000), elfImage(300000, 100000, true, true, true).bytes,
               relocations(8000), textBytes(100000), picture(500, 200, 1500), textBytes(50000)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t m3 = roundTrip({c.data}, true, false, 3)[0];
    const size_t m5 = roundTrip({c.data}, true, false, 5)[0];
    EXPECT_LT(m5, m3);
  }
}

// The same regions under PPM: the records ride in the symbol stream, matches stop at a block's
// start.
TEST(FilterRoundTrip, PpmBlocksCarryFilterRecords) {
  const struct {
    const char* name;
    Bytes data;
    double atMost;
  } cases[] = {
      {"x86 code", x86Code(400000), 0.97},
      {"relocations", relocations(8000), 0.8},
      {"BMP picture", bmpFile(400, 300), 0.9},
      {"WAV sound", wavFile(100000), 0.9},
      {"text, code, picture, repeated code", joined({textBytes(50000), x86Code(150000, 3),
                                                     picture(500, 200, 1500), x86Code(150000, 3)}),
       0.97},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t plain = ppmRoundTrip({c.data}, false, false)[0];
    const size_t filtered = ppmRoundTrip({c.data}, true, false)[0];
    EXPECT_LE(double(filtered), c.atMost * double(plain)) << filtered << " vs " << plain;
  }
  // A solid set continues the model and the filter numbers; short and empty entries in between.
  const std::vector<Bytes> entries = {x86Code(100000, 2), textBytes(3000), bmpFile(200, 100, 3),
                                      Bytes{}, x86Code(100000, 5), bmpFile(200, 100, 6)};
  const std::vector<size_t> solid = ppmRoundTrip(entries, true, true);
  const std::vector<size_t> alone = ppmRoundTrip(entries, true, false);
  EXPECT_LT(solid[5], alone[5]);
}

// A solid set: later entries use the filters the first ones defined (by number, without code),
// switching between them, and an entry too short for filters sits in between.
TEST(FilterRoundTrip, SolidSetReusesFilterNumbers) {
  const std::vector<Bytes> entries = {bmpFile(300, 200, 1), x86Code(200000, 2), textBytes(3000),
                                      bmpFile(300, 200, 3), wavFile(40000, 4),  x86Code(200000, 5),
                                      Bytes{}};
  for (int level : {1, 5}) {
    const std::vector<size_t> solid = roundTrip(entries, true, true, level);
    const std::vector<size_t> alone = roundTrip(entries, true, false, level);
    // The picture's filter comes without its code. -m5 prices the first stretch of each entry
    // from its own parse, which in a solid set may take short matches far back into the entries
    // before: there the two sizes may differ either way by a little.
    if (level == 1) {
      EXPECT_LT(solid[3], alone[3]);
    }
    EXPECT_LT(double(solid[3]), 1.01 * double(alone[3])) << level;
  }
}

// A block that runs over the window's end: a first entry moves the window position so that one of
// the second entry's blocks (a picture's rows) crosses 4 MiB.
TEST(FilterRoundTrip, BlockWrappingTheWindowEnd) {
  const Bytes first = textBytes(1000001);
  const Bytes second = picture(1200, 1300, 3600);  // 4.68 MB
  // The stage plans the second entry's second chunk (2 MiB on) as it will when encoding.
  pack::FilterStage stage([](uint8_t*, size_t) { return int64_t{-1}; }, second.size());
  std::vector<pack::FilterBlock> blocks;
  stage.plan(second.data(), 2u << 20, 0, blocks);
  stage.plan(second.data() + (2u << 20), 2u << 20, 2u << 20, blocks);
  const uint64_t windowEnd = lzWindowSize - first.size();
  bool crosses = false;
  for (const pack::FilterBlock& b : blocks) {
    crosses |= b.start < windowEnd && b.start + b.length > windowEnd;
  }
  ASSERT_TRUE(crosses);
  roundTrip({first, second}, true, true);
}

// yelpack a with its default filters and with -mf-: t passes, x gives back every byte, and the
// filtered archive is the smaller one.
struct FilterArchiveTest : ArchiveTestBase {};

TEST_F(FilterArchiveTest, YelpackArchivesWithFiltersTestAndExtract) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"code.exe", x86Code(300000)},    {"picture.bmp", bmpFile(400, 300)},
      {"sound.wav", wavFile(80000)},    {"raw.rgb", picture(500, 200, 1500)},
      {"table.bin", table(20000)},      {"mixed.bin", joined({textBytes(70000), x86Code(140000)})},
      {"small.txt", textBytes(100)}};
  const std::string input = scratch.file("in");
  std::filesystem::create_directories(input);
  for (const auto& [name, data] : files) writeBytes(input + "/" + name, data);

  std::map<std::string, uintmax_t> archiveSize;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-m3"}, {"-m3", "-mf-"}, {"-m5", "-s"}, {"-m1", "-s", "-p"}}) {
    std::string label;
    for (const std::string& o : options) label += o + " ";
    SCOPED_TRACE(label);
    const std::string archive = scratch.file("a" + std::to_string(archiveSize.size()) + ".yel");
    std::vector<std::string> args = options;
    const bool encrypted = std::find(options.begin(), options.end(), "-p") != options.end();
    const std::string pw = scratch.file("pw");
    writeBytes(pw, Bytes{'s', 'e', 'c', 'r', 'e', 't'});
    if (encrypted) args.insert(args.end(), {"--password-file", pw});
    args.insert(args.end(), {archive, input});
    std::string output;
    ASSERT_EQ(runCommand(yelpack::commandAdd, args, &output), exitSuccess) << output;
    archiveSize[label] = std::filesystem::file_size(archive);

    std::vector<std::string> readArgs;
    if (encrypted) readArgs = {"--password-file", pw};
    std::vector<std::string> testArgs = readArgs;
    testArgs.push_back(archive);
    EXPECT_EQ(runCommand(yelpack::commandTestData, testArgs, &output), exitSuccess) << output;
    const std::string out = scratch.file("out" + std::to_string(archiveSize.size()));
    std::vector<std::string> extractArgs = readArgs;
    extractArgs.insert(extractArgs.end(), {"-o", out, archive});
    ASSERT_EQ(runCommand(yelpack::commandExtract, extractArgs, &output), exitSuccess) << output;
    // The entries keep the input folder's path: match the files by their last name.
    size_t matched = 0;
    for (const auto& [path, content] : yel::testing::ScratchFolder::contentsOf(out)) {
      for (const auto& [name, data] : files) {
        if (path.size() < name.size() + 4 || path.compare(path.size() - name.size() - 4, std::string::npos, "/in/" + name) != 0) continue;
        EXPECT_TRUE(content == std::string(data.begin(), data.end())) << name;
        ++matched;
      }
    }
    EXPECT_EQ(matched, files.size());
  }
  EXPECT_LT(double(archiveSize["-m3 "]), 0.9 * double(archiveSize["-m3 -mf- "]));
}

}  // namespace
}  // namespace yel::test
