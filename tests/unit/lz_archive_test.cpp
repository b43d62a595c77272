// LZ entries through the whole writer and reader: every level, solid and not, encrypted, split
// over volumes; `yelpack t` decodes each entry and checks its stored CRC, `yelpack l` shows the
// method.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "archive_test_support.h"
#include "tools/yelpack/yelpack_commands.h"
#include "tools/yelpack/yelpack_extract.h"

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
                    const std::string& path, const std::string& password, int* code) {
    std::vector<std::string> args;
    if (!password.empty()) {
      const std::string pw = scratch.file("pw");
      writeBytes(pw, std::vector<uint8_t>(password.begin(), password.end()));
      args = {"--password-file", pw};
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

TEST_F(LzArchiveTest, EveryLevelSolidEncryptedAndSplitEntriesTestClean) {
  const std::vector<std::pair<std::u16string, std::string>> entries = {
      {u"readme.txt", sampleText(30000, 1)},
      {u"empty", ""},
      {u"copy.txt", sampleText(30000, 1)},  // the same text again: a solid set gains here
      {u"noise.bin", [] {
         std::mt19937 rng(5);
         std::string s(20000, ' ');
         for (char& c : s) c = char(rng());
         return s;
       }()},
  };
  struct Case {
    int level;
    bool solid, encrypt;
    uint64_t volumeSize;
  } cases[] = {{1, false, false, 0}, {2, true, false, 0},     {3, false, true, 0},
               {4, true, true, 0},   {5, true, false, 0},     {3, true, true, 16000}};
  for (const Case& c : cases) {
    pack::WriterOptions options;
    options.lzLevel = c.level;
    options.solid = c.solid;
    options.encryptData = c.encrypt;
    options.password = c.encrypt ? "pass" : "";
    options.volumeSize = c.volumeSize;
    const std::string label = "m" + std::to_string(c.level) + (c.solid ? " solid" : "") +
                              (c.encrypt ? " encrypted" : "") + (c.volumeSize ? " volumes" : "");
    const std::string path = write("lz" + std::to_string(&c - cases) + ".yel", options, entries);
    int code = -1;
    const std::string listing = testArchive(path, c.encrypt ? "pass" : "", &code);
    EXPECT_EQ(code, 0) << label << "\n" << listing;
    EXPECT_NE(listing.find("4 entries tested, 0 with errors"), std::string::npos)
        << label << "\n" << listing;
    const std::string blocks = runOn(yelpack::commandList, path, c.encrypt ? "pass" : "", &code);
    EXPECT_EQ(code, 0) << label << "\n" << blocks;
    char method[32];
    std::snprintf(method, sizeof method, "method 0x%02X", 0x30 + c.level);
    EXPECT_NE(blocks.find(method), std::string::npos) << label;
  }
}

// A damaged byte inside LZ data is found by the data test.
TEST_F(LzArchiveTest, DamagedLzDataFailsItsCrc) {
  pack::WriterOptions options;
  options.lzLevel = 3;
  const std::string path = write("damaged.yel", options, {{u"a.txt", sampleText(50000, 9)}});
  std::vector<uint8_t> bytes = readBytes(path);
  bytes[bytes.size() / 2] ^= 0x10;
  writeBytes(path, bytes);
  int code = -1;
  const std::string listing = testArchive(path, "", &code);
  EXPECT_EQ(code, exitDataError) << listing;
  EXPECT_TRUE(sawError("CRC failed in a.txt"));
}

}  // namespace
}  // namespace yel::test
