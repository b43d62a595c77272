// The installer's commands besides the installation (see header).
#include "app/installer_commands.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/block_format.h"
#include "extract/extractor.h"
#include "platform/platform.h"
#include "run/error_reporter.h"
#include "run/forwarding_interaction.h"
#include "run/run_state.h"
#include "util/charset.h"
#include "util/secure_wipe.h"
#include "util/sizes.h"
#include "util/strings.h"

namespace yel {

namespace {

// Shown line by line by showUsage, for /yel:help and after an unknown switch.
constexpr const char* usageLines[] = {
    "Switches of this installer (everything else goes on to its setup program):",
    "  /yel:dest=FOLDER   install into FOLDER (quotes allowed: /yel:dest=\"C:\\My Tools\")",
    "  /yel:extract       extract only: no pre-setup, deletions, shortcuts or setup program",
    "  /yel:list          list the contents, extract nothing",
    "  /yel:test          check every file's CRC, write nothing",
    "  /yel:pwfile=FILE   read the password from FILE (one line)",
    "  /yel:log=FILE      append every message and the exit code to FILE",
    "  /yel:setupexit     wait for the setup program and end with its exit code",
    "  /yel:help          this text",
    "  /s                 silent: no questions (passed on to the setup program as well)",
};

// The entry's name as shown: the Unicode form where the archive has one, the archive's separator
// made the native one.
void shownName(const EntryHeader& entry, char* out, size_t capacity) {
  // Falls back to the OEM-coded name turned into the ANSI set when the entry has no Unicode name
  // or it cannot be made narrow.
  if (entry.wideName[0] == 0 || !toNarrow(entry.wideName, out, capacity)) {
    platform::oemToAnsi(entry.name, out, capacity);
  }
  for (char* c = out; *c != 0; ++c) {
    if (*c == '\\') *c = platform::nativeSeparator;
  }
}

// Summed by showListedEntry over the listed entries and printed by listArchive as its last line.
struct ListTotals {
  uint32_t files = 0;
  uint32_t folders = 0;
  uint64_t bytes = 0;
};

void showListedEntry(const EntryHeader& entry, ListTotals& totals) {
  char name[entryNameCapacity];
  shownName(entry, name, sizeof name);
  const TimeRecord& t = entry.modificationTime;
  // A folder keeps this empty size column and adds nothing to the byte total.
  char size[24] = "";
  char line[formatTextLimit];
  const bool folder = entry.isDirectory();
  if (folder) {
    ++totals.folders;
  } else {
    ++totals.files;
    totals.bytes += entry.fullUnpSize;
    formatText(size, sizeof size, "%llu", static_cast<unsigned long long>(entry.fullUnpSize));
  }
  // A one-character string for a folder and an empty one for a file, so only a folder's name ends
  // with the separator.
  const char separator[] = {folder ? platform::nativeSeparator : '\0', '\0'};
  formatText(line, sizeof line, "%12s  %04d-%02d-%02d %02d:%02d  %s%s%s", size, t.year, t.month,
             t.day, t.hour, t.minute, (entry.flags & block::entryEncrypted) != 0 ? "*" : "", name,
             separator);
  interaction().showInfoLine(line);
}

// The test run's lines: "Testing NAME" instead of the extraction's entry lines.
class TestLines final : public ForwardingInteraction {
 public:
  using ForwardingInteraction::ForwardingInteraction;
  // Entries the extraction skips show no line; the line goes to the wrapped interaction, not back
  // through this one.
  void showEntry(const char*, EntryName name, bool skipping) override {
    if (skipping) return;
    char line[formatTextLimit];
    formatText(line, sizeof line, "Testing %s", name.ansi);
    inner().showInfoLine(line);
  }
};

struct TestCounts {
  uint32_t ok = 0;
  uint32_t failed = 0;
};

// Called by runExtraction once per tested file, with the TestCounts passed as context.
void countTested(void* context, const char*, bool ok) {
  auto* counts = static_cast<TestCounts*>(context);
  ++(ok ? counts->ok : counts->failed);
}

}  // namespace

void listArchive(const char* archiveName) {
  ArchiveReader reader;
  if (!reader.openArchive(archiveName, nullptr)) {
    errorReporter().setErrorCode(exitOpenError);
    return;
  }
  ListTotals totals;
  while (reader.readHeader() != 0) {
    const uint8_t type = reader.lastHeaderType;
    // An entry continued from the previous volume was listed already where it began, so it is
    // passed over.
    if (type == block::typeFile &&
        (reader.fileHeader.flags & block::entryContinuedFromPrevious) == 0) {
      showListedEntry(reader.fileHeader, totals);
    } else if (type == block::typeEnd) {
      // An end block without the next-volume flag is the archive's last.
      if ((reader.endHeader.flags & block::endNextVolume) == 0) break;
      if (!reader.nextVolume(nullptr, 'L')) {
        errorReporter().setErrorCode(exitWarning);
        break;
      }
      // The first block of the new volume was read by the switch: it is read again here.
      reader.seek(reader.currentBlockPos);
      continue;
    }
    // Steps over the block's data, so the next readHeader starts at the following block.
    reader.seekToNextBlock();
  }
  char line[formatTextLimit];
  formatText(line, sizeof line, "%u files, %u folders, %llu bytes", totals.files, totals.folders,
             static_cast<unsigned long long>(totals.bytes));
  interaction().showInfoLine(line);
}

void testArchive(const char* archiveName) {
  Interaction& shown = interaction();
  // The test lines wrap the current front end only during the extraction; the previous one is put
  // back before the counts, so the closing line goes to it directly.
  TestLines lines(shown);
  setInteraction(&lines);
  ExtractionOptions options;
  // Command letter 'T' with the mask "*" makes the extraction decode and check every entry without
  // writing it.
  options.commandLetter = 'T';
  options.fileMasks.addString("*");
  options.archiveNames.addString(archiveName);
  TestCounts counts;
  runExtraction(options, countTested, &counts);
  setInteraction(&shown);
  char line[formatTextLimit];
  if (counts.failed == 0) {
    formatText(line, sizeof line, "%u files tested, all OK", counts.ok);
  } else {
    // The total is ok plus failed: 7 ok and 2 failed print "9 files tested, 2 failed".
    formatText(line, sizeof line, "%u files tested, %u failed", counts.ok + counts.failed, counts.failed);
  }
  shown.showInfoLine(line);
}

void showUsage() {
  for (const char* line : usageLines) interaction().showInfoLine(line);
}

bool readPasswordFile(const char* fileName) {
  platform::FileHandle file = platform::openFile(fileName, nullptr, false, false);
  if (file == platform::invalidFileHandle) return false;
  // Crash dumps are turned off before any password byte is in memory.
  platform::disableCrashDumps();
  // Room for the longest password, a line end and one byte more that tells a longer line.
  char bytes[passwordCapacity + 3] = {};
  uint32_t got = 0;
  uint32_t done = 0;
  bool ok = true;
  // The last byte is never read into, so the zero-filled buffer always ends in NUL and strlen
  // stops at the file's first NUL or there.
  while (got < sizeof bytes - 1) {
    if (!platform::readFile(file, bytes + got, static_cast<uint32_t>(sizeof bytes - 1 - got), &done)) {
      ok = false;
      break;
    }
    if (done == 0) break;
    got += done;
  }
  platform::closeFile(file);
  size_t length = std::strlen(bytes);
  // "secret\r\n" gives length 6; a lone CR at the end stays part of the password.
  if (length > 0 && bytes[length - 1] == '\n') {
    --length;
    if (length > 0 && bytes[length - 1] == '\r') --length;
  }
  // Longer input is cut to passwordCapacity - 1 bytes, leaving room for the NUL.
  if (length >= passwordCapacity) length = passwordCapacity - 1;
  RunState& state = runState();
  // On a failed read the run's password is left as it was.
  if (ok) {
    std::memcpy(state.password, bytes, length);
    state.password[length] = 0;
  }
  // The buffer is wiped on both paths, the failing one included.
  secureWipe(bytes, sizeof bytes);
  return ok;
}

}  // namespace yel
