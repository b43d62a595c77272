// Compact Unicode name decoding (see header).
#include "archive/unicode_name.h"

namespace yel {

int decodeUnicodeName(const uint8_t* nameBytes, int nameCount, int encodedOffset, WideChar* out,
                      int max) {
  const uint8_t* encoded = nameBytes + encodedOffset;
  // `count` is the number of encoded bytes, the high byte included.
  const int count = nameCount - encodedOffset;
  // A run copies from the name field at the output position; positions past the field read 0.
  auto nameByte = [&](int pos) -> uint8_t { return pos < nameCount ? nameBytes[pos] : 0; };
  int outPos = 0;
  if (count <= 0 || max <= 0) {
    if (max > 0) out[0] = 0;
    return 0;
  }
  const unsigned high = encoded[0];
  int encPos = 1;
  unsigned flags = 0;
  int flagBits = 0;
  // Decoding stops when the encoded bytes run out or the output is full.
  while (encPos < count && outPos < max) {
    if (flagBits == 0) {
      flags = encoded[encPos++];
      flagBits = 8;
    }
    switch (flags >> 6) {
      case 0:
        if (encPos >= count) break;
        out[outPos++] = WideChar(encoded[encPos++]);
        break;
      case 1:
        if (encPos >= count) break;
        out[outPos++] = WideChar(encoded[encPos++] | (high << 8));
        break;
      case 2:
        // A 16-bit character needs two encoded bytes, so a lone trailing byte ends decoding.
        if (encPos + 1 >= count) {
          encPos = count;
          break;
        }
        out[outPos++] = WideChar(encoded[encPos] | (encoded[encPos + 1] << 8));
        encPos += 2;
        break;
      default: {
        if (encPos >= count) break;
        unsigned length = encoded[encPos++];
        // With the top bit set, the length is the low 7 bits plus 2. For example, 0x83 with
        // correction 5 gives 5 characters: each name byte plus 5, with the high byte.
        if (length & 0x80) {
          if (encPos >= count) {
            encPos = count;
            break;
          }
          const uint8_t correction = encoded[encPos++];
          for (length = (length & 0x7F) + 2; length > 0 && outPos < max; --length, ++outPos) {
            out[outPos] = WideChar(((nameByte(outPos) + correction) & 0xFF) | (high << 8));
          }
        } else {
          // A plain run copies length + 2 name bytes. For example, length 1 copies 3 name bytes at
          // the output positions.
          for (length += 2; length > 0 && outPos < max; --length, ++outPos) {
            out[outPos] = WideChar(nameByte(outPos));
          }
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
  }
  // This keeps room for the terminator. When the output filled all `max` slots, the last character
  // is overwritten.
  if (outPos >= max) outPos = max - 1;
  out[outPos] = 0;
  return outPos;
}

}  // namespace yel
