// The platform calls beneath the destination. Links planted in the destination (on the way to a
// name, at the name, dangling, to folders, hard links) are never followed by any call, and nothing
// outside the destination changes; ordinary entries behave as the calls by name do. On POSIX every
// case runs twice: with openat2 and with the walk from folder to folder that replaces it on older
// kernels.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "unit/link_fixture.h"
#ifndef _WIN32
#include "platform/posix/posix_support.h"
#endif

namespace yel {
namespace {

namespace fs = std::filesystem;
namespace p = platform;
using testing::LinkFixture;
using testing::nativeName;
using testing::Planted;
using testing::ScratchFolder;

// Passed by address as the write time, and in everyCall as the access time too;
// OrdinaryEntriesBehaveAsByName reads the write time back through writeTimeOf and expects exactly
// this value.
constexpr uint64_t aTime = 132600000000000000ULL;  // 2021-03-08, whole seconds

// One call beneath the destination, reduced to whether it succeeded.
struct Call {
  // Label streamed into each failure message, so a failed expectation names the call as well as
  // the name that was tried.
  const char* what;
  // Takes the name in native form and reports only success; the tests then read lastError to see
  // why a call failed.
  std::function<bool(const char*)> run;
};

// Reduces createFileBeneath to a bool and closes the handle at once, so no open handle is left
// behind while a loop moves on to the next call or name.
bool createAndClose(const char* name) {
  p::FileHandle handle = p::createFileBeneath(name, nullptr);
  if (handle == p::invalidFileHandle) return false;
  p::closeFile(handle);
  return true;
}

// Does the same for createNewFileBeneath; it is used in everyCall and again as the control case in
// NewFileNeverOpensWhatStandsThere.
bool createNewAndClose(const char* name) {
  p::FileHandle handle = p::createNewFileBeneath(name, nullptr);
  if (handle == p::invalidFileHandle) return false;
  p::closeFile(handle);
  return true;
}

// Built once as a function-local static. Each of the ten calls puts the name under test in a
// different role: renameFrom uses it as the source with a fixed target "renamed", and renameTo
// renames a fixed "source" onto it. The wide argument is always nullptr, so only the narrow path
// is exercised.
const std::vector<Call>& everyCall() {
  static const std::vector<Call> calls = {
      {"getAttributes", [](const char* n) { return p::getAttributesBeneath(n, nullptr) != p::invalidAttributes; }},
      {"createFile", createAndClose},
      {"createNewFile", createNewAndClose},
      {"renameFrom", [](const char* n) { return p::renameBeneath(n, nullptr, "renamed", nullptr); }},
      {"renameTo", [](const char* n) { return p::renameBeneath("source", nullptr, n, nullptr); }},
      {"createDirectory", [](const char* n) { return p::createDirectoryBeneath(n, nullptr); }},
      {"deleteFile", [](const char* n) { return p::deleteFileBeneath(n, nullptr); }},
      {"deleteTree", [](const char* n) { return p::deleteTreeBeneath(n, nullptr); }},
      {"setAttributes", [](const char* n) { return p::setAttributesBeneath(n, nullptr, p::attributeReadOnly); }},
      {"setTimes", [](const char* n) { return p::setTimesBeneath(n, nullptr, &aTime, nullptr, &aTime); }},
  };
  return calls;
}

// Reads the write time through a folder search rather than a beneath call, so the check does not
// depend on the calls under test. The path is widened byte by byte. Because entry is
// zero-initialised, a failed search returns 0, and the caller's comparison fails instead of
// reading an unset value.
uint64_t writeTimeOf(const std::string& path) {
  p::FoundEntry entry{};
  std::u16string wide(path.begin(), path.end());
  p::SearchHandle handle = p::findFirst(wide.c_str(), &entry);
  EXPECT_NE(handle, p::invalidSearchHandle) << path;
  p::findClose(handle);
  return entry.writeTime;
}

// Parameter: whether openat2 may be used (POSIX); Windows has one way only.
class BeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  // On POSIX the parameter chooses between openat2 and the folder-by-folder walk, before the test
  // body runs.
  void SetUp() override {
#ifndef _WIN32
    p::posix::allowOpenat2(GetParam());
#endif
  }
  // Puts openat2 back after each case, so tests that run after this suite do not inherit the walk
  // setting.
  void TearDown() override {
#ifndef _WIN32
    p::posix::allowOpenat2(true);
#endif
  }
  // Maps a name beneath the destination to its path in the scratch folder. Checks made through
  // std::filesystem go by that path and so bypass the calls under test.
  std::string dest(const std::string& name) const { return links.scratch.path("dest/" + name); }

