// Folder enumeration and the look-up of one entry: full paths, "." and "..", wide names only
// where they carry more than ASCII, times and DOS times.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/platform.h"
#include "unit/scratch_folder.h"
#include "util/charset.h"
#include "util/folder_enumerator.h"
#include "util/time_record.h"

namespace yel {
namespace {

using testing::ScratchFolder;

std::set<std::string> enumerate(FolderEnumerator& enumerator) {
  std::set<std::string> names;
  FindData data;
  while (enumerator.next(data)) names.insert(data.name);
  return names;
}

TEST(FolderEnumerator, MaskThatMatchesNothingEndsAtOnce) {
  ScratchFolder folder;
  folder.write("a.txt", "a");
  FolderEnumerator enumerator;
  FindData data;
  EXPECT_FALSE(enumerator.next(data));  // no mask yet
  enumerator.setMask(folder.path("*.none").c_str());
  EXPECT_FALSE(enumerator.next(data));
  enumerator.setMask(folder.path("missing/*").c_str());
  EXPECT_FALSE(enumerator.next(data));
}

// A folder mask yields every entry with its full path, never "." or "..", and tells folders.
TEST(FolderEnumerator, FolderMaskYieldsFullPathsWithoutDotEntries) {
  ScratchFolder folder;
  folder.write("a.txt", "a");
  folder.write("b", "bb");
  std::filesystem::create_directory(folder.path("sub"));
  FolderEnumerator enumerator;
  enumerator.setMask(folder.path("*").c_str());
  std::set<std::string> folders;
  std::set<std::string> files;
  FindData data;
  while (enumerator.next(data)) (data.isFolder ? folders : files).insert(data.name);
  EXPECT_EQ(files, (std::set<std::string>{folder.path("a.txt"), folder.path("b")}));
  EXPECT_EQ(folders, (std::set<std::string>{folder.path("sub")}));
  EXPECT_FALSE(enumerator.next(data));  // stays at the end

  // The same enumerator serves a new mask.
  enumerator.setMask(folder.path("*.txt").c_str());
  EXPECT_EQ(enumerate(enumerator), (std::set<std::string>{folder.path("a.txt")}));
}

TEST(FolderEnumerator, FindOneRefusesWildcardsEvenWhenEntriesMatch) {
  ScratchFolder folder;
  folder.write("abc", "x");
  FindData data;
  EXPECT_FALSE(findOne(folder.path("a?c").c_str(), nullptr, data));
  EXPECT_FALSE(findOne(folder.path("*").c_str(), nullptr, data));
  std::u16string wideMask = folder.widePath(u"ab*");
  EXPECT_FALSE(findOne("plain", wideMask.c_str(), data));  // the wide name decides
  EXPECT_TRUE(findOne(folder.path("abc").c_str(), nullptr, data));
  EXPECT_EQ(std::string(data.name), folder.path("abc"));
  EXPECT_EQ(data.size, 1u);
  EXPECT_FALSE(data.isFolder);
  EXPECT_FALSE(findOne(folder.path("abd").c_str(), nullptr, data));
}

// A name of printable ASCII says everything, so wideName stays empty; a name beyond ASCII keeps
// its wide form, and the ANSI name is its conversion.
TEST(FolderEnumerator, WideNameOnlyWhenTheNameIsNotPlainAscii) {
  ScratchFolder folder;
  folder.write("plain.txt", "p");
  const std::u16string leaf = u"\u00e9t\u00e9 \u65e5.txt";
  { std::ofstream(folder.fsPath(leaf), std::ios::binary) << "w"; }

  FolderEnumerator enumerator;
  enumerator.setMask(folder.path("*.txt").c_str());
  FindData data;
  int seen = 0;
  while (enumerator.next(data)) {
    ++seen;
    if (std::string(data.name) == folder.path("plain.txt")) {
      EXPECT_EQ(data.wideName[0], 0);
    } else {
      EXPECT_EQ(std::u16string(data.wideName), folder.widePath(leaf));
      char narrow[maxPathLength];
      if (!toNarrow(data.wideName, narrow, sizeof narrow)) narrow[0] = '\0';
      EXPECT_STREQ(data.name, narrow);
    }
  }
  EXPECT_EQ(seen, 2);

  std::u16string wide = folder.widePath(leaf);
  ASSERT_TRUE(findOne(nullptr, wide.c_str(), data));
  EXPECT_EQ(std::u16string(data.wideName), wide);
}

TEST(FolderEnumerator, TimesComeWithRecordsAndDosTime) {
  ScratchFolder folder;
  std::string name = folder.path("timed.txt");
  platform::FileHandle file = platform::createFile(name.c_str(), nullptr);
  ASSERT_NE(file, platform::invalidFileHandle);
  const uint64_t written = 132700000011112222ULL;
  ASSERT_TRUE(platform::setFileTimes(file, &written, nullptr, nullptr));
  platform::closeFile(file);

  FindData data;
  ASSERT_TRUE(findOne(name.c_str(), nullptr, data));
  EXPECT_EQ(data.writeTime, written);
  TimeRecord expected{};
  ASSERT_TRUE(fileTimeToRecord(expected, written));
  EXPECT_TRUE(recordsEqual(data.modified, expected));
  EXPECT_EQ(data.dosTime, recordToDos(expected));
  uint64_t back = 0;
  ASSERT_TRUE(recordToFileTime(data.modified, &back));
  EXPECT_EQ(back, written);
}

}  // namespace
}  // namespace yel
