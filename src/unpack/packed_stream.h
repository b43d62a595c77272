// The conduit between the archive and the decoders: delivers the packed bytes of one entry (never
// more than its packed size) and takes the unpacked bytes, writing them to memory (or dropping
// them when testing) while keeping their count and CRC-32. The decoders know it only through
// readPacked and writeUnpacked.
//
// What is here: packed bytes from a memory buffer, with the packed-size limit; unpacked bytes to
// a memory buffer (a write that does not fit is dropped whole, never overrun) or discarded; the
// unpacked count and CRC. Where the rest of the extraction plugs in (each marked in the code):
//  - reading from the archive file (ArchiveReader::read) instead of memory, and switching to the
//    next volume when a part ends with continueInNextVolume set (ArchiveReader::nextVolume, which
//    re-arms packedLeft, packedCrc and packedRead), with the packed-part CRC;
//  - decryption of each delivered stretch, rounded up to 16 bytes, in place (CipherState);
//  - the output file (DiskFile::write) as destination;
//  - progress (updateProgress with the archive position after each read).
// The message pump (periodicCheck) runs after every read and write already.
#pragma once

#include <cstdint>

namespace yel {

class PackedStream {
 public:
  PackedStream() { reset(); }

  // Every field back to its start value; the memory destination is kept as it was.
  void reset();
  // Packed bytes come from `data`; its `size` becomes packedLeft.
  void setMemorySource(const uint8_t* data, int64_t size);
  // Unpacked bytes go to `buffer` (room for `size` bytes). Stays in force until reset.
  void setMemoryDestination(uint8_t* buffer, int32_t size);

  // Up to `count` packed bytes into `buffer` (which has room for count rounded up to 16): the
  // number delivered, 0 at the end of the entry's packed data, -1 on failure.
  int32_t readPacked(uint8_t* buffer, uint32_t count);
  void writeUnpacked(const uint8_t* data, uint32_t size);

  bool toMemory = false;
  int32_t memoryRoom = 0;
  uint8_t* memoryCursor = nullptr;
  int64_t packedLeft = 0;
  bool discardOutput = false;
  bool skipUnpackedCrc = false;
  int64_t packedRead = 0;
  int64_t unpackedWritten = 0;
  uint32_t unpackedCrc = 0xFFFFFFFF;

 private:
  const uint8_t* memorySource_ = nullptr;
};

}  // namespace yel
