// The archives made by another archiver: every one lists with verified header CRCs and the entry
// counts of the folder's README, and the stored entries pass the data test.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_test_support.h"
#include "tools/yelpack/yelpack_extract.h"

namespace yel::test {
namespace {

struct ConformanceCase {
  const char* file;
  int files;
  int folders;
  int volumes;
  const char* password;
};

const ConformanceCase conformanceCases[] = {
    {"stored-unix-dirs-links.yel", 3, 2, 1, nullptr},
    {"unicode-names-dirs.yel", 3, 2, 1, nullptr},
    {"stored-win-dirs-xtimes.yel", 3, 2, 1, nullptr},
    {"ppm-html-dirs.yel", 4, 2, 1, nullptr},
    {"lz-html-dirs.yel", 4, 2, 1, nullptr},
    {"lz-4mb-window-20mb-out.yel", 1, 0, 1, nullptr},
    {"enc-data-mixed-two-passwords.yel", 4, 0, 1, nullptr},
    {"enc-headers-4files.yel", 4, 0, 1, "password"},
    {"enc-data-lz-2files.yel", 2, 0, 1, nullptr},
    {"filter-delta-bmp.yel", 1, 0, 1, nullptr},
    {"filter-x86-calls.yel", 1, 0, 1, nullptr},
    {"filter-rgb-delta-bmp.yel", 1, 0, 1, nullptr},
    {"lz-solid-5files.yel", 5, 0, 1, nullptr},
    {"ppm-text-18k.yel", 1, 0, 1, nullptr},
    {"ppm-solid-3files.yel", 3, 0, 1, nullptr},
    {"ppm-then-lz-switch-73k.yel", 1, 0, 1, nullptr},
    {"vol-lz-4parts.part1.yel", 2, 0, 4, nullptr},
    {"old-v20-unsupported.yel", 1, 0, 1, nullptr},
    {"ppm-dos-host-2files.yel", 2, 0, 1, nullptr},
};

std::string conformancePath(const char* file) { return std::string(YEL_CONFORMANCE_DIR) + "/" + file; }

class ConformanceTest : public ArchiveTestBase, public ::testing::WithParamInterface<ConformanceCase> {};

TEST_P(ConformanceTest, ListsWithVerifiedHeaderCrcsAndReadmeCounts) {
  const ConformanceCase& c = GetParam();
  const std::string path = conformancePath(c.file);
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "conformance archives not present: " << path;
  ExtractionOptions options;
  if (c.password) std::snprintf(options.password, sizeof options.password, "%s", c.password);
  ArchiveReader reader(&options);
  ASSERT_TRUE(reader.openArchive(path.c_str(), nullptr));
  EXPECT_TRUE(reader.mainHeaderCrcOk);
  int volumes = 0;
  const auto seen = walk(reader, &volumes);
  int files = 0, folders = 0;
  for (const SeenEntry& s : seen) {
    EXPECT_TRUE(s.headerCrcOk) << s.name;
    if (s.type != block::typeFile || (s.flags & block::entryContinuedFromPrevious)) continue;
    if (block::isDirectoryFlags(s.flags)) {
      ++folders;
    } else {
      ++files;
    }
  }
  EXPECT_EQ(files, c.files);
  EXPECT_EQ(folders, c.folders);
  EXPECT_EQ(volumes, c.volumes);
  EXPECT_EQ(errorReporter().exitCode(), 0);
  EXPECT_TRUE(errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Archives, ConformanceTest, ::testing::ValuesIn(conformanceCases),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           for (char& ch : name) {
                             if (!isalnum(uint8_t(ch))) ch = '_';
                           }
                           return name;
                         });

// Names in the encoded Unicode form decode to the Japanese names; the data of the stored entries
// matches their stored CRCs (the test command).
TEST_F(ArchiveTestBase, ConformanceUnicodeNamesAndStoredData) {
  const std::string path = conformancePath("unicode-names-dirs.yel");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "conformance archives not present";
  ArchiveReader reader;
  ASSERT_TRUE(reader.openArchive(path.c_str(), nullptr));
  const auto seen = walk(reader);
  ASSERT_EQ(seen.size(), 5u);
  const std::u16string sep(1, char16_t(platform::nativeSeparator));
  // The folder entry "表だよ\新しいフォルダ".
  EXPECT_EQ(seen[2].wideName, u"\u8868\u3060\u3088" + sep + u"\u65b0\u3057\u3044\u30d5\u30a9\u30eb\u30c0");
  for (const SeenEntry& s : seen) EXPECT_NE(s.flags & block::entryUnicodeName, 0);

  for (const char* file : {"stored-unix-dirs-links.yel", "stored-win-dirs-xtimes.yel", "unicode-names-dirs.yel"}) {
    std::string output;
    EXPECT_EQ(runCommand(yelpack::commandTestData, {conformancePath(file)}, &output), 0)
        << file << "\n" << output;
  }
}

// The filtered archives (x86 calls, delta, colour image with delta) and the PPM archives (solid
// continuation of the model, the switch from PPM to LZ within an entry) pass the data test: every
// entry extracts to its stored CRC through the whole reading path.
TEST_F(ArchiveTestBase, ConformanceFilteredAndPpmEntriesTestClean) {
  for (const char* file : {"filter-x86-calls.yel", "filter-delta-bmp.yel", "filter-rgb-delta-bmp.yel",
                           "ppm-html-dirs.yel", "ppm-text-18k.yel", "ppm-solid-3files.yel",
                           "ppm-then-lz-switch-73k.yel", "ppm-dos-host-2files.yel"}) {
    const std::string path = conformancePath(file);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "conformance archives not present";
    std::string output;
    EXPECT_EQ(runCommand(yelpack::commandTestData, {path}, &output), 0) << file << "\n" << output;
    EXPECT_NE(output.find(" entries tested, 0 with errors"), std::string::npos) << file << "\n" << output;
  }
}

}  // namespace
}  // namespace yel::test
