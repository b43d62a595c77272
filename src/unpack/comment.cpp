// Comment and sub-block data reading (see header).
#include "unpack/comment.h"

#include "archive/archive_reader.h"
#include "archive/block_format.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "util/secure_wipe.h"
#include "run/error_reporter.h"
#include "unpack/lz_decoder.h"
#include "unpack/packed_stream.h"
#include "util/charset.h"
#include "util/memory.h"
#include "util/strings.h"

namespace yel {

namespace {

constexpr uint32_t copyChunk = 65536;
// The most unpacked bytes of one sub-block held in memory (comments, security descriptors).
constexpr uint64_t maxSubDataInMemory = 64u << 20;

// The stored data of a sub-block, read from the archive (decrypted when needed), its CRC checked.
bool readStoredSubData(ArchiveReader& archive, GrowableArray<uint8_t>* buffer, DiskFile* file) {
  const EntryHeader& header = archive.subHeader;
  const bool encrypted = (header.flags & block::entryEncrypted) != 0;
  // Stored data is as long as the packed data (less the cipher padding); a header that claims
  // more unpacked bytes than it stores is damaged.
  if (header.fullUnpSize > header.fullPackSize) return false;

  CipherState cipher{};
  if (encrypted) {
    const char* password = archive.options->password;
    // Below version 29 there is no key derivation: never decrypt with a state never set up.
    if (password[0] == 0 || header.unpackVersion < block::unpackVersion29) return false;
    prepareCipherTables(cipher);
    setPasswordKey(cipher, password, (header.flags & block::entrySalt) ? header.salt : nullptr,
                   header.unpackVersion >= block::unpackVersion36, false, false);
  }

  GrowableArray<uint8_t> chunk;
  chunk.initWithSize(int32_t(copyChunk));
  archive.seek(archive.nextBlockPos - int64_t(header.fullPackSize), platform::SeekOrigin::start);
  uint64_t packedLeft = header.fullPackSize;
  uint64_t unpackedLeft = header.fullUnpSize;
  uint32_t crc = 0xFFFFFFFF;
  if (buffer != nullptr) buffer->setSize(0);
  while (packedLeft > 0) {
    const uint32_t want = packedLeft < copyChunk ? uint32_t(packedLeft) : copyChunk;
    const int64_t got = archive.read(chunk.items(), want);
    if (got <= 0) break;
    if (encrypted) decryptInPlace(cipher, chunk.items(), got);
    packedLeft -= uint32_t(got);
    const uint32_t take = unpackedLeft < uint64_t(got) ? uint32_t(unpackedLeft) : uint32_t(got);
    crc = crc32Update(crc, chunk.items(), take);
    if (file != nullptr) {
      file->write(chunk.items(), take);
    } else if (buffer != nullptr && take > 0) {
      const int32_t at = buffer->size();
      buffer->growBy(int32_t(take));
      copyBytes(buffer->items() + at, chunk.items(), take);
    }
    unpackedLeft -= take;
  }
  if (encrypted) secureWipe(&cipher, sizeof cipher);
  if (unpackedLeft != 0 || uint32_t(~crc) != header.fileCrc) {
    errorReporter().setErrorCode(exitDataError);
    if (buffer != nullptr) buffer->setSize(0);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Compressed sub-block data is decoded through a stream and a decoder of its own, so that reading
// it never disturbs the extraction's stream or the solid state of its decoder.
bool readPackedSubData(ArchiveReader& archive, GrowableArray<uint8_t>* buffer, DiskFile* file) {
  const EntryHeader& header = archive.subHeader;
  const bool encrypted = (header.flags & block::entryEncrypted) != 0;
  const char* password = archive.options->password;
  if (encrypted && password[0] == 0) return false;
  // The memory buffer gets the declared size before anything is decoded: a header that declares
  // far more than the data could unpack to (or more than any comment or descriptor needs) is
  // refused instead of ending the run for lack of memory.
  if (file == nullptr &&
      (header.fullUnpSize > maxSubDataInMemory || header.fullUnpSize > header.fullPackSize * 2048)) {
    errorReporter().setErrorCode(exitDataError);
    return false;
  }

  PackedStream stream;
  stream.showProgress = false;
  stream.crcHeader = &header;
  stream.setDecryption(encrypted ? header.unpackVersion : 0, password,
                       (header.flags & block::entrySalt) != 0 ? header.salt : nullptr,
                       header.unpackVersion >= block::unpackVersion36);
  stream.packedLeft = int64_t(header.fullPackSize);
  stream.setSourceAndDestination(&archive, file);
  if (file == nullptr) {
    buffer->setSize(int32_t(header.fullUnpSize));
    stream.setMemoryDestination(buffer->items(), int32_t(header.fullUnpSize));
  }
  archive.seek(archive.nextBlockPos - int64_t(header.fullPackSize), platform::SeekOrigin::start);

  LzDecoder decoder(&stream, &stream);
  decoder.init();
  decoder.setOutputLimit(int64_t(header.fullUnpSize));
  decoder.unpack(header.unpackVersion, false);
  if (uint64_t(stream.unpackedWritten) != header.fullUnpSize || ~stream.unpackedCrc != header.fileCrc) {
    errorReporter().setErrorCode(exitDataError);
    if (buffer != nullptr) buffer->setSize(0);
    return false;
  }
  return true;
}

}  // namespace

bool readSubData(ArchiveReader& archive, GrowableArray<uint8_t>* buffer, DiskFile* file) {
  const EntryHeader& header = archive.subHeader;
  if (archive.computedHeaderCrc != header.headerCrc) {
    errorReporter().setErrorCode(exitDataError);
    return false;
  }
  if (header.method < block::methodStored || header.method > block::methodBest ||
      header.unpackVersion > block::unpackVersion36) {
    return false;
  }
  const bool continued = (header.flags & block::entryContinuedInNext) != 0;
  if (header.packSize == 0 && !continued) {
    if (buffer != nullptr) buffer->setSize(0);
    return true;
  }
  // Sub-blocks that run on into the next volume are not read: nothing this program writes or
  // needs (comments, security descriptors, streams) is split that way by the writers we know.
  if (continued) return false;
  if (header.method == block::methodStored) return readStoredSubData(archive, buffer, file);
  return readPackedSubData(archive, buffer, file);
}

bool readComment(ArchiveReader& archive, GrowableArray<uint8_t>& text) {
  if (!archive.hasComment) return false;
  SavedPosition saved(&archive);
  bool result = false;
  if (archive.mainHeader.flags & block::mainOldComment) {
    // A comment of the old kind inside the main header yields no text.
    archive.seek(int64_t(archive.sfxSize) + block::firstBlockOffset, platform::SeekOrigin::start);
    static_cast<void>(archive.readHeader());
    result = text.size() > 0;
  } else {
    archive.seek(int64_t(archive.sfxSize) + block::markerSize + archive.mainHeader.headerSize,
                 platform::SeekOrigin::start);
    if (archive.searchSubBlock(block::subComment) != 0) {
      const bool unicode = (archive.subHeader.attributes & block::commentUnicodeAttribute) != 0;
      GrowableArray<uint8_t> data;
      if (!readSubData(archive, &data, nullptr)) data.setSize(0);
      if (unicode) {
        const int32_t count = data.size() / 2;
        GrowableArray<WideChar> wide;
        wide.initWithSize(count + 1);
        bytesToWide(data.items(), wide.items(), size_t(count));
        wide.items()[count] = 0;
        text.setSize(count * 4 + 1);
        if (!toNarrow(wide.items(), reinterpret_cast<char*>(text.items()), size_t(text.size()))) {
          text.items()[0] = 0;
        }
        text.setSize(int32_t(stringLength(reinterpret_cast<const char*>(text.items()))));
      } else {
        text.assign(data);
      }
      result = text.size() > 0;
    }
  }
  return result;
}

}  // namespace yel
