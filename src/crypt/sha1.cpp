// SHA-1 with the in-place variant (see header).
//
// The portable compression follows the shape the format depends on: the block's 16 words are
// turned into W0..W15 in host order in place, and W(t) for t >= 16 is stored into word t mod 16 of
// the same block. The SHA-instruction compression computes the schedule in registers with
// SHA1MSG1/SHA1MSG2; when it must reproduce the in-place change it stores its last four schedule
// vectors (W64..W79) back into the block, which is exactly what the portable one leaves there.
#include "crypt/sha1.h"

#include <immintrin.h>

#include <cstring>

#include "crypt/cpu_features.h"
#include "crypt/secure_wipe.h"

namespace yel {

uint8_t sha1WorkArea[64];

namespace {

inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t loadBigEndian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Compresses `block` into `state`, leaving W64..W79 in the block (see file comment). The schedule
// is kept in a local copy during the rounds and written back at the end: the result in the block is
// the same, and the compiler keeps the words in registers.
void compressPortable(uint32_t state[5], uint8_t* block) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadBigEndian(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

  auto schedule = [&w](int t) -> uint32_t {
    const uint32_t v = rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
    w[t & 15] = v;
    return v;
  };
  auto round = [&](uint32_t f, uint32_t k, uint32_t wt) {
    const uint32_t temp = rotl(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  };
  for (int t = 0; t < 16; ++t) round((b & c) | (~b & d), 0x5A827999u, w[t]);
  for (int t = 16; t < 20; ++t) round((b & c) | (~b & d), 0x5A827999u, schedule(t));
  for (int t = 20; t < 40; ++t) round(b ^ c ^ d, 0x6ED9EBA1u, schedule(t));
  for (int t = 40; t < 60; ++t) round((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, schedule(t));
  for (int t = 60; t < 80; ++t) round(b ^ c ^ d, 0xCA62C1D6u, schedule(t));

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  std::memcpy(block, w, sizeof w);  // W64..W79, host (little-endian) order
  secureWipe(w, sizeof w);
}

// The SHA-instruction compression. Lanes hold words in reverse order (lane 3 = first word), as
// SHA1RNDS4 expects; schedule vector m[g] covers W(4g)..W(4g+3). `writeBack` receives W64..W79
// when not null.
#define YEL_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

YEL_SHA_TARGET void compressShaNi(uint32_t state[5], const uint8_t* block, uint8_t* writeBack) {
  const __m128i byteReverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  const __m128i abcdSaved = abcd;
  const __m128i eSaved = _mm_set_epi32(int(state[4]), 0, 0, 0);

  __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), byteReverse);
  __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)), byteReverse);
  __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32)), byteReverse);
  __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48)), byteReverse);

  // Four rounds with schedule vector `msg`; `e` is that vector with E (or the rotated A of the
  // group before) added to its first word.
  __m128i e = _mm_add_epi32(eSaved, m0);
  __m128i previous;
#define YEL_SHA_GROUP(function, next)                        \
  previous = abcd;                                           \
  abcd = _mm_sha1rnds4_epu32(abcd, e, function);             \
  e = _mm_sha1nexte_epu32(previous, next);
  // m[g] = msg2(msg1(m[g-4], m[g-3]) ^ m[g-2], m[g-1]), kept in a ring of four registers.
