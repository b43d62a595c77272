// The completeness check (see header).
#include "extract/archive_check.h"

#include "archive/archive_reader.h"
#include "archive/block_format.h"
#include "run/error_reporter.h"
#include "run/forwarding_interaction.h"
#include "run/run_state.h"
#include "util/sizes.h"
#include "util/strings.h"

namespace yel {

namespace {

// The walk shows nothing: a cut header is the check's finding, not a message of its own. Its
// questions (the next volume, the password of encrypted headers) still reach the user.
class MutedInteraction final : public ForwardingInteraction {
 public:
  using ForwardingInteraction::ForwardingInteraction;
  void showEntry(const char*, EntryName, bool) override {}
  void showProgress(int) override {}
  void showErrorLine(const char*) override {}
  void showInfoLine(const char*) override {}
};

struct VolumeWalk {
  uint64_t missing = 0;     // bytes declared beyond the end of the file
  bool goesOn = false;      // the archive continues in the next volume
  int64_t archiveBytes = 0;  // the volume's bytes from its archive marker on
};

// Walks the blocks of the open volume, from the one after its main header.
VolumeWalk walkVolume(ArchiveReader& reader) {
  VolumeWalk walk;
  const int64_t fileLength = reader.length();
  walk.archiveBytes = fileLength - reader.sfxSize;
  bool continued = false;
  while (reader.readHeader() != 0) {
    if (reader.nextBlockPos > fileLength) {
      walk.missing = uint64_t(reader.nextBlockPos - fileLength);
      return walk;
    }
    const uint8_t type = reader.lastHeaderType;
    if (type == block::typeFile || type == block::typeService) {
      const EntryHeader& entry = type == block::typeFile ? reader.fileHeader : reader.subHeader;
      continued = (entry.flags & block::entryContinuedInNext) != 0;
    } else if (type == block::typeEnd) {
      walk.goesOn = (reader.endHeader.flags & block::endNextVolume) != 0;
      return walk;
    }
    reader.seekToNextBlock();
  }
  // No further header: the end of a volume without an end block (it goes on where its last
  // entry does), a header that the file cuts, or damage that the extraction will report.
  walk.goesOn = continued;
  const int64_t left = fileLength - reader.currentBlockPos;
  // The least a header takes: its common part, or with encrypted headers its salt and one
  // cipher block.
  const int64_t leastHeader = reader.encryptedHeaders != 0 ? block::saltSize + block::cipherBlockSize
                                                           : block::commonSize;
  if (reader.nextBlockPos > fileLength && reader.nextBlockPos > reader.currentBlockPos) {
    walk.missing = uint64_t(reader.nextBlockPos - fileLength);
  } else if (left > 0 && left < leastHeader) {
    walk.missing = uint64_t(leastHeader - left);
  }
  return walk;
}

// Opens the volume after `previous` in `reader` as the extraction will: under the archive's
// naming, the old one, a name the user gave before, or one the user gives now (remembered for the
// extraction). `name` receives the name opened.
bool openNextVolume(ArchiveReader& reader, const char* previous, bool newNumbering, char* name) {
  copyStringBounded(name, previous, maxPathLength);
  static_cast<void>(ArchiveReader::nextVolumeName(name, !newNumbering));
  if (reader.open(name, nullptr, false, false)) return true;
  char expected[maxPathLength];
  copyStringBounded(expected, name, sizeof expected);
  char other[maxPathLength];
  copyStringBounded(other, previous, sizeof other);
  static_cast<void>(ArchiveReader::nextVolumeName(other, true));
  const char* remembered = rememberedVolumeLocation(expected);
  for (const char* candidate : {static_cast<const char*>(other), remembered}) {
    if (candidate != nullptr && reader.open(candidate, nullptr, false, false)) {
      copyStringBounded(name, candidate, maxPathLength);
      return true;
    }
  }
  while (askNextVolume(name, maxPathLength)) {
    if (reader.open(name, nullptr, false, false)) {
      rememberVolumeLocation(expected, name);
      return true;
    }
  }
  return false;
}

uint64_t walkArchive(const char* archiveName) {
  char name[maxPathLength];
  copyStringBounded(name, archiveName, sizeof name);
  uint64_t missing = 0;
  int64_t previousBytes = 0;
  bool newNumbering = false;
  for (bool first = true;; first = false) {
    ArchiveReader reader;
    if (first) {
      // The first volume is the run's own business: one that cannot be opened is reported by the
      // extraction.
      if (!reader.open(name, nullptr, false, false)) return 0;
    } else {
      char next[maxPathLength];
      if (!openNextVolume(reader, name, newNumbering, next)) return missing + uint64_t(previousBytes);
      copyStringBounded(name, next, sizeof name);
    }
    // A file that holds no archive is the extraction's to report.
    if (!reader.checkArchive(true)) return missing;
    const VolumeWalk walk = walkVolume(reader);
    missing += walk.missing;
    if (walk.missing > 0 || !walk.goesOn) return missing;
    newNumbering = (reader.mainHeader.flags & block::mainNewNumbering) != 0;
    previousBytes = walk.archiveBytes;
  }
}

}  // namespace

uint64_t missingArchiveBytes(const char* archiveName) {
  Interaction& shown = interaction();
  MutedInteraction muted(shown);
  setInteraction(&muted);
  RunState& state = runState();
  const int32_t errorCount = state.errorCount;
  const int exitCode = errorReporter().exitCode();
  const uint64_t missing = walkArchive(archiveName);
  errorReporter().reset();
  errorReporter().setErrorCode(exitCode);
  state.errorCount = errorCount;
  setInteraction(&shown);
  return missing;
}

}  // namespace yel
