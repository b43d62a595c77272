// The two ends a decoder works between: where packed bytes come from and where unpacked bytes go.
// PackedStream is the real pair (archive volumes, decryption, output file or memory); tests put
// their own sources in front of it. The decoders know nothing else of their surroundings.
#pragma once

#include <cstdint>

namespace yel {

class PackedSource {
 public:
  // Up to `count` packed bytes into `buffer`: the whole request unless the entry's packed data
  // ends first (then what was left, and 0 once nothing is), or -1 on failure. `buffer` must have
  // room for `count` rounded up to a multiple of 16 (encrypted data is decrypted in whole blocks).
  //
  // Whole requests matter: a decoder refills its input once it has come close to the end of what
  // it holds, and decodes on as long as the refill brought anything.
  [[nodiscard]] virtual int32_t readPacked(uint8_t* buffer, uint32_t count) = 0;

 protected:
  ~PackedSource() = default;
};

class UnpackedSink {
 public:
  // Takes `size` unpacked bytes; failures are the sink's own business (reported, or caught by the
  // caller's CRC check).
  virtual void writeUnpacked(const uint8_t* data, uint32_t size) = 0;

 protected:
  ~UnpackedSink() = default;
};

}  // namespace yel
