// Bit input of the LZ decoder, of filter records and of filter programs: a byte buffer read most
// significant bit first. The reader itself never checks the end of the valid bytes; its users do,
// against margins of their own (see LzDecoder::inputMargin). What makes that safe is the slack
// behind the buffer: every user may overrun its end of valid data by a bounded amount before it
// notices, and the slack is large enough for the worst such overrun (derived in lz_decoder.h,
// checked there with static_assert). Users keep the slack zeroed, so bits read past the valid data
// are zeros and decoding over them is deterministic.
#pragma once

#include <cstdint>
#include <cstring>

namespace yel {

class BitReader {
 public:
  // Capacity for data, and slack behind it that is allocated and zeroed but never filled.
  static constexpr int32_t defaultCapacity = 32768;
  static constexpr int32_t slack = 64;

  explicit BitReader(int32_t capacity = defaultCapacity)
      : capacity_(capacity), buffer(new uint8_t[static_cast<size_t>(capacity) + slack]()) {}
  ~BitReader() { delete[] buffer; }
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  int32_t capacity() const { return capacity_; }

  // The next 16 bits, most significant first, not consumed. Reads bytePos .. bytePos + 2.
  [[nodiscard]] uint32_t peek16() const {
    const uint8_t* p = buffer + bytePos;
    uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    return (v >> (8 - bitPos)) & 0xFFFF;
  }
  void skipBits(uint32_t n) {
    bitPos += static_cast<int32_t>(n);
    bytePos += bitPos >> 3;
    bitPos &= 7;
  }
  // n from 0 to 16.
  [[nodiscard]] uint32_t getBits(uint32_t n) {
    uint32_t v = peek16() >> (16 - n);
    skipBits(n);
    return v;
  }
  void alignToByte() { skipBits((8 - bitPos) & 7); }

 private:
  int32_t capacity_;

 public:
  int32_t bytePos = 0;  // byte holding the next unread bit
  int32_t bitPos = 0;   // bits of that byte already consumed, from the most significant
  uint8_t* buffer;      // capacity + slack bytes, owned
};

}  // namespace yel
