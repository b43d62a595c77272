// Fuzz target for PPM blocks. Input: one control byte, then data whose use bit 4 of the control
// byte selects:
//  - clear: packed data beginning with a PPM block header, split into two entries at the position
//    the second input byte gives (x 8); bit 0: the second entry is solid; bits 1-3 select the
//    output limit. The memory byte of the first header is cut to 1 or 2 MiB (bit 5) to keep runs
//    fast. Whatever follows (events, LZ blocks, further PPM headers) is decoded as it comes.
//  - set: the data is encoded with PpmEncoder (order from bits 0-3 and 5-7, 1 MiB, match events
//    when bit 5 is set) and decoded again; the result must be the data, and the decoder must end
//    the entry at its end mark.
// Nothing may read or write outside a buffer (the sanitizers watch), and no decode may write more
// than its limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pack/ppm_encoder.h"
#include "unpack/lz_decoder.h"
#include "unpack/packed_stream.h"

namespace {

yel::PackedStream stream;

std::vector<uint8_t> decodeEntry(yel::LzDecoder& decoder, const std::vector<uint8_t>& packed,
                                 int64_t limit, bool solid) {
  std::vector<uint8_t> out(size_t(limit) + 1, 0);
  stream.reset();
  stream.setMemorySource(packed.data(), int64_t(packed.size()));
  stream.setMemoryDestination(out.data(), int32_t(limit));
  decoder.setOutputLimit(limit);
  decoder.unpack(29, solid);
  if (stream.unpackedWritten > limit) std::abort();
  out.resize(size_t(stream.unpackedWritten));
  return out;
}

void roundTrip(yel::LzDecoder& decoder, uint8_t control, const uint8_t* data, size_t size) {
  const int32_t order = 2 + ((control & 15) | ((control >> 6) << 4)) % 63;
  yel::PpmEncoder encoder({order, 1, (control & 0x20) ? 32u : 0u});
  std::vector<uint8_t> packed;
  encoder.encodeEntry(data, size, false, packed);
  const std::vector<uint8_t> out = decodeEntry(decoder, packed, int64_t(size), false);
  if (out.size() != size || (size != 0 && std::memcmp(out.data(), data, size) != 0)) std::abort();
  if (decoder.lastStop() != yel::DecodeStop::endOfEntry) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static yel::LzDecoder decoder(&stream, &stream);
  static bool ready = false;
  if (!ready) {
    decoder.init();
    ready = true;
  }
  const uint8_t control = data[0];
  if (control & 0x10) {
    roundTrip(decoder, control, data + 1, size - 1);
    return 0;
  }
  const size_t split = std::min<size_t>(size - 2, size_t(data[1]) * 8);
  static const int64_t limits[8] = {0, 1, 100, 4096, 65536, 300000, 1 << 20, 5000};
  const int64_t limit = limits[(control >> 1) & 7];
  // The packed bytes in buffers of their own exact size, so that any read past them is seen.
  std::vector<uint8_t> first(data + 2, data + 2 + split);
  std::vector<uint8_t> second(data + 2 + split, data + size);
  if (first.size() >= 2) {
    first[0] |= 0x80;
    if (first[0] & 0x20) first[1] = (control >> 5) & 1;
  }
  decodeEntry(decoder, first, limit, false);
  decodeEntry(decoder, second, limit, control & 1);
  return 0;
}
