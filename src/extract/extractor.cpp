// The extraction driver: comment reading and the run over every archive of the options.
#include "extract/extractor.h"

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
  while (!match && options_.fileMasks.getString(&mask, nullptr)) match = matchEntryName(mask, name);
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

  char name[maxPathLength];
  WideChar wideName[maxPathLength];
  FindData found;
  options_.archiveNames.rewind();
  while (options_.archiveNames.getStringInto(name, wideName, maxPathLength)) {
    if (findOne(name, wideName, found)) stream.archiveBytesTotal += static_cast<int64_t>(found.size);
  }
  options_.archiveNames.rewind();
  while (options_.archiveNames.getStringInto(archiveName, archiveWideName, maxPathLength)) {
    extractArchive();
    if (findOne(archiveName, archiveWideName, found))
      stream.archiveBytesDone += static_cast<int64_t>(found.size);
  }
  // Nothing extracted is a warning, except when the user declined to give a password.
  if (extractedCount == 0 && !passwordCancelled) errorReporter().setErrorCode(exitWarning);
}

void Extractor::extractArchive() {
  ArchiveReader archive(&options_);
  const WideChar* wide = archiveWideName[0] != 0 ? archiveWideName : nullptr;
  if (!archive.openOrReport(archiveName, wide)) {
    errorReporter().setErrorCode(exitOpenError);
    return;
  }
  if (!archive.checkArchive(true)) {
    // An executable without an archive inside is no error of its own here; a ".yel" file that
    // is not an archive is.
    if (compareExtension(archiveName, "yel")) errorReporter().setErrorCode(exitWarning);
    return;
  }
  if (!archive.isOpen()) return;

  stream.volumeSize = archive.length();
  if (options_.password[0] != 0) copyStringBounded(password, options_.password, sizeof password);
  stream.continueInNextVolume = false;
  lastExtractedOk = false;
  while (extractEntry(archive, archive.readHeader())) {
  }
}

uint32_t runExtraction(ExtractionOptions& options, EntryObserver observer, void* observerContext) {
  buildCrcTable();
  errorReporter().reset();
  // The extractor holds the decoder's tables and the names of the run: too much for the stack.
  Extractor* extractor = new Extractor(options);
  extractor->observer = observer;
  extractor->observerContext = observerContext;
  extractor->run();
  uint32_t count = extractor->extractedCount;
  delete extractor;
  return count;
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
  archive.openArchive(modulePath, nullptr);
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
