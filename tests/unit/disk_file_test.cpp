// The file layer: output files that never survive a failure half-written, the write-retry
// question, positions, the open-file registry at a fatal end, the name-based operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/disk_file.h"
#include "run/error_reporter.h"
#include "run/run_state.h"
#include "platform/platform.h"
#include "ui/scripted/scripted_interaction.h"
#include "unit/scratch_folder.h"
#include "util/charset.h"
#include "util/time_record.h"

namespace yel {
namespace {

using testing::ScratchFolder;
using platform::SeekOrigin;

// The raw-write seam: the next `failures` writes put `partial` bytes into the file and then fail
// as a full disk does; later writes go through.
struct WriteFault {
  int calls = 0;
  int failures = 0;
  uint32_t partial = 0;
} fault;

bool faultyWrite(platform::FileHandle handle, const void* data, uint32_t size, uint32_t* done) {
  ++fault.calls;
  if (fault.failures == 0) return platform::writeFile(handle, data, size, done);
  --fault.failures;
  // The partial write's own result does not matter: the call as a whole fails.
  static_cast<void>(platform::writeFile(handle, data, std::min(fault.partial, size), done));
  platform::setLastError(platform::errorDiskFull);
  return false;
}

// The raw-read seam: each read delivers at most `piece` bytes, and from call `failFrom` on (when
// not 0) every read fails.
struct ReadFault {
  int calls = 0;
  uint32_t piece = 7;
  int failFrom = 0;
} readFault;

bool shortRead(platform::FileHandle handle, void* buffer, uint32_t size, uint32_t* done) {
  ++readFault.calls;
  if (readFault.failFrom != 0 && readFault.calls >= readFault.failFrom) {
    *done = 0;
    platform::setLastError(platform::errorAccessDenied);
    return false;
  }
  return platform::readFile(handle, buffer, std::min(readFault.piece, size), done);
}

class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.install();
    errorReporter().reset();
    fault = WriteFault{};
    setRawWriteFunction(faultyWrite);
  }
  void TearDown() override {
    setRawWriteFunction(nullptr);
    setRawReadFunction(nullptr);
    DiskFile::closeAll();  // nothing may stay registered for the next test
  }

  ScratchFolder folder;
  ScriptedInteraction ui;
};

TEST_F(DiskFileTest, DestroyingAnOpenOutputFileDeletesIt) {
  std::string output = folder.path("out.bin");
  folder.write("in.txt", "input");
  {
    DiskFile file;
    ASSERT_TRUE(file.create(output.c_str()));
    EXPECT_EQ(file.write("partial", 7), 7u);
    DiskFile reader;
    ASSERT_TRUE(reader.open(folder.path("in.txt").c_str()));
    EXPECT_EQ(DiskFile::registeredCount(), 2);
  }
  EXPECT_FALSE(folder.exists("out.bin"));
  EXPECT_EQ(folder.read("in.txt"), "input");  // read files are only closed
  EXPECT_EQ(DiskFile::registeredCount(), 0);

  // A closed output file is finished and stays.
  {
    DiskFile file;
    ASSERT_TRUE(file.create(output.c_str()));
    file.write("done", 4);
    EXPECT_TRUE(file.close());
  }
  EXPECT_EQ(folder.read("out.bin"), "done");
}

TEST_F(DiskFileTest, AbandonDeletesByTheWideName) {
  const std::u16string leaf = u"\u00e9\u65e5.bin";
  std::u16string wide = folder.widePath(leaf);
  DiskFile file;
  ASSERT_TRUE(file.create(nullptr, wide.c_str()));
  EXPECT_EQ(std::u16string(file.wideName()), wide);
  EXPECT_TRUE(std::filesystem::exists(folder.fsPath(leaf)));
  EXPECT_TRUE(file.abandon());
  EXPECT_FALSE(std::filesystem::exists(folder.fsPath(leaf)));
  EXPECT_FALSE(file.isOpen());
}

struct RetryCase {
  uint32_t partial;  // bytes that reach the file before each failure
  int failures;      // failed writes, each answered with Retry
};

