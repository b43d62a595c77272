// Single entry extraction: the block just read is a file, a folder, a service sub-block that
// belongs to the entry before it, or the end of a volume.
//
// What holds for every entry: its output name is the archived name made safe (convertPath), so it
// never leaves the current folder; the output file is a DiskFile that deletes itself when it is
// destroyed still open, so an entry that fails (CRC, unsupported data, a cancelled run) leaves no
// partial file behind, while finished files stay.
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

// The output may take its final length before decoding when the header's sizes are believable:
// the unpacked size below 2048 times the packed size, and a size from 100000000 bytes on only
// when the archive file is longer than the packed data.
bool mayReserveSize(ArchiveReader& archive, const EntryHeader& header) {
  if (archive.brokenHeader != 0) return false;
  uint64_t unpacked = header.fullUnpSize;
  uint64_t packed = header.fullPackSize;
  if (unpacked > static_cast<uint64_t>(INT64_MAX)) return false;
  bool believable = packed > UINT64_MAX / 2048 || unpacked < packed * 2048;
  if (!believable) return false;
  if (unpacked < 100000000) return true;
  int64_t length = archive.length();
  return length > 0 && static_cast<uint64_t>(length) > packed;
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
    free = !fileExists(temporary);
  }
  if (!free) return false;

  const WideChar* foundWide = wideOrNull(found.wideName);
  if (!platform::moveFile(found.name, foundWide, temporary, nullptr)) return false;
  // While the long name is away, an empty file under `name` takes the short alias; moving the
  // file back then gives it a different alias.
  DiskFile keeper;
  bool created = !fileExists(name) && keeper.create(name, nullptr);
  platform::moveFile(temporary, nullptr, found.name, foundWide);
  if (created) keeper.abandon();
  return true;
}

bool Extractor::openForOutput(DiskFile* output, char* name, WideChar* wideName, uint64_t size,
                              uint32_t dosTime, bool* skippedByUser) {
  *skippedByUser = false;
  bool shortNameTried = false;
  while (fileExists(name, wideOrNull(wideName))) {
    if (!shortNameTried) {
      shortNameTried = true;
      if (fixShortNameClash(name, wideOrNull(wideName))) continue;
    }
    // A question that cannot be shown leaves the answer unset: the existing file is kept then,
    // which loses nothing (asking again would never end).
    char answer = 'N';
    askReplace(&answer, name, maxPathLength, size, dosTime);
    if (answer == 'Y') break;
    if (answer == 'C') {
      errorReporter().setErrorCode(exitUserBreak);
      errorReporter().raiseFatal(exitUserBreak);
    }
    if (answer == 'R') {
      // The new name goes through the same safety as archived names: whatever was typed, the
      // file lands inside the destination.
      convertPath(name, name, maxPathLength);
      wideName[0] = 0;
      continue;
    }
    *skippedByUser = true;
    return false;
  }
  if (output != nullptr && output->create(name, wideOrNull(wideName))) return true;
  clearAttributes(name, wideOrNull(wideName));
  createPath(name, wideOrNull(wideName), true);
  if (output != nullptr) return output->create(name, wideOrNull(wideName));
  return deleteFile(name, wideOrNull(wideName));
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
  bool created = createFolder(destName, wideOrNull(destWideName), attributes) == FolderResult::created;
  if (!created) {
    uint32_t existing = getAttributes(destName, wideOrNull(destWideName));
    if (existing != platform::invalidAttributes && !isFolderAttribute(existing)) {
      // A file takes the folder's name: the replace question decides (Yes removes the file).
      bool skipped = false;
      openForOutput(nullptr, destName, destWideName, 0, header.dosTime, &skipped);
    }
    createPath(destName, wideOrNull(destWideName), true);
    created = createFolder(destName, wideOrNull(destWideName), attributes) == FolderResult::created;
  }
  if (created) {
    lastExtractedOk = true;
  } else if (isFolderAttribute(getAttributes(destName, wideOrNull(destWideName)))) {
    setAttributes(destName, wideOrNull(destWideName), attributes);
    lastExtractedOk = true;
  } else {
    reportError(nullptr, loadText(msgCannotCreateFolder), destName);
    errorReporter().setErrorCode(exitCreateError);
  }
  if (lastExtractedOk) {
    setTimesByName(destName, wideOrNull(destWideName), &header.modificationTime, nullptr, nullptr);
  }
}

