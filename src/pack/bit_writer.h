// Bit output of the encoders: appends bits most significant first to a byte vector, the mirror of
// the decoder's BitReader.
#pragma once

#include <cstdint>
#include <vector>

namespace yel {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  // `bits` from 0 to 32; the value's bits above `bits` must be zero.
  void put(uint32_t value, uint32_t bits) {
    acc_ = (acc_ << bits) | value;
    count_ += bits;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> count_));
    }
  }
  // Pads with zero bits to the next byte boundary.
  void alignToByte() {
    if (count_ > 0) put(0, 8 - count_);
  }
  uint64_t bitsWritten() const { return out_.size() * 8 + count_; }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  uint32_t count_ = 0;
};

}  // namespace yel
