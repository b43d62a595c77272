// The range encoder of PPM blocks, the mirror of RangeDecoder (unpack/range_decoder.h): 32-bit
// low and range without carry propagation; a byte goes out whenever the top byte of the interval
// is settled, or the range has shrunk below 2^15 (it is then cut to end at the next 2^15 boundary,
// exactly as the decoder cuts it).
#pragma once

#include <cstdint>
#include <vector>

#include "unpack/ppm_model.h"

namespace yel {

class RangeEncoder {
 public:
  static constexpr uint32_t top = 1u << 24;
  static constexpr uint32_t bottom = 1u << 15;

  explicit RangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

  // Narrows the interval to the step's [lowCount, highCount) of its scale, then normalises.
  void encode(const PpmCodeStep& step) {
    range_ /= step.scale;
    low_ += step.lowCount * range_;
    range_ *= step.highCount - step.lowCount;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= top) {
        if (range_ >= bottom) break;
        range_ = (0u - low_) & (bottom - 1);
      }
      out_.push_back(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  // The four bytes that settle the last interval; the decoder reads exactly as many bytes as
  // the encoder wrote.
  void flush() {
    for (int i = 0; i < 4; ++i) {
      out_.push_back(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

 private:
  std::vector<uint8_t>& out_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
};

}  // namespace yel
