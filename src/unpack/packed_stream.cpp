// Packed stream: see header.
#include "unpack/packed_stream.h"

#include <cstring>

#include "archive/archive_headers.h"
#include "archive/block_format.h"
#include "archive/disk_file.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "run/interaction.h"

namespace yel {

namespace {
// The count readPacked can report in its signed 32-bit result, kept a multiple of the cipher block.
constexpr uint32_t largestRead = 0x7FFFFFF0u;
constexpr uint32_t cipherBlock = 16;
}  // namespace

PackedStream::PackedStream() {
  prepareCipherTables(cipher);
  reset();
}

PackedStream::~PackedStream() = default;

void PackedStream::reset() {
  toMemory = false;
  packedLeft = 0;
  showProgress = true;
  discardOutput = false;
  skipUnpackedCrc = false;
  archive = nullptr;
  destFile = nullptr;
  crcHeader = nullptr;
  commandLetter = 0;
  continueInNextVolume = false;
  nextVolumeMissing = false;
  packedRead = 0;
  unpackedWritten = 0;
  archiveBytesDone = 0;
  archiveBytesTotal = 0;
  unpackedCrc = 0xFFFFFFFF;
  packedCrc = 0xFFFFFFFF;
  decryptMethod = 0;
  memorySource_ = nullptr;
  upstream_ = nullptr;
}

void PackedStream::setSourceAndDestination(ArchiveReader* source, DiskFile* destination) {
  if (source != nullptr) archive = source;
  if (destination != nullptr) destFile = destination;
}

void PackedStream::setMemorySource(const uint8_t* data, int64_t size) {
  memorySource_ = data;
  packedLeft = size < 0 ? 0 : static_cast<uint64_t>(size);
}

void PackedStream::setUpstreamSource(PackedSource* source) { upstream_ = source; }

void PackedStream::setMemoryDestination(uint8_t* buffer, int32_t size) {
  toMemory = true;
  memoryCursor = buffer;
  memoryRoom = size;
}

void PackedStream::setDecryption(int32_t method, const char* password, const uint8_t* salt,
                                 bool versionAtLeast36) {
  bool havePassword = password != nullptr && password[0] != 0;
  decryptMethod = havePassword ? method : 0;
  bool skip = method < block::unpackVersion29;
  // A skipped set-up would leave the key of an earlier entry in place; decrypting with it would
  // only produce other garbage, so the state is made keyless instead (it then decrypts nothing).
  if (skip || !havePassword) {
    cipher.keySet = false;
    return;
  }
  setPasswordKey(cipher, password, salt, versionAtLeast36, false, false);
}

bool PackedStream::keepPackedCrc() const {
  const EntryHeader* header = crcHeader;
  if (header == nullptr && archive != nullptr) header = &archive->fileHeader;
  return header != nullptr && (header->flags & block::entryContinuedInNext) != 0;
}

bool PackedStream::sourceOpen() const {
  return memorySource_ != nullptr || upstream_ != nullptr ||
         (archive != nullptr && archive->isOpen());
}

int64_t PackedStream::readSource(uint8_t* buffer, uint32_t count) {
  if (upstream_ != nullptr) return upstream_->readPacked(buffer, count);
  if (memorySource_ != nullptr) {
    std::memcpy(buffer, memorySource_, count);
    memorySource_ += count;
    return count;
  }
  return archive->read(buffer, count);
}

int32_t PackedStream::readPacked(uint8_t* buffer, uint32_t count) {
  if (count > largestRead) count = largestRead;
  // Whole cipher blocks keep the chain of an encrypted entry intact from one call to the next.
  if (decryptMethod != 0 && count >= cipherBlock) count &= ~(cipherBlock - 1);
  uint32_t delivered = 0;
  int64_t last = 0;
  // Reads until the request is met: a source may deliver less than asked (a pipe, a test's
  // pieces, the end of a volume part), and the decoders rely on whole requests.
  while (delivered < count) {
    if (!sourceOpen()) return -1;
    uint32_t n = count - delivered;
    if (packedLeft < n) n = static_cast<uint32_t>(packedLeft);
    uint32_t got = 0;
    if (n > 0) {
      last = readSource(buffer + delivered, n);
      if (last < 0) break;
      got = static_cast<uint32_t>(last);
      if (keepPackedCrc()) packedCrc = crc32Update(packedCrc, buffer + delivered, got);
      packedRead += got;
      packedLeft -= got;
      delivered += got;
    }
    if (packedLeft == 0 && continueInNextVolume) {
      // The part in this volume is used up and the entry goes on in the next one: switch now,
      // even when the request is complete, so that the next read starts in the new volume.
      if (archive == nullptr || memorySource_ != nullptr || upstream_ != nullptr ||
          !archive->nextVolume(this, commandLetter)) {
        nextVolumeMissing = true;
        return -1;
      }
      continue;
    }
    // The entry's data ends in this volume, or the source ended before it (a cut archive).
    if (got == 0) break;
  }
  if (archive != nullptr && showProgress) {
    showRunProgress(*archive, archive->currentBlockPos + static_cast<int64_t>(packedRead));
  }
  if (last < 0) {
    periodicCheck();
    return -1;
  }
  if (decryptMethod != 0 && delivered != 0) {
    // Whole cipher blocks: only the last delivery of an entry can end inside a block, and the
    // buffer has room for the rounding (see the header).
    uint32_t rounded = (delivered + cipherBlock - 1) & ~(cipherBlock - 1);
    decryptInPlace(cipher, buffer, static_cast<ptrdiff_t>(rounded));
  }
  periodicCheck();
  return static_cast<int32_t>(delivered);
}

void PackedStream::showRunProgress(const ArchiveReader& reader, int64_t position) {
  int64_t done = archiveBytesDone + reader.passedVolumeBytes + (position > 0 ? position : 0);
  int64_t total = archiveBytesTotal > done ? archiveBytesTotal : done;
  updateProgress(static_cast<uint64_t>(total), static_cast<uint64_t>(done));
}

void PackedStream::writeUnpacked(const uint8_t* data, uint32_t size) {
  if (toMemory) {
    // A write that does not fit is dropped whole; the CRC then tells the caller.
    if (size > 0 && memoryRoom >= 0 && size <= static_cast<uint32_t>(memoryRoom)) {
      std::memcpy(memoryCursor, data, size);
      memoryCursor += size;
      memoryRoom -= static_cast<int32_t>(size);
    }
  } else if (!discardOutput && destFile != nullptr) {
    destFile->write(data, size);
  }
  unpackedWritten += size;
  if (!skipUnpackedCrc) unpackedCrc = crc32Update(unpackedCrc, data, size);
  periodicCheck();
}

}  // namespace yel
