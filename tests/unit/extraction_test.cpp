// The extraction run in process, on the file layer of the system it runs on (natively and under
// Wine): archives built block by block with the writer's header encoder, extracted into a scratch
// destination with scripted answers. The installer as a whole is exercised in tests/e2e.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "archive/block_format.h"
#include "crypt/crc32.h"
#include "run/error_reporter.h"
#include "extract/extractor.h"
#include "pack/archive_writer.h"
#include "pack/block_encoder.h"
#include "pack/lz_encoder.h"
#include "platform/platform.h"
#include "ui/scripted/scripted_interaction.h"
#include "unit/scratch_folder.h"
#include "util/time_record.h"

namespace yel {
namespace {

namespace fs = std::filesystem;
using pack::Bytes;
using testing::ScratchFolder;
using Choice = Interaction::ReplaceChoice;

constexpr uint32_t aDosTime = (40u << 25) | (6u << 21) | (15u << 16) | (9u << 11) | (30u << 5) | 5u;

uint32_t crcOf(const std::string& data) {
  return ~crc32Update(0xFFFFFFFF, data.data(), static_cast<uint32_t>(data.size()));
}

// An archive assembled block by block: marker, main header, entries, end block.
class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(uint16_t mainFlags = 0) {
    bytes_.resize(block::markerSize);
    block::makeArchiveMarker(bytes_.data());
    append(pack::encodeMainHeader(mainFlags, 0));
  }
  ArchiveBuilder& file(const std::u16string& name, const std::string& data,
                       uint32_t attributes = platform::attributeArchive, uint16_t flags = 0) {
    pack::EntryFields f = entry(name, attributes, flags);
    f.packSize = f.unpSize = data.size();
    f.fileCrc = crcOf(data);
    append(pack::encodeEntryHeader(f));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  // An entry whose header declares `declaredSize` bytes and the CRC of `data`, with `packed` as
  // its data (packed with `method`); the header is otherwise as the writer makes it.
  ArchiveBuilder& declared(const std::u16string& name, const std::string& data, uint64_t declaredSize,
                           const Bytes& packed, uint8_t method) {
    pack::EntryFields f = entry(name, platform::attributeArchive, 0);
    f.packSize = packed.size();
    f.unpSize = declaredSize;
    f.fileCrc = crcOf(data);
    f.method = method;
    append(pack::encodeEntryHeader(f));
    append(packed);
    return *this;
  }
  ArchiveBuilder& folder(const std::u16string& name, uint32_t attributes = platform::attributeDirectory) {
    append(pack::encodeEntryHeader(entry(name, attributes, block::entryDirectoryMask)));
    return *this;
  }
  // A service sub-block: `subData` in its header, `data` as its packed (stored) data.
  ArchiveBuilder& service(const char* name, const Bytes& subData, const std::string& data) {
    pack::EntryFields f;
    f.type = block::typeService;
    f.name = Bytes(name, name + std::char_traits<char>::length(name));
    f.subData = subData;
    f.packSize = f.unpSize = data.size();
    f.fileCrc = crcOf(data);
    f.dosTime = aDosTime;
    append(pack::encodeEntryHeader(f));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  std::string write(const std::string& path) {
    append(pack::encodeEndBlock(0, 0));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()),
                                                static_cast<std::streamsize>(bytes_.size()));
    return path;
  }

 private:
  static pack::EntryFields entry(const std::u16string& name, uint32_t attributes, uint16_t flags) {
    pack::EntryFields f;
    bool unicode = false;
    f.name = pack::encodeName(name, "oemname.txt", pack::NameForm::encoded, &unicode);
    f.flags = static_cast<uint16_t>(flags | (unicode ? block::entryUnicodeName : 0));
    f.attributes = attributes;
    f.dosTime = aDosTime;
    return f;
  }
  void append(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  Bytes bytes_;
};

Bytes utf16Bytes(const std::u16string& text) {
  Bytes b;
  for (char16_t c : text) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

class ExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.install();
    errorReporter().reset();
    ASSERT_TRUE(platform::currentFolder(savedFolder_, sizeof savedFolder_));
    fs::create_directories(scratch.path("out/dest"));
    ASSERT_TRUE(platform::setCurrentFolder(scratch.path("out/dest").c_str(), nullptr));
  }
  void TearDown() override { EXPECT_TRUE(platform::setCurrentFolder(savedFolder_, nullptr)); }