  // Supplies the scratch folder with its dest and outside parts, plants links, and checks that
  // nothing outside changed.
  LinkFixture links;
};

// When a link cannot be planted, plantOrSkip returns false and the test ends at once, before any
// call is made.
TEST_P(BeneathTest, LinkOnTheWayStopsEveryCall) {
  if (!links.plantOrSkip(Planted::folderLink, "link")) return;
  if (!links.plantOrSkip(Planted::danglingLink, "dangling")) return;
  // "real" is an ordinary folder, so the link under it sits one level down; this shows that a link
  // is caught at any component of the name, not only the first.
  fs::create_directories(dest("real"));
  if (!links.plantOrSkip(Planted::folderLink, "real/deeper")) return;
  // Names that exist through the link, that would be created through it, and deeper down.
  for (const char* name : {"link/inner.txt", "link/new.txt", "dangling/new.txt", "real/deeper/inner.txt",
                           "real/deeper/sub/x"}) {
    // Five names times ten calls gives fifty checks. Each must fail with errorStoppedAtLink,
    // including "dangling/new.txt", where following the link would create an entry at its target.
    for (const Call& call : everyCall()) {
      // Cleared first, so an error left by the previous iteration cannot satisfy the expectation
      // below.
      p::setLastError(0);
      EXPECT_FALSE(call.run(nativeName(name).c_str())) << call.what << " " << name;
      EXPECT_EQ(p::lastError(), p::errorStoppedAtLink) << call.what << " " << name;
    }
  }
  // Confirms that no link target outside the destination was created, changed or removed by any of
  // the fifty attempts.
  links.expectOutsideUnchanged();
}

// The attribute query must report the reparse-point bit of the link itself, without following it.
// Changing attributes or times is refused with errorStoppedAtLink, and creating a folder under the
// link's name fails.
TEST_P(BeneathTest, LinkAtTheNameIsAnEntryOfItsOwn) {
  for (Planted kind : {Planted::fileLink, Planted::danglingLink, Planted::folderLink}) {
    // Tags each failure with the kind of link, since one body runs for all three kinds.
    SCOPED_TRACE(plantedName(kind));
    // A return here ends the whole test, so the kinds after a failed plant are not tried either.
    if (!links.plantOrSkip(kind, "link")) return;
    EXPECT_NE(p::getAttributesBeneath("link", nullptr) & p::attributeReparsePoint, 0u);
    EXPECT_FALSE(p::setAttributesBeneath("link", nullptr, p::attributeReadOnly));
    EXPECT_EQ(p::lastError(), p::errorStoppedAtLink);
    EXPECT_FALSE(p::setTimesBeneath("link", nullptr, &aTime, nullptr, nullptr));
    EXPECT_EQ(p::lastError(), p::errorStoppedAtLink);
    EXPECT_FALSE(p::createDirectoryBeneath("link", nullptr));

    // Creating replaces the link by a file of its own.
    p::FileHandle file = p::createFileBeneath("link", nullptr);
    // ASSERT stops the test here, because writeFile and closeFile below need a valid handle.
    ASSERT_NE(file, p::invalidFileHandle);
    uint32_t done = 0;
    EXPECT_TRUE(p::writeFile(file, "new", 3, &done));
    p::closeFile(file);
    // The name is now an ordinary file holding "new"; the outside check further down shows the
    // link's target did not receive the write.
    EXPECT_FALSE(links.isLink("link"));
    EXPECT_EQ(ScratchFolder::readPath(dest("link")), "new");
    EXPECT_EQ(p::getAttributesBeneath("link", nullptr) & p::attributeReparsePoint, 0u);
    // Removed so the next kind can plant "link" again.
    fs::remove(dest("link"));
    links.expectOutsideUnchanged();
  }
}

// deleteFile and deleteTree must both remove only the link. symlink_status is used so that a
// dangling link, or a link to a folder, still counts as present until it is removed.
TEST_P(BeneathTest, DeletingALinkRemovesTheLinkOnly) {
  for (Planted kind : {Planted::fileLink, Planted::danglingLink, Planted::folderLink}) {
    SCOPED_TRACE(plantedName(kind));
    if (!links.plantOrSkip(kind, "one")) return;
    if (!links.plantOrSkip(kind, "two")) return;
    EXPECT_TRUE(p::deleteFileBeneath("one", nullptr));
    EXPECT_TRUE(p::deleteTreeBeneath("two", nullptr));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest("one"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest("two"))));
    links.expectOutsideUnchanged();
  }
}

