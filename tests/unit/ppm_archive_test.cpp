// PPM entries through the whole writer and reader: -mc for every entry (solid, encrypted, split
// over volumes), the choice of -m4/-m5 between PPM and LZ per entry, and yelpack's -mc option.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "archive/archive_reader.h"
#include "archive_test_support.h"
#include "tools/yelpack/yelpack_commands.h"
#include "tools/yelpack/yelpack_extract.h"

namespace yel::test {
namespace {

std::string wordsText(size_t size, uint32_t seed) {
  static const char* words[] = {"setup ", "folder ", "the ", "install ", "archive ",
                                "data\n", "of ",     "PPM ", "model ",   "context "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s += words[rng() % 10];
  s.resize(size);
  return s;
}

std::string noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, ' ');
  for (char& c : s) c = char(rng());
  return s;
}

struct PpmArchiveTest : ArchiveTestBase {
  // `yelpack t` over the archive: the exit code, and whether all `entries` tested clean.
  bool testsClean(const std::string& path, const std::string& password, size_t entries) {
    std::vector<std::string> args;
    if (!password.empty()) {
      const std::string pw = scratch.file("pw");
      writeBytes(pw, std::vector<uint8_t>(password.begin(), password.end()));
      args = {"--password-file", pw};
    }
    args.push_back(path);
    std::string output;
    const int code = runCommand(yelpack::commandTestData, args, &output);
    const std::string expected = std::to_string(entries) + " entries tested, 0 with errors";
    EXPECT_EQ(code, 0) << output;
    return code == 0 && output.find(expected) != std::string::npos;
  }
  // Whether each non-empty file entry's packed data begins with a PPM block header.
  std::vector<bool> ppmBlocks(const std::string& path) {
    std::vector<bool> result;
    ArchiveReader reader;
    if (!reader.openArchive(path.c_str(), nullptr)) return result;
    while (reader.readHeader() != 0 && reader.lastHeaderType != block::typeEnd) {
      const EntryHeader& e = reader.fileHeader;
      if (reader.lastHeaderType == block::typeFile && e.fullPackSize > 0) {
        uint8_t first = 0;
        reader.seek(reader.nextBlockPos - int64_t(e.fullPackSize));
        EXPECT_EQ(reader.read(&first, 1), 1);
        result.push_back((first & 0x80) != 0);
      }
      reader.seekToNextBlock();
    }
    return result;
  }
};

TEST_F(PpmArchiveTest, PpmEntriesSolidEncryptedAndSplitTestClean) {
  const std::vector<TestEntry> entries = {{u"a.txt", wordsText(40000, 1)},
                                          {u"empty", ""},
                                          {u"b.txt", wordsText(30000, 2)},
                                          {u"noise.bin", noise(15000, 3)}};
  struct Case {
    bool solid, encrypt;
    uint64_t volumeSize;
  } cases[] = {{false, false, 0}, {true, false, 0}, {true, true, 0}, {false, true, 12000}};
  for (const Case& c : cases) {
    pack::WriterOptions options;
    options.ppmOrder = 5;
    options.ppmMemoryMiB = 2;
    options.solid = c.solid;
    options.encryptData = c.encrypt;
    options.password = c.encrypt ? "pw" : "";
    options.volumeSize = c.volumeSize;
    const std::string path = scratch.file("ppm" + std::to_string(&c - cases) + ".yel");
    const auto volumes = writeArchive(path, options, entries);
    EXPECT_TRUE(testsClean(volumes.empty() ? path : volumes[0], c.encrypt ? "pw" : "", 4))
        << "case " << (&c - cases);
    if (!c.encrypt && c.volumeSize == 0) {
      EXPECT_EQ(ppmBlocks(path), std::vector<bool>(4, true));  // the empty entry has its block
    }
  }
}

// -m5 takes PPM where it packs smaller (text) and LZ elsewhere (noise), entry by entry; a solid
// archive codes all its entries the way its first entry chose. -m3 never takes PPM.
TEST_F(PpmArchiveTest, HighLevelsChoosePpmForTextEntries) {
  const std::string big = wordsText(1500000, 7);  // larger than the sample
  const std::vector<TestEntry> entries = {{u"small.txt", wordsText(50000, 4)},
                                          {u"noise.bin", noise(30000, 5)},
                                          {u"big.txt", big}};
  struct Case {
    int level;
    bool solid;
    std::vector<bool> ppm;
  } cases[] = {{5, false, {true, false, true}},
               {4, true, {true, true, true}},
               {3, false, {false, false, false}}};
  for (const Case& c : cases) {
    pack::WriterOptions options;
    options.lzLevel = c.level;
    options.solid = c.solid;
    const std::string path = scratch.file("auto" + std::to_string(&c - cases) + ".yel");
    writeArchive(path, options, entries);
    EXPECT_EQ(ppmBlocks(path), c.ppm) << "case " << (&c - cases);
    EXPECT_TRUE(testsClean(path, "", 3)) << "case " << (&c - cases);
  }
}

TEST_F(PpmArchiveTest, YelpackMcOption) {
  const std::string folder = scratch.file("src");
  std::filesystem::create_directories(folder);
  const std::string text = wordsText(20000, 9);
  writeBytes(folder + "/t.txt", std::vector<uint8_t>(text.begin(), text.end()));
  for (const char* option : {"-mc", "-mc2", "-mc8:3", "-mc64:1", "-mc:2"}) {
    const std::string path = scratch.file(std::string("mc") + option + ".yel");
    std::string output;
    EXPECT_EQ(runCommand(yelpack::commandAdd, {option, path, folder}, &output), 0)
        << option << "\n" << output;
    EXPECT_EQ(ppmBlocks(path), std::vector<bool>{true}) << option;
    EXPECT_TRUE(testsClean(path, "", 2)) << option;  // the folder and the file
  }
  for (const char* option : {"-mc1", "-mc65", "-mc8:0", "-mc8:257", "-mcx", "-mc8:", "-mc6:1:2"}) {
    std::string output;
    EXPECT_EQ(runCommand(yelpack::commandAdd, {option, scratch.file("bad.yel"), folder}, &output),
              2)  // a usage error
        << option;
    EXPECT_FALSE(std::filesystem::exists(scratch.file("bad.yel"))) << option;
  }
}

}  // namespace
}  // namespace yel::test
