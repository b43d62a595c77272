// The on-disk block format shared by the reader (src/archive) and the writer (src/pack): block
// types, flag bits, the fixed layouts as offsets, the archive marker and the size of the window in
// which a self-extractor looks for it. Everything in an archive is little-endian.
//
// The marker bytes are never stored contiguously in the program: a module searches its own file
// for them, so a literal copy in its data would be taken for the start of the archive. They are
// assembled at run time from a masked table and compared piecewise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace yel::block {

// ---- Block types -------------------------------------------------------------------------------

inline constexpr uint8_t typeMarker = 0x72;
inline constexpr uint8_t typeMain = 0x73;
inline constexpr uint8_t typeFile = 0x74;
inline constexpr uint8_t typeOldComment = 0x75;
inline constexpr uint8_t typeOldAuthenticity = 0x76;
inline constexpr uint8_t typeOldSignature = 0x79;
inline constexpr uint8_t typeService = 0x7A;
inline constexpr uint8_t typeEnd = 0x7B;

// ---- Flags of every block -----------------------------------------------------------------------

// For types the reader does not decode: a 32-bit size of data behind the header is at offset 7.
inline constexpr uint16_t flagHasData = 0x8000;

// ---- Main header flags -------------------------------------------------------------------------

inline constexpr uint16_t mainVolume = 0x0001;          // part of a multi-volume set
inline constexpr uint16_t mainOldComment = 0x0002;      // old-kind comment inside the main header
inline constexpr uint16_t mainSolid = 0x0008;
inline constexpr uint16_t mainNewNumbering = 0x0010;    // volumes named NAME.partN.yel
inline constexpr uint16_t mainEncryptedHeaders = 0x0080;
inline constexpr uint16_t mainFirstVolume = 0x0100;
inline constexpr uint16_t mainEncryptionVersion = 0x0200;  // the version byte at offset 13 exists

// ---- File entry and service sub-block flags ------------------------------------------------------

inline constexpr uint16_t entryContinuedFromPrevious = 0x0001;
inline constexpr uint16_t entryContinuedInNext = 0x0002;
inline constexpr uint16_t entryEncrypted = 0x0004;
inline constexpr uint16_t entryOldComment = 0x0008;
inline constexpr uint16_t entrySolid = 0x0010;
inline constexpr uint16_t entryDirectoryMask = 0x00E0;  // all three bits set: a directory
inline constexpr uint16_t entryLargeSizes = 0x0100;
inline constexpr uint16_t entryUnicodeName = 0x0200;
inline constexpr uint16_t entrySalt = 0x0400;
inline constexpr uint16_t entryOldVersion = 0x0800;
inline constexpr uint16_t entryExtendedTimes = 0x1000;

// ---- End of archive flags ------------------------------------------------------------------------

inline constexpr uint16_t endNextVolume = 0x0001;
inline constexpr uint16_t endDataCrc = 0x0002;
inline constexpr uint16_t endReservedSpace = 0x0004;
inline constexpr uint16_t endVolumeNumber = 0x0008;

// ---- Layouts (offsets from the first byte of a block header) --------------------------------------

inline constexpr int markerSize = 7;
inline constexpr int commonSize = 7;        // CRC 2, type 1, flags 2, size 2
inline constexpr int offsetType = 2;
inline constexpr int offsetFlags = 3;
inline constexpr int offsetHeaderSize = 5;

inline constexpr int mainHeaderSize = 13;   // common part, reserved 2, reserved 4
inline constexpr int mainEncryptionVersionOffset = 13;
inline constexpr int oldCommentBlockSize = 13;  // common part and 6 more bytes

// File entry and service sub-block.
inline constexpr int entryPackSize = 7;
inline constexpr int entryUnpSize = 11;
inline constexpr int entryHostSystem = 15;
inline constexpr int entryFileCrc = 16;
inline constexpr int entryDosTime = 20;
inline constexpr int entryUnpackVersion = 24;
inline constexpr int entryMethod = 25;
inline constexpr int entryNameSize = 26;
inline constexpr int entryAttributes = 28;
inline constexpr int entryFixedSize = 32;       // the name follows here without flag 0x0100
inline constexpr int entryLargeSizesSize = 8;   // two high halves with flag 0x0100
inline constexpr int saltSize = 8;

// The reader takes at most this many name bytes; a longer name marks the header as damaged.
inline constexpr int maxNameBytes = 4095;

// Every header after the main header of an archive whose headers are encrypted starts at or after
// the archive start plus this offset (marker and a plain 13-byte main header).
inline constexpr int firstBlockOffset = markerSize + mainHeaderSize;

// Encrypted headers: 8 bytes of salt, then the header in whole cipher blocks.
inline constexpr int cipherBlockSize = 16;

// ---- Methods, versions, hosts --------------------------------------------------------------------

inline constexpr uint8_t methodStored = 0x30;
inline constexpr uint8_t methodBest = 0x35;
inline constexpr uint8_t unpackVersion29 = 29;
inline constexpr uint8_t unpackVersion36 = 36;
inline constexpr uint8_t maxEncryptionVersion = 36;

inline constexpr uint8_t hostMsDos = 0;
inline constexpr uint8_t hostOs2 = 1;
inline constexpr uint8_t hostWindows = 2;
inline constexpr uint8_t hostUnix = 3;

// Extended times: four 4-bit groups, modification time in the top group.
inline constexpr uint16_t timeGiven = 0x8;
inline constexpr uint16_t timeOddSecond = 0x4;
inline constexpr uint16_t timeRemainderBytesMask = 0x3;

// Service sub-block names.
inline constexpr char subComment[] = "CMT";
inline constexpr char subAcl[] = "ACL";
inline constexpr char subStream[] = "STM";
// CMT attribute bit: the text is 16-bit Unicode.
inline constexpr uint32_t commentUnicodeAttribute = 0x01;

// ---- Marker search --------------------------------------------------------------------------------

// A self-extractor looks for the marker in the first half megabyte of its file: the buffer size,
// the amount read behind the first 7 bytes, and the last offset at which a marker is found
// (7 + 524272 - 7: only markers that lie wholly within the bytes read count).
inline constexpr uint32_t markerSearchWindow = 0x80000;
inline constexpr uint32_t markerSearchRead = markerSearchWindow - 16;
inline constexpr uint32_t lastMarkerOffset = markerSize + markerSearchRead - markerSize;
static_assert(lastMarkerOffset == 524272);

// Writes the 7 marker bytes to `out`.
void makeArchiveMarker(uint8_t* out);
// Whether the 7 bytes at `bytes` are the marker.
bool isArchiveMarker(const uint8_t* bytes);
// Position of the first marker inside `size` bytes; nothing when there is none.
[[nodiscard]] std::optional<size_t> findArchiveMarker(const uint8_t* bytes, size_t size);

// ---- Little-endian access -------------------------------------------------------------------------

inline uint16_t load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void store16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline bool isDirectoryFlags(uint16_t flags) {
  return (flags & entryDirectoryMask) == entryDirectoryMask;
}

}  // namespace yel::block
