// SHA-1 (FIPS 180-1) as the archive's key derivation uses it, with its in-place variant.
//
// `preserveInput` chooses between two ways of running the compression on whole 64-byte blocks of
// the caller's data:
//  - set: the block is copied to the process-wide `sha1WorkArea` and compressed there; the
//    caller's data is left alone. This is standard SHA-1.
//  - clear: the block is compressed where it lies, and the compression keeps its message schedule
//    in the block's own 16 words, so afterwards word k of the block (little-endian) holds schedule
//    word W(64+k). The digest is still standard SHA-1, but the caller's buffer is changed. Older
//    archives derive their keys by hashing the same buffer again and again with this variant, so
//    the change is part of the format and is reproduced exactly.
// Bytes that go through the context's own buffer (partial blocks) never change the caller's data.
//
// The SHA instructions, when the processor has them (chosen at run time), give identical digests
// and identical buffer changes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yel {

struct Sha1Context {
  uint32_t state[5];   // H0 to H4
  uint64_t bitCount;   // message length in bits so far
  uint8_t buffer[64];  // input not yet compressed
};

// Shared scratch block of the preserving variant; wiped by `sha1Final`. Because every context
// shares it, hashing with `preserveInput` set is not reentrant across threads.
extern uint8_t sha1WorkArea[64];

void sha1Init(Sha1Context& context);

// Adds `length` bytes. With `preserveInput` clear, whole 64-byte blocks of `data` that do not pass
// through the context's buffer are changed in place (see above).
void sha1Update(Sha1Context& context, uint8_t* data, size_t length, bool preserveInput);

// Standard SHA-1 of read-only data.
inline void sha1Update(Sha1Context& context, const uint8_t* data, size_t length) {
  sha1Update(context, const_cast<uint8_t*>(data), length, true);  // the preserving variant never writes
}

// Pads, delivers H0 to H4 as words (not as 20 bytes) and wipes the context; with `preserveInput`
// set it wipes `sha1WorkArea` too.
void sha1Final(Sha1Context& context, uint32_t digest[5], bool preserveInput);

}  // namespace yel