bool Extractor::extractFile(ArchiveReader& archive) {
  // After a volume switch inside the data this is the header of the last part, which carries
  // the CRC of the whole entry, its times and its attributes.
  EntryHeader& header = archive.fileHeader;
  lastExtractedOk = false;

  char archName[maxPathLength];
  WideChar wideArchName[maxPathLength];
  oemToAnsi(header.name, header.name, sizeof header.name);
  copyStringBounded(archName, header.name, sizeof archName);
  wideArchName[0] = 0;
  bool isSelected = selected(archName);

  const bool unicodeName = (header.flags & block::entryUnicodeName) != 0;
  if (unicodeName) {
    convertPathW(header.wideName, wideArchName, maxPathLength);
    char narrow[maxPathLength];
    if (toNarrow(wideArchName, narrow, sizeof narrow) && isValidFileName(narrow)) {
      copyStringBounded(archName, narrow, sizeof archName);
    }
    // The file is created under the wide name, so that is the name the reserved-name rule and
    // the masks must see too, not only the narrow form.
    if (isReservedNameW(wideArchName) || !selected(archName)) isSelected = false;
  }
  convertPath(archName, archName, sizeof archName);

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

  bool discardSolid = false;
  bool discardOutput = false;
  bool extract = false;
  bool crcError = false;
  DiskFile output;

  if (!isSelected && archive.solid != 0) discardSolid = true;
  if (isSelected || discardSolid) {
    if (!announceFile(archName, discardSolid)) return false;

    const bool encrypted = (header.flags & block::entryEncrypted) != 0;
    if (encrypted && password[0] == 0 && !askPassword(password, sizeof password, archName)) {
      showError(nullptr);
      showError(loadText(msgWrongPassword), archName);
      passwordCancelled = true;
      return false;
    }

    copyStringBounded(destName, archName, sizeof destName);
    if (unicodeName) {
      copyWideBounded(destWideName, wideArchName, maxPathLength);
    } else {
      destWideName[0] = 0;
    }

    extract = !discardSolid && (header.flags & block::entryContinuedFromPrevious) == 0;
    const bool knownMethod = header.unpackVersion == block::unpackVersion29 ||
                             header.unpackVersion == block::unpackVersion36 ||
                             header.method == block::methodStored;
    if (!knownMethod) {
      reportError(nullptr, loadText(msgUnknownMethod), archName);
      extract = false;
      errorReporter().setErrorCode(exitWarning);
    }

    if (header.isDirectory()) {
      // A folder has no data; should a damaged header claim some, it is stepped over all the
      // same instead of being read as the next header.
      if (extract && !discardSolid) extractFolder(header);
      archive.seekToNextBlock();
      return true;
    }

    if (extract && testing()) {
      // Testing decodes and checks, but nothing reaches the disk.
      discardOutput = true;
    } else if (extract) {
      bool skippedByUser = false;
      if (!openForOutput(&output, destName, destWideName, header.fullUnpSize, header.dosTime,
                         &skippedByUser)) {
        extract = false;
        if (!skippedByUser) {
          reportError(nullptr, loadText(msgCannotCreate), destName);
          errorReporter().setErrorCode(exitCreateError);
          if (!isValidFileName(destName)) {
            replaceInvalidChars(destName, true);
            destWideName[0] = 0;
            createPath(destName, nullptr, true);
            if (openForOutput(&output, destName, destWideName, header.fullUnpSize, header.dosTime,
                              &skippedByUser)) {
              extract = true;
            } else if (!skippedByUser) {
              reportError(nullptr, loadText(msgCannotCreate), destName);
            }
          }
        }
      }
    }

    // In a solid archive an entry that is not written is still decoded, so that the entries
    // after it find the decoder's state they were packed with.
    if (!extract && archive.solid != 0) {
      discardSolid = true;
      discardOutput = true;
      extract = true;
    }
  }

  if (extract) {
    if (!discardSolid && !discardOutput) {
      if (output.isDevice()) errorReporter().reportWriteError(destName);
    }
    if (!discardSolid) ++extractedCount;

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
    stream.destFile = discardOutput ? nullptr : &output;
    stream.discardOutput = discardOutput;
    stream.skipUnpackedCrc = discardSolid;

    if (!discardOutput && mayReserveSize(archive, header)) {
      output.truncateAt(static_cast<int64_t>(header.fullUnpSize));
    }

    bool unsupported = false;
    if ((header.flags & block::entryContinuedFromPrevious) == 0) {
      if (header.method == block::methodStored) {
        copyStored(header.fullUnpSize);
      } else {
        uint64_t limit = header.fullUnpSize;
        decoder.setOutputLimit(limit > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                        : static_cast<int64_t>(limit));
        decoder.unpack(header.unpackVersion, (header.flags & block::entrySolid) != 0);
        // Data this decoder cannot decode yet stops the entry with its own message rather than
        // as a damaged file. Not for an encrypted entry: what a wrong password turns the data
        // into looks like such a block as often as not, and the CRC message says more there.
        unsupported = (decoder.lastStop() == DecodeStop::ppmUnsupported ||
                       decoder.lastStop() == DecodeStop::filterUnsupported) &&
                      (header.flags & block::entryEncrypted) == 0;
      }
    }
    if (archive.isOpen()) archive.seekToNextBlock();

    if (!discardSolid) {
      if (stream.nextVolumeMissing) {
        // Cut off by a missing volume: "The required volume is absent" has said why, and a CRC
        // message would blame data that was never damaged. The incomplete output goes.
        crcError = true;
        errorReporter().setErrorCode(exitWarning);
      } else if (unsupported) {
        reportError(nullptr, loadText(msgUnknownMethod), archName);
        errorReporter().setErrorCode(exitWarning);
        crcError = true;
      } else if (header.fileCrc != ~stream.unpackedCrc) {
        const bool encryptedEntry = (header.flags & block::entryEncrypted) != 0;
        reportError(nullptr, loadText(encryptedEntry ? msgEncryptedCrcFailed : msgCrcFailed),
                    archName);
        crcError = true;
        errorReporter().setErrorCode(exitDataError);
      }
      if (observer != nullptr) observer(observerContext, archName, !crcError);
    }

    if (!discardOutput && !crcError) {
      output.setTimes(&header.modificationTime, nullptr, nullptr);
      output.close();
      output.setAttributes(header.attributes);
      lastExtractedOk = true;
    }
  }
  // An output still open here is incomplete or failed: it is deleted, nothing half-written stays.
  if (output.isOpen()) output.abandon();
  stream.destFile = nullptr;

  if (stream.nextVolumeMissing || !archive.isOpen()) return false;
  if (!extract) archive.seekToNextBlock();
  return true;
}

}  // namespace yel
