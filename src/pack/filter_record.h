// Filter records as both block kinds carry them (LZ symbol 257, PPM escape 3): the flags, the
// body's length and the body, byte for byte. The writer keeps the part of the decoder's filter
// state that the records depend on (the kinds defined so far by number, each one's last block
// length, the number the last record used), so that each record says only what changed.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/filter_stage.h"

namespace yel::pack {

class FilterRecordWriter {
 public:
  // The decoder's state after a non-solid start: no filters defined.
  void reset();

  // Appends the record of `block`, which starts at the decoder's position when the record is
  // read: the filter's number when it is not the last one used (a kind's first block defines
  // the next number and carries its code), start 0, the length when it differs from the filter's
  // last one, and R0/R1 where the kind takes parameters.
  void append(const FilterBlock& block, std::vector<uint8_t>& out);

 private:
  std::vector<StandardFilter> kinds_;
  std::vector<uint32_t> lengths_;
  uint32_t current_ = 0;
  std::vector<uint8_t> body_;
};

}  // namespace yel::pack
