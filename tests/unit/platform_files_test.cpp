// The platform layer's file, folder and enumeration calls, run the same way natively and under
// Wine: the portable code relies on the Windows behaviour (error numbers, read-only rules, wildcard
// rules), so each expectation here holds on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "unit/scratch_folder.h"

namespace yel {
namespace {

using testing::ScratchFolder;
namespace p = platform;

// The native separator as a char; it is widened to char16_t where wide masks are built.
const char sep = p::nativeSeparator;

// Every entry a search with `mask` yields, by name.
std::set<std::u16string> searchAll(const std::u16string& mask) {
  // A set, so the order in which the search returns entries does not matter and results compare
  // directly with the table.
  std::set<std::u16string> names;
  p::FoundEntry entry;
  p::SearchHandle handle = p::findFirst(mask.c_str(), &entry);
  // When nothing matches, findFirst fails and the result is an empty set; the table's no-match
  // cases rely on this.
  if (handle == p::invalidSearchHandle) return names;
  // do-while, because findFirst has already filled in the first entry.
  do names.insert(entry.name);
  while (p::findNext(handle, &entry));
  p::findClose(handle);
  return names;
}

// Looks up one entry by exact name through the search and closes the handle at once; the entry's
// size, times and attributes are then left in *entry for the caller.
bool findEntry(const std::u16string& name, p::FoundEntry* entry) {
  p::SearchHandle handle = p::findFirst(name.c_str(), entry);
  if (handle == p::invalidSearchHandle) return false;
  p::findClose(handle);
  return true;
}

// Writes ten bytes, then seeks -4 from the end to position 6. setEndOfFile cuts the file to
// "012345". Seeking to 2 and reading into a 16-byte buffer then yields only "2345".
TEST(PlatformFiles, ReadWriteSeekAndSetEnd) {
  ScratchFolder folder;
  std::string name = folder.path("data.bin");
  p::FileHandle file = p::createFile(name.c_str(), nullptr);
  ASSERT_NE(file, p::invalidFileHandle);
  uint32_t done = 0;
  ASSERT_TRUE(p::writeFile(file, "0123456789", 10, &done));
  EXPECT_EQ(done, 10u);
  int64_t position = -1;
  ASSERT_TRUE(p::seekFile(file, -4, p::SeekOrigin::end, &position));
  EXPECT_EQ(position, 6);
  ASSERT_TRUE(p::setEndOfFile(file));
  ASSERT_TRUE(p::seekFile(file, 2, p::SeekOrigin::start, &position));
  char buffer[16] = {};
  ASSERT_TRUE(p::readFile(file, buffer, sizeof buffer, &done));
  EXPECT_EQ(std::string(buffer, done), "2345");
  ASSERT_TRUE(p::readFile(file, buffer, sizeof buffer, &done));
  EXPECT_EQ(done, 0u);  // end of file is success with nothing read
  // A seek to a negative absolute position is refused.
  EXPECT_FALSE(p::seekFile(file, -1, p::SeekOrigin::start, &position));
  EXPECT_FALSE(p::isDeviceHandle(file));
  EXPECT_TRUE(p::closeFile(file));
  // The truncation is confirmed on disk through the scratch folder.
  EXPECT_EQ(folder.read("data.bin"), "012345");
}

// The error numbers the portable code tells apart.
TEST(PlatformFiles, ReportsWindowsErrorNumbers) {
  ScratchFolder folder;
  std::string missing = folder.path("missing.txt");
  std::string inMissingFolder = folder.path("nofolder/file.txt");

  // The third argument asks for writing, as in the read-only test, and the fourth shares writing,
  // as in the Windows share-mode test; here both are off.
  EXPECT_EQ(p::openFile(missing.c_str(), nullptr, false, false), p::invalidFileHandle);
  EXPECT_EQ(p::lastError(), p::errorFileNotFound);
  // The same kind of open gives errorPathNotFound when the folder is missing, but
  // errorFileNotFound when only the file is missing.
  EXPECT_EQ(p::openFile(inMissingFolder.c_str(), nullptr, false, false), p::invalidFileHandle);
  EXPECT_EQ(p::lastError(), p::errorPathNotFound);
  EXPECT_FALSE(p::createDirectory(folder.path("nofolder/sub").c_str(), nullptr));
  EXPECT_EQ(p::lastError(), p::errorPathNotFound);
  ASSERT_TRUE(p::createDirectory(folder.path("sub").c_str(), nullptr));
  // Creating the same folder a second time fails with errorAlreadyExists.
  EXPECT_FALSE(p::createDirectory(folder.path("sub").c_str(), nullptr));
  EXPECT_EQ(p::lastError(), p::errorAlreadyExists);
  EXPECT_EQ(p::getAttributes(missing.c_str(), nullptr), p::invalidAttributes);
  EXPECT_EQ(p::lastError(), p::errorFileNotFound);
  // A folder is not a file: it can neither be opened as one nor deleted as one.
  EXPECT_EQ(p::openFile(folder.path("sub").c_str(), nullptr, false, false), p::invalidFileHandle);
  // Opening a folder as a file gives errorAccessDenied, not a not-found error.
  EXPECT_EQ(p::lastError(), p::errorAccessDenied);
  EXPECT_FALSE(p::deleteFile(folder.path("sub").c_str(), nullptr));
  EXPECT_EQ(p::lastError(), p::errorAccessDenied);
  // Removes the folder the test created.
  EXPECT_TRUE(p::removeDirectory(folder.path("sub").c_str(), nullptr));
}

TEST(PlatformFiles, ReadOnlyFilesRefuseWritingReplacingAndDeletion) {
  ScratchFolder folder;
  folder.write("ro.txt", "keep");
  std::string name = folder.path("ro.txt");
  ASSERT_TRUE(p::setAttributes(name.c_str(), nullptr, p::attributeReadOnly));
  uint32_t attributes = p::getAttributes(name.c_str(), nullptr);
  // Masking both bits at once checks that the read-only bit is set and that the entry is not a
  // folder.
  EXPECT_EQ(attributes & (p::attributeReadOnly | p::attributeDirectory), p::attributeReadOnly);

  EXPECT_FALSE(p::deleteFile(name.c_str(), nullptr));
  EXPECT_EQ(p::lastError(), p::errorAccessDenied);
  // Reading a read-only file is still allowed.
  p::FileHandle reader = p::openFile(name.c_str(), nullptr, false, false);
  EXPECT_NE(reader, p::invalidFileHandle);
  p::closeFile(reader);

  p::FileHandle writer = p::openFile(name.c_str(), nullptr, true, false);
  // If the open for writing is refused, the test also tries to replace the file by creating it.
  // When writing succeeded, replaced reuses writer, so the single close in the skip branch covers
  // both.
  p::FileHandle replaced = writer == p::invalidFileHandle ? p::createFile(name.c_str(), nullptr) : writer;
#ifdef _WIN32
  // Windows refuses both to everyone; Wine run as root leaves it to the kernel, which allows it.
  if (writer != p::invalidFileHandle || replaced != p::invalidFileHandle) {
    p::closeFile(replaced);
    GTEST_SKIP() << "this system lets the user write read-only files (Wine as root)";
  }
#endif
  EXPECT_EQ(writer, p::invalidFileHandle);
  EXPECT_EQ(replaced, p::invalidFileHandle);
  // lastError comes from the last refused call, here createFile.
  EXPECT_EQ(p::lastError(), p::errorAccessDenied);
  EXPECT_EQ(folder.read("ro.txt"), "keep");

  // With the bit cleared, the same deleteFile that failed above now succeeds.
  ASSERT_TRUE(p::setAttributes(name.c_str(), nullptr, 0));
  EXPECT_EQ(p::getAttributes(name.c_str(), nullptr) & p::attributeReadOnly, 0u);
  EXPECT_TRUE(p::deleteFile(name.c_str(), nullptr));
  EXPECT_FALSE(folder.exists("ro.txt"));
}

// Unlike renameBeneath, moveFile refuses an existing target with errorAlreadyExists and leaves
// both files untouched; a move to a free name succeeds.
TEST(PlatformFiles, MoveDoesNotReplaceAnExistingTarget) {
  ScratchFolder folder;
  folder.write("a", "A");
  folder.write("b", "B");
  EXPECT_FALSE(p::moveFile(folder.path("a").c_str(), nullptr, folder.path("b").c_str(), nullptr));
  EXPECT_EQ(p::lastError(), p::errorAlreadyExists);
  EXPECT_TRUE(p::moveFile(folder.path("a").c_str(), nullptr, folder.path("c").c_str(), nullptr));
  EXPECT_EQ(folder.read("c"), "A");
  EXPECT_EQ(folder.read("b"), "B");
  EXPECT_FALSE(folder.exists("a"));
}

// Wide names with characters beyond any ANSI code page go through the wide calls; the narrow name
// passed alongside is ignored.
TEST(PlatformFiles, WideNamesReachTheFileSystem) {
  // The leaf mixes characters from several non-Latin-1 scripts, so it cannot be written in a
  // single ANSI code page.
  ScratchFolder folder;
  const std::u16string leaf = u"\u00dcber \u65e5\u672c \u0436";
  std::u16string folderName = folder.widePath(leaf);
  std::u16string fileName = folder.widePath(leaf + u"/\u00e9t\u00e9.txt");
  // Every call gets the narrow name "ignored", or "x"/"y" for moveFile. The read through fsPath
  // and the final check that the leaf folder is gone show that the wide names were used.
  ASSERT_TRUE(p::createDirectory("ignored", folderName.c_str()));
  p::FileHandle file = p::createFile("ignored", fileName.c_str());
  ASSERT_NE(file, p::invalidFileHandle);
  uint32_t done = 0;
  ASSERT_TRUE(p::writeFile(file, "wide", 4, &done));
  ASSERT_TRUE(p::closeFile(file));

  EXPECT_EQ(ScratchFolder::readPath(folder.fsPath(leaf + u"/\u00e9t\u00e9.txt")), "wide");
  EXPECT_EQ(p::getAttributes("ignored", folderName.c_str()) & p::attributeDirectory, p::attributeDirectory);
  // A wide mask under the wide folder finds just the one file.
  EXPECT_EQ(searchAll(folderName + static_cast<char16_t>(sep) + u"*.txt"),
            (std::set<std::u16string>{u"\u00e9t\u00e9.txt"}));
  EXPECT_TRUE(p::setAttributes("ignored", fileName.c_str(), p::attributeReadOnly));
  EXPECT_NE(p::getAttributes("ignored", fileName.c_str()) & p::attributeReadOnly, 0u);
  // Cleared so that deleteFile below is not refused.
  EXPECT_TRUE(p::setAttributes("ignored", fileName.c_str(), 0));
  std::u16string moved = folder.widePath(leaf + u"/\u00e0.txt");
  EXPECT_TRUE(p::moveFile("x", fileName.c_str(), "y", moved.c_str()));
  EXPECT_TRUE(p::deleteFile("ignored", moved.c_str()));
  EXPECT_TRUE(p::removeDirectory("ignored", folderName.c_str()));
  // The folder created through the wide name is gone, so every call reached the same entries.
  EXPECT_FALSE(std::filesystem::exists(folder.fsPath(leaf)));
}

// Times set on an open file come back from the folder search to the 100 ns.
TEST(PlatformFiles, FileTimesRoundTrip) {
  ScratchFolder folder;
  std::string name = folder.path("timed.txt");
  p::FileHandle file = p::createFile(name.c_str(), nullptr);
  ASSERT_NE(file, p::invalidFileHandle);
  // Both values have nonzero low digits, so an exact match shows the times survive to the 100 ns
  // and are not rounded to seconds.
  const uint64_t modified = 132000000001234567ULL;  // 2019, with a sub-second part
  const uint64_t accessed = 132100000007654321ULL;
  // The middle time is left null; only the write and access times are checked.
  ASSERT_TRUE(p::setFileTimes(file, &modified, nullptr, &accessed));
  ASSERT_TRUE(p::closeFile(file));
  p::FoundEntry entry;
  std::string narrowName = name;
  // The narrow path is widened byte by byte for the search.
  ASSERT_TRUE(findEntry(std::u16string(narrowName.begin(), narrowName.end()), &entry));
  EXPECT_EQ(entry.writeTime, modified);
  EXPECT_EQ(entry.accessTime, accessed);

  // By name, and with a null time left alone; times before 1970 work too.
  const uint64_t early = 100000000000000000ULL;  // 1917
  // Only the write time is given; the access time, passed as null, must keep the value set above.
  ASSERT_TRUE(p::setTimesByName(name.c_str(), nullptr, &early, nullptr, nullptr));
  ASSERT_TRUE(findEntry(std::u16string(narrowName.begin(), narrowName.end()), &entry));
  EXPECT_EQ(entry.writeTime, early);
  EXPECT_EQ(entry.accessTime, accessed);
}

// A folder's write time can be set by name and read back through the search, and the entry is
// reported as a folder.
TEST(PlatformFiles, FolderTimesCanBeSetByName) {
  ScratchFolder folder;
  std::string name = folder.path("sub");
  ASSERT_TRUE(p::createDirectory(name.c_str(), nullptr));
  const uint64_t modified = 131000000000000000ULL;
  ASSERT_TRUE(p::setTimesByName(name.c_str(), nullptr, &modified, nullptr, nullptr));
  p::FoundEntry entry;
  ASSERT_TRUE(findEntry(std::u16string(name.begin(), name.end()), &entry));
  EXPECT_EQ(entry.writeTime, modified);
  EXPECT_NE(entry.attributes & p::attributeDirectory, 0u);
}

// Names and masks of the table are matched the Windows way on every system.
struct MaskCase {
  // The mask is appended to the scratch folder's wide path and a native separator.
  const char16_t* mask;
  // Every name the search must return, "." and ".." included where the mask matches them.
  std::set<std::u16string> expected;
};

// Lets gtest print the mask of a failing case, narrowing each char16_t to char.
void PrintTo(const MaskCase& c, std::ostream* out) {
  for (const char16_t* m = c.mask; *m != 0; ++m) *out << static_cast<char>(*m);
}

class PlatformSearch : public ::testing::TestWithParam<MaskCase> {};

// Five files and the folder "sub.d" make up the names that each mask is matched against.
TEST_P(PlatformSearch, MatchesLikeWindows) {
  ScratchFolder folder;
  // (No long extension such as ".txtx": Windows would match "*.txt" against its 8.3 name.)
  for (const char* name : {"readme", "readme.txt", "x.y.txt", "abc.txt", "ABX.dat"})
    folder.write(name, "x");
  ASSERT_TRUE(p::createDirectory(folder.path("sub.d").c_str(), nullptr));
  // Each mask is searched in the scratch folder, and the whole set of names found is compared.
  std::set<std::u16string> found = searchAll(folder.widePath() + static_cast<char16_t>(sep) + GetParam().mask);
  EXPECT_EQ(found, GetParam().expected);
}

// "*.*" matches names without a dot, such as "readme" and "."; "*.txt" matches "x.y.txt" by its
// last extension; "a?x.*" and "README.*" match regardless of case.
INSTANTIATE_TEST_SUITE_P(
    Masks, PlatformSearch,
    ::testing::Values(
        MaskCase{u"*", {u".", u"..", u"readme", u"readme.txt", u"x.y.txt", u"abc.txt", u"ABX.dat", u"sub.d"}},
        MaskCase{u"*.*", {u".", u"..", u"readme", u"readme.txt", u"x.y.txt", u"abc.txt", u"ABX.dat", u"sub.d"}},
        MaskCase{u"*.txt", {u"readme.txt", u"x.y.txt", u"abc.txt"}},
        MaskCase{u"a?x.*", {u"ABX.dat"}},
        MaskCase{u"README.*", {u"readme", u"readme.txt"}},
        MaskCase{u"*.d", {u"sub.d"}},
        MaskCase{u"readme.txt", {u"readme.txt"}},
#ifdef _WIN32
        MaskCase{u"ReadMe.TXT", {u"readme.txt"}},
#else
        // A name without wildcards is looked up as the file system keeps names: with case.
        MaskCase{u"ReadMe.TXT", {}},
#endif
        MaskCase{u"*.zip", {}},
        MaskCase{u"nothing", {}}));

// A missing folder in the mask gives errorPathNotFound; a mask with no matches in an existing
// folder gives errorFileNotFound.
TEST(PlatformSearch, MissingFolderIsPathNotFound) {
  ScratchFolder folder;
  p::FoundEntry entry;
  std::u16string mask = folder.widePath(u"nofolder/*");
  EXPECT_EQ(p::findFirst(mask.c_str(), &entry), p::invalidSearchHandle);
  EXPECT_EQ(p::lastError(), p::errorPathNotFound);
  mask = folder.widePath(u"*.none");
  EXPECT_EQ(p::findFirst(mask.c_str(), &entry), p::invalidSearchHandle);
  EXPECT_EQ(p::lastError(), p::errorFileNotFound);
}

// The entry carries only the leaf name, not the full path, and a plain file has neither the folder
// bit nor the read-only bit.
TEST(PlatformSearch, ReportsSizeAndAttributes) {
  ScratchFolder folder;
  folder.write("five", "12345");
  p::FoundEntry entry;
  ASSERT_TRUE(findEntry(folder.widePath(u"five"), &entry));
  EXPECT_EQ(entry.size, 5u);
  EXPECT_EQ(entry.attributes & (p::attributeDirectory | p::attributeReadOnly), 0u);
  EXPECT_EQ(std::u16string(entry.name), u"five");
}

// "a/./b/../c" becomes the current folder plus "a/c": "." is dropped and "b/.." cancels out,
// without checking that "a" exists.
TEST(PlatformPaths, FullPathNameIsTextual) {
  char current[1024];
  ASSERT_TRUE(p::currentFolder(current, sizeof current));
  std::string expected = std::string(current);
  // The separator is added only when the current folder does not already end with one, as a root
  // folder does, so it is never doubled.
  if (expected.back() != sep) expected += sep;
  expected += std::string("a") + sep + "c";
  std::string relative = std::string("a") + sep + "." + sep + "b" + sep + ".." + sep + "c";
  char full[1024];
  ASSERT_TRUE(p::fullPathName(relative.c_str(), full, sizeof full));
  EXPECT_EQ(std::string(full), expected);
  // A trailing separator stays.
  ASSERT_TRUE(p::fullPathName((relative + sep).c_str(), full, sizeof full));
  EXPECT_EQ(std::string(full), expected + sep);
  // A four-byte buffer is too small for the full path, so the call fails.
  EXPECT_FALSE(p::fullPathName(relative.c_str(), full, 4));
}

// The current folder is saved first and restored before the temporary-folder checks, so later
// tests run in the original folder.
TEST(PlatformPaths, CurrentAndTemporaryFolders) {
  ScratchFolder folder;
  char saved[1024];
  ASSERT_TRUE(p::currentFolder(saved, sizeof saved));
  ASSERT_TRUE(p::createDirectory(folder.path("cwd").c_str(), nullptr));
  ASSERT_TRUE(p::setCurrentFolder(folder.path("cwd").c_str(), nullptr));
  char now[1024];
  ASSERT_TRUE(p::currentFolder(now, sizeof now));
  // Compared with equivalent rather than by text, since the reported form of the path may be
  // spelled differently.
  EXPECT_TRUE(std::filesystem::equivalent(now, folder.path("cwd")));
  // Changing to a missing folder fails.
  EXPECT_FALSE(p::setCurrentFolder(folder.path("missing").c_str(), nullptr));
  ASSERT_TRUE(p::setCurrentFolder(saved, nullptr));

  char temp[1024];
  ASSERT_TRUE(p::tempFolder(temp, sizeof temp));
  // The temporary folder is returned with a trailing separator.
  EXPECT_EQ(temp[std::strlen(temp) - 1], sep);
  EXPECT_TRUE(std::filesystem::is_directory(temp));
  // A two-byte buffer cannot hold the path.
  EXPECT_FALSE(p::tempFolder(temp, 2));
}

TEST(PlatformProcess, ModulePathEnvironmentAndVersion) {
  char path[1024];
  ASSERT_TRUE(p::modulePath(path, sizeof path));
  std::string module = std::filesystem::path(path).filename().string();
  // Only the first ten characters are compared, so any suffix after the name is allowed.
  EXPECT_EQ(module.substr(0, 10), "unit_tests");
  EXPECT_FALSE(p::modulePath(path, 4));

  char value[8];
  ASSERT_TRUE(p::setEnvironmentVariable("YEL_PLATFORM_TEST", "value"));
  ASSERT_TRUE(p::getEnvironmentVariable("YEL_PLATFORM_TEST", value, sizeof value));
  EXPECT_STREQ(value, "value");
  EXPECT_FALSE(p::getEnvironmentVariable("YEL_PLATFORM_TEST", value, 5));  // no room for the NUL
  // A null value removes the variable, so reading it again fails.
  ASSERT_TRUE(p::setEnvironmentVariable("YEL_PLATFORM_TEST", nullptr));
  EXPECT_FALSE(p::getEnvironmentVariable("YEL_PLATFORM_TEST", value, sizeof value));

  EXPECT_GE(p::systemMajorVersion(), 5);  // NT family: the wide calls are used
}

#ifdef _WIN32
// Windows keeps share modes: a file held open for writing can be opened for reading only by a
// caller that shares writing. (POSIX has no share modes; the flags have no effect there.)
TEST(PlatformFiles, ShareWriteIsNeededToReadAFileBeingWritten) {
  // The writer holds the file open; a reader that does not share writing gets
  // errorSharingViolation, and one that does share writing gets a handle.
  ScratchFolder folder;
  std::string name = folder.path("busy.txt");
  p::FileHandle writer = p::createFile(name.c_str(), nullptr);
  ASSERT_NE(writer, p::invalidFileHandle);
  EXPECT_EQ(p::openFile(name.c_str(), nullptr, false, false), p::invalidFileHandle);
  EXPECT_EQ(p::lastError(), p::errorSharingViolation);
  p::FileHandle reader = p::openFile(name.c_str(), nullptr, false, true);
  EXPECT_NE(reader, p::invalidFileHandle);
  p::closeFile(reader);
  p::closeFile(writer);
}
#endif

}  // namespace
}  // namespace yel
