// Archive opening, header reading and volume switching (see header).
#include "archive/archive_reader.h"

#include "run/messages.h"
#include "crypt/key_derivation.h"
#include "archive/header_buffer.h"
#include "archive/unicode_name.h"
#include "util/secure_wipe.h"
#include "run/error_reporter.h"
#include "run/interaction.h"
#include "util/charset.h"
#include "util/memory.h"
#include "util/paths.h"
#include "util/strings.h"

namespace yel {

ExtractionOptions::~ExtractionOptions() { secureWipe(password, sizeof password); }

bool EntryHeader::isDirectory() const { return block::isDirectoryFlags(flags); }

namespace {

// No archive comes near a petabyte, and every file system takes a seek that far: a block that
// claims to end beyond it is damaged, not merely cut short.
constexpr int64_t largestArchivePosition = int64_t(1) << 50;

// Replaces the separator the format does not use natively by the native one, stepping over
// double-byte characters so that a trail byte is never taken for a separator.
void normaliseSeparators(char* name) {
  constexpr char foreign = platform::nativeSeparator == '\\' ? '/' : '\\';
  for (char* p = name; *p != 0; p = nextChar(p)) {
    if (*p == foreign) *p = platform::nativeSeparator;
  }
}

void normaliseSeparators(WideChar* name) {
  constexpr WideChar foreign = platform::nativeSeparator == '\\' ? u'/' : u'\\';
  for (WideChar* p = name; *p != 0; ++p) {
    if (*p == foreign) *p = WideChar(platform::nativeSeparator);
  }
}

// The header's name in the ANSI code page, for messages.
void nameForMessage(const char* oemName, char* out, size_t capacity) { oemToAnsi(oemName, out, capacity); }

// The Unicode name of a file entry from its raw name field (flag 0x0200): the whole field in
// UTF-8 (the OEM name is then derived from it), or the OEM name, a zero and the compact form. A
// name that decodes to nothing drops the flag. `name` already holds the stored bytes up to the
// first zero, whole when `storedNameFits`. False when a name the entry goes by does not fit its
// field whole.
bool decodeWideName(const uint8_t* rawName, bool storedNameFits, EntryHeader& e) {
  const size_t plainLength = stringLength(reinterpret_cast<const char*>(rawName));
  const bool utf8 = plainLength == e.nameSize;
  // Room for every character the field can hold, so that a name too long shows as such.
  WideChar wide[block::maxNameBytes + 1];
  if (utf8) {
    utf8ToWide(reinterpret_cast<const char*>(rawName), wide, block::maxNameBytes + 1);
  } else {
    decodeUnicodeName(rawName, e.nameSize, int(plainLength) + 1, wide, block::maxNameBytes + 1);
  }
  if (!copyWideBounded(e.wideName, wide, entryNameCapacity)) return false;
  if (e.wideName[0] == 0) e.flags &= uint16_t(~block::entryUnicodeName);
  char ansi[entryNameCapacity];
  if (utf8 && e.wideName[0] != 0 && toNarrow(e.wideName, ansi, sizeof ansi)) {
    ansiToOem(ansi, e.name, sizeof e.name);
    return true;
  }
  // Otherwise the stored bytes are the OEM name.
  return storedNameFits;
}

// The names of an entry from its raw name field. False when one of them does not fit its field
// whole: a name cut to fit could name another file, so such an entry is damaged.
bool decodeNames(const uint8_t* rawName, bool service, EntryHeader& e) {
  const bool storedNameFits =
      copyStringBounded(e.name, reinterpret_cast<const char*>(rawName), sizeof e.name);
  if (service || (e.flags & block::entryUnicodeName) == 0) return storedNameFits;
  return decodeWideName(rawName, storedNameFits, e);
}

// Folders of old versions marked by their attribute, attributes of foreign hosts, native
// separators.
void normaliseEntry(EntryHeader& e) {
  if (e.unpackVersion < 20 && (e.attributes & platform::attributeDirectory) != 0) {
    e.flags |= block::entryDirectoryMask;
  }
  if (e.hostSystem >= 6) {
    e.attributes = e.isDirectory() ? platform::attributeDirectory : platform::attributeArchive;
  }
  normaliseSeparators(e.name);
  normaliseSeparators(e.wideName);
}

// The modification time from the DOS value and, with flag 0x1000, the extended times: per time a
// group of 4 bits (given, odd second, count of remainder bytes), the DOS value of every time but
// the modification time, and the remainder's high-order bytes.
void decodeTimes(HeaderBuffer& buffer, EntryHeader& e) {
  dosToRecord(e.modificationTime, e.dosTime);
  e.creationTime = TimeRecord{};
  e.accessTime = TimeRecord{};
  e.archiveTime = TimeRecord{};
  if ((e.flags & block::entryExtendedTimes) == 0) return;
  const unsigned groups = buffer.get16();
  TimeRecord* records[4] = {&e.modificationTime, &e.creationTime, &e.accessTime, &e.archiveTime};
  for (int i = 0; i < 4; ++i) {
    const unsigned group = (groups >> ((3 - i) * 4)) & 0xF;
    if ((group & block::timeGiven) == 0) continue;
    TimeRecord& record = *records[i];
    if (i != 0) dosToRecord(record, buffer.get32());
    if (group & block::timeOddSecond) record.second += 1;
    const int count = int(group & block::timeRemainderBytesMask);
    uint32_t remainder = 0;
    for (int j = 0; j < count; ++j) remainder |= uint32_t(buffer.getByte()) << (8 * (j + 3 - count));
    record.remainder = int32_t(remainder);
  }
}


}  // namespace

ArchiveReader::ArchiveReader(ExtractionOptions* givenOptions)
    : options(givenOptions != nullptr ? givenOptions : &ownOptions) {
  prepareCipherTables(headerCipher);
  mainHeader.type = block::typeMain;
  mainHeader.headerSize = block::mainHeaderSize;
  headerStorage_.initWithSize(HeaderBuffer::storageSize);
}

ArchiveReader::~ArchiveReader() {
  secureWipe(&headerCipher, sizeof headerCipher);
  fileHeader.subData.reset();
  subHeader.subData.reset();
}

// ---- Opening -----------------------------------------------------------------------------------

bool ArchiveReader::openArchive(const char* archiveName, const WideChar* archiveWideName) {
  if (!openOrReport(archiveName, archiveWideName)) return false;
  if (checkArchive(false)) return true;
  // A wrong password for encrypted headers has already been reported and closed the file.
  if (isOpen()) {
    reportError(nullptr, loadText(msgUnknownFormat));
    close();
  }
  return false;
}

void ArchiveReader::checkArchiveOrFail(bool tolerateBadMainHeader) {
  if (checkArchive(tolerateBadMainHeader)) return;
  reportError(nullptr, loadText(msgUnknownFormat));
  errorReporter().raiseFatal(exitFatal);
}

bool ArchiveReader::findMainHeader() {
  encryptedHeaders = 0;
  reportedBlockPos_ = -1;
  if (read(marker, block::markerSize) != block::markerSize) return false;
  sfxSize = 0;
  if (!block::isArchiveMarker(marker)) {
    GrowableArray<uint8_t> window;
    window.initWithSize(int32_t(block::markerSearchWindow));
    const int64_t searchStart = tell();
    int64_t got = read(window.items(), block::markerSearchRead);
    if (got < 0) got = 0;
    const std::optional<size_t> found = block::findArchiveMarker(window.items(), size_t(got));
    if (!found) return false;
    sfxSize = uint32_t(searchStart + int64_t(*found));
    seek(sfxSize, platform::SeekOrigin::start);
    if (read(marker, block::markerSize) != block::markerSize) return false;
  }

  // The block after the marker must be a usable main header; anything else is not an archive.
  if (readHeader() == 0 || lastHeaderType != block::typeMain) return false;
  seekToNextBlock();
  return true;
}

bool ArchiveReader::checkArchive(bool tolerateBadMainHeader) {
  if (!findMainHeader()) return false;
  mainHeaderCrcOk = computedHeaderCrc == mainHeader.headerCrc;
  if (!mainHeaderCrcOk) {
    reportError(nullptr, loadText(msgArchiveHeaderCorrupt));
    if (!tolerateBadMainHeader) return false;
  }
  solid = (mainHeader.flags & block::mainSolid) != 0;
  hasComment = (mainHeader.flags & block::mainOldComment) != 0;
  encryptedHeaders = (mainHeader.flags & block::mainEncryptedHeaders) != 0;
  if (mainHeader.encryptionVersion > block::maxEncryptionVersion) {
    errorReporter().setErrorCode(exitWarning);
    return false;
  }

  // Look for a comment sub-block among the service blocks right behind the main header. With
  // encrypted headers this is where the password is asked for.
  {
    SavedPosition saved(this);
    const int64_t savedCurrent = currentBlockPos;
    const int64_t savedNext = nextBlockPos;
    while (readHeader() != 0 && lastHeaderType == block::typeService) {
      if (stringsEqual(subHeader.name, block::subComment) == 0) hasComment = 1;
      seekToNextBlock();
    }
    currentBlockPos = savedCurrent;
    nextBlockPos = savedNext;
  }
  // A wrong password for encrypted headers closes the archive: nothing more can be read.
  return isOpen();
}

// ---- Header reading ----------------------------------------------------------------------------

bool ArchiveReader::firstReportOfBlock() {
  if (reportedBlockPos_ == currentBlockPos) return false;
  reportedBlockPos_ = currentBlockPos;
  return true;
}

void ArchiveReader::reportCorruptHeader(const char* entryName, int code) {
  if (firstReportOfBlock()) reportError(nullptr, loadText(msgFileHeaderCorrupt), entryName);
  brokenHeader = 1;
  errorReporter().setErrorCode(code);
}

void ArchiveReader::reportTruncated() {
  if (firstReportOfBlock()) reportError(nullptr, loadText(msgUnexpectedEnd));
  brokenHeader = 1;
  errorReporter().setErrorCode(exitWarning);
}

bool ArchiveReader::prepareHeaderCipher(HeaderBuffer& buffer) {
  const int64_t got = read(headerSalt, block::saltSize);
  if (got != block::saltSize) {
    // No salt at all is the end of the archive (or past it); part of one is a cut.
    if (got > 0) {
      reportTruncated();
    } else {
      reportEndIfCutShort();
    }
    return false;
  }
  if (options->password[0] == 0) {
    headerPasswordProven_ = false;
    if (!askPassword(options->password, sizeof options->password, name())) {
      close();
      errorReporter().raiseFatal(exitUserBreak);
    }
  }
  setPasswordKey(headerCipher, options->password, headerSalt,
                 mainHeader.encryptionVersion >= block::unpackVersion36, false, false);
  buffer.setCipher(&headerCipher);
  return true;
}

void ArchiveReader::reportEndIfCutShort() {
  const int64_t fileLength = length();
  if (currentBlockPos > fileLength || nextBlockPos > fileLength) reportTruncated();
}

bool ArchiveReader::decodeBlock(HeaderBuffer& buffer, int rest, EntryHeader** entry) {
  const uint8_t type = blockHeader.type;
  const uint16_t flags = blockHeader.flags;
  bool damaged = false;
  switch (type) {
    case block::typeMain:
      static_cast<BlockHeader&>(mainHeader) = blockHeader;
      mainHeader.reserved1 = buffer.get16();
      mainHeader.reserved2 = buffer.get32();
      mainHeader.encryptionVersion = 0;
      if (flags & block::mainEncryptionVersion) mainHeader.encryptionVersion = buffer.getByte();
      break;
    case block::typeEnd:
      static_cast<BlockHeader&>(endHeader) = blockHeader;
      endHeader.dataCrc = 0;
      endHeader.volumeNumber = 0;
      if (flags & block::endDataCrc) endHeader.dataCrc = buffer.get32();
      if (flags & block::endVolumeNumber) endHeader.volumeNumber = buffer.get16();
      break;
    case block::typeFile:
    case block::typeService: {
      *entry = type == block::typeFile ? &fileHeader : &subHeader;
      damaged = decodeEntry(buffer, **entry, type == block::typeService) != EntryStatus::ok;
      if (!damaged) {
        if ((*entry)->fullPackSize > uint64_t(largestArchivePosition - nextBlockPos)) {
          damaged = true;
        } else {
          nextBlockPos += int64_t((*entry)->fullPackSize);
        }
      }
      break;
    }
    case block::typeOldComment:
      buffer.skip(rest);
      break;
    default:
      if (flags & block::flagHasData) nextBlockPos += buffer.get32();
      break;
  }
  if (buffer.overrun()) damaged = true;
  // A main header or an old-kind comment block shorter than its fixed fields is damaged too.
  if ((type == block::typeMain || type == block::typeOldComment) &&
      blockHeader.headerSize < block::oldCommentBlockSize) {
    damaged = true;
  }
  return damaged;
}

bool ArchiveReader::reservedSpaceEnd() {
  if (blockHeader.type != block::typeEnd || (blockHeader.flags & block::endReservedSpace) == 0) {
    return false;
  }
  // An end block followed by reserved space may carry a CRC that does not match; it is taken
  // when the 7 bytes in front of the current position are all zero.
  const int64_t here = tell();
  uint8_t tail[7];
  bool zeros = false;
  if (here >= 7 && seek(here - 7, platform::SeekOrigin::start) && read(tail, 7) == 7) {
    zeros = true;
    for (uint8_t b : tail) zeros = zeros && b == 0;
  }
  seek(here, platform::SeekOrigin::start);
  return zeros;
}

void ArchiveReader::checkEntryCrc(const HeaderBuffer& buffer, EntryHeader& entry) {
  // With an old-kind comment inside, the CRC covers the header up to the comment.
  const bool partial = (blockHeader.flags & block::entryOldComment) != 0;
  const uint16_t entryCrc = uint16_t(~buffer.crc(partial));
  lastHeaderCrcOk = entryCrc == entry.headerCrc;
  if (lastHeaderCrcOk) return;
  if (blockHeader.type == block::typeService) {
    const size_t length = stringLength(entry.name);
    copyStringBounded(entry.name + length, "- ???", sizeof entry.name - length);
  }
  char shown[entryNameCapacity];
  nameForMessage(entry.name, shown, sizeof shown);
  reportCorruptHeader(shown, exitWarning);
}

int ArchiveReader::readHeader() {
  currentBlockPos = tell();
  HeaderBuffer buffer(*this, headerStorage_.items());

  const bool encrypted =
      encryptedHeaders != 0 && currentBlockPos >= int64_t(sfxSize) + block::firstBlockOffset;
  if (encrypted && !prepareHeaderCipher(buffer)) return 0;

  bool complete = buffer.fill(block::commonSize);
  if (buffer.dataSize() == 0) {
    // Nothing where a block would start is the regular end of an archive without an end block;
    // a salt with nothing behind it is a cut.
    if (encrypted) {
      reportTruncated();
    } else {
      reportEndIfCutShort();
    }
    return 0;
  }
  if (!complete && !encrypted) {
    reportTruncated();
    return 0;
  }

  blockHeader.headerCrc = buffer.get16();
  blockHeader.type = buffer.getByte();
  blockHeader.flags = buffer.get16();
  blockHeader.headerSize = buffer.get16();
  const uint8_t type = blockHeader.type;
  const int headerSize = blockHeader.headerSize;
  if (complete && headerSize < block::commonSize) {
    reportCorruptHeader("???", exitDataError);
    return 0;
  }

  int rest = headerSize - block::commonSize;
  if (type == block::typeOldComment ||
      (type == block::typeMain && (blockHeader.flags & block::mainOldComment) != 0)) {
    rest = block::oldCommentBlockSize - block::commonSize;
  }
  if (complete) complete = buffer.fill(rest);
  nextBlockPos = currentBlockPos + headerSize;

  // Layout faults found while decoding: the header is rejected after the password check below.
  EntryHeader* entry = nullptr;
  const bool damaged = decodeBlock(buffer, rest, &entry);

  computedHeaderCrc = uint16_t(~buffer.crc(false));
  lastHeaderType = type;
  lastHeaderCrcOk = computedHeaderCrc == blockHeader.headerCrc;

  if (encrypted) {
    nextBlockPos += (buffer.held() - buffer.dataSize()) + block::saltSize;
    // Once the password has opened a header of this archive, a header the file cuts short is a
    // cut; before that, it may as well be a wrong password that made a size up.
    if (!complete && headerPasswordProven_) {
      reportTruncated();
      return 0;
    }
    if (blockHeader.headerCrc != computedHeaderCrc && !(complete && reservedSpaceEnd())) {
      reportError(nullptr, loadText(msgEncryptedCrcFailed), name());
      close();
      brokenHeader = 1;
      errorReporter().setErrorCode(exitDataError);
      return 0;
    }
    if (complete && blockHeader.headerCrc == computedHeaderCrc) headerPasswordProven_ = true;
  }
  if (!complete) {
    reportTruncated();
    return 0;
  }
  if (damaged || nextBlockPos <= currentBlockPos) {
    reportCorruptHeader("???", exitDataError);
    return 0;
  }
  if (entry != nullptr) checkEntryCrc(buffer, *entry);
  return buffer.dataSize();
}

ArchiveReader::EntryStatus ArchiveReader::decodeEntry(HeaderBuffer& buffer, EntryHeader& e,
                                                      bool service) {
  e.headerCrc = blockHeader.headerCrc;
  e.type = blockHeader.type;
  e.flags = blockHeader.flags;
  e.headerSize = blockHeader.headerSize;
  e.packSize = buffer.get32();
  e.unpSize = buffer.get32();
  e.hostSystem = buffer.getByte();
  e.fileCrc = buffer.get32();
  e.dosTime = buffer.get32();
  e.unpackVersion = buffer.getByte();
  e.method = buffer.getByte();
  e.nameSize = buffer.get16();
  e.attributes = buffer.get32();
  e.name[0] = 0;
  e.wideName[0] = 0;
  e.subData.setSize(0);
  if (buffer.overrun()) return EntryStatus::damaged;

  if (e.flags & block::entryLargeSizes) {
    // The sub-block data size of a service block does not account for the 8 extra bytes, so such
    // a sub-block would always claim data beyond its header.
    if (service) return EntryStatus::damaged;
    e.highPackSize = buffer.get32();
    e.highUnpSize = buffer.get32();
  } else {
    e.highPackSize = 0;
    e.highUnpSize = 0;
    if (e.unpSize == 0xFFFFFFFF) {  // unknown size
      e.unpSize = 0;
      e.highUnpSize = 0x7FFFFFFF;
    }
  }
  e.fullPackSize = (uint64_t(e.highPackSize) << 32) | e.packSize;
  e.fullUnpSize = (uint64_t(e.highUnpSize) << 32) | e.unpSize;

  if (e.nameSize > block::maxNameBytes || e.nameSize > buffer.remaining()) {
    return EntryStatus::damaged;
  }
  uint8_t rawName[block::maxNameBytes + 1];
  buffer.getBytes(rawName, e.nameSize);
  rawName[e.nameSize] = 0;
  if (!decodeNames(rawName, service, e)) return EntryStatus::damaged;

  if (service) {
    int dataSize = e.headerSize - e.nameSize - block::entryFixedSize;
    if (e.flags & block::entrySalt) dataSize -= block::saltSize;
    if (dataSize > 0) {
      if (dataSize > buffer.remaining()) return EntryStatus::damaged;
      e.subData.setSize(dataSize);
      buffer.getBytes(e.subData.items(), dataSize);
    }
  } else {
    normaliseEntry(e);
  }

  if (e.flags & block::entrySalt) buffer.getBytes(e.salt, block::saltSize);
  decodeTimes(buffer, e);
  return buffer.overrun() ? EntryStatus::damaged : EntryStatus::ok;
}

void ArchiveReader::seekToNextBlock() {
  // A block that claims more than the file holds ends the walk at the file's end, where the next
  // readHeader reports the cut: no seek goes beyond the file (some file systems refuse one).
  if (!isOpen()) return;
  const int64_t fileLength = length();
  seek(nextBlockPos < fileLength ? nextBlockPos : fileLength, platform::SeekOrigin::start);
}

int ArchiveReader::searchBlock(uint8_t type) {
  int count = 0;
  for (;;) {
    const int size = readHeader();
    if (size == 0) return 0;
    if (lastHeaderType == block::typeEnd && type != block::typeEnd) return 0;
    if ((++count & 127) == 0) periodicCheck();
    if (lastHeaderType == type) return size;
    seekToNextBlock();
  }
}

int ArchiveReader::searchSubBlock(const char* subName) {
  for (;;) {
    const int size = readHeader();
    if (size == 0 || lastHeaderType == block::typeEnd) return 0;
    if (lastHeaderType == block::typeService && stringsEqual(subHeader.name, subName) == 0) {
      return size;
    }
    seekToNextBlock();
  }
}

// ---- Volumes -----------------------------------------------------------------------------------

namespace {

// New numbering: adds one to the volume number in `work` ("name.part9.yel" becomes
// "name.part10.yel"). False when the longer name would not fit.
bool countUpNewNumber(char* work, size_t capacity) {
  const size_t length = stringLength(work);
  char* const namePart = pointToName(work);
  // The volume number's last digit: the name's last digit ...
  char* digit = work;
  for (char* p = work + length; p > work;) {
    --p;
    if (isDigit(*p)) {
      digit = p;
      break;
    }
  }
  // ... unless a digit between the first dot of the name part and the dot in front of that
  // number's digit run ends an earlier number.
  char* q = digit;
  while (q > work && isDigit(*(q - 1))) --q;
  const char* firstDot = findChar(namePart, '.');
  for (char* p = q; p > work;) {
    --p;
    if (*p == '.') break;
    if (isDigit(*p)) {
      if (firstDot != nullptr && p > firstDot) digit = p;
      break;
    }
  }
  // Add one to the decimal number ending at `digit`.
  ptrdiff_t i = digit - work;
  bool carry = true;
  while (carry && i >= 0 && isDigit(work[i])) {
    if (work[i] == '9') {
      work[i--] = '0';
    } else {
      ++work[i];
      carry = false;
    }
  }
  if (carry) {
    // The carry ran into a non-digit or the start: a "1" is inserted there.
    char* at = work + (i + 1);
    const size_t tail = stringLength(at);
    if (size_t(at - work) + tail + 2 > capacity) return false;
    moveBytes(at + 1, at, tail + 1);
    *at = '1';
  }
  return true;
}

// Old numbering: the extension `ext` (at its dot) of `work` counts .yel, .y00, .y01, ... False
// when the name would not fit.
bool countUpOldNumber(char* work, char* ext, size_t capacity) {
  if (!(isDigit(ext[2]) && isDigit(ext[3]))) {
    // ".yel" becomes ".y00".
    if (size_t(ext - work) + 5 > capacity) return false;
    ext[2] = '0';
    ext[3] = '0';
    ext[4] = 0;
    return true;
  }
  // Count up from the third character after the dot; the first one is raised as a plain
  // character, and becomes "A" only when it passes "9".
  for (char* p = ext + 3;; --p) {
    if (p == ext + 1) {
      *p = *p == '9' ? 'A' : char(*p + 1);
      return true;
    }
    if (*p == '9') {
      *p = '0';
    } else {
      ++*p;
      return true;
    }
  }
}

}  // namespace

bool ArchiveReader::nextVolumeName(char* volumeName, bool oldNumbering) {
  constexpr size_t capacity = maxPathLength;
  char work[maxPathLength];
  if (!copyStringBounded(work, volumeName, capacity)) return false;

  char* ext = getExtension(work);
  if (ext == nullptr) {
    if (!appendStringBounded(work, ".yel", capacity)) return false;
    ext = getExtension(work);
  } else if (ext[1] == 0 || compareNoCase(ext + 1, "exe") == 0 || compareNoCase(ext + 1, "sfx") == 0) {
    if (!copyStringBounded(ext + 1, "yel", capacity - size_t(ext + 1 - work))) return false;
  }

  const bool counted =
      oldNumbering ? countUpOldNumber(work, ext, capacity) : countUpNewNumber(work, capacity);
  if (!counted) return false;
  copyStringBounded(volumeName, work, capacity);
  return true;
}

namespace {

struct VolumeLocation {
  char expected[maxPathLength];
  char given[maxPathLength];
};
constexpr int rememberedVolumeCount = 4;
VolumeLocation volumeLocations[rememberedVolumeCount];
int nextVolumeLocation = 0;

}  // namespace

void rememberVolumeLocation(const char* expected, const char* given) {
  VolumeLocation& location = volumeLocations[nextVolumeLocation];
  nextVolumeLocation = (nextVolumeLocation + 1) % rememberedVolumeCount;
  copyStringBounded(location.expected, expected, sizeof location.expected);
  copyStringBounded(location.given, given, sizeof location.given);
}

void forgetVolumeLocations() {
  for (VolumeLocation& location : volumeLocations) location.expected[0] = 0;
  nextVolumeLocation = 0;
}

const char* rememberedVolumeLocation(const char* expected) {
  for (const VolumeLocation& location : volumeLocations) {
    if (location.expected[0] != 0 && stringsEqual(location.expected, expected) == 0) return location.given;
  }
  return nullptr;
}

bool ArchiveReader::openFollowingVolume(const char* previousName) {
  char candidate[maxPathLength];
  copyStringBounded(candidate, previousName, sizeof candidate);
  // Only a name near the length limit cannot be counted up; it is then tried as it is.
  static_cast<void>(nextVolumeName(candidate, (mainHeader.flags & block::mainNewNumbering) == 0));
  if (open(candidate, nullptr, false, false)) return true;
  char alternative[maxPathLength];
  copyStringBounded(alternative, previousName, sizeof alternative);
  static_cast<void>(nextVolumeName(alternative, true));
  if (open(alternative, nullptr, false, false)) return true;
  const char* remembered = rememberedVolumeLocation(candidate);
  if (remembered != nullptr && open(remembered, nullptr, false, false)) return true;
  char expected[maxPathLength];
  copyStringBounded(expected, candidate, sizeof expected);
  while (askNextVolume(candidate, sizeof candidate)) {
    if (open(candidate, nullptr, false, false)) {
      rememberVolumeLocation(expected, candidate);
      return true;
    }
  }
  return false;
}

bool ArchiveReader::nextVolume(VolumeStreamState* stream, char commandLetter) {
  (void)commandLetter;
  const uint8_t headerType = lastHeaderType;
  EntryHeader& header = headerType == block::typeService ? subHeader : fileHeader;
  const bool continued = (headerType == block::typeFile || headerType == block::typeService) &&
                         (header.flags & block::entryContinuedInNext) != 0;
  if (stream != nullptr && continued && header.unpackVersion >= 20 &&
      header.fileCrc != 0xFFFFFFFF && uint32_t(~header.fileCrc) != stream->packedCrc) {
    char shown[entryNameCapacity];
    nameForMessage(header.name, shown, sizeof shown);
    reportError(nullptr, loadText(msgPackedCrcFailed), shown);
  }

  const int64_t position = tell();
  const int64_t previousLength = length();
  char previousName[maxPathLength];
  WideChar previousWide[maxPathLength];
  copyStringBounded(previousName, name(), sizeof previousName);
  copyWideBounded(previousWide, wideName(), maxPathLength);
  close();

  if (!openFollowingVolume(previousName)) {
    reportError(nullptr, loadText(msgVolumeAbsent));
    // Back to the volume just closed; should that fail the reader stays closed, which ends the walk.
    static_cast<void>(open(previousName, previousWide[0] != 0 ? previousWide : nullptr, false, false));
    seek(position, platform::SeekOrigin::start);
    if (stream != nullptr) stream->nextVolumeMissing = true;
    return false;
  }

  passedVolumeBytes += previousLength;
  checkArchiveOrFail(true);
  char line[formatTextLimit];
  formatText(line, sizeof line, loadText(msgExtractingFrom), pointToName(name()));
  showMessageText(line);

  // The part that continues the entry, or the volume's first block. A failure has been reported;
  // what follows goes by the last header read.
  if (continued) {
    static_cast<void>(searchBlock(headerType));
  } else {
    static_cast<void>(readHeader());
  }
  EntryHeader* found = nullptr;
  if (lastHeaderType == block::typeFile) found = &fileHeader;
  if (lastHeaderType == block::typeService) found = &subHeader;
  if (lastHeaderType == block::typeFile) {
    if (fileHeader.hostSystem >= block::hostUnix) {
      fileHeader.attributes =
          fileHeader.isDirectory() ? platform::attributeDirectory : platform::attributeArchive;
    }
    seek(nextBlockPos - int64_t(fileHeader.fullPackSize), platform::SeekOrigin::start);
  }
  if (stream != nullptr) {
    stream->continueInNextVolume =
        found != nullptr && (found->flags & block::entryContinuedInNext) != 0;
    stream->packedLeft = found != nullptr ? found->fullPackSize : 0;
    stream->volumeSize = length();
    stream->packedRead = 0;
    stream->packedCrc = 0xFFFFFFFF;
  }
  return true;
}

}  // namespace yel
