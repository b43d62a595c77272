// The bytes of one block header as they are taken from the archive, decrypted when the archive's
// headers are encrypted, and the little-endian field reads on them.
//
// Every read is bounded by the bytes actually taken (`dataSize`): a read past them yields 0 and
// sets `overrun`, so a header that claims fields it does not hold is noticed by the caller and
// rejected, and nothing outside the header is ever read. The storage is a fixed block owned by the
// reader: a header is at most 65535 bytes, 65536 once padded to whole cipher blocks.
#pragma once

#include <cstdint>

namespace yel {

class DiskFile;
struct CipherState;

class HeaderBuffer {
 public:
  static constexpr int storageSize = 65536 + 16;

  // `storage` holds storageSize bytes and outlives the buffer.
  HeaderBuffer(DiskFile& source, uint8_t* storage);

  void setCipher(CipherState* cipher) { cipher_ = cipher; }

  // Takes n more header bytes. Without a cipher, whatever could be read is taken; with one, only
  // whole decrypted cipher blocks. Returns false when fewer than n bytes could be taken.
  [[nodiscard]] bool fill(int n);

  uint8_t getByte();
  uint16_t get16();
  uint32_t get32();
  // Copies n bytes to `out` (zeros past the bytes taken).
  void getBytes(void* out, int n);
  void skip(int n);

  // CRC-32 register (initial all ones, no final complement) over the bytes from offset 2 up to
  // readPos (partial) or dataSize; all ones when 2 bytes or fewer were taken.
  uint32_t crc(bool partial) const;

  int dataSize() const { return dataSize_; }
  int readPos() const { return readPos_; }
  int remaining() const { return dataSize_ - readPos_; }
  // Bytes held, including decrypted bytes not taken yet (the padding of an encrypted header).
  int held() const { return held_; }
  bool overrun() const { return overrun_; }
  const uint8_t* bytes() const { return storage_; }

 private:
  bool take(int n);

  DiskFile& source_;
  uint8_t* storage_;
  CipherState* cipher_ = nullptr;
  int held_ = 0;
  int dataSize_ = 0;
  int readPos_ = 0;
  bool overrun_ = false;
};

}  // namespace yel
