// The extraction driver: comment reading and the run over every archive of the options.
#include "extract/extractor.h"

#include <memory>

#include "unpack/comment.h"
#include "archive/disk_file.h"
#include "crypt/crc32.h"
#include "util/secure_wipe.h"
#include "run/error_reporter.h"
#include "run/run_state.h"
#include "util/folder_enumerator.h"
#include "util/memory.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/wildcard.h"

namespace yel {

namespace {
// The stored-data copy moves this much per read; a multiple of the cipher block.
constexpr int32_t copyBufferSize = 65536;

// The size of a file; 0 when it cannot be found.
int64_t fileSize(const char* name, const WideChar* wideName) {
  FindData found;
  return findOne(name, wideName[0] != 0 ? wideName : nullptr, found) ? static_cast<int64_t>(found.size)
                                                                     : 0;
}

// The sizes of the volumes that follow the open archive's file under the names its main header
// announces, up to the first name that is missing.
int64_t followingVolumeBytes(const ArchiveReader& archive) {
  if ((archive.mainHeader.flags & block::mainVolume) == 0) return 0;
  const bool oldNumbering = (archive.mainHeader.flags & block::mainNewNumbering) == 0;
  char volume[maxPathLength];
  copyStringBounded(volume, archive.name(), sizeof volume);
  int64_t bytes = 0;
  FindData found;
  while (ArchiveReader::nextVolumeName(volume, oldNumbering) && findOne(volume, nullptr, found)) {
    bytes += static_cast<int64_t>(found.size);
  }
  return bytes;
}
}  // namespace

Extractor::Extractor(ExtractionOptions& options) : decoder(&stream, &stream), options_(options) {
  decoder.init();
  copyBuffer_.initWithSize(copyBufferSize);
}

Extractor::~Extractor() { secureWipe(password, sizeof password); }

bool Extractor::testing() const { return options_.commandLetter == 'T'; }

bool Extractor::selected(const char* name) {
  if (stringLength(name) >= static_cast<size_t>(maxPathLength)) return false;
  bool match = false;
  const char* mask = nullptr;
  options_.fileMasks.rewind();
  if (options_.masksMatchNames != 0) {
    // The masks are given with the archive's separator; the name may have the native one.
    char archiveForm[maxPathLength];
    copyStringBounded(archiveForm, name, sizeof archiveForm);
    for (char* c = archiveForm; *c != 0; ++c) {
      if (isPathSeparator(*c)) *c = '\\';
    }
    while (!match && options_.fileMasks.getString(&mask, nullptr)) {
      match = matchEntryPathOrName(mask, archiveForm);
    }
  } else {
    while (!match && options_.fileMasks.getString(&mask, nullptr)) {
      match = matchEntryName(mask, name);
    }
  }
  if (!match) return false;
  options_.excludeMasks.rewind();
  while (options_.excludeMasks.getString(&mask, nullptr)) {
    if (matchEntryName(convertPath(mask), convertPath(name))) return false;
  }
  if (options_.includeMasks.count() == 0) return true;
  options_.includeMasks.rewind();
  while (options_.includeMasks.getString(&mask, nullptr)) {
    if (matchEntryName(mask, name)) return true;
  }
  return false;
}

void Extractor::run() {
  passwordCancelled = false;
  stream.commandLetter = options_.commandLetter;

  // The progress total starts with every archive file named; each pass adds the volumes it finds
  // next to its archive.
  char name[maxPathLength];
  WideChar wideName[maxPathLength];
  options_.archiveNames.rewind();
  while (options_.archiveNames.getStringInto(name, wideName, maxPathLength)) {
    stream.archiveBytesTotal += fileSize(name, wideName);
  }
  options_.archiveNames.rewind();
  while (options_.archiveNames.getStringInto(archiveName, archiveWideName, maxPathLength)) {
    extractArchive();
  }
  // Nothing extracted is a warning, except when the user declined to give a password.
  if (extractedCount == 0 && !passwordCancelled) errorReporter().setErrorCode(exitWarning);
}

void Extractor::extractArchive() {
  const int64_t doneBefore = stream.archiveBytesDone;
  ArchiveReader archive(&options_);
  int64_t share = fileSize(archiveName, archiveWideName);
  share += passOverArchive(archive);
  // However far the pass got, the archive is behind us now. Volumes it met that were not counted
  // at its start (a name typed by the user, say) join the total.
  int64_t covered = archive.passedVolumeBytes + (archive.isOpen() ? archive.length() : 0);
  if (covered > share) {
    stream.archiveBytesTotal += covered - share;
    share = covered;
  }
  stream.archiveBytesDone = doneBefore + share;
}

int64_t Extractor::passOverArchive(ArchiveReader& archive) {
  const WideChar* wide = archiveWideName[0] != 0 ? archiveWideName : nullptr;
  if (!archive.openOrReport(archiveName, wide)) {
    errorReporter().setErrorCode(exitOpenError);
    return 0;
  }
  if (!archive.checkArchive(true)) {
    // An executable without an archive inside is no error of its own here; a ".yel" file that
    // is not an archive is.
    if (compareExtension(archiveName, "yel")) errorReporter().setErrorCode(exitWarning);
    return 0;
  }
  if (!archive.isOpen()) return 0;

  const int64_t followingVolumes = followingVolumeBytes(archive);
  stream.archiveBytesTotal += followingVolumes;
  stream.volumeSize = archive.length();
  if (options_.password[0] != 0) copyStringBounded(password, options_.password, sizeof password);
  stream.continueInNextVolume = false;
  lastExtractedOk = false;
  while (extractEntry(archive, archive.readHeader())) {
  }
  // A pass that reached the end block of the last volume has done all of it.
  const bool reachedEnd = archive.isOpen() && archive.lastHeaderType == block::typeEnd &&
                          (archive.endHeader.flags & block::endNextVolume) == 0;
  if (archive.isOpen()) {
    stream.showRunProgress(archive, reachedEnd ? archive.length() : archive.currentBlockPos);
  }
  return followingVolumes;
}

uint32_t runExtraction(ExtractionOptions& options, EntryObserver observer, void* observerContext) {
  buildCrcTable();
  errorReporter().reset();
  // The extractor holds the decoder's tables and the names of the run: too much for the stack.
  std::unique_ptr<Extractor> extractor(new Extractor(options));
  extractor->observer = observer;
  extractor->observerContext = observerContext;
  extractor->run();
  return extractor->extractedCount;
}

void extractAll(const char* modulePath) {
  ExtractionOptions options;
  options.commandLetter = 'X';
  options.fileMasks.addString("*");
  options.archiveNames.addString(modulePath);
  options.restoreSecurity = 1;
  runExtraction(options);
}

bool readArchiveComment(const char* modulePath) {
  buildCrcTable();
  errorReporter().reset();
  RunState& state = runState();
  ArchiveReader archive;
  // A failure to open has shown its message; there is simply no comment then.
  static_cast<void>(archive.openArchive(modulePath, nullptr));
  GrowableArray<uint8_t> text;
  if (!archive.isOpen() || !readComment(archive, text) || text.size() <= 0) return false;
  char* copy = static_cast<char*>(heapAllocate(static_cast<size_t>(text.size()) + 1));
  // Without memory for the copy there is no comment: length and text stay empty together.
  if (copy == nullptr) return false;
  copyBytes(copy, text.items(), static_cast<size_t>(text.size()));
  copy[text.size()] = 0;
  if (state.commentLength > 0) heapRelease(state.commentText);
  state.commentText = copy;
  state.commentLength = text.size();
  return true;
}

}  // namespace yel
