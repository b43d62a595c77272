// Packed stream: see header.
#include "unpack/packed_stream.h"

#include <cstring>

#include "crypt/crc32.h"
#include "ui/interaction.h"

namespace yel {

void PackedStream::reset() {
  toMemory = false;
  packedLeft = 0;
  discardOutput = false;
  skipUnpackedCrc = false;
  packedRead = 0;
  unpackedWritten = 0;
  unpackedCrc = 0xFFFFFFFF;
  memorySource_ = nullptr;
}

void PackedStream::setMemorySource(const uint8_t* data, int64_t size) {
  memorySource_ = data;
  packedLeft = size < 0 ? 0 : size;
}

void PackedStream::setMemoryDestination(uint8_t* buffer, int32_t size) {
  toMemory = true;
  memoryCursor = buffer;
  memoryRoom = size;
}

int32_t PackedStream::readPacked(uint8_t* buffer, uint32_t count) {
  // Archive file source and volume switching plug in here (see header).
  if (memorySource_ == nullptr) return -1;
  uint32_t n = count;
  if (packedLeft < static_cast<int64_t>(n)) n = static_cast<uint32_t>(packedLeft);
  if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  std::memcpy(buffer, memorySource_, n);
  memorySource_ += n;
  packedLeft -= n;
  packedRead += n;
  // The progress report (updateProgress with the archive position) and the decryption of the
  // delivered bytes, rounded up to 16, come here with the archive source.
  periodicCheck();
  return static_cast<int32_t>(n);
}

void PackedStream::writeUnpacked(const uint8_t* data, uint32_t size) {
  if (toMemory) {
    if (size > 0 && memoryRoom >= 0 && size <= static_cast<uint32_t>(memoryRoom)) {
      std::memcpy(memoryCursor, data, size);
      memoryCursor += size;
      memoryRoom -= static_cast<int32_t>(size);
    }
  }
  // else: the output file takes the bytes unless discardOutput is set (plugs in here).
  unpackedWritten += size;
  if (!skipUnpackedCrc) unpackedCrc = crc32Update(unpackedCrc, data, size);
  periodicCheck();
}

}  // namespace yel