  // Extracts the archive into the destination; the exit code of the run.
  int extract(const std::string& archive) {
    extractAll(archive.c_str());
    return errorReporter().exitCode();
  }
  using Verdicts = std::vector<std::pair<std::string, bool>>;
  // Tests the archive as `yelpack t` does (every entry decoded and checked, nothing written): the
  // verdict on each file entry; *tested gets the count of entries tested.
  Verdicts testRun(const std::string& archive, uint32_t* tested = nullptr) {
    ExtractionOptions options;
    options.commandLetter = 'T';
    options.fileMasks.addString("*");
    options.archiveNames.addString(archive.c_str());
    Verdicts verdicts;
    auto observer = [](void* context, const char* name, bool ok) {
      static_cast<Verdicts*>(context)->emplace_back(name, ok);
    };
    uint32_t count = runExtraction(options, observer, &verdicts);
    if (tested != nullptr) *tested = count;
    return verdicts;
  }
  std::string archivePath() const { return scratch.path("test.yel"); }
  fs::path dest(const std::u16string& name = u"") const {
    return name.empty() ? fs::path(scratch.path("out/dest")) : scratch.fsPath(u"out/dest/" + name);
  }
  bool sawError(const std::string& text) const {
    for (const std::string& e : ui.linesOf(ScriptedInteraction::Line::error))
      if (e.find(text) != std::string::npos) return true;
    return false;
  }

  ScratchFolder scratch;
  ScriptedInteraction ui;

 private:
  char savedFolder_[1024] = {};
};

TEST_F(ExtractionTest, FilesFoldersTimesAndAttributes) {
  ArchiveBuilder()
      .folder(u"dir")
      .file(u"dir\\a.txt", "alpha", platform::attributeArchive | platform::attributeReadOnly)
      .file(u"b.bin", std::string(100000, 'b'))
      .file(u"dir\\sub\\empty", "")
      .file(u"later\\x.txt", "x")
      .folder(u"later")  // after its file, as archivers often store folders: its time stays
      .write(archivePath());
  EXPECT_EQ(extract(archivePath()), 0);
  EXPECT_EQ(ScratchFolder::readPath(dest(u"dir/a.txt")), "alpha");
  EXPECT_EQ(fs::file_size(dest(u"b.bin")), 100000u);
  EXPECT_TRUE(fs::exists(dest(u"dir/sub/empty")));
  EXPECT_EQ(fs::status(dest(u"dir/a.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(fs::status(dest(u"b.bin")).permissions() & fs::perms::owner_write, fs::perms::none);

  TimeRecord stored{};
  dosToRecord(stored, aDosTime);
  uint64_t expected = 0;
  ASSERT_TRUE(recordToFileTime(stored, &expected));
  for (const char16_t* name : {u"b.bin", u"dir/a.txt", u"later"}) {
    platform::FoundEntry found{};
    std::u16string path = dest(name).u16string();
    platform::SearchHandle h = platform::findFirst(path.c_str(), &found);
    ASSERT_NE(h, platform::invalidSearchHandle) << fs::path(path);
    platform::findClose(h);
    EXPECT_EQ(found.writeTime / 10000000, expected / 10000000) << fs::path(path);
  }
  auto entries = ui.linesOf(ScriptedInteraction::Line::entry);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0], "Extracting dir");
}

TEST_F(ExtractionTest, HostileNamesStayInsideTheDestination) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"..\\..\\up.txt", u"up.txt"},
      {u"\\root.txt", u"root.txt"},
      {u"C:\\drive\\d.txt", u"drive/d.txt"},
      {u"C:relative.txt", u"relative.txt"},
      {u"\\\\server\\share\\unc.txt", u"unc.txt"},
      {u"a\\..\\..\\..\\mixed/..\\m.txt", u"m.txt"},
      {u"./dot/../../d2.txt", u"d2.txt"},
  };
  ArchiveBuilder builder;
  for (const auto& c : cases) builder.file(c.first, "x");
  builder.write(archivePath());
  extract(archivePath());
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
    std::string relative = fs::relative(entry.path(), scratch.path()).generic_string();
    EXPECT_TRUE(relative == "test.yel" || relative.rfind("out", 0) == 0) << relative;
    if (relative.rfind("out/", 0) == 0 && !entry.is_directory()) {
      EXPECT_EQ(relative.rfind("out/dest/", 0), 0u) << relative;
    }
  }
  for (const auto& c : cases) {
    bool windows = platform::nativeSeparator == '\\';
    // A UNC root means something on Windows only; elsewhere "//server/share" is two folders.
    std::u16string expected = c.second == u"unc.txt" && !windows ? u"server/share/unc.txt" : c.second;
    EXPECT_TRUE(fs::exists(dest(expected))) << fs::path(expected);
  }
}

