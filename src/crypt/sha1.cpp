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
#include "util/secure_wipe.h"

namespace yel {

uint8_t sha1WorkArea[64];

namespace {

inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }


// Compresses `block` into `state`, leaving W64..W79 in the block (see file comment).
//
// The message schedule is computed four words at a time with SSE2 (part of every x86-64 processor,
// so no run-time choice is needed) and stored with the round constant added; the scalar rounds
// then need one load per round. In vector g (words 4g..4g+3) the fourth word depends on the first,
// so the vector is computed with 0 in that place and the first word's contribution is added
// afterwards (the rotation is linear over exclusive-or). With the schedule words kept apart this way,
// the vector and scalar units overlap; a plain scalar version ran at about 0.6x of this.
// The last four vectors are W64..W79, written back to the block for the in-place variant.
namespace sse2 {

inline __m128i rotateLeft1(__m128i x) { return _mm_or_si128(_mm_slli_epi32(x, 1), _mm_srli_epi32(x, 31)); }

inline __m128i loadBigEndianWords(const uint8_t* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);  // swap the halves of each word
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));  // swap the bytes of each half
}

}  // namespace sse2

#define YEL_F0(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define YEL_F1(b, c, d) ((b) ^ (c) ^ (d))
#define YEL_F2(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define YEL_R(a, b, c, d, e, f, t)              \
  e += rotl(a, 5) + f(b, c, d) + wk[t]; \
  b = rotl(b, 30);
#define YEL_R5(t, f)                  \
  YEL_R(a, b, c, d, e, f, (t))         \
  YEL_R(e, a, b, c, d, f, (t) + 1)     \
  YEL_R(d, e, a, b, c, f, (t) + 2)     \
  YEL_R(c, d, e, a, b, f, (t) + 3)     \
  YEL_R(b, c, d, e, a, f, (t) + 4)

// Schedule vector v (words 4v..4v+3) from the four before it; `w16` holds vector v-4 and receives v.
#define YEL_SCHEDULE(w16, w12, w8, w4, v)                                                       \
  {                                                                                           \
    const __m128i minus14 = _mm_or_si128(_mm_srli_si128(w16, 8), _mm_slli_si128(w12, 8));     \
    const __m128i minus3 = _mm_srli_si128(w4, 4); /* W(t-3), W(t-2), W(t-1), 0 */             \
    const __m128i mixed =                                                                     \
        sse2::rotateLeft1(_mm_xor_si128(_mm_xor_si128(w16, minus14), _mm_xor_si128(w8, minus3))); \
    w16 = _mm_xor_si128(mixed, sse2::rotateLeft1(_mm_slli_si128(mixed, 12)));                \
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * (v)),                                  \
                    _mm_add_epi32(w16, _mm_set1_epi32(int(roundConstants[(v) / 5]))));         \
  }

void compressPortable(uint32_t state[5], uint8_t* block) {
  static constexpr uint32_t roundConstants[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  alignas(16) uint32_t wk[80];  // W(t) + K(t)
  __m128i w0 = sse2::loadBigEndianWords(block), w1 = sse2::loadBigEndianWords(block + 16),
          w2 = sse2::loadBigEndianWords(block + 32), w3 = sse2::loadBigEndianWords(block + 48);
  const __m128i k0 = _mm_set1_epi32(int(roundConstants[0]));
  _mm_store_si128(reinterpret_cast<__m128i*>(wk), _mm_add_epi32(w0, k0));
  _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4), _mm_add_epi32(w1, k0));
  _mm_store_si128(reinterpret_cast<__m128i*>(wk + 8), _mm_add_epi32(w2, k0));
  _mm_store_si128(reinterpret_cast<__m128i*>(wk + 12), _mm_add_epi32(w3, k0));
  YEL_SCHEDULE(w0, w1, w2, w3, 4)
  YEL_SCHEDULE(w1, w2, w3, w0, 5)
  YEL_SCHEDULE(w2, w3, w0, w1, 6)
  YEL_SCHEDULE(w3, w0, w1, w2, 7)

  // Each group of five rounds is followed by the vector used 12 or more rounds later, so that
  // vector and scalar work stand side by side in the instruction stream.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  YEL_R5(0, YEL_F0)
  YEL_SCHEDULE(w0, w1, w2, w3, 8)
  YEL_R5(5, YEL_F0)
  YEL_SCHEDULE(w1, w2, w3, w0, 9)
  YEL_R5(10, YEL_F0)
  YEL_SCHEDULE(w2, w3, w0, w1, 10)
  YEL_R5(15, YEL_F0)
  YEL_SCHEDULE(w3, w0, w1, w2, 11)
  YEL_R5(20, YEL_F1)
  YEL_SCHEDULE(w0, w1, w2, w3, 12)
  YEL_R5(25, YEL_F1)
  YEL_SCHEDULE(w1, w2, w3, w0, 13)
  YEL_R5(30, YEL_F1)
  YEL_SCHEDULE(w2, w3, w0, w1, 14)
  YEL_R5(35, YEL_F1)
  YEL_SCHEDULE(w3, w0, w1, w2, 15)
  YEL_R5(40, YEL_F2)
  YEL_SCHEDULE(w0, w1, w2, w3, 16)
  YEL_R5(45, YEL_F2)
  YEL_SCHEDULE(w1, w2, w3, w0, 17)
  YEL_R5(50, YEL_F2)
  YEL_SCHEDULE(w2, w3, w0, w1, 18)
  YEL_R5(55, YEL_F2)
  YEL_SCHEDULE(w3, w0, w1, w2, 19)
  YEL_R5(60, YEL_F1)
  YEL_R5(65, YEL_F1)
  YEL_R5(70, YEL_F1)
  YEL_R5(75, YEL_F1)
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  // Vectors 16..19 (W64..W79) sit in w0..w3, host order.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), w0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16), w1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 32), w2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 48), w3);
  secureWipe(wk, sizeof wk);
}

#undef YEL_SCHEDULE
#undef YEL_F0
#undef YEL_F1
#undef YEL_F2
#undef YEL_R
#undef YEL_R5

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