// Setting attributes or times is refused for a hard link. createFileBeneath must give a new file:
// dest reads "new" while the outside copy stays as it was.
TEST_P(BeneathTest, HardLinkIsReplacedNotWrittenThrough) {
  if (!links.plantOrSkip(Planted::hardLink, "hard.txt")) return;
  // Its mode and times are those of the file outside too.
  EXPECT_FALSE(p::setAttributesBeneath("hard.txt", nullptr, p::attributeReadOnly));
  EXPECT_FALSE(p::setTimesBeneath("hard.txt", nullptr, &aTime, nullptr, nullptr));
  p::FileHandle file = p::createFileBeneath("hard.txt", nullptr);
  ASSERT_NE(file, p::invalidFileHandle);
  uint32_t done = 0;
  EXPECT_TRUE(p::writeFile(file, "new", 3, &done));
  p::closeFile(file);
  EXPECT_EQ(ScratchFolder::readPath(dest("hard.txt")), "new");
  links.expectOutsideUnchanged();
}

// A new file is made only where nothing stands, whatever a link there points to (or not).
TEST_P(BeneathTest, NewFileNeverOpensWhatStandsThere) {
  // plain.txt is always in taken, so the loop below has something to check even on a system that
  // cannot plant links.
  links.scratch.write("dest/plain.txt", "plain");
  std::vector<std::string> taken = {"plain.txt"};
  for (Planted kind : {Planted::fileLink, Planted::danglingLink, Planted::folderLink, Planted::hardLink}) {
    std::string name = plantedName(kind);
    // plant, not plantOrSkip, is used here, so a kind that cannot be planted is simply left out
    // and the test goes on.
    if (links.plant(kind, name)) taken.push_back(name);
  }
  for (const std::string& name : taken) {
    // Each taken name must be refused with errorAlreadyExists; for a dangling link this means its
    // missing target is not created either.
    EXPECT_EQ(p::createNewFileBeneath(name.c_str(), nullptr), p::invalidFileHandle) << name;
    EXPECT_EQ(p::lastError(), p::errorAlreadyExists) << name;
  }
  EXPECT_EQ(links.scratch.read("dest/plain.txt"), "plain");
  // Control case: a free name is created normally.
  EXPECT_TRUE(createNewAndClose(nativeName("plain-new.txt").c_str()));
  EXPECT_TRUE(fs::exists(dest("plain-new.txt")));
  links.expectOutsideUnchanged();
  // Skips only after all checks have run; a size of 1 means that only plain.txt was tested.
  if (taken.size() == 1) GTEST_SKIP() << "ran without links: this system cannot plant them";
}

