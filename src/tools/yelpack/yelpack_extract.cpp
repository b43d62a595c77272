// yelpack x, t and sfx (see header).
#include "tools/yelpack/yelpack_extract.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "run/messages.h"
#include "run/run_state.h"
#include "archive/archive_reader.h"
#include "archive/block_format.h"
#include "archive/disk_file.h"
#include "crypt/key_derivation.h"
#include "util/secure_wipe.h"
#include "run/error_reporter.h"
#include "extract/extractor.h"
#include "tools/yelpack/yelpack_listing.h"
#include "tools/yelpack/yelpack_messages.h"
#include "tools/yelpack/yelpack_support.h"
#include "platform/platform.h"
#include "run/interaction.h"
#include "util/charset.h"
#include "util/strings.h"

namespace yel::yelpack {

namespace {

// The end of a run as an installer ends it: a stop request without another error is a user
// break; the password typed during the run and the derived keys are wiped.
int finishRun() {
  RunState& state = runState();
  if (errorReporter().exitCode() == exitSuccess && cancelState() != cancelRunning) {
    errorReporter().setErrorCode(exitUserBreak);
  }
  secureWipe(state.password, sizeof state.password);
  wipeKeyCache();
  return errorReporter().exitCode();
}

struct TestCounts {
  std::FILE* out;
  bool json = false;  // the results are kept for the JSON object, not printed
  int ok = 0;
  int failed = 0;
  std::vector<std::pair<std::string, bool>> results;
};

void reportTested(void* context, const char* name, bool ok) {
  auto* counts = static_cast<TestCounts*>(context);
  (ok ? counts->ok : counts->failed) += 1;
  if (counts->json) {
    counts->results.emplace_back(name, ok);
    return;
  }
  std::fprintf(counts->out, "%-6s %s\n", ok ? "OK" : "FAILED", visibleName(name).c_str());
  std::fflush(counts->out);
}

// The entries of the archive for t --json, read before the test: exitSuccess, or the exit code
// that ends the command. A password asked for here is kept for the test.
int listForTest(const std::string& archiveName, ExtractionOptions& options,
                ArchiveListing& listing) {
  options.commandLetter = 'L';
  auto reader = std::make_unique<ArchiveReader>(&options);
  const int opened = openArchiveFile(*reader, archiveName);
  options.commandLetter = 'T';
  if (opened != exitSuccess) return opened;
  options.commandLetter = 'L';
  const bool ok = reader->checkArchive(false);
  if (ok) collectListing(*reader, 'L', listing);
  options.commandLetter = 'T';
  if (ok) return exitSuccess;
  if (reader->isOpen()) return reportNotAnArchive(archiveName);
  return errorReporter().exitCode() != 0 ? errorReporter().exitCode() : exitFatal;
}

// Each file entry's result by its name as the test reported it (the extraction's safe form of
// the name); entries the test did not reach (left out by the masks, or after the run stopped)
// are "not tested".
void takeResults(const TestCounts& counts, ArchiveListing& listing) {
  std::map<std::string, bool> byName;
  for (const auto& [name, ok] : counts.results) byName[utf8Form(nativeForm(name), false)] = ok;
  for (ListedEntry& e : listing.entries) {
    if (e.directory) continue;
    const auto found = byName.find(utf8Form(e.name, e.nameIsUtf8));
    e.test = found == byName.end() ? TestResult::skipped
             : found->second      ? TestResult::ok
                                  : TestResult::failed;
  }
}

// The file must hold an archive before anything is asked or created: exitSuccess, or the exit
// code that ends the command with its message shown, as yelpack l shows it.
int checkHoldsArchive(const std::string& archiveName) {
  ArchiveReader reader;
  const int opened = openArchiveFile(reader, archiveName);
  if (opened != exitSuccess) return opened;
  return reader.findMainHeader() ? exitSuccess : reportNotAnArchive(archiveName);
}

// Makes the output folder (created when missing) the current one: exitSuccess, exitCreateError
// when it cannot be created, exitWarning when it exists but cannot be entered.
int enterOutputFolder(const char* folder) {
  static_cast<void>(createPath(folder, nullptr, false));  // judged by entering it below
  if (platform::setCurrentFolder(folder, nullptr)) return exitSuccess;
  const uint32_t attributes = getAttributes(folder);
  if (attributes == platform::invalidAttributes ||
      (attributes & platform::attributeDirectory) == 0) {
    reportError(nullptr, loadText(msgCannotCreateFolder), folder);
    return exitCreateError;
  }
  char line[formatTextLimit];
  formatText(line, sizeof line, "%s: %s", folder, loadText(msgFolderNotAccessible));
  showError(line);
  return exitWarning;
}

// The masks after the archive name (none: every entry), with the archive's separator, and -e.
void selectEntries(const ArchiveArguments& parsed, ExtractionOptions& options) {
  if (parsed.masks.empty()) options.fileMasks.addString("*");
  for (std::string mask : parsed.masks) {
    std::replace(mask.begin(), mask.end(), '/', '\\');
    options.fileMasks.addString(mask.c_str());
  }
  options.masksMatchNames = 1;
  options.withoutPaths = parsed.withoutPaths ? 1 : 0;
}

// The answer to every replace question of one run (-y / -o+, -o-), or keeping both files (-or);
// the run's answers as they were are back afterwards.
class OverwriteChoice {
 public:
  OverwriteChoice(OverwriteMode mode, ExtractionOptions& options)
      : savedAll_(runState().overwriteAll), savedSkip_(runState().skipAllExisting) {
    if (mode == OverwriteMode::all) runState().overwriteAll = 1;
    if (mode == OverwriteMode::never) runState().skipAllExisting = 1;
    options.keepBothOnClash = mode == OverwriteMode::rename ? 1 : 0;
  }
  ~OverwriteChoice() {
    runState().overwriteAll = savedAll_;
    runState().skipAllExisting = savedSkip_;
  }
  OverwriteChoice(const OverwriteChoice&) = delete;
  OverwriteChoice& operator=(const OverwriteChoice&) = delete;

