// Installers end to end, as real processes: yelpack packs a folder and builds an installer from
// the Linux module; the installer runs in a fresh folder, answers come through standard input, and
// the test looks at what landed on disk, what was printed and the exit code.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/block_format.h"
#include "crypt/crc32.h"
#include "e2e/process_runner.h"
#include "pack/archive_writer.h"
#include "run/messages.h"
#include "unit/scratch_folder.h"

namespace yel::testing {
namespace {

namespace fs = std::filesystem;

const std::string yelpackPath = YEL_YELPACK_PATH;
const std::string modulePath = YEL_YELSFX_PATH;

std::string readAll(const fs::path& file) { return ScratchFolder::readPath(file); }

// What a run that is not silent is answered first: Install, then Enter at the destination, which
// keeps the proposed folder (the current one).
const std::string installAnswers = "\n\n";

// An installer finds its archive only within the first 524272 bytes of its file. The module of a
// sanitizer build is several times larger than a real one: there the installer tests are skipped
// (the same extraction code runs under the sanitizers through yelpack x and the unit tests).
bool moduleFits() { return fs::file_size(modulePath) + 1024 < block::lastMarkerOffset; }
#define REQUIRE_INSTALLER() \
  if (!moduleFits()) GTEST_SKIP() << modulePath << " is too large to carry an archive in this build"

void writeAll(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// A file's content as a short fingerprint (size and CRC-32), so that a difference reads well.
std::string fingerprint(const std::string& data) {
  char text[40];
  std::snprintf(text, sizeof text, "%zu bytes, CRC %08X", data.size(),
                ~crc32Update(0xFFFFFFFF, data.data(), static_cast<uint32_t>(data.size())));
  return text;
}

// Every file below `root` with the fingerprint of its content, and every folder (as "name/").
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = fingerprint(readAll(entry.path()));
    }
  }
  return tree;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// The integrity check's message, on a line of its own.
std::string incompleteMessage(uint64_t missing) {
  return "The installer is incomplete: " + std::to_string(missing) +
         " bytes are missing. Download it again.\n";
}

class InstallerTest : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(scratch_.path()); }
  fs::path source() const { return root() / "src"; }
  fs::path dest() const { return root() / "dest"; }

  // A small tree: text, binary data over several cipher blocks, an empty file, a nested
  // folder, an empty folder and a name beyond ASCII.
  void makeSource() {
    writeAll(source() / "readme.txt", "Read me first.\n");
    writeAll(source() / "data" / "random.bin", randomBytes(70000, 7));
    writeAll(source() / "data" / "deeper" / "empty.txt", "");
    writeAll(source() / "data" / "deeper" / "caf\xc3\xa9 cr\xc3\xa8me.txt", "Unicode name\n");
    fs::create_directories(source() / "emptyfolder");
  }

  ProcessResult yelpack(const std::vector<std::string>& args, const std::string& input = "",
                        const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> argv{yelpackPath};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, input, root().string(), environment);
  }

  // Packs src (its contents, not the folder itself) into `archive` with extra switches.
  void pack(const std::string& archive, std::vector<std::string> switches,
            const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> args{"a"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back((root() / archive).string());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(source()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    args.insert(args.end(), names.begin(), names.end());
    ProcessResult r = runProcess(
        [&] {
          std::vector<std::string> argv{yelpackPath};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
        }(),
        "", source().string(), environment);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  void makeInstaller(const std::string& archive, const std::string& installer) {
    ProcessResult r = yelpack({"sfx", modulePath, (root() / archive).string(),
                               (root() / installer).string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  // Runs the installer inside a fresh `dest` folder (the current folder is the destination).
  ProcessResult runInstaller(const std::string& installer, const std::string& input = "",
                             const std::vector<std::string>& args = {" /s"}) {
    fs::create_directories(dest());
    std::vector<std::string> argv{(root() / installer).string()};
    for (const std::string& a : args) {
      // The module evaluates the command line from " /": each argument after the program name
      // is joined with a space, so a plain "/s" gives the tail " /s".
      argv.push_back(a[0] == ' ' ? a.substr(1) : a);
    }
    return runProcess(argv, input, dest().string());
  }

  std::map<std::string, std::string> expectedTree() const { return treeOf(source()); }

  ScratchFolder scratch_;
};

TEST_F(InstallerTest, StoredInstallerExtractsEveryEntryWithTimesAndAttributes) {
  REQUIRE_INSTALLER();
  makeSource();
  fs::permissions(source() / "readme.txt", fs::perms::owner_write | fs::perms::group_write |
                                               fs::perms::others_write,
                  fs::perm_options::remove);
  auto sourceTime = fs::last_write_time(source() / "data" / "random.bin");
  pack("setup.yel", {"-m0"});
  makeInstaller("setup.yel", "setup");

  ProcessResult r = runInstaller("setup", installAnswers, {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(treeOf(dest()), expectedTree());
  EXPECT_NE(r.out.find("Extracting readme.txt"), std::string::npos) << r.out;
  // The two questions and nothing else.
  EXPECT_EQ(r.err, "Install? [Y/n]: Destination folder [" + dest().string() + "]: ");

  // DOS times have two-second steps; the extended time keeps the rest.
  auto extractedTime = fs::last_write_time(dest() / "data" / "random.bin");
  EXPECT_LE(std::chrono::abs(extractedTime - sourceTime), std::chrono::seconds(2));
  EXPECT_EQ(fs::status(dest() / "readme.txt").permissions() & fs::perms::owner_write,
            fs::perms::none)
      << "read-only attribute";
  EXPECT_NE(fs::status(dest() / "data" / "random.bin").permissions() & fs::perms::owner_write,
            fs::perms::none);
}

TEST_F(InstallerTest, SilentSwitchHidesEntryLinesButKeepsErrors) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {});
  makeInstaller("setup.yel", "setup");
  ProcessResult r = runInstaller("setup", "", {" /s"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(treeOf(dest()), expectedTree());
}

// yelpack compresses by default: this is the LZ decoder continuing from entry to entry.
TEST_F(InstallerTest, SolidArchive) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {"-s"});
  makeInstaller("setup.yel", "setup");
  ProcessResult r = runInstaller("setup");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(treeOf(dest()), expectedTree());
}

// PPM forced, filters on (the default): x86 code (the first 768 KiB of yelpack itself) is coded
// with filter records after escape 3, which the module's decoder runs; alone and solid.
TEST_F(InstallerTest, PpmWithFiltersExtractsBitExact) {
  REQUIRE_INSTALLER();
  makeSource();
  {
    std::ifstream program(yelpackPath, std::ios::binary);
    std::string code(768 * 1024, '\0');
    program.read(code.data(), static_cast<std::streamsize>(code.size()));
    code.resize(static_cast<size_t>(program.gcount()));
    writeAll(source() / "data" / "program.bin", code);
  }
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{"-mc6:16"}, {"-mc6:16", "-s"}}) {
    SCOPED_TRACE(switches.size());
    fs::remove_all(dest());
    pack("setup.yel", switches);
    makeInstaller("setup.yel", "setup");
    ProcessResult r = runInstaller("setup");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(treeOf(dest()), expectedTree());
    fs::remove(root() / "setup.yel");
    fs::remove(root() / "setup");
  }
}

TEST_F(InstallerTest, EncryptedEntriesTakeThePasswordFromStandardInput) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {"-p"}, {{"YELPACK_PASSWORD", "s3cret pass"}});
  makeInstaller("setup.yel", "setup");

  ProcessResult right = runInstaller("setup", "s3cret pass\n");
  EXPECT_EQ(right.exitCode, 0) << right.err;
  EXPECT_EQ(treeOf(dest()), expectedTree());
  // Asked once for the whole run.
  size_t first = right.err.find("Enter password");
  EXPECT_NE(first, std::string::npos) << right.err;
  EXPECT_EQ(right.err.find("Enter password", first + 1), std::string::npos) << right.err;
}

TEST_F(InstallerTest, WrongPasswordLeavesNoFile) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {"-p"}, {{"YELPACK_PASSWORD", "s3cret pass"}});
  makeInstaller("setup.yel", "setup");

  ProcessResult wrong = runInstaller("setup", "not it\n");
  EXPECT_EQ(wrong.exitCode, 3);
  EXPECT_NE(wrong.err.find("CRC failed in the encrypted file readme.txt (wrong password ?)"),
            std::string::npos)
      << wrong.err;
  EXPECT_NE(wrong.err.find("Some installation files are corrupt"), std::string::npos);
  // Only the empty file is there: it has no data that a wrong key could spoil, so its CRC holds.
  for (const auto& [name, content] : treeOf(dest())) {
    if (name.back() == '/') continue;
    EXPECT_EQ(content, fingerprint("")) << "file left behind: " << name;
  }
}