// A rename puts the file in place of whatever entry stands at the target, a link or a name of a
// shared file only ever as itself; folders and read-only files keep their place.
TEST_P(BeneathTest, RenameReplacesTheTargetAsAnEntryOfItsOwn) {
  // Counts the kinds actually planted, so the test can be reported as skipped at the end when
  // there were none.
  int planted = 0;
  for (Planted kind : {Planted::fileLink, Planted::danglingLink, Planted::folderLink, Planted::hardLink}) {
    SCOPED_TRACE(plantedName(kind));
    // continue rather than return, so the remaining kinds are still tried after one fails to
    // plant.
    if (!links.plant(kind, "target")) continue;
    ++planted;
    // Written again each round, because the previous rename consumed it.
    links.scratch.write("dest/source", "new");
    EXPECT_TRUE(p::renameBeneath("source", nullptr, "target", nullptr));
    EXPECT_FALSE(links.isLink("target"));
    EXPECT_EQ(links.scratch.read("dest/target"), "new");
    EXPECT_FALSE(fs::exists(dest("source")));
    // Removed so the next kind can plant "target" again.
    fs::remove(dest("target"));
    links.expectOutsideUnchanged();
  }

  // A plain file is replaced; a folder is not, nor a read-only file (as Windows keeps it).
  links.scratch.write("dest/source", "new");
  // An ordinary file holding "old"; the rename must overwrite it with "new".
  links.scratch.write("dest/plain.txt", "old");
  EXPECT_TRUE(p::renameBeneath("source", nullptr, "plain.txt", nullptr));
  EXPECT_EQ(links.scratch.read("dest/plain.txt"), "new");
  links.scratch.write("dest/source", "new");
  fs::create_directories(dest("folder/inner"));
  // Renaming onto a folder fails and leaves the folder and its contents in place; "source" stays
  // behind for the read-only case.
  EXPECT_FALSE(p::renameBeneath("source", nullptr, "folder", nullptr));
  EXPECT_TRUE(fs::is_directory(dest("folder/inner")));
  ASSERT_TRUE(p::setAttributesBeneath("plain.txt", nullptr, p::attributeReadOnly));
  bool replaced = p::renameBeneath("source", nullptr, "plain.txt", nullptr);
  // The read-only bit is cleared right after the attempt, before any expectation can stop the
  // test, so the file is never left read-only.
  ASSERT_TRUE(p::setAttributesBeneath("plain.txt", nullptr, 0));
#ifdef _WIN32
  // Wine running as root lets the kernel allow the replacement; in that case the Windows rule
  // cannot be shown, so the rest is skipped.
  if (replaced) GTEST_SKIP() << "this system lets the user replace read-only files (Wine as root)";
#endif
  EXPECT_FALSE(replaced);
  // On refusal, plain.txt keeps the "new" from the first rename and source is not consumed.
  EXPECT_EQ(p::lastError(), p::errorAccessDenied);
  EXPECT_EQ(links.scratch.read("dest/plain.txt"), "new");
  EXPECT_EQ(links.scratch.read("dest/source"), "new");

  // A link is never what gets renamed.
  if (links.plant(Planted::fileLink, "linked")) {
    // A link used as the rename source is refused with errorStoppedAtLink and stays where it was.
    EXPECT_FALSE(p::renameBeneath("linked", nullptr, "moved", nullptr));
    EXPECT_EQ(p::lastError(), p::errorStoppedAtLink);
    EXPECT_TRUE(links.isLink("linked"));
  }
  links.expectOutsideUnchanged();
  if (planted == 0) GTEST_SKIP() << "ran without links: this system cannot plant them";
}

// The tree mixes nested folders, a read-only file and, where possible, a folder link, a file link
// and a hard link. deleteTreeBeneath must remove all of it, read-only file included, without
// descending into any link.
TEST_P(BeneathTest, DeleteTreeRemovesEverythingInsideWithoutFollowingLinks) {
  fs::create_directories(dest("tree/sub/deeper"));
  links.scratch.write("dest/tree/sub/b.txt", "b");
  links.scratch.write("dest/tree/locked.txt", "r");
  ASSERT_TRUE(p::setAttributesBeneath(nativeName("tree/locked.txt").c_str(), nullptr, p::attributeReadOnly));
  // && stops at the first plant that fails, so later links are not attempted; in that case the
  // test still runs and is skipped at the end.
  bool linked = links.plant(Planted::folderLink, "tree/sub/folder") &&
                links.plant(Planted::fileLink, "tree/file") &&
                links.plant(Planted::hardLink, "tree/hard");
  EXPECT_TRUE(p::deleteTreeBeneath("tree", nullptr));
  EXPECT_FALSE(fs::exists(dest("tree")));
  // Shows that the targets of the folder link, file link and hard link outside were left as they
  // were.
  links.expectOutsideUnchanged();
  if (!linked) GTEST_SKIP() << "ran without links: this system cannot plant them";
}