 private:
  const uint32_t savedAll_;
  const uint32_t savedSkip_;
};

int runExtractOrTest(const std::vector<std::string>& args, std::FILE* out, bool test) {
  ArchiveArguments parsed;
  const ArchiveCommand command = test ? ArchiveCommand::test : ArchiveCommand::extract;
  const std::string complaint = parseArchiveArguments(args, command, parsed);
  if (!complaint.empty()) return usageError(complaint);
  const int checked = checkHoldsArchive(parsed.archive);
  if (checked != exitSuccess) return checked;

  ExtractionOptions options;
  options.commandLetter = test ? 'T' : 'X';
  options.restoreSecurity = 1;
  std::string error;
  if (!takeGivenPassword(parsed.passwordFile, options.password, sizeof options.password, &error)) {
    return usageError(error);
  }

  // The archive is named relative to where yelpack started; the output folder becomes current.
  char archivePath[maxPathLength];
  fullPathName(parsed.archive.c_str(), archivePath);
  if (!parsed.outputFolder.empty()) {
    const int entered = enterOutputFolder(parsed.outputFolder.c_str());
    if (entered != exitSuccess) return entered;
  }
  selectEntries(parsed, options);
  options.archiveNames.addString(archivePath);

  TestCounts counts{out};
  counts.json = parsed.json;
  ArchiveListing listing;
  listing.archive = parsed.archive;
  if (parsed.json) {
    const int listed = listForTest(archivePath, options, listing);
    if (listed != exitSuccess) return listed;
  }
  const OverwriteChoice overwrite(parsed.overwrite, options);
  uint32_t done = runExtraction(options, test ? reportTested : nullptr, &counts);
  int code = finishRun();
  if (parsed.json) {
    takeResults(counts, listing);
    printListingJson(listing, true, out);
  } else if (test) {
    std::fprintf(out, "%u entries tested, %d with errors\n", done, counts.failed);
  }
  return code;
}

// Puts the translation block of the file `name` behind the module's bytes.
int appendTranslationBlock(const std::string& name, std::vector<uint8_t>& module) {
  char marker[messagesMarkerLength + 1];
  messagesMarker(marker);
  const auto own = std::search(module.begin(), module.end(), marker, marker + messagesMarkerLength);
  if (own != module.end()) return usageError("the module already holds a translation block");
  // The module looks for the block in the first 64 chunks of its file.
  if (module.size() >= messagesSearchChunks * (messagesChunkSize - 16)) {
    return usageError("the module is too large: a translation block behind it would not be found");
  }
  std::vector<uint8_t> file;
  if (!readWholeFile(name, file)) {
    reportError(nullptr, loadText(msgCannotOpen), name.c_str());
    return exitOpenError;
  }
  std::vector<uint8_t> block;
  std::string error;
  if (!makeTranslationBlock(file, block, error)) return usageError(name + ": " + error);
  module.insert(module.end(), block.begin(), block.end());
  return exitSuccess;
}

}  // namespace

int commandExtract(const std::vector<std::string>& args, std::FILE* out) {
  return runExtractOrTest(args, out, false);
}

int commandTestData(const std::vector<std::string>& args, std::FILE* out) {
  return runExtractOrTest(args, out, true);
}

int commandSfx(const std::vector<std::string>& args, std::FILE* out) {
  std::vector<std::string> names;
  std::string messagesName;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--messages") {
      if (i + 1 >= args.size()) return usageError("--messages needs a file");
      messagesName = args[++i];
      continue;
    }
    if (args[i].size() > 1 && args[i][0] == '-') return usageError("unknown option " + args[i]);
    names.push_back(args[i]);
  }
  if (names.size() != 3) return usageError("sfx needs MODULE ARCHIVE OUT");
  const std::string& moduleName = names[0];
  const std::string& archiveName = names[1];
  const std::string& outName = names[2];

  std::vector<uint8_t> module;
  std::vector<uint8_t> archive;
  if (!readWholeFile(moduleName, module)) {
    reportError(nullptr, loadText(msgCannotOpen), moduleName.c_str());
    return exitOpenError;
  }
  if (!readWholeFile(archiveName, archive)) {
    reportError(nullptr, loadText(msgCannotOpen), archiveName.c_str());
    return exitOpenError;
  }
  // The installer finds the first marker in its first half megabyte: a marker inside the module
  // would be taken for the archive, and an archive behind that window would never be found.
  size_t searched = std::min<size_t>(module.size(), block::lastMarkerOffset + block::markerSize);
  if (block::findArchiveMarker(module.data(), searched)) {
    return usageError(moduleName + " holds an archive marker; it cannot serve as a module");
  }
  if (!messagesName.empty()) {
    int refused = appendTranslationBlock(messagesName, module);
    if (refused != exitSuccess) return refused;
  }
  const std::optional<size_t> markerInArchive =
      block::findArchiveMarker(archive.data(), archive.size());
  if (!markerInArchive) return usageError(archiveName + " is not an archive");
  uint64_t markerOffset = module.size() + static_cast<uint64_t>(*markerInArchive);
  if (markerOffset > block::lastMarkerOffset) {
    return usageError("the archive would start at offset " + std::to_string(markerOffset) +
                 ", beyond the " + std::to_string(block::lastMarkerOffset) +
                 " bytes an installer searches");
  }

  if (!writeWholeFile(outName, module, archive)) {
    reportError(nullptr, loadText(msgCannotCreate), outName.c_str());
    return exitCreateError;
  }
  // The installer runs like the module did.
  std::error_code ignored;
  auto permissions = std::filesystem::status(moduleName, ignored).permissions();
  std::filesystem::permissions(outName, permissions, ignored);

  std::fprintf(out, "%s: %zu bytes of module, archive at offset %llu\n", outName.c_str(),
               module.size(), static_cast<unsigned long long>(markerOffset));

  // Further volumes are found next to the installer by the name it derives from its own. The
  // main header is never encrypted, so its flags are read here without a password.
  size_t flagsAt = *markerInArchive + block::markerSize + block::offsetFlags;
  if (flagsAt + 2 <= archive.size()) {
    uint16_t mainFlags = block::load16(archive.data() + flagsAt);
    if ((mainFlags & block::mainVolume) != 0) {
      char expected[maxPathLength];
      if (copyStringBounded(expected, outName.c_str(), sizeof expected) &&
          ArchiveReader::nextVolumeName(expected, (mainFlags & block::mainNewNumbering) == 0)) {
        std::fprintf(out, "The installer looks for its next volume as %s\n", expected);
      }
    }
  }
  return exitSuccess;
}

}  // namespace yel::yelpack
