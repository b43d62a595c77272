// LZ entries through the whole writer and reader: every level, solid and not, encrypted, split
// over volumes; `yelpack t` decodes each entry and checks its stored CRC, `yelpack l` shows the
// method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "archive_test_support.h"
#include "lz_test_support.h"
#include "tools/yelpack/yelpack_commands.h"
#include "tools/yelpack/yelpack_extract.h"
#include "unpack/lz_decoder.h"
#include "unpack/packed_stream.h"

namespace yel::test {
namespace {

struct LzArchiveTest : ArchiveTestBase {
  // Writes the entries with `options` and returns the first volume's name.
  std::string write(const std::string& name, pack::WriterOptions options,
                    const std::vector<std::pair<std::u16string, std::string>>& entries) {
    pack::ArchiveWriter writer(std::move(options));
    const std::string path = scratch.file(name);
    EXPECT_TRUE(writer.begin(path)) << writer.error();
    for (const auto& [entryName, data] : entries) {
      pack::EntrySource source;
      source.archiveName = entryName;
      source.size = data.size();
      source.read = memorySource(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      EXPECT_TRUE(writer.add(source)) << writer.error();
    }
    EXPECT_TRUE(writer.finish()) << writer.error();
    return writer.volumeNames().empty() ? path : writer.volumeNames()[0];
  }
  // Runs a yelpack command on the archive (with the password in a file when there is one) and
  // returns its output.
  std::string runOn(int (*command)(const std::vector<std::string>&, std::FILE*),
                    const std::string& path, const std::string& password, int* code,
                    std::vector<std::string> args = {}) {
    if (!password.empty()) {
      const std::string pw = scratch.file("pw");
      writeBytes(pw, std::vector<uint8_t>(password.begin(), password.end()));
      args.insert(args.end(), {"--password-file", pw});
    }
    args.push_back(path);
    std::string output;
    *code = runCommand(command, args, &output);
    return output;
  }
  // `yelpack t`: decodes every entry and checks its stored CRC.
  std::string testArchive(const std::string& path, const std::string& password, int* code) {
    return runOn(yelpack::commandTestData, path, password, code);
  }
};

std::string sampleText(size_t size, uint32_t seed) {
  static const char* words[] = {"setup ", "folder ", "the ", "install ", "archive ", "data\n", "of "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s += words[rng() % 7];
  s.resize(size);
  return s;
}

using Entries = std::vector<std::pair<std::u16string, std::string>>;

// Text, an empty entry, the same text again (a solid set gains there) and noise.
Entries sampleEntries() {
  std::mt19937 rng(5);
  std::string noise(20000, ' ');
  for (char& c : noise) c = char(rng());
  return {{u"readme.txt", sampleText(30000, 1)},
          {u"empty", ""},
          {u"copy.txt", sampleText(30000, 1)},
          {u"noise.bin", noise}};
}

struct ArchiveCase {
  int level;
  bool solid, encrypt;
  uint64_t volumeSize;

  pack::WriterOptions options() const {
    pack::WriterOptions options;
    options.lzLevel = level;
    options.solid = solid;
    options.encryptData = encrypt;
    options.password = encrypt ? "pass" : "";
    options.volumeSize = volumeSize;
    return options;
  }
  std::string label() const {
    return "m" + std::to_string(level) + (solid ? " solid" : "") + (encrypt ? " encrypted" : "") +
           (volumeSize ? " volumes" : "");
  }
};

TEST_F(LzArchiveTest, EveryLevelSolidEncryptedAndSplitEntriesTestClean) {
  const Entries entries = sampleEntries();
  const ArchiveCase cases[] = {{1, false, false, 0}, {2, true, false, 0}, {3, false, true, 0},
                               {4, true, true, 0},   {5, true, false, 0}, {3, true, true, 16000}};
  for (const ArchiveCase& c : cases) {
    const std::string label = c.label();
    const std::string path =
        write("lz" + std::to_string(&c - cases) + ".yel", c.options(), entries);
    int code = -1;
    const std::string listing = testArchive(path, c.encrypt ? "pass" : "", &code);
    EXPECT_EQ(code, 0) << label << "\n" << listing;
    EXPECT_NE(listing.find("4 entries tested, 0 with errors"), std::string::npos)
        << label << "\n" << listing;
    const std::string blocks =
        runOn(yelpack::commandList, path, c.encrypt ? "pass" : "", &code, {"-v"});
    EXPECT_EQ(code, 0) << label << "\n" << blocks;
    char method[32];
    std::snprintf(method, sizeof method, "method 0x%02X", 0x30 + c.level);
    EXPECT_NE(blocks.find(method), std::string::npos) << label;
  }
}

// Real archives read from a source of tiny pieces: the packed stream gathers whole requests (and
// whole cipher blocks) for the decoder, so stored, LZ, solid and encrypted entries come out byte
// for byte with their stored CRCs.
TEST_F(LzArchiveTest, EntriesDecodeIdenticallyFromASourceOfTinyPieces) {
  const Entries entries = sampleEntries();
  const ArchiveCase cases[] = {
      {0, false, false, 0}, {3, false, false, 0}, {3, true, false, 0}, {0, false, true, 0},
      {3, true, true, 0}};
  for (const ArchiveCase& c : cases) {
    const std::string label = c.label();
    const std::string path =
        write("pieces" + std::to_string(&c - cases) + ".yel", c.options(), entries);

    ExtractionOptions readOptions;
    ArchiveReader reader(&readOptions);
    ASSERT_TRUE(reader.open(path.c_str()));
    ASSERT_TRUE(reader.checkArchive(false));
    PackedStream stream;
    LzDecoder decoder(&stream, &stream);
    decoder.init();
    size_t index = 0, decoded = 0;
    for (; reader.searchBlock(block::typeFile) > 0; reader.seekToNextBlock(), ++index) {
      ASSERT_LT(index, entries.size());
      const EntryHeader& header = reader.fileHeader;
      const std::string& original = entries[index].second;
      PieceSource pieces;
      pieces.bytes.resize(header.fullPackSize);
      reader.seek(reader.nextBlockPos - int64_t(header.fullPackSize));
      ASSERT_EQ(reader.read(pieces.bytes.data(), uint32_t(header.fullPackSize)),
                int64_t(header.fullPackSize));

      std::vector<uint8_t> out(original.size() + 1);
      stream.reset();
      stream.setUpstreamSource(&pieces);
      stream.packedLeft = header.fullPackSize;
      stream.setMemoryDestination(out.data(), int32_t(original.size()));
      stream.setDecryption(c.encrypt ? header.unpackVersion : 0, "pass",
                           (header.flags & block::entrySalt) != 0 ? header.salt : nullptr,
                           header.unpackVersion >= block::unpackVersion36);
      if (header.method == block::methodStored) {
        uint8_t buffer[4096];
        uint64_t left = header.fullUnpSize;
        for (int32_t got; (got = stream.readPacked(buffer, sizeof buffer)) > 0;) {
          const uint32_t take = uint32_t(std::min<uint64_t>(uint64_t(got), left));
          stream.writeUnpacked(buffer, take);
          left -= take;
        }
      } else {
        decoder.setOutputLimit(int64_t(header.fullUnpSize));
        decoder.unpack(header.unpackVersion, (header.flags & block::entrySolid) != 0);
        EXPECT_EQ(decoder.lastStop(), DecodeStop::endOfEntry) << label << " entry " << index;
        ++decoded;
      }
      EXPECT_EQ(stream.unpackedWritten, int64_t(original.size())) << label << " entry " << index;
      EXPECT_TRUE(std::memcmp(out.data(), original.data(), original.size()) == 0)
          << label << " entry " << index;
      EXPECT_EQ(~stream.unpackedCrc, header.fileCrc) << label << " entry " << index;
    }
    EXPECT_EQ(index, entries.size()) << label;
    EXPECT_EQ(decoded > 0, c.level > 0) << label;
  }
}

// Damaged bytes inside LZ data are found by the data test. Eight of them are inverted: in text this
// repetitive, one flipped bit can turn a token into another that copies the same bytes, and the
// output stays what it was.
TEST_F(LzArchiveTest, DamagedLzDataFailsItsCrc) {
  pack::WriterOptions options;
  options.lzLevel = 3;
  const std::string path = write("damaged.yel", options, {{u"a.txt", sampleText(50000, 9)}});
  std::vector<uint8_t> bytes = readBytes(path);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i) bytes[i] ^= 0xFF;
  writeBytes(path, bytes);
  int code = -1;
  const std::string listing = testArchive(path, "", &code);
  EXPECT_EQ(code, exitDataError) << listing;
  EXPECT_TRUE(sawError("CRC failed in a.txt"));
}

}  // namespace
}  // namespace yel::test