// Checks that, with no links present, the beneath calls give the same results and errors as the
// calls by name.
TEST_P(BeneathTest, OrdinaryEntriesBehaveAsByName) {
  EXPECT_TRUE(p::createDirectoryBeneath("a", nullptr));
  // A leading ".", a doubled separator and a trailing separator are all accepted, and the folder
  // lands at a/b; the next line proves this by getting errorAlreadyExists for "a/b".
  EXPECT_TRUE(p::createDirectoryBeneath(nativeName("./a//b/").c_str(), nullptr));
  EXPECT_FALSE(p::createDirectoryBeneath(nativeName("a/b").c_str(), nullptr));
  EXPECT_EQ(p::lastError(), p::errorAlreadyExists);
  EXPECT_EQ(p::getAttributesBeneath(nativeName("a/b").c_str(), nullptr) & p::attributeDirectory,
            p::attributeDirectory);

  // Created, truncated when created again, by narrow and by wide name.
  const std::string file = nativeName("a/b/f.txt");
  // The second content is shorter than the first, so reading back exactly "second" shows that
  // creating an existing file truncates it.
  for (const char* content : {"first version", "second"}) {
    p::FileHandle handle = p::createFileBeneath(file.c_str(), nullptr);
    ASSERT_NE(handle, p::invalidFileHandle);
    uint32_t done = 0;
    EXPECT_TRUE(p::writeFile(handle, content, static_cast<uint32_t>(std::string(content).size()), &done));
    p::closeFile(handle);
  }
  EXPECT_EQ(links.scratch.read("dest/a/b/f.txt"), "second");
  // Built with the native separator and given with a null narrow name, so createFileBeneath must
  // use the wide name.
  std::u16string wide = u"a" + std::u16string(1, static_cast<char16_t>(p::nativeSeparator)) + u"\u00fc.txt";
  p::FileHandle handle = p::createFileBeneath(nullptr, wide.c_str());
  ASSERT_NE(handle, p::invalidFileHandle);
  p::closeFile(handle);
  EXPECT_TRUE(fs::exists(links.scratch.fsPath(u"dest/a/\u00fc.txt")));

  // Times of a file and of a folder.
  for (const char* name : {"a/b/f.txt", "a/b"}) {
    // The same call sets times on a file and on a folder; each is read back through the folder
    // search.
    EXPECT_TRUE(p::setTimesBeneath(nativeName(name).c_str(), nullptr, &aTime, nullptr, nullptr)) << name;
    EXPECT_EQ(writeTimeOf(dest(name)), aTime) << name;
  }

  // Missing names: "file not found" for the last component, "path not found" on the way.
  EXPECT_EQ(p::getAttributesBeneath("missing", nullptr), p::invalidAttributes);
  // A missing last component gives errorFileNotFound; a missing folder on the way, as in the next
  // call, gives errorPathNotFound.
  EXPECT_EQ(p::lastError(), p::errorFileNotFound);
  EXPECT_EQ(p::createFileBeneath(nativeName("none/x.txt").c_str(), nullptr), p::invalidFileHandle);
  EXPECT_EQ(p::lastError(), p::errorPathNotFound);

  // Read-only: kept from deletion and replacement, as by name; folders are not deleted as files.
  EXPECT_FALSE(p::deleteFileBeneath(nativeName("a/b").c_str(), nullptr));
  ASSERT_TRUE(p::setAttributesBeneath(file.c_str(), nullptr, p::attributeReadOnly));
  EXPECT_NE(p::getAttributesBeneath(file.c_str(), nullptr) & p::attributeReadOnly, 0u);
  EXPECT_FALSE(p::deleteFileBeneath(file.c_str(), nullptr));
  EXPECT_EQ(p::lastError(), p::errorAccessDenied);
  // Opening a read-only file to replace it must fail, just as it does by name.
  p::FileHandle replaced = p::createFileBeneath(file.c_str(), nullptr);
#ifdef _WIN32
  if (replaced != p::invalidFileHandle) {
    p::closeFile(replaced);
    GTEST_SKIP() << "this system lets the user write read-only files (Wine as root)";
  }
#endif
  EXPECT_EQ(replaced, p::invalidFileHandle);
  EXPECT_EQ(p::lastError(), p::errorAccessDenied);
  // The refused replacement did not truncate the file.
  EXPECT_EQ(links.scratch.read("dest/a/b/f.txt"), "second");
  // The bit is cleared so that the final delete succeeds and leaves nothing behind.
  ASSERT_TRUE(p::setAttributesBeneath(file.c_str(), nullptr, 0));
  EXPECT_TRUE(p::deleteFileBeneath(file.c_str(), nullptr));
  EXPECT_FALSE(fs::exists(dest("a/b/f.txt")));
}

