// Fuzz target for the LZ decoder. Input: one control byte, then packed data, split into two
// entries at the position the second byte gives. Control bits: 0 the second entry is solid,
// 1..3 select the output limit (0 to 1 MiB). Both entries are decoded by a decoder that uses the
// fast loop and by one that uses only the careful loop; the two must write the same bytes and stop
// for the same reason.
// Nothing may read or write outside a buffer (the sanitizers watch), and no decode may write
// more than its limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "unpack/lz_decoder.h"
#include "unpack/packed_stream.h"

namespace yel {

struct LzDecoderTestAccess {
  static uint8_t* window(LzDecoder& decoder) { return decoder.window_; }
};

}  // namespace yel

namespace {

struct Result {
  std::vector<uint8_t> out;
  yel::DecodeStop stop;
};

void decodeEntry(yel::LzDecoder& decoder, yel::PackedStream& stream, const uint8_t* data, size_t size,
                 int64_t limit, bool solid, Result& result) {
  // The packed bytes in a buffer of their own exact size, so that any read past them is seen.
  std::vector<uint8_t> packed(data, data + size);
  result.out.assign(size_t(limit) + 1, 0);
  stream.reset();
  stream.setMemorySource(packed.data(), int64_t(packed.size()));
  stream.setMemoryDestination(result.out.data(), int32_t(limit));
  decoder.setOutputLimit(limit);
  decoder.unpack(29, solid);
  if (stream.unpackedWritten > limit) std::abort();
  result.out.resize(size_t(stream.unpackedWritten));
  result.stop = decoder.lastStop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const size_t split = std::min<size_t>(size - 2, size_t(data[1]) * 8);
  const bool solid = control & 1;
  static const int64_t limits[8] = {0, 1, 100, 4096, 65536, 300000, 1 << 20, 5000};
  const int64_t limit = limits[(control >> 1) & 7];
  const uint8_t* first = data + 2;
  const uint8_t* second = first + split;
  const size_t secondSize = size - 2 - split;

  // One decoder for each loop, both fed every input in the same order, so that everything a
  // decoder keeps from one input to the next (window, tables a damaged header left in force,
  // recent distances) is the same for both as long as the loops agree.
  static yel::PackedStream stream;
  static yel::LzDecoder decoders[2] = {{&stream, &stream}, {&stream, &stream}};
  static bool ready = false;
  if (!ready) {
    for (yel::LzDecoder& decoder : decoders) {
      decoder.init();
      // A non-solid entry may read window bytes from before its start: the same zeros for both.
      std::memset(yel::LzDecoderTestAccess::window(decoder), 0, yel::lzWindowSize);
    }
    decoders[1].setFastLoopEnabled(false);
    ready = true;
  }
  Result fast[2], careful[2];
  for (int pass = 0; pass < 2; ++pass) {
    Result* r = pass == 0 ? fast : careful;
    decodeEntry(decoders[pass], stream, first, split, limit, false, r[0]);
    decodeEntry(decoders[pass], stream, second, secondSize, limit, solid, r[1]);
  }
  for (int e = 0; e < 2; ++e) {
    if (fast[e].out != careful[e].out || fast[e].stop != careful[e].stop) std::abort();
  }
  return 0;
}
