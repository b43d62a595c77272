// Header bytes and bounded field reads (see header).
#include "archive/header_buffer.h"

#include "archive/block_format.h"
#include "archive/disk_file.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "util/memory.h"

namespace yel {

HeaderBuffer::HeaderBuffer(DiskFile& source, uint8_t* storage) : source_(source), storage_(storage) {}

// A count of 0 takes nothing and succeeds; a negative count fails. With a cipher, bytes are read
// in whole blocks, so earlier reads may already hold decrypted padding (`spare`) that covers part
// of the request.
bool HeaderBuffer::fill(int n) {
  if (n <= 0) return n == 0;
  if (cipher_ == nullptr) {
    if (held_ + n > storageSize) return false;
    int got = int(source_.read(storage_ + held_, uint32_t(n)));
    // A failed read (-1) counts as nothing read, so only the size check below decides the result.
    if (got < 0) got = 0;
    held_ += got;
    dataSize_ += got;
    return got == n;
  }
  const int spare = held_ - dataSize_;
  if (n <= spare) {
    dataSize_ += n;
    return true;
  }
  // The missing bytes are rounded up to whole cipher blocks: with 16-byte blocks, n = 20 and 3
  // spare bytes read 17 rounded up to 32.
  const int need = (n - spare + block::cipherBlockSize - 1) & ~(block::cipherBlockSize - 1);
  if (held_ + need > storageSize) return false;
  int got = int(source_.read(storage_ + held_, uint32_t(need)));
  if (got < 0) got = 0;
  // Only whole blocks can be decrypted; a short read ends the header.
  const int whole = got & ~(block::cipherBlockSize - 1);
  decryptInPlace(*cipher_, storage_ + held_, whole);
  held_ += whole;
  if (got == need) {
    dataSize_ += n;
    return true;
  }
  // After a short read, dataSize takes the whole blocks that did arrive, but never more than the n
  // bytes asked for.
  dataSize_ = held_ < dataSize_ + n ? held_ : dataSize_ + n;
  return false;
}

bool HeaderBuffer::take(int n) {
  // `overrun` stays set, and readPos is pinned at dataSize, so every later read also fails and
  // remaining() is 0.
  if (readPos_ + n > dataSize_) {
    overrun_ = true;
    readPos_ = dataSize_;
    return false;
  }
  return true;
}

uint8_t HeaderBuffer::getByte() {
  if (!take(1)) return 0;
  return storage_[readPos_++];
}

uint16_t HeaderBuffer::get16() {
  if (!take(2)) return 0;
  uint16_t v = block::load16(storage_ + readPos_);
  readPos_ += 2;
  return v;
}

uint32_t HeaderBuffer::get32() {
  if (!take(4)) return 0;
  uint32_t v = block::load32(storage_ + readPos_);
  readPos_ += 4;
  return v;
}

void HeaderBuffer::getBytes(void* out, int n) {
  if (n <= 0) return;
  if (!take(n)) {
    fillBytes(out, 0, size_t(n));
    return;
  }
  copyBytes(out, storage_ + readPos_, size_t(n));
  readPos_ += n;
}

void HeaderBuffer::skip(int n) {
  // Skipping past the bytes taken sets overrun as well.
  if (n > 0 && take(n)) readPos_ += n;
}

uint32_t HeaderBuffer::crc(bool partial) const {
  const int end = partial ? readPos_ : dataSize_;
  // The first two header bytes are left out of the sum.
  if (end <= 2) return 0xFFFFFFFF;
  return crc32Update(0xFFFFFFFF, storage_ + 2, uint32_t(end - 2));
}

}  // namespace yel
