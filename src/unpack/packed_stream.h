// The conduit between the archive and the decoders: delivers the packed bytes of one entry (never
// more than its packed size in the current volume), moving on to the next volume by itself when
// the entry continues there, keeping the CRC-32 of each volume part's packed bytes and decrypting
// what it delivers; and takes the unpacked bytes, writing them to the output file or a memory
// buffer (or dropping them when testing) while keeping their count and CRC-32. The decoders know
// it only as their PackedSource and UnpackedSink (packed_io.h).
//
// Every read reports the archive position (updateProgress) and every read and write ends with
// periodicCheck: that is how a long extraction keeps the front end alive and notices a stop
// request in a program without threads.
//
// Packed bytes come from the archive file (setSourceAndDestination) or, for tests, from a memory
// buffer (setMemorySource) or another PackedSource (setUpstreamSource). The volume fields
// (packedLeft, packedCrc, continueInNextVolume, nextVolumeMissing, volumeSize, packedRead) are the
// part a volume switch re-arms; they live in the archive reader's VolumeStreamState so that the
// reader needs nothing of this class.
#pragma once

#include <cstdint>

#include "archive/archive_reader.h"
#include "crypt/aes.h"
#include "unpack/packed_io.h"

namespace yel {

class DiskFile;
struct EntryHeader;

class PackedStream final : public VolumeStreamState, public PackedSource, public UnpackedSink {
 public:
  PackedStream();
  ~PackedStream();
  PackedStream(const PackedStream&) = delete;
  PackedStream& operator=(const PackedStream&) = delete;

  // Every field back to its start value; the memory destination pointers are kept as they were.
  void reset();
  // Stores each argument that is not null; a null one keeps the previous value.
  void setSourceAndDestination(ArchiveReader* archive, DiskFile* destFile);
  // Packed bytes come from `data` instead of an archive; its `size` becomes packedLeft.
  void setMemorySource(const uint8_t* data, int64_t size);
  // Packed bytes come from `source`, which may deliver them in pieces of any size; packedLeft
  // still bounds what is taken from it. Stays in force until reset.
  void setUpstreamSource(PackedSource* source);
  // Unpacked bytes go to `buffer` (room for `size` bytes). Stays in force until reset.
  void setMemoryDestination(uint8_t* buffer, int32_t size);
  // Decryption of what readPacked delivers: `method` is the entry's unpack version (0 for an entry
  // that is not encrypted), `salt` its 8 bytes or null. An empty password turns decryption off.
  // Below version 29 the key set-up is skipped, so nothing is decrypted.
  void setDecryption(int32_t method, const char* password, const uint8_t* salt,
                     bool versionAtLeast36);

  // Up to `count` packed bytes into `buffer`: the whole request unless the entry's packed data
  // ends first (reads are repeated until it is met, across volume parts), 0 at the end of the
  // entry's packed data, -1 on failure (archive closed, read failed, next volume missing).
  // `buffer` must have room for count rounded up to a multiple of 16: an encrypted entry's bytes
  // are decrypted in whole cipher blocks. For such an entry a count of 16 or more is taken down to
  // whole blocks, so that only the entry's last delivery can end inside a block.
  [[nodiscard]] int32_t readPacked(uint8_t* buffer, uint32_t count) override;
  void writeUnpacked(const uint8_t* data, uint32_t size) override;
  // Shows the progress of the whole run with `reader` at `position` of its current volume:
  // done = archiveBytesDone + the volumes the reader has left behind + position, out of
  // archiveBytesTotal (raised to done should a volume turn up that was not counted).
  void showRunProgress(const ArchiveReader& reader, int64_t position);

  bool toMemory = false;
  int32_t memoryRoom = 0;
  uint8_t* memoryCursor = nullptr;
  bool showProgress = true;
  bool discardOutput = false;
  bool skipUnpackedCrc = false;
  ArchiveReader* archive = nullptr;
  DiskFile* destFile = nullptr;
  // The header whose flag 0x0002 decides whether the packed CRC is kept; null: the archive's
  // current file header.
  const EntryHeader* crcHeader = nullptr;
  CipherState cipher;
  char commandLetter = 0;
  int64_t unpackedWritten = 0;
  // The progress of the run over all its archives and volumes, as the extraction driver keeps it:
  // the bytes of the archives (with their volumes) whose pass has ended, and the size of every
  // archive file of the run with the volumes found next to each (see Extractor::run).
  int64_t archiveBytesDone = 0;
  int64_t archiveBytesTotal = 0;
  uint32_t unpackedCrc = 0xFFFFFFFF;
  int32_t decryptMethod = 0;

 private:
  bool sourceOpen() const;
  int64_t readSource(uint8_t* buffer, uint32_t count);
  bool keepPackedCrc() const;

  const uint8_t* memorySource_ = nullptr;
  PackedSource* upstream_ = nullptr;
};

}  // namespace yel
