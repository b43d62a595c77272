// The range decoder of PPM blocks: a carry-less range coder (32-bit low and range; a byte is
// shifted in whenever the top byte of the interval is settled, or the range has shrunk below
// 2^15, in which case it is first cut to end at the next 2^15 boundary).
//
// It reads bytes from a window [cur, end) of its owner's input buffer; at the end of that window it
// asks the owner (a PpmByteSource) for more, so the owner refills its buffer in its own way and
// the common case stays one compare and one load.
#pragma once

#include <cstdint>

namespace yel {

class RangeDecoder;

class PpmByteSource {
 public:
  // Called when the decoder has used every byte up to its window end: the next byte, after
  // setting a new window with RangeDecoder::setWindow (possibly an empty one: bytes past the end
  // of the input read as 0).
  virtual uint32_t nextByteSlow(RangeDecoder& decoder) = 0;

 protected:
  ~PpmByteSource() = default;
};

class RangeDecoder {
 public:
  static constexpr uint32_t top = 1u << 24;
  static constexpr uint32_t bottom = 1u << 15;

  void setSource(PpmByteSource* source) { source_ = source; }
  void setWindow(const uint8_t* cur, const uint8_t* end) {
    cur_ = cur;
    end_ = end;
  }
  const uint8_t* position() const { return cur_; }

  // A new block: a fresh interval and four bytes of code.
  void start() {
    low_ = code_ = 0;
    range_ = 0xFFFFFFFF;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | nextByte();
  }

  // The position of the code inside an interval scaled to `scale`. Returns a value at or above
  // `scale` (which the model treats as damage) when the code lies outside, including when the
  // scale exceeds the range.
  uint32_t countFor(uint32_t scale) {
    range_ /= scale;
    if (range_ == 0) return scale;
    return (code_ - low_) / range_;
  }
  // The same in steps: setScale divides the range by the scale (false when the scale exceeds
  // the range); countBelow tells whether the count lies below a bound without dividing, count
  // works it out.
  bool setScale(uint32_t scale) {
    range_ /= scale;
    return range_ != 0;
  }
  bool countBelow(uint32_t bound) const { return code_ - low_ < uint64_t{bound} * range_; }
  uint32_t count() const { return (code_ - low_) / range_; }
  // Whether the code lies below `bound` in an interval scaled to 2^shift (the count for that
  // scale, compared without dividing by the range).
  bool belowForShift(uint32_t shift, uint32_t bound) {
    range_ >>= shift;
    return code_ - low_ < uint64_t{bound} * range_;
  }
  // Narrows the interval to [lowCount, highCount) of the scale given to countFor.
  void decode(uint32_t lowCount, uint32_t highCount) {
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
  }
  void normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= top) {
        if (range_ >= bottom) break;
        range_ = (0u - low_) & (bottom - 1);
      }
      code_ = (code_ << 8) | nextByte();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

 private:
  uint32_t nextByte() {
    if (cur_ < end_) return *cur_++;
    return source_->nextByteSlow(*this);
  }

  uint32_t low_ = 0, code_ = 0, range_ = 0;
  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
  PpmByteSource* source_ = nullptr;
};

}  // namespace yel