void PrintTo(const RetryCase& c, std::ostream* out) {
  *out << c.failures << " failure(s) after " << c.partial << " byte(s)";
}

class DiskFileRetryTest : public DiskFileTest, public ::testing::WithParamInterface<RetryCase> {};

// Whatever part of the block a failed write left in the file is written over again, so after the
// retries the file holds the block exactly once, after what came before it.
TEST_P(DiskFileRetryTest, RetryLeavesTheBlockOnce) {
  DiskFile file;
  ASSERT_TRUE(file.create(folder.path("out.bin").c_str()));
  ASSERT_EQ(file.write("HEAD", 4), 4u);
  fault.failures = GetParam().failures;
  fault.partial = GetParam().partial;
  ui.retryAnswers.assign(GetParam().failures, true);
  EXPECT_EQ(file.write("0123456789", 10), 10u);
  EXPECT_EQ(ui.questionsAsked, GetParam().failures);
  EXPECT_EQ(file.tell(), 14);
  ASSERT_TRUE(file.close());
  EXPECT_EQ(folder.read("out.bin"), "HEAD0123456789");
  EXPECT_EQ(errorReporter().exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFileRetryTest,
                         ::testing::Values(RetryCase{0, 1}, RetryCase{4, 1}, RetryCase{9, 1},
                                           RetryCase{6, 3}));

TEST_F(DiskFileTest, ZeroByteWriteNeverReachesTheSystemOrAsks) {
  DiskFile file;
  ASSERT_TRUE(file.create(folder.path("out.bin").c_str()));
  fault.failures = 100;
  EXPECT_EQ(file.write("x", 0), 0u);
  EXPECT_EQ(fault.calls, 0);
  EXPECT_EQ(ui.questionsAsked, 0);
}

TEST_F(DiskFileTest, WithoutReportErrorsAFailedWriteReturnsWhatWasWritten) {
  DiskFile file;
  ASSERT_TRUE(file.create(folder.path("out.bin").c_str()));
  file.setReportErrors(false);
  fault.failures = 1;
  fault.partial = 3;
  EXPECT_EQ(file.write("0123456789", 10), 3u);
  EXPECT_EQ(ui.questionsAsked, 0);
  EXPECT_EQ(platform::lastError(), platform::errorDiskFull);
}

using DiskFileDeathTest = DiskFileTest;

// Cancel in the retry question ends the run with the write-error code, and the half-written
// output file is gone.
TEST_F(DiskFileDeathTest, CancelledWriteRetryEndsWithCode5AndDeletesTheOutput) {
  std::string output = folder.path("out.bin");
  EXPECT_EXIT(
      {
        DiskFile file;
        ASSERT_TRUE(file.create(output.c_str()));
        file.write("HEAD", 4);
        fault.failures = 1;
        fault.partial = 2;
        file.write("0123456789", 10);  // no retry answer: Cancel
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_FALSE(folder.exists("out.bin"));
}

// What the process-end hook sees of the registry: the fatal end must have emptied it and closed
// the file that was only being read before the process ends.
DiskFile* observedReader = nullptr;
void checkEverythingClosed(int code) {
  bool clean = DiskFile::registeredCount() == 0 && !observedReader->isOpen() && DiskFile::closingAll() == 0;
  platform::exitProcess(clean ? code : 99);
}

TEST_F(DiskFileDeathTest, FatalErrorDeletesOutputClosesOthersAndEndsWithItsCode) {
  folder.write("in.txt", "input");
  std::string outputs[2] = {folder.path("out1.bin"), folder.path("out2.bin")};
  std::string input = folder.path("in.txt");
  EXPECT_EXIT(
      {
        DiskFile first;
        DiskFile second;
        DiskFile reader;
        ASSERT_TRUE(first.create(outputs[0].c_str()));
        first.write("one", 3);
        ASSERT_TRUE(reader.open(input.c_str()));
        ASSERT_TRUE(second.create(outputs[1].c_str()));
        observedReader = &reader;
        setProcessEndHook(checkEverythingClosed);
        errorReporter().setErrorCode(exitDataError);
        errorReporter().raiseFatal(exitFatal);  // the code given here, not the merged 3
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_FALSE(folder.exists("out1.bin"));
  EXPECT_FALSE(folder.exists("out2.bin"));
  EXPECT_EQ(folder.read("in.txt"), "input");
}

TEST_F(DiskFileDeathTest, ReadFailureEndsWithCode2) {
  folder.write("in.txt", "input");
  std::string input = folder.path("in.txt");
  EXPECT_EXIT(
      {
        DiskFile file;
        ASSERT_TRUE(file.open(input.c_str()));
        file.close();
        char buffer[4];
        static_cast<void>(file.read(buffer, sizeof buffer));  // the handle is gone: the read fails
      },
      ::testing::ExitedWithCode(2), "");
}

TEST_F(DiskFileTest, QuietFailuresReturnToTheCaller) {
  DiskFile file;
  file.setReportErrors(false);
  char buffer[4];
  EXPECT_EQ(file.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(file.tell(), -1);
  EXPECT_EQ(file.readByte(), 0);
  EXPECT_TRUE(ui.lines.empty());
}

// A system read may deliver less than asked: a read goes on until the request is met or the file
// ends. A failure after some bytes returns those; the next read meets the failure.
TEST_F(DiskFileTest, ReadsGoOnUntilTheRequestIsMetOrTheFileEnds) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
  folder.write("in.txt", text);
  readFault = ReadFault{};
  setRawReadFunction(shortRead);
  DiskFile file;
  file.setReportErrors(false);
  ASSERT_TRUE(file.open(folder.path("in.txt").c_str()));
  std::string buffer(2000, '\0');
  EXPECT_EQ(file.read(buffer.data(), 600), 600);
  EXPECT_EQ(readFault.calls, (600 + 6) / 7);
  EXPECT_EQ(file.read(buffer.data() + 600, 1400), 400);  // the end of the file
  EXPECT_EQ(buffer.substr(0, 1000), text);
  EXPECT_EQ(file.read(buffer.data(), 10), 0);

  ASSERT_TRUE(file.seek(0));
  readFault.failFrom = readFault.calls + 3;
  EXPECT_EQ(file.read(buffer.data(), 100), 14);
  EXPECT_EQ(buffer.substr(0, 14), text.substr(0, 14));
  EXPECT_EQ(file.read(buffer.data(), 100), -1);
  EXPECT_TRUE(ui.lines.empty());
}

TEST_F(DiskFileTest, CloseAllHandlesEveryRegisteredFile) {
  folder.write("in.txt", "input");
  DiskFile output, reader;
  ASSERT_TRUE(output.create(folder.path("out.bin").c_str()));
  ASSERT_TRUE(reader.open(folder.path("in.txt").c_str()));
  EXPECT_TRUE(DiskFile::closeAll());
  EXPECT_FALSE(output.isOpen());
  EXPECT_FALSE(reader.isOpen());
  EXPECT_FALSE(output.reportErrors());
  EXPECT_FALSE(folder.exists("out.bin"));
  EXPECT_TRUE(folder.exists("in.txt"));
  EXPECT_EQ(DiskFile::registeredCount(), 0);
  EXPECT_EQ(DiskFile::closingAll(), 0);
}

// 256 slots: a further open file works but is not registered, so closeAll leaves it alone.
TEST_F(DiskFileTest, RegistryHoldsAtMost256Files) {
  folder.write("in.txt", "input");
  std::string input = folder.path("in.txt");
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i < 257; ++i) {
    files.push_back(std::make_unique<DiskFile>());
    ASSERT_TRUE(files.back()->open(input.c_str())) << i;
  }
  EXPECT_EQ(DiskFile::registeredCount(), 256);
  EXPECT_TRUE(DiskFile::closeAll());
  EXPECT_FALSE(files[255]->isOpen());
  EXPECT_TRUE(files[256]->isOpen());
  EXPECT_EQ(files[256]->readByte(), 'i');
}

TEST_F(DiskFileTest, ReopeningAnOpenObjectReleasesTheOldHandle) {
  folder.write("a.txt", "A");
  folder.write("b.txt", "B");
  DiskFile file;
  ASSERT_TRUE(file.open(folder.path("a.txt").c_str()));
  ASSERT_TRUE(file.open(folder.path("b.txt").c_str()));
  EXPECT_EQ(DiskFile::registeredCount(), 1);
  EXPECT_EQ(file.closeCount(), 1u);
  EXPECT_EQ(file.readByte(), 'B');
}

TEST_F(DiskFileTest, NamesThatDoNotFitAreRefusedNotCut) {
  std::string longName = folder.path(std::string(1100, 'n'));
  DiskFile file;
  EXPECT_FALSE(file.create(longName.c_str()));
  EXPECT_EQ(platform::lastError(), platform::errorFilenameTooLong);
  EXPECT_FALSE(file.open(longName.c_str()));
  EXPECT_EQ(DiskFile::registeredCount(), 0);
}

TEST_F(DiskFileTest, OpenAndCreateFailuresAreReportedAsTheTableSays) {
  std::string missing = folder.path("missing.txt");
  DiskFile file;
  EXPECT_FALSE(file.open(missing.c_str()));
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_FALSE(file.openOrReport(missing.c_str()));
  EXPECT_EQ(errorReporter().exitCode(), 0);  // no code for an open failure

  std::string uncreatable = folder.path("nofolder/new.txt");
  EXPECT_FALSE(file.createOrReport(uncreatable.c_str()));
  EXPECT_EQ(errorReporter().exitCode(), exitCreateError);
  EXPECT_EQ(ui.linesOf(ScriptedInteraction::Line::error),
            (std::vector<std::string>{"Cannot open " + missing, "Cannot create " + uncreatable}));
  EXPECT_FALSE(file.isOpen());
}

TEST_F(DiskFileTest, SeekOnAClosedFileSucceedsWithoutEffect) {
  DiskFile file;
  EXPECT_TRUE(file.seek(12345));
  EXPECT_TRUE(file.seek(-5, SeekOrigin::end));
  EXPECT_TRUE(ui.lines.empty());
}

TEST_F(DiskFileTest, PositionsLengthAndTruncation) {
  folder.write("data.bin", "0123456789");
  DiskFile file;
  ASSERT_TRUE(file.open(folder.path("data.bin").c_str(), nullptr, true));
  ASSERT_TRUE(file.seek(-3, SeekOrigin::end));  // made absolute: 7
  EXPECT_EQ(file.tell(), 7);
  ASSERT_TRUE(file.seek(-2, SeekOrigin::current));
  EXPECT_EQ(file.tell(), 5);
  EXPECT_EQ(file.length(), 10);
  EXPECT_EQ(file.tell(), 5);  // length leaves the position alone
  EXPECT_EQ(file.readByte(), '5');
  file.truncateAt(4);
  EXPECT_EQ(file.tell(), 0);
  EXPECT_EQ(file.length(), 4);
  char buffer[16];
  EXPECT_EQ(file.read(buffer, sizeof buffer), 4);
  EXPECT_EQ(file.read(buffer, sizeof buffer), 0);  // end of file
}

TEST_F(DiskFileTest, SavedPositionRestoresUnlessTheFileWasClosed) {
  folder.write("data.bin", "0123456789");
  std::string name = folder.path("data.bin");
  DiskFile file;
  ASSERT_TRUE(file.open(name.c_str()));
  file.seek(6);
  {
    SavedPosition saved(&file);
    file.seek(2);
  }
  EXPECT_EQ(file.tell(), 6);
  {
    SavedPosition saved(&file);
    file.close();
    ASSERT_TRUE(file.open(name.c_str()));  // another file as far as positions go
    file.seek(3);
  }
  EXPECT_EQ(file.tell(), 3);
}

// Folders of a path are made from the top down; with lastIsFile the last name is left to the
// caller, and a trailing separator asks for no further folder.
struct PathCase {
  const char* path;
  bool lastIsFile;
  std::vector<std::string> folders;
  std::vector<std::string> absent;
  FolderResult result;
};

void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.path << (c.lastIsFile ? " (last is a file)" : "");
}

class CreatePathTest : public DiskFileTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(CreatePathTest, CreatesEveryLevel) {
  const PathCase& c = GetParam();
  std::string path = folder.path(c.path);
  EXPECT_EQ(createPath(path.c_str(), nullptr, c.lastIsFile), c.result);
  for (const std::string& name : c.folders) EXPECT_TRUE(folder.isFolder(name)) << name;
  for (const std::string& name : c.absent) EXPECT_FALSE(folder.exists(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreatePathTest,
    ::testing::Values(PathCase{"a/b/c", false, {"a", "a/b", "a/b/c"}, {}, FolderResult::created},
                      PathCase{"a/b/file.txt", true, {"a", "a/b"}, {"a/b/file.txt"}, FolderResult::created},
                      PathCase{"a/b/", false, {"a", "a/b"}, {}, FolderResult::created},
                      PathCase{"single", true, {}, {"single"}, FolderResult::failed}));

TEST_F(DiskFileTest, CreatePathWithAWidePath) {
  const std::u16string relative = u"\u00fc/\u65e5\u672c/\u0436";
  std::u16string wide = folder.widePath(relative);
  EXPECT_EQ(createPath("ignored", wide.c_str(), false), FolderResult::created);
  EXPECT_TRUE(std::filesystem::is_directory(folder.fsPath(relative)));
  // Existing folders fail to be created again; that is the result of the last one.
  EXPECT_EQ(createPath("ignored", wide.c_str(), false), FolderResult::failed);
}

// Wine accepts read-only for a folder and drops it; Windows keeps it. The POSIX layer leaves
// folders writable: there, no write bit would refuse the files to be created inside, which
// read-only never does on Windows.
bool keepsReadOnlyFolders(uint32_t attributesAfterSetting) {
#ifdef _WIN32
  return (attributesAfterSetting & platform::attributeReadOnly) != 0;
#else
  EXPECT_EQ(attributesAfterSetting & platform::attributeReadOnly, 0u);
  return false;
#endif
}
const char* const ignoredReadOnly = "this system ignores read-only on folders (Wine, POSIX)";

TEST_F(DiskFileTest, CreateFolderTellsAMissingParent) {
  EXPECT_EQ(createFolder(folder.path("none/x").c_str(), nullptr, 0), FolderResult::parentMissing);
  EXPECT_EQ(createFolder(folder.path("ro").c_str(), nullptr, platform::attributeReadOnly), FolderResult::created);
  uint32_t attributes = getAttributes(folder.path("ro").c_str());
  EXPECT_TRUE(isFolderAttribute(attributes));
  EXPECT_FALSE(isFolderAttribute(platform::invalidAttributes));
  EXPECT_FALSE(isFolderAttribute(platform::attributeReadOnly));
  EXPECT_FALSE(fileExists(folder.path("none").c_str()));
  EXPECT_TRUE(fileExists(folder.path("ro").c_str()));
  if (!keepsReadOnlyFolders(attributes)) GTEST_SKIP() << ignoredReadOnly;
  EXPECT_NE(attributes & platform::attributeReadOnly, 0u);  // the attributes were applied
}

TimeRecord recordOf(uint64_t fileTime) {
  TimeRecord record{};
  EXPECT_TRUE(fileTimeToRecord(record, fileTime));
  return record;
}

uint64_t writeTimeOf(const std::string& name) {
  platform::FoundEntry entry;
  std::u16string wide(name.begin(), name.end());
  platform::SearchHandle handle = platform::findFirst(wide.c_str(), &entry);
  EXPECT_NE(handle, platform::invalidSearchHandle) << name;
  platform::findClose(handle);
  return entry.writeTime;
}

// Read-only entries get their times and stay read-only (the attributes are cleared only for the
// call): a file, and a folder where the system keeps read-only on folders.
TEST_F(DiskFileTest, SetTimesByNameKeepsReadOnlyEntriesReadOnly) {
  const uint64_t time = 131500000001234567ULL;
  TimeRecord modified = recordOf(time);
  TimeRecord none{};  // year 0: left as it is
  std::string file = folder.path("ro.txt");
  folder.write("ro.txt", "r");
  ASSERT_TRUE(setAttributes(file.c_str(), nullptr, platform::attributeReadOnly));
  setTimesByName(file.c_str(), nullptr, &modified, &none, nullptr);
  EXPECT_EQ(writeTimeOf(file), time);
  EXPECT_NE(getAttributes(file.c_str()) & platform::attributeReadOnly, 0u);

  std::string name = folder.path("ro");
  ASSERT_EQ(createFolder(name.c_str(), nullptr, platform::attributeReadOnly), FolderResult::created);
  if (!keepsReadOnlyFolders(getAttributes(name.c_str()))) GTEST_SKIP() << ignoredReadOnly;
  setTimesByName(name.c_str(), nullptr, &modified, &none, nullptr);
  EXPECT_EQ(writeTimeOf(name), time);
  EXPECT_NE(getAttributes(name.c_str()) & platform::attributeReadOnly, 0u);
}

TEST_F(DiskFileTest, SetTimesOnTheOpenFileRoundTrips) {
  std::string name = folder.path("timed.bin");
  const uint64_t time = 132600000009876543ULL;
  TimeRecord modified = recordOf(time);
  {
    DiskFile file;
    ASSERT_TRUE(file.create(name.c_str()));
    file.write("t", 1);
    EXPECT_TRUE(file.setTimes(&modified, nullptr, nullptr));
    ASSERT_TRUE(file.close());
  }
  EXPECT_EQ(writeTimeOf(name), time);
}

TEST_F(DiskFileTest, FullPathNameFallsBackToTheName) {
  char full[maxPathLength];
  std::string name = folder.path("x");
  EXPECT_STREQ(fullPathName(name.c_str(), full), name.c_str());
  EXPECT_STREQ(fullPathName("", full), "");  // the system refuses an empty name: copied as it is
}

TEST_F(DiskFileTest, AttributesOfAnOpenFileByItsNames) {
  DiskFile file;
  ASSERT_TRUE(file.create(folder.path("a.txt").c_str()));
  EXPECT_TRUE(file.setAttributes(platform::attributeReadOnly));
  ASSERT_TRUE(file.close());
  EXPECT_FALSE(deleteFile(folder.path("a.txt").c_str()));
  EXPECT_TRUE(clearAttributes(folder.path("a.txt").c_str()));
  EXPECT_TRUE(deleteFile(folder.path("a.txt").c_str()));
}

// ---- Temporary output --------------------------------------------------------------------------

// Extraction output is named relative to the destination, the current folder: here the scratch
// folder. Every name of the folder is listed with its content, so a test sees what is left.
class TemporaryOutputTest : public DiskFileTest {
 protected:
  void SetUp() override {
    DiskFileTest::SetUp();
    ASSERT_TRUE(platform::currentFolder(saved_, sizeof saved_));
    ASSERT_TRUE(platform::setCurrentFolder(folder.path().c_str(), nullptr));
  }
  void TearDown() override {
    EXPECT_TRUE(platform::setCurrentFolder(saved_, nullptr));
    DiskFileTest::TearDown();
  }
  std::map<std::string, std::string> contents() const { return ScratchFolder::contentsOf(folder.path()); }

 private:
  char saved_[4096] = {};
};

std::string nativeName(std::string name) {
  std::replace(name.begin(), name.end(), '/', platform::nativeSeparator);
  return name;
}

TEST_F(TemporaryOutputTest, OutputTakesItsNameOnlyAtCommit) {
  std::filesystem::create_directories(folder.path("sub"));
  folder.write("sub/x.bin", "old");
  struct Case {
    std::string name, temporary;
  };
  const std::string longPart(250, 'n');  // one the system cannot carry with the suffix too
  for (const Case& c : {Case{"out.txt", ".out.txt.yeltmp"}, Case{"sub/x.bin", "sub/.x.bin.yeltmp"},
                        Case{longPart, ".yeltmp"}}) {
    SCOPED_TRACE(c.name.substr(0, 20));
    auto before = contents();
    DiskFile file;
    ASSERT_TRUE(file.createTemporary(nativeName(c.name).c_str()));
    EXPECT_EQ(std::string(file.name()), nativeName(c.temporary));
    EXPECT_EQ(file.write("new data", 8), 8u);
    // While it is written the name holds what it held, and the data stands beside it.
    auto during = before;
    during[c.temporary] = "new data";
    EXPECT_EQ(contents(), during);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(std::string(file.name()), nativeName(c.name));
    auto after = before;
    after[c.name] = "new data";
    EXPECT_EQ(contents(), after);
  }
}

TEST_F(TemporaryOutputTest, TemporaryNameNeverTakesWhatStandsThere) {
  folder.write(".out.txt.yeltmp", "someone's");
  folder.write(".out.txt.yeltmp1", "someone else's");
  DiskFile file;
  ASSERT_TRUE(file.createTemporary("out.txt"));
  EXPECT_STREQ(file.name(), ".out.txt.yeltmp2");
  file.write("mine", 4);
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(contents(), (std::map<std::string, std::string>{{".out.txt.yeltmp", "someone's"},
                                                           {".out.txt.yeltmp1", "someone else's"},
                                                           {"out.txt", "mine"}}));
}

// Short of commit, every way out deletes the temporary file and leaves the name as it was; a
// commit that cannot put the file in place (a folder holds the name) deletes it too.
TEST_F(TemporaryOutputTest, EveryWayOutButCommitLeavesTheNameAsItWas) {
  folder.write("out.txt", "old");
  std::filesystem::create_directories(folder.path("taken"));
  const std::map<std::string, std::string> before = contents();
  struct Case {
    const char* what;
    const char* name;
    std::function<void(DiskFile&)> end;
  };
  const Case cases[] = {
      {"abandon", "out.txt", [](DiskFile& f) { EXPECT_TRUE(f.abandon()); }},
      {"destruction", "out.txt", [](DiskFile&) {}},
      {"closeAll", "out.txt", [](DiskFile&) { EXPECT_TRUE(DiskFile::closeAll()); }},
      {"failed commit", "taken", [](DiskFile& f) { EXPECT_FALSE(f.commit()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      DiskFile file;
      ASSERT_TRUE(file.createTemporary(c.name));
      file.write("partial", 7);
      c.end(file);
    }
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(DiskFile::registeredCount(), 0);
  }
}

// What the process-end hook of the next test checks: the file being replaced kept its content,
// no temporary file stayed, and the write error, if shown, named the file the user knows.
const ScratchFolder* endFolder = nullptr;
const ScriptedInteraction* endUi = nullptr;
void checkOutputAfterFatalEnd(int code) {
  auto errors = endUi->linesOf(ScriptedInteraction::Line::error);
  bool named = code != exitWriteError ||
               (errors.size() == 1 && errors[0].find("Write error in the file out.txt.") == 0);
  bool kept = ScratchFolder::contentsOf(endFolder->path()) ==
              std::map<std::string, std::string>{{"out.txt", "old"}};
  platform::exitProcess(named && kept ? code : 99);
}

using TemporaryOutputDeathTest = TemporaryOutputTest;

// A failed write answered with Cancel ends the run with the write-error code; a stop request
// that ended the question (Ctrl-C, a stop signal) is a user break. Either way the temporary
// output is deleted and the file it was to replace stays as it was.
TEST_F(TemporaryOutputDeathTest, CancelledWriteRetryDeletesOnlyTheTemporaryOutput) {
  folder.write("out.txt", "old");
  for (bool stopRequested : {false, true}) {
    SCOPED_TRACE(stopRequested ? "stop requested" : "Cancel");
    EXPECT_EXIT(
        {
          endFolder = &folder;
          endUi = &ui;
          setProcessEndHook(checkOutputAfterFatalEnd);
          DiskFile file;
          ASSERT_TRUE(file.createTemporary("out.txt"));
          file.write("HEAD", 4);
          fault.failures = 1;
          if (stopRequested) requestCancel();
          file.write("0123456789", 10);  // no retry answer: Cancel
        },
        ::testing::ExitedWithCode(stopRequested ? exitUserBreak : exitWriteError), "");
  }
}

}  // namespace
}  // namespace yel
