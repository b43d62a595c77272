// The open archive: a DiskFile that knows where the archive starts inside its file (an archive may
// sit behind an executable, found by searching the first half megabyte for the marker), which
// block it stands on, the decoded headers of the last blocks read, and how to move on to the next
// volume of a multi-volume set.
//
// Header reading never trusts the archive: every field is read through HeaderBuffer's bounded
// reads, and a header that claims more than its bytes hold (fixed fields, name, sub-block data,
// salt, times), whose name does not fit its field whole, whose block would end beyond any
// plausible archive (a petabyte), or that does not move the position forward is rejected as
// damaged. Nothing outside the bytes taken for a header is ever read, and no seek that a header
// asks for goes past the end of the file.
#pragma once

#include <cstdint>

#include "archive/archive_headers.h"
#include "archive/block_format.h"
#include "archive/disk_file.h"
#include "archive/extraction_options.h"
#include "crypt/aes.h"

namespace yel {

class HeaderBuffer;

// The part of a packed-data stream that a volume switch checks and restarts: the packed-part CRC
// of the part just read and the counters of the part that follows.
struct VolumeStreamState {
  uint32_t packedCrc = 0xFFFFFFFF;  // CRC-32 register over the packed bytes of the current part
  bool continueInNextVolume = false;
  bool nextVolumeMissing = false;
  uint64_t packedLeft = 0;
  int64_t volumeSize = 0;
  uint64_t packedRead = 0;
};

class ArchiveReader : public DiskFile {
 public:
  // Without options the reader uses a default record of its own.
  explicit ArchiveReader(ExtractionOptions* options = nullptr);
  ~ArchiveReader() override;

  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens the file (reporting "Cannot open %s" on failure) and checks it; a check failure shows
  // "The archive is either in unknown format or damaged" and closes the file.
  [[nodiscard]] bool openArchive(const char* name, const WideChar* wideName);
  // Finds the marker (at 0, or the first one from offset 7 to 524272), reads the main header, sets
  // the archive flags and looks for a comment sub-block. Used after any successful open.
  [[nodiscard]] bool checkArchive(bool tolerateBadMainHeader);
  // The first step of checkArchive: finds the marker and reads the main header behind it, leaving
  // the reader on the block that follows. False when the file holds no archive: no marker within
  // reach, or none with a usable main header behind it. Neither the main header's CRC nor a
  // password is checked.
  [[nodiscard]] bool findMainHeader();
  // checkArchive; a failure ends the run with code 2.
  void checkArchiveOrFail(bool tolerateBadMainHeader);

  // Reads the header at the current position; its size, or 0 at the end or for a damaged header.
  // A file that ends where a block would start is the archive's regular end (an archive need not
  // have an end block); one that ends inside a block, its salt or its data is "Unexpected end of
  // archive", code 1. A damaged block is reported once, however often it is read.
  [[nodiscard]] int readHeader();
  // Moves to the block after the current one, or to the file's end when that block would start
  // beyond it (the next readHeader then reports the cut).
  void seekToNextBlock();
  // Reads headers until one of `type` (not past an end block unless that is searched for).
  [[nodiscard]] int searchBlock(uint8_t type);
  // Reads headers until a service sub-block named exactly `subName`.
  [[nodiscard]] int searchSubBlock(const char* subName);

  // Closes this volume and continues in the next one; false (the previous volume open again at
  // the old position) when the next volume is missing.
  [[nodiscard]] bool nextVolume(VolumeStreamState* stream, char commandLetter);
  // Turns a volume's file name into the next volume's name in place (capacity 1024 bytes).
  // False, with the name unchanged, only when the result would not fit.
  [[nodiscard]] static bool nextVolumeName(char* name, bool oldNumbering);

  ExtractionOptions& extractionOptions() { return *options; }

  CipherState headerCipher{};
  uint8_t headerSalt[block::saltSize] = {};
  ExtractionOptions* options;
  ExtractionOptions ownOptions;
  uint8_t marker[block::markerSize] = {};
  uint8_t lastHeaderType = 0;
  BlockHeader blockHeader;
  MainHeader mainHeader;
  EntryHeader fileHeader;
  EndHeader endHeader;
  EntryHeader subHeader;
  int64_t currentBlockPos = 0;
  int64_t nextBlockPos = 0;
  // The sizes of the volumes that nextVolume has left behind (the progress counts them done).
  int64_t passedVolumeBytes = 0;
  uint8_t solid = 0;
  uint8_t hasComment = 0;
  uint8_t encryptedHeaders = 0;
  uint32_t sfxSize = 0;
  uint8_t brokenHeader = 0;
  uint16_t computedHeaderCrc = 0;
  // The stored CRC of the last header read matched (for entries with an old-kind comment inside,
  // over the range that the CRC covers).
  bool lastHeaderCrcOk = false;
  // The main header's stored CRC matched (checkArchive; a mismatch may have been tolerated).
  bool mainHeaderCrcOk = false;

 private:
  enum class EntryStatus { ok, damaged };
  // The steps of readHeader. With encrypted headers: the salt, the password (asked for when none
  // is known yet) and the key; false when the salt cannot be read.
  [[nodiscard]] bool prepareHeaderCipher(HeaderBuffer& buffer);
  // Nothing more to read: "Unexpected end of archive" when a block claimed bytes past the end.
  void reportEndIfCutShort();
  // False when the block at currentBlockPos has been reported already (its code is set again).
  [[nodiscard]] bool firstReportOfBlock();
  // The fields behind the common ones, by block type; `entry` is set for file and service
  // headers. True when the header is damaged (fields past its bytes, sizes out of reach).
  [[nodiscard]] bool decodeBlock(HeaderBuffer& buffer, int rest, EntryHeader** entry);
  [[nodiscard]] EntryStatus decodeEntry(HeaderBuffer& buffer, EntryHeader& header, bool service);
  // An end block with reserved space behind it whose wrong CRC is tolerated.
  [[nodiscard]] bool reservedSpaceEnd();
  // Opens the volume after `previousName`: by the archive's naming, by the old naming, then under
  // the names the user gives. False when none could be opened.
  [[nodiscard]] bool openFollowingVolume(const char* previousName);
  // The entry header's own CRC (partial with an old-kind comment inside); a mismatch is reported
  // as a corrupt header, exit code 1.
  void checkEntryCrc(const HeaderBuffer& buffer, EntryHeader& entry);
  void reportCorruptHeader(const char* name, int code);
  void reportTruncated();

  // Storage of the header being read (see HeaderBuffer), allocated once per reader.
  GrowableArray<uint8_t> headerStorage_;
  // An encrypted header of this archive has matched its CRC under the password in the options.
  bool headerPasswordProven_ = false;
  // The block of this volume whose damage was reported last (-1: none yet).
  int64_t reportedBlockPos_ = -1;
};

// Volume names the user gave in place of the expected ones, kept for the rest of the run: the
// completeness check asks before the extraction does, and the extraction finds the answer here
// instead of asking again. The last few answers are kept.
void rememberVolumeLocation(const char* expected, const char* given);
// The name the user gave for `expected`, or null.
[[nodiscard]] const char* rememberedVolumeLocation(const char* expected);
// Forgets every answer (a new run, or between tests).
void forgetVolumeLocations();

}  // namespace yel
