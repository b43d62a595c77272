// The archive marker, kept out of the binary's bytes (see header).
#include "archive/block_format.h"

namespace yel::block {

namespace {

// The marker XOR 0xA5. The mask is read through a volatile so that the compiler cannot fold the
// table back into the plain marker bytes.
constexpr uint8_t maskedMarker[markerSize] = {0x59 ^ 0xA5, 0x65 ^ 0xA5, 0x6C ^ 0xA5, 0x21 ^ 0xA5,
                                              0x1A ^ 0xA5, 0x07 ^ 0xA5, 0x00 ^ 0xA5};
volatile uint8_t markerMask = 0xA5;

}  // namespace

void makeArchiveMarker(uint8_t* out) {
  const uint8_t mask = markerMask;
  for (int i = 0; i < markerSize; ++i) out[i] = uint8_t(maskedMarker[i] ^ mask);
}

bool isArchiveMarker(const uint8_t* bytes) {
  const uint8_t mask = markerMask;
  for (int i = 0; i < markerSize; ++i) {
    if (uint8_t(bytes[i] ^ mask) != maskedMarker[i]) return false;
  }
  return true;
}

std::optional<size_t> findArchiveMarker(const uint8_t* bytes, size_t size) {
  if (size < size_t(markerSize)) return std::nullopt;
  const uint8_t first = uint8_t(maskedMarker[0] ^ markerMask);
  for (size_t i = 0; i + markerSize <= size; ++i) {
    if (bytes[i] == first && isArchiveMarker(bytes + i)) return i;
  }
  return std::nullopt;
}

}  // namespace yel::block
