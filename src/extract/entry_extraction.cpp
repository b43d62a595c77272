// Single entry extraction: the block just read is a file, a folder, a service sub-block that
// belongs to the entry before it, or the end of a volume.
//
// What holds for every entry: its output name is the archived name made safe (convertPath), so it
// never leaves the current folder, and every folder and file is created, replaced, deleted or
// changed through the file layer's `Reach::inDestination`, so that no link planted beneath the
// destination is ever followed. The output is written under a temporary name beside the final one
// and takes that name only when the entry is complete: exactly as many bytes as its header
// declares, and the right CRC. An entry that fails (CRC, short data, unsupported data, a write
// error, a cancelled or stopped run) leaves no partial file behind and, when it was to replace a
// file, leaves that file as it was; finished files stay.
#include <cstring>

#include "archive/block_format.h"
#include "archive/disk_file.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "run/error_reporter.h"
#include "extract/extractor.h"
#include "extract/ntfs_extras.h"
#include "run/interaction.h"
#include "util/charset.h"
#include "util/folder_enumerator.h"
#include "util/paths.h"
#include "util/strings.h"

namespace yel {

namespace {

const WideChar* wideOrNull(const WideChar* wide) { return wide[0] != 0 ? wide : nullptr; }

// Everything the extraction writes lies beneath the destination and is reached without links.
constexpr Reach inDestination = Reach::inDestination;

// Entries whose name part starts with this are the installer's own and are never written.
bool isReservedNameW(const WideChar* name) {
  const WideChar* part = pointToNameW(name);
  const char* prefix = "__yel_";
  for (int i = 0; i < 6; ++i) {
    WideChar c = part[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<WideChar>(c - u'A' + u'a');
    if (c != static_cast<WideChar>(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool fixShortNameClash(const char* name, const WideChar* wideName) {
  FindData found;
  if (!findOne(name, wideName, found)) return false;
  if (found.shortName[0] == 0) return false;
  const char* longName = pointToName(found.name);
  if (compareNoCase(longName, found.shortName) == 0) return false;
  if (compareNoCase(pointToName(name), found.shortName) != 0) return false;

  // A free temporary name in the same folder.
  char temporary[maxPathLength];
  size_t folderLength = static_cast<size_t>(pointToName(name) - name);
  bool free = false;
  for (int number = 0; number < 10000 && !free; number += 123) {
    char part[16];
    formatText(part, sizeof part, "rtmp%d", number);
    if (folderLength + stringLength(part) + 1 > sizeof temporary) return false;
    copyLimited(temporary, name, folderLength);
    temporary[folderLength] = 0;
    appendString(temporary, part);
    free = !fileExists(temporary, nullptr, inDestination);
  }
  if (!free) return false;

  const WideChar* foundWide = wideOrNull(found.wideName);
  if (!platform::moveFile(found.name, foundWide, temporary, nullptr)) return false;
  // While the long name is away, an empty file under `name` takes the short alias; moving the
  // file back then gives it a different alias.
  DiskFile keeper;
  bool created =
      !fileExists(name, nullptr, inDestination) && keeper.create(name, nullptr, inDestination);
  // Should moving back fail there is nothing left to try: the file keeps the temporary name.
  static_cast<void>(platform::moveFile(temporary, nullptr, found.name, foundWide));
  if (created) keeper.abandon();
  return true;
}

namespace {

// `name` with " (number)" before the extension of its last component into `out`; false when it
// does not fit.
template <typename Char>
bool numberedName(const Char* name, int number, Char* out, size_t capacity) {
  size_t length = 0;
  size_t namePart = 0;
  while (name[length] != 0) {
    if (name[length] == Char('\\') || name[length] == Char('/')) namePart = length + 1;
    ++length;
  }
  size_t dot = length;
  for (size_t i = length; i > namePart + 1; --i) {
    if (name[i - 1] == Char('.')) {
      dot = i - 1;
      break;
    }
  }
  char suffix[16];
  formatText(suffix, sizeof suffix, " (%d)", number);
  const size_t suffixLength = stringLength(suffix);
  if (length + suffixLength + 1 > capacity) return false;
  size_t o = 0;
  for (size_t i = 0; i < dot; ++i) out[o++] = name[i];
  for (size_t i = 0; i < suffixLength; ++i) out[o++] = Char(static_cast<uint8_t>(suffix[i]));
  for (size_t i = dot; i < length; ++i) out[o++] = name[i];
  out[o] = 0;
  return true;
}

}  // namespace

bool Extractor::takeNumberedName(char* name, WideChar* wideName) {
  for (int number = 2; number < 10000; ++number) {
    char candidate[maxPathLength];
    WideChar wideCandidate[maxPathLength];
    wideCandidate[0] = 0;
    if (!numberedName(name, number, candidate, maxPathLength)) return false;
    if (wideName[0] != 0 && !numberedName(wideName, number, wideCandidate, maxPathLength)) {
      return false;
    }
    if (!fileExists(candidate, wideOrNull(wideCandidate), inDestination)) {
      copyStringBounded(name, candidate, maxPathLength);
      if (wideName[0] != 0) copyWideBounded(wideName, wideCandidate, maxPathLength);
      return true;
    }
  }
  return false;
}

bool Extractor::openForOutput(DiskFile* output, char* name, WideChar* wideName, uint64_t size,
                              uint32_t dosTime, bool* skippedByUser) {
  *skippedByUser = false;
  bool shortNameTried = false;
  while (fileExists(name, wideOrNull(wideName), inDestination)) {
    if (!shortNameTried) {
      shortNameTried = true;
      if (fixShortNameClash(name, wideOrNull(wideName))) continue;
    }
    if (output != nullptr && options_.keepBothOnClash != 0 &&
        takeNumberedName(name, wideName)) {
      continue;
    }
    // A question that cannot be shown leaves the answer unset: the existing file is kept then,
    // which loses nothing (asking again would never end).
    char answer = 'N';
    askReplace(&answer, name, wideName[0] != 0 ? wideName : nullptr, maxPathLength, size, dosTime);
    if (answer == 'Y') {
      // A read-only file can be replaced once its attributes are cleared; through a link planted
      // at the name nothing outside the destination is touched.
      static_cast<void>(clearAttributes(name, wideOrNull(wideName), inDestination));
      break;
    }
    if (answer == 'C') {
      errorReporter().setErrorCode(exitUserBreak);
      errorReporter().raiseFatal(exitUserBreak);
    }
    if (answer == 'R') {
      // The new name goes through the same safety as archived names: whatever was typed, the
      // file lands inside the destination. An entry with a Unicode name keeps the wide form of
      // the typed name for the file system.
      convertPath(name, name, maxPathLength);
      if (wideName[0] != 0) convertPathW(wideName, wideName, maxPathLength);
      continue;
    }
    *skippedByUser = true;
    return false;
  }
  // The output is written beside the name, which it replaces only once it is complete.
  if (output != nullptr && output->createTemporary(name, wideOrNull(wideName))) return true;
  clearAttributes(name, wideOrNull(wideName), inDestination);
  createPath(name, wideOrNull(wideName), true, inDestination);
  if (output != nullptr) return output->createTemporary(name, wideOrNull(wideName));
  return deleteFile(name, wideOrNull(wideName), inDestination);
}

void Extractor::copyStored(uint64_t size) {
  uint8_t* buffer = copyBuffer_.items();
  for (;;) {
    int32_t got = stream.readPacked(buffer, static_cast<uint32_t>(copyBuffer_.size()));
    if (got <= 0) break;
    uint64_t take = static_cast<uint64_t>(got) < size ? static_cast<uint64_t>(got) : size;
    stream.writeUnpacked(buffer, static_cast<uint32_t>(take));
    size -= take;
  }
}

bool Extractor::extractEntry(ArchiveReader& archive, int headerSize) {
  if (headerSize == 0) {
    if (!stream.continueInNextVolume) return false;
    // The volume ended without its end block while an entry goes on: find the next one.
    if (!archive.nextVolume(nullptr, options_.commandLetter)) {
      errorReporter().setErrorCode(exitWarning);
      return false;
    }
  }
  switch (archive.lastHeaderType) {
    case block::typeFile:
      return extractFile(archive);
    case block::typeService:
      if (lastExtractedOk && !testing()) {
        applySubBlock(options_, archive, destName, wideOrNull(destWideName));
      }
      archive.seekToNextBlock();
      return true;
    case block::typeEnd:
      if ((archive.endHeader.flags & block::endNextVolume) == 0) return false;
      if (!archive.nextVolume(nullptr, options_.commandLetter)) {
        errorReporter().setErrorCode(exitWarning);
        return false;
      }
      // The first block of the new volume was read by the switch: read it again as ours.
      archive.seek(archive.currentBlockPos);
      return true;
    default:
      archive.seekToNextBlock();
      return true;
  }
}

void Extractor::extractFolder(const EntryHeader& header) {
  ++extractedCount;
  if (testing()) return;
  const uint32_t attributes = header.attributes;
  bool created = createFolder(destName, wideOrNull(destWideName), attributes, inDestination) ==
                 FolderResult::created;
  if (!created) {
    uint32_t existing = getAttributes(destName, wideOrNull(destWideName), inDestination);
    if (existing != platform::invalidAttributes && !isFolderAttribute(existing)) {
      // A file takes the folder's name: the replace question decides (Yes removes the file).
      // Yes removes the file; otherwise it stays and the folder cannot be created (reported below).
      bool skipped = false;
      static_cast<void>(openForOutput(nullptr, destName, destWideName, 0, header.dosTime, &skipped));
    }
    createPath(destName, wideOrNull(destWideName), true, inDestination);
    created = createFolder(destName, wideOrNull(destWideName), attributes, inDestination) ==
              FolderResult::created;
  }
  if (created) {
    lastExtractedOk = true;
  } else if (isFolderAttribute(getAttributes(destName, wideOrNull(destWideName), inDestination))) {
    setAttributes(destName, wideOrNull(destWideName), attributes, inDestination);
    lastExtractedOk = true;
  } else {
    reportError(nullptr, loadText(msgCannotCreateFolder), destName);
    errorReporter().setErrorCode(exitCreateError);
  }
  if (lastExtractedOk) {
    setTimesByName(destName, wideOrNull(destWideName), &header.modificationTime, nullptr, nullptr,
                   inDestination);
  }
}

bool Extractor::entryName(EntryHeader& header, char* archName, WideChar* wideArchName) {
  oemToAnsi(header.name, header.name, sizeof header.name);
  copyStringBounded(archName, header.name, maxPathLength);
  wideArchName[0] = 0;
  bool isSelected = selected(archName);

  if ((header.flags & block::entryUnicodeName) != 0) {
    convertPathW(header.wideName, wideArchName, maxPathLength);
    char narrow[maxPathLength];
    if (toNarrow(wideArchName, narrow, sizeof narrow) && isValidFileName(narrow)) {
      copyStringBounded(archName, narrow, maxPathLength);
    }
    // The file is created under the wide name, so that is the name the reserved-name rule and
    // the masks must see too, not only the narrow form.
    if (isReservedNameW(wideArchName) || !selected(archName)) isSelected = false;
  }
  convertPath(archName, archName, maxPathLength);
  if (options_.withoutPaths != 0) {
    // The name part alone: moved to the front (the buffers overlap).
    const char* namePart = pointToName(archName);
    std::memmove(archName, namePart, stringLength(namePart) + 1);
    if (wideArchName[0] != 0) {
      const WideChar* wideNamePart = pointToNameW(wideArchName);
      std::memmove(wideArchName, wideNamePart, (wideLength(wideNamePart) + 1) * sizeof(WideChar));
    }
  }
  return isSelected;
}

bool Extractor::announceEntry(const EntryHeader& header, const EntryName& shownName,
                              bool discardSolid) {
  if (!announceFile(shownName, discardSolid)) return false;

  const bool encrypted = (header.flags & block::entryEncrypted) != 0;
  if (encrypted && password[0] == 0 && !askPassword(password, sizeof password, shownName)) {
    showError(nullptr);
    showError(loadText(msgWrongPassword), shownName.ansi);
    passwordCancelled = true;
    return false;
  }
  return true;
}

void Extractor::setDestination(const char* archName, const WideChar* wideArchName) {
  copyStringBounded(destName, archName, sizeof destName);
  if (wideArchName != nullptr) {
    copyWideBounded(destWideName, wideArchName, maxPathLength);
  } else {
    destWideName[0] = 0;
  }
}

bool Extractor::knownMethod(const EntryHeader& header, const char* archName) {
  const bool known = header.unpackVersion == block::unpackVersion29 ||
                     header.unpackVersion == block::unpackVersion36 ||
                     header.method == block::methodStored;
  if (!known) {
    reportError(nullptr, loadText(msgUnknownMethod), archName);
    errorReporter().setErrorCode(exitWarning);
  }
  return known;
}

bool Extractor::openEntryOutput(const EntryHeader& header, DiskFile& output) {
  bool skippedByUser = false;
  if (openForOutput(&output, destName, destWideName, header.fullUnpSize, header.dosTime,
                    &skippedByUser)) {
    return true;
  }
  if (skippedByUser) return false;
  reportError(nullptr, loadText(msgCannotCreate), destName);
  errorReporter().setErrorCode(exitCreateError);
  if (isValidFileName(destName)) return false;
  // A name this file system refuses: once more with its invalid characters replaced.
  replaceInvalidChars(destName, true);
  destWideName[0] = 0;
  createPath(destName, nullptr, true, inDestination);
  if (openForOutput(&output, destName, destWideName, header.fullUnpSize, header.dosTime,
                    &skippedByUser)) {
    return true;
  }
  if (!skippedByUser) reportError(nullptr, loadText(msgCannotCreate), destName);
  return false;
}

void Extractor::prepareStream(ArchiveReader& archive, const EntryHeader& header, DiskFile* output,
                              bool skipCrc) {
  stream.packedRead = 0;
  stream.unpackedWritten = 0;
  stream.unpackedCrc = 0xFFFFFFFF;
  stream.packedCrc = 0xFFFFFFFF;
  const bool encrypted = (header.flags & block::entryEncrypted) != 0;
  stream.setDecryption(encrypted ? header.unpackVersion : 0, password,
                       (header.flags & block::entrySalt) != 0 ? header.salt : nullptr,
                       header.unpackVersion >= block::unpackVersion36);
  stream.packedLeft = header.fullPackSize;
  stream.crcHeader = nullptr;
  stream.showProgress = true;
  stream.archive = &archive;
  stream.destFile = output;
  stream.discardOutput = output == nullptr;
  stream.skipUnpackedCrc = skipCrc;
}

void Extractor::unpackData(const EntryHeader& header) {
  // A part continued from the previous volume was read on with the part before it.
  if ((header.flags & block::entryContinuedFromPrevious) != 0) return;
  if (header.method == block::methodStored) {
    copyStored(header.fullUnpSize);
    return;
  }
  uint64_t limit = header.fullUnpSize;
  decoder.setOutputLimit(limit > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                    : static_cast<int64_t>(limit));
  decoder.unpack(header.unpackVersion, (header.flags & block::entrySolid) != 0);
}

bool Extractor::dataChecksOut(const EntryHeader& header, const char* archName) {
  if (stream.nextVolumeMissing) {
    // Cut off by a missing volume: "The required volume is absent" has said why, and a CRC
    // message would blame data that was never damaged. The incomplete output goes.
    errorReporter().setErrorCode(exitWarning);
    return false;
  }
  // Data that ends before the declared size is as damaged as data with a wrong CRC, even when
  // the CRC was made over what is there: the entry claims bytes it does not hold.
  const bool wholeSize = static_cast<uint64_t>(stream.unpackedWritten) == header.fullUnpSize;
  if (header.fileCrc != ~stream.unpackedCrc || !wholeSize) {
    const bool encryptedEntry = (header.flags & block::entryEncrypted) != 0;
    reportError(nullptr, loadText(encryptedEntry ? msgEncryptedCrcFailed : msgCrcFailed), archName);
    errorReporter().setErrorCode(exitDataError);
    return false;
  }
  return true;
}

void Extractor::extractData(ArchiveReader& archive, const EntryHeader& header, const char* archName,
                            DiskFile& output, bool discardSolid, bool discardOutput) {
  if (!discardSolid && !discardOutput) {
    if (output.isDevice()) errorReporter().reportWriteError(destName);
  }
  if (!discardSolid) ++extractedCount;

  // The output grows as it is written, never sized ahead: no length is trusted before the
  // data has shown it.
  prepareStream(archive, header, discardOutput ? nullptr : &output, discardSolid);
  unpackData(header);
  if (archive.isOpen()) archive.seekToNextBlock();

  bool ok = discardSolid || dataChecksOut(header, archName);
  if (!discardOutput && ok) {
    ok = finishOutput(header, output);
    lastExtractedOk = ok;
  }
  if (!discardSolid && observer != nullptr) observer(observerContext, archName, ok);
}

bool Extractor::finishOutput(const EntryHeader& header, DiskFile& output) {
  output.setTimes(&header.modificationTime, nullptr, nullptr);
  if (!output.commit()) {
    reportError(nullptr, loadText(msgCannotCreate), destName);
    errorReporter().setErrorCode(exitCreateError);
    return false;
  }
  output.setAttributes(header.attributes);
  return true;
}

bool Extractor::extractFile(ArchiveReader& archive) {
  // After a volume switch inside the data this is the header of the last part, which carries
  // the CRC of the whole entry, its times and its attributes.
  EntryHeader& header = archive.fileHeader;
  lastExtractedOk = false;

  char archName[maxPathLength];
  WideChar wideArchName[maxPathLength];
  bool isSelected = entryName(header, archName, wideArchName);
  const bool unicodeName = (header.flags & block::entryUnicodeName) != 0;

  // Volume labels of the old systems are no entries.
  if (header.hostSystem <= block::hostWindows && (header.attributes & 0x08) != 0) return true;
  if ((header.flags & block::entryOldVersion) != 0) isSelected = false;
  if (header.hostSystem >= block::hostUnix) {
    header.attributes =
        header.isDirectory() ? platform::attributeDirectory : platform::attributeArchive;
  }

  stream.continueInNextVolume = (header.flags & block::entryContinuedInNext) != 0;
  stream.nextVolumeMissing = false;
  archive.seek(archive.nextBlockPos - static_cast<int64_t>(header.fullPackSize));

  bool discardSolid = !isSelected && archive.solid != 0;
  bool discardOutput = false;
  bool extract = false;
  DiskFile output;
  if (isSelected || discardSolid) {
    const EntryName shownName(archName, unicodeName ? wideArchName : nullptr);
    if (!announceEntry(header, shownName, discardSolid)) return false;
    setDestination(archName, unicodeName ? wideArchName : nullptr);
    extract = !discardSolid && (header.flags & block::entryContinuedFromPrevious) == 0;
    if (!knownMethod(header, archName)) extract = false;

    if (header.isDirectory()) {
      // A folder has no data; should a damaged header claim some, it is stepped over all the
      // same instead of being read as the next header.
      if (extract && !discardSolid && options_.withoutPaths == 0) extractFolder(header);
      archive.seekToNextBlock();
      return true;
    }

    if (extract && testing()) {
      // Testing decodes and checks, but nothing reaches the disk.
      discardOutput = true;
    } else if (extract) {
      extract = openEntryOutput(header, output);
    }

    // In a solid archive an entry that is not written is still decoded, so that the entries
    // after it find the decoder's state they were packed with.
    if (!extract && archive.solid != 0) {
      discardSolid = true;
      discardOutput = true;
      extract = true;
    }
  }

  if (extract) extractData(archive, header, archName, output, discardSolid, discardOutput);
  // An output still open here is incomplete or failed: it is deleted, nothing half-written stays.
  if (output.isOpen()) output.abandon();
  stream.destFile = nullptr;

  if (stream.nextVolumeMissing || !archive.isOpen()) return false;
  if (!extract) archive.seekToNextBlock();
  return true;
}

}  // namespace yel