TEST_F(InstallerTest, CancelledPasswordPromptIsAUserBreak) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {"-p"}, {{"YELPACK_PASSWORD", "pw"}});
  makeInstaller("setup.yel", "setup");
  ProcessResult r = runInstaller("setup", "");  // end of input answers Cancel
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.err.find("Wrong password for"), std::string::npos) << r.err;
}

TEST_F(InstallerTest, EncryptedHeaders) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {"-hp"}, {{"YELPACK_PASSWORD", "hidden"}});
  makeInstaller("setup.yel", "setup");

  ProcessResult right = runInstaller("setup", "hidden\n");
  EXPECT_EQ(right.exitCode, 0) << right.err;
  EXPECT_EQ(treeOf(dest()), expectedTree());

  fs::remove_all(dest());
  ProcessResult wrong = runInstaller("setup", "wrong\n");
  EXPECT_EQ(wrong.exitCode, 3);
  EXPECT_NE(wrong.err.find("(wrong password ?)"), std::string::npos) << wrong.err;
  EXPECT_TRUE(treeOf(dest()).empty());
}

struct VolumeCase {
  const char* name;
  std::vector<std::string> switches;
  const char* firstVolume;  // as yelpack names it
  const char* installer;    // the name that leads the installer to the next volumes
  const char* secondVolume;
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class VolumeTest : public InstallerTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeTest, ExtractsAcrossVolumesAndReportsAMissingOne) {
  REQUIRE_INSTALLER();
  const VolumeCase& c = GetParam();
  makeSource();
  pack("setup.yel", c.switches);
  ASSERT_TRUE(fs::exists(root() / c.secondVolume));
  makeInstaller(c.firstVolume, c.installer);

  ProcessResult r = runInstaller(c.installer);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(treeOf(dest()), expectedTree());

  // Without the second volume the installer writes nothing; the missing bytes are counted as a
  // volume of the set's size (the first one's archive part).
  fs::remove(root() / c.secondVolume);
  fs::remove_all(dest());
  ProcessResult missing = runInstaller(c.installer);
  EXPECT_EQ(missing.exitCode, 3) << missing.err;
  EXPECT_NE(missing.err.find(incompleteMessage(fs::file_size(root() / c.firstVolume))),
            std::string::npos) << missing.err;
  EXPECT_TRUE(treeOf(dest()).empty());

  // `yelpack x` goes as far as it can: the split entry cannot be finished, no part of it stays,
  // the entries before it do.
  fs::remove_all(dest());
  fs::create_directories(dest());
  ProcessResult x = yelpack({"x", "-o", dest().string(), (root() / c.installer).string()});
  EXPECT_EQ(x.exitCode, 1) << x.err;
  EXPECT_NE(x.err.find("The required volume is absent"), std::string::npos) << x.err;
  auto tree = treeOf(dest());
  auto expected = expectedTree();
  for (const auto& [name, content] : tree) {
    if (name.back() == '/') continue;
    ASSERT_TRUE(expected.count(name)) << name;
    EXPECT_EQ(content, expected[name]) << "partial file " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Namings, VolumeTest,
    ::testing::Values(VolumeCase{"new", {"-v", "20k"}, "setup.part1.yel", "setup.part1.exe",
                                 "setup.part2.yel"},
                      VolumeCase{"old", {"-v", "20k", "-vn"}, "setup.yel", "setup.exe",
                                 "setup.y00"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplaceCase {
  const char* name;
  std::string answers;
  int exitCode;
  bool replaced;          // data/random.bin, asked about first, holds the archive's data afterwards
  const char* renamedTo;  // where a rename answer puts it, or null
  bool secondAsked;       // the question came again for readme.txt
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceTest : public InstallerTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, AnswersFromStandardInput) {
  REQUIRE_INSTALLER();
  const ReplaceCase& c = GetParam();
  makeSource();
  const std::string packed = readAll(source() / "data" / "random.bin");
  pack("setup.yel", {});
  makeInstaller("setup.yel", "setup");
  // Two files exist already (entries are packed in name order, so data/random.bin is asked about
  // first); it is read-only, which Yes must replace all the same.
  writeAll(dest() / "data" / "random.bin", "old data");
  fs::permissions(dest() / "data" / "random.bin", fs::perms::owner_write, fs::perm_options::remove);
  writeAll(dest() / "readme.txt", "old text");

  ProcessResult r = runInstaller("setup", installAnswers + c.answers, {});
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_EQ(readAll(dest() / "data" / "random.bin") == packed, c.replaced);
  if (!c.replaced) {
    EXPECT_EQ(readAll(dest() / "data" / "random.bin"), "old data");
  }
  if (c.renamedTo != nullptr) {
    EXPECT_EQ(readAll(dest() / c.renamedTo), packed);
  }
  size_t asked = 0;
  for (size_t at = r.err.find("already exists"); at != std::string::npos;
       at = r.err.find("already exists", at + 1)) {
    ++asked;
  }
  EXPECT_EQ(asked, c.secondAsked ? 2u : 1u) << r.err;
  if (c.exitCode == 255) {
    // Cancelled at the first question: the file asked about next is untouched.
    EXPECT_EQ(readAll(dest() / "readme.txt"), "old text");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplaceTest,
    ::testing::Values(ReplaceCase{"Yes", "y\ny\n", 0, true, nullptr, true},
                      ReplaceCase{"No", "n\nn\n", 0, false, nullptr, true},
                      ReplaceCase{"All", "a\n", 0, true, nullptr, false},
                      ReplaceCase{"Never", "e\n", 0, false, nullptr, false},
                      ReplaceCase{"Rename", "r\nrenamed.bin\nn\n", 0, false, "renamed.bin", true},
                      ReplaceCase{"RenameCannotLeave", "r\n../../outside.bin\nn\n", 0, false,
                                  "outside.bin", true},
                      ReplaceCase{"Cancel", "q\n", 255, false, nullptr, false},
                      ReplaceCase{"EndOfInput", "", 255, false, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerTest, CtrlCAtAQuestionIsAUserBreak) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {});
  makeInstaller("setup.yel", "setup");
  writeAll(dest() / "readme.txt", "old text");
  ProcessResult r = runProcess({(root() / "setup").string()}, installAnswers, dest().string(), {},
                               Control{.on = "already exists", .signal = SIGINT});
  EXPECT_EQ(r.exitCode, 255) << r.err;
  EXPECT_EQ(readAll(dest() / "readme.txt"), "old text");
  // What was finished before the question stays; nothing after it was started.
  EXPECT_EQ(readAll(dest() / "data" / "random.bin"), readAll(source() / "data" / "random.bin"));
}

// ---- Runs stopped or cut off midway -------------------------------------------------------------

// An installer whose last entry, zbig.bin, is larger than the file size limit some runs get, so
// that writing it fails halfway and the installer waits at the write-retry question with part of
// the entry on disk.
class StoppedRunTest : public InstallerTest {
 protected:
  static constexpr uint64_t sizeLimit = 1 << 20;
  void makeLargeInstaller() {
    makeSource();
    writeAll(source() / "zbig.bin", randomBytes(3 * sizeLimit, 5));
    pack("setup.yel", {"-m0"});
    makeInstaller("setup.yel", "setup");
  }
  ProcessResult run(const std::string& input, const Control& control) {
    return runProcess({(root() / "setup").string()}, installAnswers + input, dest().string(), {},
                      control);
  }
  // The whole source, but the files named keep what they held before the run and the names
  // without content were never created: any leftover, partial or temporary, shows as a difference.
  std::map<std::string, std::string> expectedAfter(const std::map<std::string, std::string>& kept,
                                                   const std::vector<std::string>& missing = {}) {
    auto tree = expectedTree();
    for (const auto& [name, content] : kept) tree[name] = fingerprint(content);
    for (const std::string& name : missing) tree.erase(name);
    return tree;
  }
};

struct StopCase {
  const char* name;
  int signal;
  bool insideAnEntry;  // else at the replace question of readme.txt
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopSignalTest : public StoppedRunTest, public ::testing::WithParamInterface<StopCase> {};

// A stop signal ends the run as Cancel does, with 255: at a question, or in the middle of an entry
// (the retry question after a failed write), where the partial output is deleted and the file it
// was to replace keeps its content. What was finished before stays.
TEST_P(StopSignalTest, EndsTheRunAsCancel) {
  REQUIRE_INSTALLER();
  const StopCase& c = GetParam();
  makeLargeInstaller();
  ProcessResult r;
  if (c.insideAnEntry) {
    writeAll(dest() / "zbig.bin", "mine");
    r = run("y\n", {.on = "Retry?", .signal = c.signal, .fileSizeLimit = sizeLimit});
  } else {
    writeAll(dest() / "readme.txt", "old text");
    r = run("", {.on = "already exists", .signal = c.signal});
  }
  EXPECT_EQ(r.exitCode, 255) << "ended by signal " << r.signal << "\n" << r.err;
  EXPECT_EQ(treeOf(dest()), c.insideAnEntry ? expectedAfter({{"zbig.bin", "mine"}})
                                            : expectedAfter({{"readme.txt", "old text"}}, {"zbig.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignalTest,
    ::testing::Values(StopCase{"TermAtAQuestion", SIGTERM, false},
                      StopCase{"HangUpAtAQuestion", SIGHUP, false},
                      StopCase{"QuitAtAQuestion", SIGQUIT, false},
                      StopCase{"InterruptInsideAnEntry", SIGINT, true},
                      StopCase{"TermInsideAnEntry", SIGTERM, true},
                      StopCase{"HangUpInsideAnEntry", SIGHUP, true},
                      StopCase{"QuitInsideAnEntry", SIGQUIT, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Nobody reads the outputs any more (a pipe into a program that ended, a closed terminal window)
// once a replace question is answered: the run does not die of it. With every write of the
// entries succeeding it finishes its work; when writing zbig.bin fails, the retry question meets
// the closed pipes and the end of input, which answers Cancel: the write error ends the run, the
// partial output is deleted and the file it was to replace stays.
TEST_F(StoppedRunTest, ClosedOutputsAreNoReasonToStop) {
  REQUIRE_INSTALLER();
  makeLargeInstaller();
  const Control answerThenClose{.on = "already exists", .answer = "y\n", .closeInput = true,
                                .closeOutputs = true};
  writeAll(dest() / "data" / "random.bin", "old data");
  ProcessResult whole = run("", answerThenClose);
  EXPECT_EQ(whole.exitCode, 0) << "ended by signal " << whole.signal;
  EXPECT_EQ(treeOf(dest()), expectedTree());

  fs::remove_all(dest());
  writeAll(dest() / "zbig.bin", "mine");
  Control limited = answerThenClose;
  limited.fileSizeLimit = sizeLimit;
  ProcessResult failed = run("", limited);
  EXPECT_EQ(failed.exitCode, 5) << "ended by signal " << failed.signal;
  EXPECT_EQ(treeOf(dest()), expectedAfter({{"zbig.bin", "mine"}}));
}

// A download cut short is caught before anything is written; the same cut archive through
// `yelpack x` (no such check) keeps the finished files and leaves no part of the cut one.
TEST_F(InstallerTest, TruncatedInstallerIsCaughtBeforeAnyFileIsWritten) {
  REQUIRE_INSTALLER();
  makeSource();
  writeAll(source() / "zlast.bin", randomBytes(50000, 3));
  pack("setup.yel", {});
  makeInstaller("setup.yel", "setup");
  // Cut inside the data of the last entry: its missing part and the 7-byte end block.
  fs::resize_file(root() / "setup", fs::file_size(root() / "setup") - 30000);

  for (const std::vector<std::string>& args : {std::vector<std::string>{" /s"}, {}}) {
    fs::remove_all(dest());
    ProcessResult r = runInstaller("setup", installAnswers, args);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find(incompleteMessage(30000 - 7)), std::string::npos) << r.err;
    EXPECT_TRUE(treeOf(dest()).empty());
  }

  fs::remove_all(dest());
  fs::create_directories(dest());
  ProcessResult x = yelpack({"x", "-o", dest().string(), (root() / "setup").string()});
  EXPECT_EQ(x.exitCode, 3) << x.err;
  EXPECT_NE(x.err.find("CRC failed in zlast.bin"), std::string::npos) << x.err;
  EXPECT_NE(x.err.find("Unexpected end of archive"), std::string::npos) << x.err;
  EXPECT_FALSE(fs::exists(dest() / "zlast.bin"));
  EXPECT_EQ(readAll(dest() / "readme.txt"), "Read me first.\n");
}

// Archives with names a file system would never hand to yelpack: made by the writer directly.
void writeArchive(const fs::path& file, const std::vector<std::pair<std::u16string, std::string>>& entries) {
  pack::WriterOptions options;
  pack::ArchiveWriter writer(std::move(options));
  ASSERT_TRUE(writer.begin(file.string())) << writer.error();
  for (const auto& [name, content] : entries) {
    pack::EntrySource entry;
    entry.archiveName = name;
    entry.size = content.size();
    entry.attributes = 0x20;
    entry.modificationTime = TimeRecord{2020, 5, 17, 12, 30, 10, 0, 0, 0};
    auto offset = std::make_shared<size_t>(0);
    std::string data = content;
    entry.read = [data, offset](uint8_t* buffer, size_t size) -> int64_t {
      size_t n = std::min(size, data.size() - *offset);
      std::copy_n(data.data() + *offset, n, buffer);
      *offset += n;
      return static_cast<int64_t>(n);
    };
    ASSERT_TRUE(writer.add(entry)) << writer.error();
  }
  ASSERT_TRUE(writer.finish()) << writer.error();
}

TEST_F(InstallerTest, HostileNamesAllLandInsideTheDestination) {
  REQUIRE_INSTALLER();
  const std::vector<std::pair<std::u16string, std::string>> entries = {
      {u"..\\..\\escape1.txt", "1"},
      {u"\\absolute\\escape2.txt", "2"},
      {u"C:\\drive\\escape3.txt", "3"},
      {u"\\\\server\\share\\escape4.txt", "4"},
      {u"a\\..\\..\\..\\escape5.txt", "5"},
      {u"./x/../../escape6.txt", "6"},
      {u"C:..\\escape7.txt", "7"},
      {u"..", "8"},
      {u"dir\\..\\..\\sub\\escape9.txt", "9"},
  };
  fs::create_directories(root() / "outer" / "inner");
  writeArchive(root() / "hostile.yel", entries);
  makeInstaller("hostile.yel", "setup");
  // The destination sits two levels deep, so that every climb has somewhere to go.
  fs::path installer = root() / "setup";
  ProcessResult r = runProcess({installer.string(), "/s"}, "", (root() / "outer" / "inner").string());
  EXPECT_NE(r.exitCode, -1);

  // Nothing appeared anywhere but below inner/.
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    std::string relative = fs::relative(entry.path(), root()).generic_string();
    if (relative.rfind("outer/inner", 0) == 0 || entry.is_directory()) continue;
    EXPECT_TRUE(relative == "hostile.yel" || relative == "setup") << "escaped: " << relative;
  }
  // Each file landed somewhere below the destination (where exactly depends on the separators
  // the system knows: "//server/share" is a UNC root on Windows only).
  std::set<std::string> landed;
  for (const auto& entry : fs::recursive_directory_iterator(root() / "outer" / "inner")) {
    if (!entry.is_directory()) landed.insert(entry.path().filename().string());
  }
  for (const char* expected : {"escape1.txt", "escape2.txt", "escape3.txt", "escape4.txt",
                               "escape5.txt", "escape6.txt", "escape7.txt", "escape9.txt"}) {
    EXPECT_TRUE(landed.count(expected)) << expected << " missing; exit " << r.exitCode << "\n"
                                        << r.err;
  }
  // The bare ".." has no name left at all: reported, not written anywhere.
  EXPECT_EQ(r.exitCode, 9);
  EXPECT_NE(r.err.find("Cannot create"), std::string::npos);
}

TEST_F(InstallerTest, ReservedNamesAreNeverWritten) {
  REQUIRE_INSTALLER();
  writeArchive(root() / "reserved.yel", {{u"kept.txt", "kept"},
                                          {u"sub\\__yel_secret.txt", "no"},
                                          {u"__YEL_upper", "no"},
                                          {u"sub\\also_kept.txt", "yes"}});
  makeInstaller("reserved.yel", "setup");
  ProcessResult r = runInstaller("setup");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto tree = treeOf(dest());
  EXPECT_EQ(tree, (std::map<std::string, std::string>{{"kept.txt", fingerprint("kept")},
                                                     {"sub/", ""},
                                                     {"sub/also_kept.txt", fingerprint("yes")}}));
}

TEST_F(InstallerTest, ArchiveWithoutEntriesAndModuleWithoutArchive) {
  REQUIRE_INSTALLER();
  writeArchive(root() / "empty.yel", {});
  makeInstaller("empty.yel", "setup");
  ProcessResult empty = runInstaller("setup");
  EXPECT_EQ(empty.exitCode, 1) << empty.err;
  EXPECT_TRUE(treeOf(dest()).empty());

  fs::copy_file(modulePath, root() / "bare");
  ProcessResult bare = runInstaller("bare");
  EXPECT_EQ(bare.exitCode, 1);
  EXPECT_NE(bare.err.find("The archive is either in unknown format or damaged"), std::string::npos)
      << bare.err;
}

// A translation file between module and archive: the installer's texts come from it.
TEST_F(InstallerTest, TranslationBlockReplacesTheTexts) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {});
  char key[9];
  messageKey(TextKind::string, nullptr, "Extracting %s", key, crc32Update);
  writeAll(root() / "de.txt", "; German\n" + std::string(key) + "=\"Entpacke %s\"\n");
  ProcessResult made = yelpack({"sfx", "--messages", (root() / "de.txt").string(), modulePath,
                                (root() / "setup.yel").string(), (root() / "setup").string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  ProcessResult r = runInstaller("setup", installAnswers, {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Entpacke readme.txt\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Extracting"), std::string::npos) << r.out;
  EXPECT_EQ(treeOf(dest()), expectedTree());

  // A malformed file, or a module that has a block already, makes no installer.
  writeAll(root() / "bad.txt", std::string(key) + "=Entpacke %s\n");
  writeAll(root() / "blocked-module", readAll(modulePath) + readAll(root() / "setup").substr(
                                                                  fs::file_size(modulePath), 40));
  struct Refusal {
    std::string file, module, message;
  };
  const Refusal refusals[] = {
      {"bad.txt", modulePath, "bad.txt: line 1 has no double quote before its text"},
      {"de.txt", (root() / "blocked-module").string(), "already holds a translation block"},
      {"missing.txt", modulePath, "Cannot open"},
  };
  for (const Refusal& c : refusals) {
    ProcessResult refused = yelpack({"sfx", "--messages", (root() / c.file).string(), c.module,
                                     (root() / "setup.yel").string(), (root() / "refused").string()});
    EXPECT_NE(refused.exitCode, 0) << c.file;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(root() / "refused")) << c.file;
  }
}

// ---- yelpack x and t over the same archives -------------------------------------------------------

TEST_F(InstallerTest, YelpackExtractAndTestUseTheSameCode) {
  makeSource();
  pack("plain.yel", {"-p"}, {{"YELPACK_PASSWORD", "pw"}});
  ProcessResult t = yelpack({"t", "plain.yel"}, "", {{"YELPACK_PASSWORD", "pw"}});
  EXPECT_EQ(t.exitCode, 0) << t.err;
  EXPECT_NE(t.out.find("OK     readme.txt"), std::string::npos) << t.out;
  EXPECT_FALSE(fs::exists(root() / "readme.txt")) << "t writes nothing";

  ProcessResult wrong = yelpack({"t", "plain.yel"}, "", {{"YELPACK_PASSWORD", "bad"}});
  EXPECT_EQ(wrong.exitCode, 3);
  EXPECT_NE(wrong.out.find("FAILED readme.txt"), std::string::npos) << wrong.out;

  writeAll(root() / "pw.txt", "pw\n");
  ProcessResult x = yelpack({"x", "-o", "out/here", "--password-file", "pw.txt", "plain.yel"});
  EXPECT_EQ(x.exitCode, 0) << x.err;
  EXPECT_EQ(treeOf(root() / "out" / "here"), expectedTree());
  EXPECT_NE(x.out.find("Extracting readme.txt"), std::string::npos);

  // Without a password given ahead, the prompt reads standard input.
  ProcessResult prompted = yelpack({"x", "-o", "again", "plain.yel"}, "pw\n");
  EXPECT_EQ(prompted.exitCode, 0) << prompted.err;
  EXPECT_EQ(treeOf(root() / "again"), expectedTree());

  ProcessResult missing = yelpack({"x", "-o", "none", "nothing.yel"});
  EXPECT_EQ(missing.exitCode, 6);
  EXPECT_NE(missing.err.find("Cannot open"), std::string::npos);
}

TEST_F(InstallerTest, SfxRefusesAModuleThatHoldsAnArchive) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {});
  makeInstaller("setup.yel", "setup");
  ProcessResult r = yelpack({"sfx", (root() / "setup").string(), "setup.yel", "twice"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(fs::exists(root() / "twice"));
  EXPECT_NE(fs::status(root() / "setup").permissions() & fs::perms::owner_exec, fs::perms::none);
}

// ---- Conformance archives (made by another archiver) ------------------------------------------------

// Entry names and CRCs as the listing of yelpack l -v reports them: the oracle for the extracted files.
std::map<std::string, uint32_t> storedCrcs(const std::string& listing) {
  std::map<std::string, uint32_t> crcs;
  std::string current;
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(at, end - at);
    at = end + 1;
    if (line.rfind("  file: ", 0) == 0) current = line.substr(8);
    size_t crc = line.find("    CRC ");
    if (crc == 0 && !current.empty() && line.find("(packed part)") == std::string::npos) {
      crcs[current] = static_cast<uint32_t>(std::stoul(line.substr(8, 8), nullptr, 16));
      current.clear();
    }
  }
  return crcs;
}

uint32_t crcOfFile(const fs::path& file) {
  std::string data = readAll(file);
  return ~crc32Update(0xFFFFFFFF, data.data(), static_cast<uint32_t>(data.size()));
}

struct ConformanceCase {
  const char* file;
  const char* password;  // or null
  const char* installer; // name the installer gets (volumes: so that it finds the next part)
};

void PrintTo(const ConformanceCase& c, std::ostream* os) { *os << c.file; }

class ConformanceTest : public InstallerTest, public ::testing::WithParamInterface<ConformanceCase> {};

TEST_P(ConformanceTest, ExtractsAndVerifiesThroughYelpackAndTheInstaller) {
  const fs::path folder = YEL_CONFORMANCE_DIR;
  if (!fs::exists(folder)) GTEST_SKIP() << "no conformance archives at " << folder;
  const ConformanceCase& c = GetParam();
  // Work on copies next to each other (the volumes of a set are found by name).
  std::string stem = std::string(c.file).substr(0, std::string(c.file).find('.'));
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(stem + ".", 0) == 0)
      fs::copy_file(entry.path(), root() / entry.path().filename());
  }
  std::map<std::string, std::string> environment;
  if (c.password != nullptr) environment["YELPACK_PASSWORD"] = c.password;

  ProcessResult listing = yelpack({"l", "-v", c.file}, "", environment);
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  auto crcs = storedCrcs(listing.out);
  ASSERT_FALSE(crcs.empty()) << listing.out;

  ProcessResult t = yelpack({"t", c.file}, "", environment);
  EXPECT_EQ(t.exitCode, 0) << t.out << t.err;

  ProcessResult x = yelpack({"x", "-o", "viayelpack", c.file}, "", environment);
  EXPECT_EQ(x.exitCode, 0) << x.err;

  std::vector<fs::path> outputs{root() / "viayelpack"};
  if (moduleFits()) {
    makeInstaller(c.file, c.installer);
    ProcessResult installer =
        runInstaller(c.installer, c.password != nullptr ? std::string(c.password) + "\n" : "");
    EXPECT_EQ(installer.exitCode, 0) << installer.err;
    outputs.push_back(dest());
  }

  for (const fs::path& out : outputs) {
    for (const auto& [name, crc] : crcs) {
      std::string relative = name;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      fs::path file = out / fs::u8path(relative);
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_EQ(crcOfFile(file), crc) << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ConformanceTest,
    ::testing::Values(ConformanceCase{"stored-unix-dirs-links.yel", nullptr, "setup"},
                      ConformanceCase{"unicode-names-dirs.yel", nullptr, "setup"},
                      ConformanceCase{"stored-win-dirs-xtimes.yel", nullptr, "setup"},
                      ConformanceCase{"lz-html-dirs.yel", nullptr, "setup"},
                      ConformanceCase{"lz-solid-5files.yel", nullptr, "setup"},
                      ConformanceCase{"lz-4mb-window-20mb-out.yel", nullptr, "setup"},
                      ConformanceCase{"enc-data-lz-2files.yel", "12345678", "setup"},
                      ConformanceCase{"enc-headers-4files.yel", "password", "setup"},
                      ConformanceCase{"vol-lz-4parts.part1.yel", nullptr, "vol-lz-4parts.part1.exe"},
                      ConformanceCase{"filter-x86-calls.yel", nullptr, "setup"},
                      ConformanceCase{"filter-delta-bmp.yel", nullptr, "setup"},
                      ConformanceCase{"filter-rgb-delta-bmp.yel", nullptr, "setup"},
                      ConformanceCase{"ppm-html-dirs.yel", nullptr, "setup"},
                      ConformanceCase{"ppm-text-18k.yel", nullptr, "setup"},
                      ConformanceCase{"ppm-solid-3files.yel", nullptr, "setup"},
                      ConformanceCase{"ppm-then-lz-switch-73k.yel", nullptr, "setup"},
                      ConformanceCase{"ppm-dos-host-2files.yel", nullptr, "setup"}),
    [](const auto& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find(".yel"));
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(InstallerTest, ConformanceExpectedFailures) {
  const fs::path folder = YEL_CONFORMANCE_DIR;
  if (!fs::exists(folder)) GTEST_SKIP() << "no conformance archives at " << folder;
  fs::copy_file(folder / "enc-data-mixed-two-passwords.yel", root() / "mixed.yel");
  fs::copy_file(folder / "old-v20-unsupported.yel", root() / "old.yel");

  // One password for two: the entry made with the other fails its CRC, the rest is extracted.
  ProcessResult mixed = yelpack({"x", "-o", "mixed", "mixed.yel"}, "password\n");
  EXPECT_EQ(mixed.exitCode, 3);
  EXPECT_NE(mixed.err.find("CRC failed in the encrypted file d.txt (wrong password ?)"),
            std::string::npos)
      << mixed.err;
  EXPECT_FALSE(fs::exists(root() / "mixed" / "d.txt"));
  EXPECT_TRUE(fs::exists(root() / "mixed" / "b.txt"));

  ProcessResult old = yelpack({"x", "-o", "old", "old.yel"});
  EXPECT_EQ(old.exitCode, 1);
  EXPECT_NE(old.err.find("Unknown method in"), std::string::npos) << old.err;
  EXPECT_TRUE(treeOf(root() / "old").empty());
}


// ---- Installers with scripts ----------------------------------------------------------------------

// The archive comment is the installer's script. Setup programs are shell scripts that write what
// they saw (arguments, the installer's path in "sfxname", their folder and its entries) to
// <name>.log in the probe folder.
class ScriptInstallerTest : public InstallerTest {
 protected:
  fs::path home() const { return root() / "home"; }
  fs::path probes() const { return root() / "probes"; }
  fs::path temp() const { return root() / "tmp"; }

  void SetUp() override {
    for (const fs::path& folder : {home(), probes(), temp()}) fs::create_directories(folder);
  }

  // A probe program at `file` (in the source tree or anywhere).
  static void writeProbe(const fs::path& file) {
    writeAll(file,
             "#!/bin/sh\n"
             "log=\"$PROBE_DIR/$(basename \"$0\").log\"\n"
             "{ echo \"args:$*\"; echo \"sfxname:$sfxname\"; echo \"pwd:$(pwd)\"; ls; } > \"$log.part\"\n"
             "mv \"$log.part\" \"$log\"\n"
             "exit \"${PROBE_EXIT:-0}\"\n");
  }

  void makeScripted(const std::string& script) {
    makeSource();
    writeProbe(source() / "bin" / "after.sh");
    writeAll(root() / "script.txt", script);
    pack("setup.yel", {"-z", (root() / "script.txt").string()});
    makeInstaller("setup.yel", "setup");
  }

  ProcessResult run(const std::vector<std::string>& args, const std::string& input,
                    const std::map<std::string, std::string>& extraEnvironment = {}) {
    fs::create_directories(dest());
    std::vector<std::string> argv{(root() / "setup").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> environment{{"HOME", home().string()},
                                                   {"XDG_CONFIG_HOME", (home() / "config").string()},
                                                   {"XDG_DATA_HOME", (home() / "data").string()},
                                                   {"TMPDIR", temp().string()},
                                                   {"PROBE_DIR", probes().string()}};
    environment.insert(extraEnvironment.begin(), extraEnvironment.end());
    return runProcess(argv, input, dest().string(), environment);
  }

  // The log of a probe, waiting for it a while: a setup program outside TempMode runs on its own.
  std::string probeLog(const std::string& name, bool wait = true) {
    const fs::path log = probes() / (name + ".log");
    for (int i = 0; wait && i < 100 && !fs::exists(log); ++i) usleep(50000);
    return fs::exists(log) ? readAll(log) : "";
  }
};

TEST_F(ScriptInstallerTest, FullScriptOnTheTerminal) {
  REQUIRE_INSTALLER();
  writeProbe(root() / "prep.sh");
  makeScripted("Title=Tool Setup\r\n"
               "Text\r\n{\r\n<b>Welcome</b> to the tool.</p>It installs   quickly.\r\n}\r\n"
               "License=Licence\r\n{\r\nYou must agree.\r\n}\r\n"
               "Path=.\\installed\r\n"
               "Presetup=" + (root() / "prep.sh").string() + "\r\n"
               "Delete=*.log\r\n"
               "Delete=..\\..\\outside.txt\r\n"
               "Setup=bin\\after.sh --flag\r\n"
               "Shortcut=D, bin\\after.sh, , Runs it, After\r\n"
               "SavePath\r\n"
               "Overwrite=2\r\n");
  writeAll(dest() / "installed" / "readme.txt", "kept by Overwrite=2");
  writeAll(dest() / "installed" / "stale.log", "deleted");
  writeAll(root() / "outside.txt", "not the destination's");

  ProcessResult r = run({}, "\ny\n\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Tool Setup\nWelcome to the tool.\n\nIt installs quickly."), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Licence\nYou must agree."), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "Install? [Y/n]: Do you accept the licence? [y/n]: Destination folder [installed]: ");

  auto expected = expectedTree();
  expected["readme.txt"] = fingerprint("kept by Overwrite=2");
  const fs::path installed = dest() / "installed";
  EXPECT_EQ(treeOf(installed), expected);
  EXPECT_EQ(readAll(root() / "outside.txt"), "not the destination's");
  // Pre-setup ran in the destination before the extraction and the deletions; setup after it all.
  EXPECT_EQ(probeLog("prep.sh", false), "args:\nsfxname:" + (root() / "setup").string() +
                                            "\npwd:" + installed.string() + "\nreadme.txt\nstale.log\n");
  EXPECT_EQ(probeLog("after.sh"), "args:--flag\nsfxname:" + (root() / "setup").string() +
                                      "\npwd:" + installed.string() +
                                      "\nbin\ndata\nemptyfolder\nreadme.txt\n");
  const std::string entry = readAll(home() / "Desktop" / "After.desktop");
  EXPECT_NE(entry.find("Exec=\"" + (installed / "bin" / "after.sh").string() + "\"\n"),
            std::string::npos) << entry;
  EXPECT_EQ(readAll(home() / "config" / "yelsfx" / "saved-paths"), "installed\tinstalled\n");

  // The destination chosen next time is remembered and proposed after that.
  ProcessResult other = run({}, "\ny\nother\n");
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_EQ(readAll(home() / "config" / "yelsfx" / "saved-paths"), "installed\tother\n");
  ProcessResult third = run({}, "\ny\n");
  EXPECT_NE(third.err.find("Destination folder [other]: "), std::string::npos) << third.err;
}

struct ScriptCase {
  const char* name;
  const char* script;
  std::vector<std::string> args;
  std::string input;
  int exitCode;
  bool extracted;
  bool setupStarted;
  bool quiet;  // nothing at all on standard output
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ScriptOutcomeTest : public ScriptInstallerTest,
                          public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptOutcomeTest, ExtractionAndSetupFollowTheAnswers) {
  REQUIRE_INSTALLER();
  const ScriptCase& c = GetParam();
  makeScripted(std::string(c.script) + "\nSetup=bin\\after.sh\n");
  ProcessResult r = run(c.args, c.input);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  const std::string log = probeLog("after.sh", c.setupStarted);
  EXPECT_EQ(!log.empty(), c.setupStarted);
  // Into the destination, or into a temporary folder that the setup program saw.
  const bool extracted = treeOf(dest()).count("readme.txt") > 0 ||
                         log.find("\nreadme.txt\n") != std::string::npos;
  EXPECT_EQ(extracted, c.extracted) << r.err;
  if (c.quiet) {
    EXPECT_EQ(r.out, "");
  }
  // A temporary destination never outlives its run.
  EXPECT_TRUE(fs::is_empty(temp()));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptOutcomeTest,
    ::testing::Values(
        ScriptCase{"StartCancelled", "Title=x", {}, "n\n", 255, false, false, false},
        ScriptCase{"LicenceDeclined", "License\n{\nTerms\n}", {}, "\nn\n", 255, false, false, false},
        ScriptCase{"LicenceAtEndOfInput", "License\n{\nTerms\n}", {}, "\n", 255, false, false, false},
        ScriptCase{"NoLicenceQuestionWhenSilent", "License\n{\nTerms\n}", {"/s"}, "", 0, true, true, true},
        ScriptCase{"ScriptSilentOne", "Silent=1\nLicense\n{\nTerms\n}", {}, "", 0, true, true, true},
        ScriptCase{"SilentTwoAsksOnlyTheLicence", "Silent\nLicense\n{\nTerms\n}", {}, "y\n", 0, true, true,
                   false},
        ScriptCase{"TempQuestionDeclined", "TempMode=Go on?@Setup", {}, "n\n", 255, false, false, false},
        ScriptCase{"TempQuestionNotAskedFromTheCommandLine", "TempMode=Go on?@Setup", {"/s"}, "", 0, true,
                   true, true},
        ScriptCase{"DestinationNotAccessible", "Path=/dev/null/x", {"/s"}, "", 1, false, false, true},
        ScriptCase{"MissingSetupProgramsDoNotBlock", "Presetup=missing-program\nSetup=missing-too /q",
                   {"/s"}, "", 0, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A destination the user names "YelSFX..." is theirs: only TempMode removes such a folder.
TEST_F(ScriptInstallerTest, ADestinationNamedLikeATemporaryFolderStays) {
  REQUIRE_INSTALLER();
  makeScripted("Title=x\nSetup=bin\\after.sh\n");
  ProcessResult r = run({}, "\nYelSFX7\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(probeLog("after.sh").find("pwd:" + (dest() / "YelSFX7").string()), std::string::npos);
  EXPECT_EQ(treeOf(dest() / "YelSFX7"), expectedTree());
}

// TempMode: a fresh folder in $TMPDIR, the setup program waited for there with the installer's
// switches, then the folder removed; an existing YelSFX0 is passed over and kept.
TEST_F(ScriptInstallerTest, TempModeWaitsForSetupThenRemovesTheFolder) {
  REQUIRE_INSTALLER();
  makeScripted("TempMode\nSetup=bin\\after.sh\n");
  writeAll(temp() / "YelSFX0" / "someone else's", "kept");
  ProcessResult r = run({"/s", "/extra"}, "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Waited for: the log is there when the installer has ended.
  EXPECT_EQ(probeLog("after.sh", false), "args:/s /extra\nsfxname:" + (root() / "setup").string() +
                                             "\npwd:" + (temp() / "YelSFX1").string() +
                                             "\nbin\ndata\nemptyfolder\nreadme.txt\n");
  EXPECT_FALSE(fs::exists(temp() / "YelSFX1"));
  EXPECT_EQ(readAll(temp() / "YelSFX0" / "someone else's"), "kept");
  EXPECT_TRUE(treeOf(dest()).empty());
}

// ---- The installer's own switches --------------------------------------------------------------

// A script with every action, run with the installer's switches: what each switch lets happen.
struct SwitchCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int exitCode;
  const char* folder;     // where the files went (below dest), or null: nothing was extracted
  bool actions;           // pre-setup, the deletion and the shortcut happened
  const char* setupArgs;  // what the setup program was given, or null: it did not run
  std::vector<std::string> out;  // texts expected on standard output
  const char* err;               // a text expected on standard error, or null
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchTest : public ScriptInstallerTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, EachSwitchDoesItsPartAndLeavesTheRestToTheSetupProgram) {
  REQUIRE_INSTALLER();
  const SwitchCase& c = GetParam();
  writeProbe(root() / "prep.sh");
  makeScripted("Path=.\\installed\n"
               "Presetup=" + (root() / "prep.sh").string() + "\n"
               "Delete=*.old\n"
               "Setup=bin\\after.sh --flag\n"
               "Shortcut=D, bin\\after.sh, , Runs it, After\n");
  for (const char* folder : {"installed", "custom"}) {
    writeAll(dest() / folder / "stale.old", "deleted by a full run");
  }

  ProcessResult r = run(c.args, c.input);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  for (const std::string& text : c.out) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  if (c.err != nullptr) {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  auto expected = expectedTree();
  if (c.folder != nullptr) {
    auto tree = treeOf(dest() / c.folder);
    tree.erase("stale.old");
    EXPECT_EQ(tree, expected);
  } else {
    const std::string stale = fingerprint("deleted by a full run");
    EXPECT_EQ(treeOf(dest()), (std::map<std::string, std::string>{{"custom/", ""},
                                                                   {"custom/stale.old", stale},
                                                                   {"installed/", ""},
                                                                   {"installed/stale.old", stale}}));
  }
  if (c.folder != nullptr) {
    EXPECT_EQ(fs::exists(dest() / c.folder / "stale.old"), !c.actions);
  }
  EXPECT_EQ(fs::exists(probes() / "prep.sh.log"), c.actions);
  EXPECT_EQ(fs::exists(home() / "Desktop" / "After.desktop"), c.actions);
  const std::string log = probeLog("after.sh", c.setupArgs != nullptr);
  if (c.setupArgs == nullptr) {
    EXPECT_EQ(log, "");
  } else {
    EXPECT_EQ(log.substr(0, log.find('\n')), std::string("args:") + c.setupArgs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTest,
    ::testing::Values(
        SwitchCase{"ForeignSwitchesReachTheSetupProgramUntouched",
                   {"/S", "/D=C:\\Tool", "/yel:dest=custom", "/VERYSILENT", "/LOG", "/qn"}, "", 0,
                   "custom", true, "--flag /S /D=C:\\Tool /VERYSILENT /LOG /qn", {}, nullptr},
        SwitchCase{"DestinationIsNotAsked", {"/yel:dest=custom"}, "\n", 0, "custom", true, "--flag", {},
                   nullptr},
        SwitchCase{"ExtractOnly", {"/s", "/yel:extract"}, "", 0, "installed", false, nullptr, {}, nullptr},
        SwitchCase{"ExtractOnlyTellsWhere", {"/yel:extract", "/yel:dest=custom", "/x"}, "\n", 0, "custom",
                   false, nullptr, {"Extracting readme.txt", "\nExtracted into /", "/dest/custom\n"}, nullptr},
        SwitchCase{"List", {"/yel:list"}, "", 0, nullptr, false, nullptr,
                   {"          15  ", "  readme.txt\n", "  data/deeper/\n", "5 files, 4 folders"}, nullptr},
        SwitchCase{"Test", {"/yel:test"}, "", 0, nullptr, false, nullptr,
                   {"Testing data/random.bin\n", "5 files tested, all OK\n"}, nullptr},
        SwitchCase{"Help", {"/yel:help"}, "", 0, nullptr, false, nullptr, {"/yel:dest=FOLDER", "/yel:log=FILE"},
                   nullptr},
        SwitchCase{"UnknownSwitchInstallsNothing", {"/yel:dset=x", "/s"}, "", 2, nullptr, false, nullptr,
                   {}, "Unknown switch: /yel:dset=x\n"},
        SwitchCase{"UnknownSwitchShowsTheUsage", {"/yel:dset=x"}, "", 2, nullptr, false, nullptr,
                   {"/yel:dest=FOLDER"}, "Unknown switch: /yel:dset=x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// /yel:test decodes every entry: a damaged one fails with its CRC message and exit code 3, and
// nothing is written.
TEST_F(ScriptInstallerTest, TestSwitchFindsADamagedEntry) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {"-m0"});
  makeInstaller("setup.yel", "setup");
  std::string image = readAll(root() / "setup");
  const size_t at = image.find(randomBytes(70000, 7).substr(1000, 64));
  ASSERT_NE(at, std::string::npos);
  image[at] = static_cast<char>(image[at] ^ 1);
  writeAll(root() / "setup", image);
  fs::permissions(root() / "setup", fs::perms::owner_exec, fs::perm_options::add);

  ProcessResult r = run({"/yel:test"}, "");
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("CRC failed in data/random.bin"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("4 files tested, 1 failed"), std::string::npos) << r.out;
  EXPECT_TRUE(treeOf(dest()).empty());
}

TEST_F(ScriptInstallerTest, PasswordFromAFileWithOneLineEndRemoved) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {"-p"}, {{"YELPACK_PASSWORD", "secret"}});
  makeInstaller("setup.yel", "setup");
  struct Case {
    const char* content;
    int exitCode;
  };
  // CR LF and LF go; a second line end is part of the password.
  for (const Case& c : {Case{"secret\r\n", 0}, Case{"secret", 0}, Case{"secret\n", 0},
                        Case{"secret\n\n", 3}, Case{"Secret\n", 3}}) {
    fs::remove_all(dest());
    writeAll(root() / "pw.txt", c.content);
    ProcessResult r = run({"/s", "/yel:pwfile=" + (root() / "pw.txt").string()}, "");
    EXPECT_EQ(r.exitCode, c.exitCode) << c.content << r.err;
    // Never asked for: the answers on standard input are not read.
    EXPECT_EQ(r.err.find("Password"), std::string::npos) << r.err;
    EXPECT_EQ(treeOf(dest()) == expectedTree(), c.exitCode == 0) << c.content;
  }
  fs::remove_all(dest());
  ProcessResult missing = run({"/s", "/yel:pwfile=" + (root() / "none.txt").string()}, "");
  EXPECT_EQ(missing.exitCode, 6) << missing.err;
  EXPECT_NE(missing.err.find("Cannot open " + (root() / "none.txt").string()), std::string::npos);
  EXPECT_TRUE(treeOf(dest()).empty());
}

// The log keeps what a silent run shows nobody: each run's lines after a line that names it, its
// errors and its exit code, appended run after run.
TEST_F(ScriptInstallerTest, LogFileKeepsEveryLineAndTheExitCode) {
  REQUIRE_INSTALLER();
  makeScripted("Path=.\\installed\n");
  const std::string logSwitch = "/yel:log=" + (root() / "run.log").string();
  EXPECT_EQ(run({"/s", logSwitch}, "").exitCode, 0);
  EXPECT_EQ(run({"/s", logSwitch, "/yel:nope"}, "").exitCode, 2);
  fs::resize_file(root() / "setup", fs::file_size(root() / "setup") - 1000);
  EXPECT_EQ(run({"/s", logSwitch}, "").exitCode, 3);

  const std::string log = readAll(root() / "run.log");
  const std::string head = "---- ";
  std::vector<std::string> runs;
  for (size_t at = log.find(head); at != std::string::npos;) {
    size_t next = log.find("\n" + head, at);
    runs.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
    at = next == std::string::npos ? next : next + 1;
  }
  ASSERT_EQ(runs.size(), 3u) << log;
  EXPECT_NE(runs[0].find((root() / "setup").string() + "\n"), std::string::npos) << runs[0];
  EXPECT_NE(runs[0].find("\nExtracting data/random.bin\n"), std::string::npos) << runs[0];
  EXPECT_TRUE(runs[0].ends_with("\nExit code: 0\n")) << runs[0];
  EXPECT_NE(runs[1].find("\nError: Unknown switch: /yel:nope\n"), std::string::npos) << runs[1];
  EXPECT_TRUE(runs[1].ends_with("\nExit code: 2\n")) << runs[1];
  EXPECT_NE(runs[2].find("\nError: The installer is incomplete: "), std::string::npos) << runs[2];
  EXPECT_EQ(runs[2].find("Extracting"), std::string::npos) << runs[2];
  EXPECT_TRUE(runs[2].ends_with("\nExit code: 3\n")) << runs[2];
}

// With /yel:setupexit the installer waits for its setup program and ends with its exit code.
TEST_F(ScriptInstallerTest, SetupExitCodeIsFollowedOnlyWhenAskedFor) {
  REQUIRE_INSTALLER();
  makeScripted("Setup=bin\\after.sh\n");
  ProcessResult followed = run({"/s", "/yel:setupexit"}, "", {{"PROBE_EXIT", "7"}});
  EXPECT_EQ(followed.exitCode, 7) << followed.err;
  // Waited for: its log is there as the installer ends.
  EXPECT_EQ(probeLog("after.sh", false).substr(0, 8), "args:/s\n");
  fs::remove(probes() / "after.sh.log");
  fs::remove_all(dest());
  ProcessResult own = run({"/s"}, "", {{"PROBE_EXIT", "7"}});
  EXPECT_EQ(own.exitCode, 0) << own.err;
  EXPECT_NE(probeLog("after.sh"), "");
  // A setup program that never starts leaves the run's own code.
  makeScripted("Setup=bin\\missing.sh\n");
  fs::remove_all(dest());
  EXPECT_EQ(run({"/s", "/yel:setupexit"}, "").exitCode, 0);
}

// A volume moved away: the check asks for it once, and the extraction goes there without asking.
TEST_F(InstallerTest, MovedVolumeIsAskedForOnce) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {"-v", "20k"});
  makeInstaller("setup.part1.yel", "setup.part1.exe");
  fs::create_directories(root() / "moved");
  for (int n = 2; fs::exists(root() / ("setup.part" + std::to_string(n) + ".yel")); ++n) {
    const std::string name = "setup.part" + std::to_string(n) + ".yel";
    fs::rename(root() / name, root() / "moved" / name);
  }
  ProcessResult r = runInstaller("setup.part1.exe", (root() / "moved" / "setup.part2.yel").string() + "\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(treeOf(dest()), expectedTree());
  size_t asked = 0;
  for (size_t at = r.err.find("Next volume"); at != std::string::npos; at = r.err.find("Next volume", at + 1)) ++asked;
  EXPECT_EQ(asked, 1u) << r.err;
}

// A volume that is not next to the installer: nothing is written, however the run is started.
TEST_F(InstallerTest, MissingVolumeIsCaughtInEveryKindOfRun) {
  REQUIRE_INSTALLER();
  makeSource();
  pack("setup.yel", {"-v", "20k"});
  makeInstaller("setup.part1.yel", "setup.part1.exe");
  fs::remove(root() / "setup.part3.yel");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/s"}, {"/s", "/yel:extract"}, {"/s", "/yel:dest=elsewhere"}}) {
    fs::remove_all(dest());
    ProcessResult r = runInstaller("setup.part1.exe", "", args);
    EXPECT_EQ(r.exitCode, 3) << args.back() << r.err;
    EXPECT_NE(r.err.find(incompleteMessage(fs::file_size(root() / "setup.part2.yel"))), std::string::npos)
        << r.err;
    EXPECT_TRUE(treeOf(dest()).empty()) << args.back();
  }
}

}  // namespace
}  // namespace yel::testing
