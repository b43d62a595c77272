// AES-128 block and CBC loops on the AES instructions (see header).
//
// CBC decryption is parallel: every plaintext block needs only its own ciphertext and the one
// before, so eight blocks are kept in flight to cover the latency of AESDEC. CBC encryption is a
// chain and runs one block at a time.
#include "crypt/aes_ni.h"

#include <immintrin.h>

namespace yel::aesni {

#define YEL_AES_TARGET __attribute__((target("aes,sse4.1")))

namespace {

YEL_AES_TARGET inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
YEL_AES_TARGET inline void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

struct Keys {
  __m128i k[11];
};

YEL_AES_TARGET inline void loadKeys(const uint8_t roundKeys[11][16], Keys& keys) {
  for (int i = 0; i < 11; ++i) keys.k[i] = load(roundKeys[i]);
}

YEL_AES_TARGET inline __m128i encryptOne(const Keys& keys, __m128i x) {
  x = _mm_xor_si128(x, keys.k[0]);
  for (int r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, keys.k[r]);
  return _mm_aesenclast_si128(x, keys.k[10]);
}

YEL_AES_TARGET inline __m128i decryptOne(const Keys& keys, __m128i x) {
  x = _mm_xor_si128(x, keys.k[10]);
  for (int r = 9; r > 0; --r) x = _mm_aesdec_si128(x, keys.k[r]);
  return _mm_aesdeclast_si128(x, keys.k[0]);
}

}  // namespace

YEL_AES_TARGET void encryptBlock(const uint8_t roundKeys[11][16], const uint8_t input[16],
                                 uint8_t output[16]) {
  Keys keys;
  loadKeys(roundKeys, keys);
  store(output, encryptOne(keys, load(input)));
}

YEL_AES_TARGET void decryptBlock(const uint8_t roundKeys[11][16], const uint8_t input[16],
                                 uint8_t output[16]) {
  Keys keys;
  loadKeys(roundKeys, keys);
  store(output, decryptOne(keys, load(input)));
}

YEL_AES_TARGET void encryptCbc(const uint8_t roundKeys[11][16], uint8_t chain[16],
                               const uint8_t* input, size_t blocks, uint8_t* output) {
  Keys keys;
  loadKeys(roundKeys, keys);
  __m128i v = load(chain);
  for (size_t i = 0; i < blocks; ++i, input += 16, output += 16) {
    v = encryptOne(keys, _mm_xor_si128(load(input), v));
    store(output, v);
  }
  store(chain, v);
}

YEL_AES_TARGET void decryptCbc(const uint8_t roundKeys[11][16], uint8_t chain[16],
                               const uint8_t* input, size_t blocks, uint8_t* output) {
  Keys keys;
  loadKeys(roundKeys, keys);
  __m128i v = load(chain);
  constexpr size_t lanes = 8;
  for (; blocks >= lanes; blocks -= lanes, input += 16 * lanes, output += 16 * lanes) {
    __m128i c[lanes], x[lanes];
    for (size_t j = 0; j < lanes; ++j) {  // all ciphertext is read before anything is written
      c[j] = load(input + 16 * j);
      x[j] = _mm_xor_si128(c[j], keys.k[10]);
    }
    for (int r = 9; r > 0; --r)
      for (size_t j = 0; j < lanes; ++j) x[j] = _mm_aesdec_si128(x[j], keys.k[r]);
    for (size_t j = 0; j < lanes; ++j) x[j] = _mm_aesdeclast_si128(x[j], keys.k[0]);
    store(output, _mm_xor_si128(x[0], v));
    for (size_t j = 1; j < lanes; ++j) store(output + 16 * j, _mm_xor_si128(x[j], c[j - 1]));
    v = c[lanes - 1];
  }
  for (; blocks > 0; --blocks, input += 16, output += 16) {
    const __m128i c = load(input);
    store(output, _mm_xor_si128(decryptOne(keys, c), v));
    v = c;
  }
  store(chain, v);
}

}  // namespace yel::aesni