// Every call must refuse each of these names with errorInvalidName: the empty name, "." and "..",
// names that climb above the destination, a name that leaves it through "a/..", and an absolute
// path, even one that points into the scratch folder.
TEST_P(BeneathTest, NamesThatWouldLeaveTheDestinationAreRefused) {
  std::vector<std::string> names = {"", ".", "..", "../x.txt", "a/../../x.txt", "a/..",
                                    links.scratch.path("outside/target.txt")};
#ifdef _WIN32
  // On Windows these add a root-relative name, a drive-relative name, a UNC path and a name made
  // of three dots.
  for (const char* more : {"\\x.txt", "C:x.txt", "\\\\server\\share\\x.txt", "...\\x.txt"})
    names.push_back(more);
#endif
  for (const std::string& name : names) {
    for (const Call& call : everyCall()) {
      // Cleared before each call, as in LinkOnTheWayStopsEveryCall.
      p::setLastError(0);
      EXPECT_FALSE(call.run(nativeName(name).c_str())) << call.what << " \"" << name << "\"";
      EXPECT_EQ(p::lastError(), p::errorInvalidName) << call.what << " \"" << name << "\"";
    }
  }
  links.expectOutsideUnchanged();
}

// The destination is reached through the link "chosen", which is made the current folder. A link
// above the destination is allowed; only links beneath it are stopped.
TEST_P(BeneathTest, DestinationItselfMayBeReachedThroughALink) {
  std::error_code error;
  fs::create_directory_symlink(links.scratch.path("dest"), links.scratch.path("chosen"), error);
  // Skips when the system cannot create folder links.
  if (error || !fs::is_symlink(links.scratch.path("chosen"))) GTEST_SKIP() << "no links here";
  ASSERT_TRUE(p::setCurrentFolder(links.scratch.path("chosen").c_str(), nullptr));
  EXPECT_TRUE(p::createDirectoryBeneath("sub", nullptr));
  EXPECT_TRUE(createAndClose(nativeName("sub/x.txt").c_str()));
  // The file appears in the real dest folder, reached by going through the link.
  EXPECT_TRUE(fs::exists(dest("sub/x.txt")));
}

#ifdef _WIN32
// Windows has one way of resolving names, so a single instance is run, with the parameter set to
// false.
INSTANTIATE_TEST_SUITE_P(Windows, BeneathTest, ::testing::Values(false));
#else
const auto resolvers = ::testing::Values(true, false);
// Gives the cases the suffixes Openat2 and Walk, so a failure shows which resolver was in use.
std::string resolverName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Openat2" : "Walk";
}
INSTANTIATE_TEST_SUITE_P(Posix, BeneathTest, resolvers, resolverName);
#endif

}  // namespace
}  // namespace yel