TEST_F(ExtractionTest, UnicodeNameIsCreatedUnderItsWideForm) {
  ArchiveBuilder().file(u"\u65e5\u672c\\\u8a9e.txt", "wide").write(archivePath());
  EXPECT_EQ(extract(archivePath()), 0);
  EXPECT_EQ(ScratchFolder::readPath(dest(u"\u65e5\u672c/\u8a9e.txt")), "wide");
}

struct ReplaceCase {
  const char* name;
  std::vector<Choice> choices;
  std::vector<std::string> renames;
  std::string expected;     // content of existing.txt afterwards
  int exitCode;             // keeping the only entry means nothing was extracted: a warning
  const char16_t* renamed;  // where a rename put the new file, or null
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceTest : public ExtractionTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, ExistingReadOnlyFile) {
  const ReplaceCase& c = GetParam();
  ArchiveBuilder().file(u"existing.txt", "new").write(archivePath());
  std::ofstream(dest(u"existing.txt")) << "old";
  fs::permissions(dest(u"existing.txt"), fs::perms::owner_write, fs::perm_options::remove);
  ui.replaceChoices.assign(c.choices.begin(), c.choices.end());
  ui.renames.assign(c.renames.begin(), c.renames.end());
  EXPECT_EQ(extract(archivePath()), c.exitCode);
  EXPECT_EQ(ScratchFolder::readPath(dest(u"existing.txt")), c.expected);
  if (c.renamed != nullptr) {
    EXPECT_EQ(ScratchFolder::readPath(dest(c.renamed)), "new");
  }
  EXPECT_FALSE(fs::exists(scratch.path("escaped.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplaceTest,
    ::testing::Values(ReplaceCase{"Yes", {Choice::yes}, {}, "new", 0, nullptr},
                      ReplaceCase{"No", {Choice::no}, {}, "old", exitWarning, nullptr},
                      ReplaceCase{"Rename", {Choice::rename}, {"renamed.txt"}, "old", 0,
                                  u"renamed.txt"},
                      // A typed name climbing out is made safe like an archived one.
                      ReplaceCase{"RenameClimbing", {Choice::rename}, {"..\\..\\escaped.txt"}, "old",
                                  0, u"escaped.txt"},
                      // A cancelled rename asks the question again.
                      ReplaceCase{"RenameCancelled", {Choice::rename, Choice::yes}, {"\x01"}, "new",
                                  0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A rename typed for an entry with a Unicode name: the file is created under the typed wide name,
// made safe like an archived one.
TEST_F(ExtractionTest, RenamedUnicodeEntryKeepsTheTypedWideName) {
  struct Case {
    std::string typed;  // UTF-8
    std::u16string landed;
  };
  const Case cases[] = {
      {"\xe8\xaa\x9e-new.txt", u"\u8a9e-new.txt"},
      {"..\\..\\\xe8\xaa\x9e-up.txt", u"\u8a9e-up.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    for (const auto& entry : fs::directory_iterator(dest())) fs::remove_all(entry.path());
    ui.install();
    ui.lines.clear();
    ui.wideNamesAsked.clear();
    ArchiveBuilder().file(u"\u65e5.txt", "new").write(archivePath());
    std::ofstream(dest(u"\u65e5.txt")) << "old";
    ui.replaceChoices = {Choice::rename};
    ui.renames = {c.typed};
    EXPECT_EQ(extract(archivePath()), 0);
    EXPECT_EQ(ScratchFolder::readPath(dest(u"\u65e5.txt")), "old");
    EXPECT_EQ(ScratchFolder::readPath(dest(c.landed)), "new");
    // The entry line and the questions were handed the wide name of the entry.
    ASSERT_FALSE(ui.lines.empty());
    EXPECT_EQ(ui.lines[0].wide, u"\u65e5.txt");
    ASSERT_FALSE(ui.wideNamesAsked.empty());
    EXPECT_EQ(ui.wideNamesAsked[0], u"\u65e5.txt");
    EXPECT_EQ(std::distance(fs::directory_iterator(dest()), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2)
        << "only the archive and out/";
  }
}

TEST_F(ExtractionTest, FolderEntryOverAFileAsksAndYesReplacesTheFile) {
  ArchiveBuilder().folder(u"taken").file(u"taken\\inside.txt", "in").write(archivePath());
  std::ofstream(dest(u"taken")) << "a file";
  ui.replaceChoices = {Choice::yes};
  EXPECT_EQ(extract(archivePath()), 0);
  EXPECT_TRUE(fs::is_directory(dest(u"taken")));
  EXPECT_EQ(ScratchFolder::readPath(dest(u"taken/inside.txt")), "in");
}

TEST_F(ExtractionTest, ReadOnlyFolderStaysUsableForItsFiles) {
  // Windows ignores read-only on folders when files are created in them; extraction must not
  // lose the files behind such a folder anywhere else either.
  ArchiveBuilder()
      .folder(u"ro", platform::attributeDirectory | platform::attributeReadOnly)
      .file(u"ro\\f.txt", "kept")
      .write(archivePath());
  EXPECT_EQ(extract(archivePath()), 0);
  EXPECT_EQ(ScratchFolder::readPath(dest(u"ro/f.txt")), "kept");
  if (platform::nativeSeparator == '/') {
    // Without write bits the folder would refuse every file of an ordinary user.
    EXPECT_NE(fs::status(dest(u"ro")).permissions() & fs::perms::owner_write, fs::perms::none);
  }
}

TEST_F(ExtractionTest, CrcErrorLeavesNoFileAndTheRunGoesOn) {
  std::string path = ArchiveBuilder()
                         .file(u"first.txt", "first file")
                         .file(u"damaged.txt", std::string(5000, 'd'))
                         .file(u"last.txt", "last file")
                         .write(archivePath());
  // Damage one data byte of the middle entry.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(fs::file_size(path)) - 2000);
  f.put('X');
  f.close();
  EXPECT_EQ(extract(path), exitDataError);
  EXPECT_TRUE(sawError("CRC failed in damaged.txt"));
  EXPECT_FALSE(fs::exists(dest(u"damaged.txt")));
  EXPECT_EQ(ScratchFolder::readPath(dest(u"first.txt")), "first file");
  EXPECT_EQ(ScratchFolder::readPath(dest(u"last.txt")), "last file");
}

struct DamagedCase {
  const char* name;
  std::string data;       // what the entry holds (its header carries the CRC of this)
  uint64_t declaredSize;  // what its header claims
  bool packed;            // LZ data, else stored
  bool spoilCrc;          // the header's CRC does not match the data either
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedEntryTest : public ExtractionTest, public ::testing::WithParamInterface<DamagedCase> {
 protected:
  std::string writeDamaged() {
    const DamagedCase& c = GetParam();
    Bytes packed(c.data.begin(), c.data.end());
    uint8_t method = block::methodStored;
    if (c.packed) {
      packed.clear();
      LzEncoder(3).encodeEntry(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), false,
                               packed);
      method = block::methodStored + 3;
    }
    std::string claimed = c.spoilCrc ? c.data + "!" : c.data;
    return ArchiveBuilder()
        .file(u"before.txt", "before")
        .declared(u"damaged.bin", claimed, c.declaredSize, packed, method)
        .file(u"after.txt", "after")
        .write(archivePath());
  }
};

// An entry whose data does not come out as its header says (fewer bytes than declared, or a
// wrong CRC) is damaged: exit code 3, the CRC message with its name, and nothing under its name;
// a file that it was to replace stays as it was. The entries around it are extracted. Testing
// gives the same verdict and writes nothing.
TEST_P(DamagedEntryTest, LeavesNothingUnderItsNameAndKeepsTheFileItWasToReplace) {
  const std::string archive = writeDamaged();
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "new file");
    for (const auto& entry : fs::directory_iterator(dest())) fs::remove_all(entry.path());
    ui.install();
    ui.lines.clear();
    errorReporter().reset();
    std::map<std::string, std::string> expected = {{"before.txt", "before"}, {"after.txt", "after"}};
    if (existing) {
      std::ofstream(dest(u"damaged.bin")) << "mine";
      expected["damaged.bin"] = "mine";
      ui.replaceChoices = {Choice::yes};
    }
    EXPECT_EQ(extract(archive), exitDataError);
    EXPECT_EQ(ui.linesOf(ScriptedInteraction::Line::error),
              std::vector<std::string>{"CRC failed in damaged.bin"});
    EXPECT_EQ(ScratchFolder::contentsOf(dest()), expected);
  }

  for (const auto& entry : fs::directory_iterator(dest())) fs::remove_all(entry.path());
  ui.install();
  errorReporter().reset();
  EXPECT_EQ(testRun(archive),
            (Verdicts{{"before.txt", true}, {"damaged.bin", false}, {"after.txt", true}}));
  EXPECT_EQ(errorReporter().exitCode(), exitDataError);
  EXPECT_TRUE(fs::is_empty(dest()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedEntryTest,
    ::testing::Values(DamagedCase{"StoredShortOfItsSize", "hello", 4096, false, false},
                      DamagedCase{"PackedShortOfItsSize", std::string(300, 'z') + "tail", 5000, true,
                                  false},
                      DamagedCase{"ClaimingAnExabyte", "hello!", uint64_t{1} << 62, false, false},
                      DamagedCase{"WrongCrc", "hello", 5, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractionTest, SolidEntryKeptByNoIsStillReadAndTheNextOnesFollow) {
  ArchiveBuilder(block::mainSolid)
      .file(u"one.txt", "one")
      .file(u"two.txt", "two", platform::attributeArchive, block::entrySolid)
      .file(u"three.txt", "three", platform::attributeArchive, block::entrySolid)
      .write(archivePath());
  std::ofstream(dest(u"two.txt")) << "mine";
  ui.replaceChoices = {Choice::no};
  EXPECT_EQ(extract(archivePath()), 0);
  EXPECT_EQ(ScratchFolder::readPath(dest(u"two.txt")), "mine");
  EXPECT_EQ(ScratchFolder::readPath(dest(u"three.txt")), "three");
}

TEST_F(ExtractionTest, EmptyArchiveWarnsFoldersOnlyDoNot) {
  ArchiveBuilder().write(archivePath());
  EXPECT_EQ(extract(archivePath()), exitWarning);
  ArchiveBuilder().folder(u"only").write(archivePath());
  EXPECT_EQ(extract(archivePath()), exitSuccess);
  EXPECT_TRUE(fs::is_directory(dest(u"only")));
}

TEST_F(ExtractionTest, TestRunWritesNothingAndGivesVerdicts) {
  std::string path = ArchiveBuilder().folder(u"d").file(u"d\\a.txt", "aaa").write(archivePath());
  uint32_t tested = 0;
  Verdicts verdicts = testRun(path, &tested);
  EXPECT_EQ(tested, 2u);
  EXPECT_EQ(errorReporter().exitCode(), 0);
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].second);
  EXPECT_TRUE(fs::is_empty(dest()));
}

// Runs in the child of the death test at the fatal end, after the open files were dealt with:
// the exit code tells the parent whether the destination (the current folder) is as it must be.
void checkCancelledRun(int code) {
  bool ok = code == exitUserBreak && fs::exists("done.txt") && !fs::exists("big.bin");
  std::_Exit(ok ? exitUserBreak : 1);
}

// Cancel while an entry is being written: the run ends with 255, the finished file stays and
// the one being written is gone.
TEST_F(ExtractionTest, CancelDuringAnEntryKeepsWhatWasFinished) {
  ArchiveBuilder()
      .file(u"done.txt", "finished")
      .file(u"big.bin", std::string(3 * 65536 + 7, 'B'))
      .write(archivePath());
  EXPECT_EXIT(
      {
        // The user presses Cancel while the second entry is written: a few pumps into it, with
        // the clock well past periodicCheck's grace.
        int pumpsInSecond = 0;
        ui.clock.stepMs = 50;
        ui.onPump = [&] {
          if (ui.linesOf(ScriptedInteraction::Line::entry).size() >= 2 && ++pumpsInSecond > 2) {
            requestCancel();
          }
        };
        setProcessEndHook(checkCancelledRun);
        extractAll(archivePath().c_str());
        std::_Exit(2);  // not cancelled at all
      },
      ::testing::ExitedWithCode(exitUserBreak), "");
}

// The progress covers every volume of the run: it never goes back when the extraction moves on
// to the next volume (inside an entry's data or at an end block) and ends at 100.
TEST_F(ExtractionTest, ProgressRunsOnceOverAllVolumes) {
  for (bool oldNumbering : {false, true}) {
    SCOPED_TRACE(oldNumbering ? "old numbering" : "new numbering");
    for (const auto& entry : fs::directory_iterator(dest())) fs::remove_all(entry.path());
    ui.install();
    ui.lines.clear();
    ui.progress.clear();
    pack::WriterOptions options;
    options.volumeSize = 1500;
    options.oldNumbering = oldNumbering;
    pack::ArchiveWriter writer(std::move(options));
    ASSERT_TRUE(writer.begin(scratch.path(oldNumbering ? "old.yel" : "new.yel"), 9)) << writer.error();
    std::mt19937 generator(7);
    std::vector<std::string> contents;
    for (size_t size : {10u, 2500u, 300u, 4000u}) {
      auto data = std::make_shared<std::string>(size, '\0');
      for (char& ch : *data) ch = static_cast<char>(generator());
      pack::EntrySource entry;
      entry.archiveName = u"f" + std::u16string(1, static_cast<char16_t>(u'0' + contents.size()));
      entry.size = size;
      entry.attributes = platform::attributeArchive;
      entry.modificationTime = TimeRecord{2022, 1, 2, 3, 4, 6, 0, 0, 0};
      auto offset = std::make_shared<size_t>(0);
      entry.read = [data, offset](uint8_t* out, size_t n) -> int64_t {
        size_t step = std::min(n, data->size() - *offset);
        std::memcpy(out, data->data() + *offset, step);
        *offset += step;
        return static_cast<int64_t>(step);
      };
      ASSERT_TRUE(writer.add(entry)) << writer.error();
      contents.push_back(*data);
    }
    ASSERT_TRUE(writer.finish()) << writer.error();
    ASSERT_GE(writer.volumeNames().size(), 5u);

    EXPECT_EQ(extract(writer.volumeNames().front()), 0);
    for (size_t i = 0; i < contents.size(); ++i) {
      EXPECT_EQ(ScratchFolder::readPath(dest(u"f" + std::u16string(1, static_cast<char16_t>(u'0' + i)))),
                contents[i]);
    }
    EXPECT_EQ(ui.linesOf(ScriptedInteraction::Line::info).size(), writer.volumeNames().size() - 1);
    const std::vector<int>& shown = ui.progress;
    ASSERT_FALSE(shown.empty());
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LE(shown[i - 1], shown[i]) << "at " << i;
    EXPECT_LT(shown.front(), 25);  // the first volume is a small part of the whole
    EXPECT_EQ(shown.back(), 100);
  }
}

// ---- NTFS extras ---------------------------------------------------------------------------------

// A self-relative security descriptor: owner and group Everyone, an empty discretionary list.
Bytes everyoneDescriptor() {
  const uint8_t everyone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  Bytes d = {1, 0, 0x04, 0x80};  // revision, padding, control: DACL present, self-relative
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(20);       // owner
  put32(32);       // group
  put32(0);        // no system list
  put32(44);       // discretionary list
  d.insert(d.end(), everyone, everyone + sizeof everyone);
  d.insert(d.end(), everyone, everyone + sizeof everyone);
  const uint8_t emptyList[] = {2, 0, 8, 0, 0, 0, 0, 0};
  d.insert(d.end(), emptyList, emptyList + sizeof emptyList);
  return d;
}

TEST_F(ExtractionTest, StreamsAndSecurityWhereTheFileSystemKeepsThem) {
  Bytes descriptor = everyoneDescriptor();
  ArchiveBuilder()
      .file(u"base.txt", "base", platform::attributeArchive | platform::attributeReadOnly)
      .service("STM", utf16Bytes(u":extra"), "stream data")
      .service("ACL", {}, std::string(descriptor.begin(), descriptor.end()))
      .write(archivePath());
  EXPECT_EQ(extract(archivePath()), 0);
  EXPECT_EQ(ScratchFolder::readPath(dest(u"base.txt")), "base");
  if (platform::keepsNtfsExtras()) {
    platform::FileHandle h = platform::openFile(nullptr, dest(u"base.txt:extra").u16string().c_str(),
                                                false, false);
    ASSERT_NE(h, platform::invalidFileHandle);
    char buffer[32] = {};
    uint32_t got = 0;
    EXPECT_TRUE(platform::readFile(h, buffer, sizeof buffer, &got));
    platform::closeFile(h);
    EXPECT_EQ(std::string(buffer, got), "stream data");
    // Read-only again after the stream was written.
    EXPECT_EQ(fs::status(dest(u"base.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  } else {
    EXPECT_EQ(std::distance(fs::directory_iterator(dest()), fs::directory_iterator()), 1);
  }
}

TEST_F(ExtractionTest, StreamNameThatIsAPathIsRefused) {
  ArchiveBuilder()
      .file(u"base.txt", "base")
      .service("STM", utf16Bytes(u"\\..\\..\\..\\escaped.txt"), "evil")
      .service("STM", utf16Bytes(u":ok\\..\\..\\escaped2.txt"), "evil")
      .write(archivePath());
  int code = extract(archivePath());
  EXPECT_EQ(code, platform::keepsNtfsExtras() ? exitDataError : exitSuccess);
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path().filename().string().find("escaped"), std::string::npos)
        << entry.path();
  }
}

TEST_F(ExtractionTest, DamagedSecurityDescriptorIsAWarningOnly) {
  ArchiveBuilder().file(u"f.txt", "f").service("ACL", {}, "not a descriptor at all").write(archivePath());
  EXPECT_EQ(extract(archivePath()), platform::keepsNtfsExtras() ? exitWarning : exitSuccess);
  EXPECT_EQ(ScratchFolder::readPath(dest(u"f.txt")), "f");
}

}  // namespace
}  // namespace yel