#define YEL_SHA_NEXT(m4, m3_, m2_, m1_) \
  m4 = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(m4, m3_), m2_), m1_);

  YEL_SHA_GROUP(0, m1)  // rounds 0-3
  YEL_SHA_GROUP(0, m2)  // 4-7
  YEL_SHA_GROUP(0, m3)  // 8-11
  YEL_SHA_NEXT(m0, m1, m2, m3)
  YEL_SHA_GROUP(0, m0)  // 12-15
  YEL_SHA_NEXT(m1, m2, m3, m0)
  YEL_SHA_GROUP(0, m1)  // 16-19
  YEL_SHA_NEXT(m2, m3, m0, m1)
  YEL_SHA_GROUP(1, m2)  // 20-23
  YEL_SHA_NEXT(m3, m0, m1, m2)
  YEL_SHA_GROUP(1, m3)
  YEL_SHA_NEXT(m0, m1, m2, m3)
  YEL_SHA_GROUP(1, m0)
  YEL_SHA_NEXT(m1, m2, m3, m0)
  YEL_SHA_GROUP(1, m1)
  YEL_SHA_NEXT(m2, m3, m0, m1)
  YEL_SHA_GROUP(1, m2)  // 36-39
  YEL_SHA_NEXT(m3, m0, m1, m2)
  YEL_SHA_GROUP(2, m3)  // 40-43
  YEL_SHA_NEXT(m0, m1, m2, m3)
  YEL_SHA_GROUP(2, m0)
  YEL_SHA_NEXT(m1, m2, m3, m0)
  YEL_SHA_GROUP(2, m1)
  YEL_SHA_NEXT(m2, m3, m0, m1)
  YEL_SHA_GROUP(2, m2)
  YEL_SHA_NEXT(m3, m0, m1, m2)
  YEL_SHA_GROUP(2, m3)  // 56-59
  YEL_SHA_NEXT(m0, m1, m2, m3)
  YEL_SHA_GROUP(3, m0)  // 60-63
  YEL_SHA_NEXT(m1, m2, m3, m0)
  YEL_SHA_GROUP(3, m1)  // 64-67
  YEL_SHA_NEXT(m2, m3, m0, m1)
  YEL_SHA_GROUP(3, m2)  // 68-71
  YEL_SHA_NEXT(m3, m0, m1, m2)
  YEL_SHA_GROUP(3, m3)  // 72-75
  previous = abcd;      // 76-79: E for the final addition comes from the A of this group
  abcd = _mm_sha1rnds4_epu32(abcd, e, 3);
  e = _mm_sha1nexte_epu32(previous, eSaved);
#undef YEL_SHA_GROUP
#undef YEL_SHA_NEXT

  abcd = _mm_add_epi32(abcd, abcdSaved);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e, 3));

  if (writeBack) {  // m0..m3 now hold W64..W79 (lanes reversed)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(writeBack), _mm_shuffle_epi32(m0, 0x1B));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(writeBack + 16), _mm_shuffle_epi32(m1, 0x1B));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(writeBack + 32), _mm_shuffle_epi32(m2, 0x1B));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(writeBack + 48), _mm_shuffle_epi32(m3, 0x1B));
  }
}

// Compresses one block in the chosen variant.
inline void transform(uint32_t state[5], uint8_t* block, bool preserveInput) {
  if (cpuFeatures().sha) {
    // Reads the block where it lies; nothing to copy for the preserving variant.
    compressShaNi(state, block, preserveInput ? nullptr : block);
  } else if (preserveInput) {
    std::memcpy(sha1WorkArea, block, 64);
    compressPortable(state, sha1WorkArea);
  } else {
    compressPortable(state, block);
  }
}

}  // namespace

void sha1Init(Sha1Context& context) {
  context.state[0] = 0x67452301u;
  context.state[1] = 0xEFCDAB89u;
  context.state[2] = 0x98BADCFEu;
  context.state[3] = 0x10325476u;
  context.state[4] = 0xC3D2E1F0u;
  context.bitCount = 0;
}

void sha1Update(Sha1Context& context, uint8_t* data, size_t length, bool preserveInput) {
  const size_t waiting = size_t(context.bitCount >> 3) & 63;
  context.bitCount += uint64_t(length) << 3;
  if (waiting + length < 64) {
    if (length) std::memcpy(context.buffer + waiting, data, length);
    return;
  }
  size_t used = 64 - waiting;
  std::memcpy(context.buffer + waiting, data, used);
  transform(context.state, context.buffer, preserveInput);
  for (; used + 64 <= length; used += 64) transform(context.state, data + used, preserveInput);
  std::memcpy(context.buffer, data + used, length - used);
}

void sha1Final(Sha1Context& context, uint32_t digest[5], bool preserveInput) {
  uint8_t count[8];
  for (int i = 0; i < 8; ++i) count[i] = uint8_t(context.bitCount >> (56 - 8 * i));
  // 0x80, then zeros up to 56 bytes modulo 64, then the count: the same bytes as feeding 0x80 and
  // single zero bytes one at a time, in at most two compressions.
  uint8_t padding[64] = {0x80};
  const size_t waiting = size_t(context.bitCount >> 3) & 63;
  const size_t padLength = waiting < 56 ? 56 - waiting : 120 - waiting;
  sha1Update(context, padding, padLength, preserveInput);
  sha1Update(context, count, 8, preserveInput);
  for (int i = 0; i < 5; ++i) digest[i] = context.state[i];
  secureWipe(&context, sizeof context);
  secureWipe(count, sizeof count);
  if (preserveInput) secureWipe(sha1WorkArea, sizeof sha1WorkArea);
}

}  // namespace yel
