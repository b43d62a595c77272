// Forward transforms of the standard filters: what the writer applies to a block before it is
// compressed, so that the reader's built-in routine of the same kind gives the original bytes back.
// Each is the exact inverse of that routine for the parameters the writer sends with the run.
#pragma once

#include <cstdint>

namespace yel::pack {

// x86 call filter (E8) and call-and-jump filter (E8 and E9), in place: the relative operand after
// each opcode byte becomes absolute (within a 16 MiB address space); `filePos` is the position of
// the block in the entry's output. Operands are visited exactly as the reader visits them.
void x86Encode(uint8_t* data, uint32_t size, uint32_t filePos, bool jumpsToo);

// Delta filter: `channels` interleaved byte channels (1 to size) become, channel after channel,
// the negated differences of consecutive bytes of a channel.
void deltaEncode(const uint8_t* in, uint32_t size, uint32_t channels, uint8_t* out);

// Colour image filter, 3 bytes per pixel: `stride` is the distance to the byte of the same channel
// in the row above (the reader is sent stride + 3). It must be a multiple of 3: the reader
// predicts channel after channel, so with any other stride it would predict from bytes of a
// channel it has not produced yet (whatever its memory holds there). `greenStart` the first position at which the
// green byte is taken from red and blue. `work` holds `size` bytes of scratch.
void imageEncode(const uint8_t* in, uint32_t size, uint32_t stride, uint32_t greenStart,
                 uint8_t* work, uint8_t* out);

// Audio filter: `channels` interleaved byte channels, each predicted by the reader's adaptive
// predictor; the output holds the prediction errors channel after channel.
void audioEncode(const uint8_t* in, uint32_t size, uint32_t channels, uint8_t* out);

}  // namespace yel::pack
