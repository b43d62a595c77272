// AES-128 tables, key schedule, table-driven cipher and CBC (see header).
//
// The tables are computed at run time from the field arithmetic, so the module file carries code
// instead of 9 KiB of constants: powers and logarithms of the generator 3 in GF(2^8) modulo
// 0x11B give the inverses, the affine transform with 0x63 gives the S-box.
//
// State words are columns loaded little-endian, so row 0 of a column is its low byte. For an
// input byte in row r, encTable[r] holds the MixColumns image of the S-box value and decTable[r]
// the InvMixColumns image of the inverse S-box value, each already rotated to that row, so one round
// of a column is four look-ups and four exclusive-ors:
//   encrypt  out[c] = enc0[b0(s[c])]   ^ enc1[b1(s[c+1])] ^ enc2[b2(s[c+2])] ^ enc3[b3(s[c+3])]
//   decrypt  out[c] = dec0[b0(s[c])]   ^ dec1[b1(s[c-1])] ^ dec2[b2(s[c-2])] ^ dec3[b3(s[c-3])]
// (ShiftRows moves row r left by r, InvShiftRows right by r; column indices modulo 4).
#include "crypt/aes.h"

#include <cstring>

#include "crypt/aes_ni.h"
#include "crypt/cpu_features.h"
#include "util/secure_wipe.h"

namespace yel {

namespace {

struct CipherTables {
  uint8_t sbox[256];  // sbox[0] is 0x63 once built: the "built" marker, written last
  uint8_t inverseSbox[256];
  uint32_t encTable[4][256];
  uint32_t decTable[4][256];
  uint8_t roundConstants[10];
};

CipherTables tables;

inline uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> ((32 - n) & 31)); }
inline uint8_t rotl8(uint8_t v, int n) { return uint8_t((v << n) | (v >> (8 - n))); }

void buildTables() {
  uint8_t power[256], logarithm[256];
  uint8_t x = 1;
  for (int i = 0; i < 256; ++i) {
    power[i] = x;
    logarithm[x] = uint8_t(i);
    x ^= uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0));  // x * 3
  }
  auto multiply = [&](uint8_t a, uint8_t b) -> uint8_t {
    return (a && b) ? power[(logarithm[a] + logarithm[b]) % 255] : 0;
  };

  uint8_t sbox[256];
  for (int a = 0; a < 256; ++a) {
    const uint8_t inverse = a ? power[255 - logarithm[a]] : 0;
    const uint8_t s = uint8_t(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^ rotl8(inverse, 3) ^
                              rotl8(inverse, 4) ^ 0x63);
    sbox[a] = s;
  }
  for (int a = 0; a < 256; ++a) {
    // Inverse affine transform, then the inverse in the field.
    const uint8_t b = uint8_t(a);
    const uint8_t y = uint8_t(rotl8(b, 1) ^ rotl8(b, 3) ^ rotl8(b, 6) ^ 0x05);
    tables.inverseSbox[a] = y ? power[255 - logarithm[y]] : 0;
  }
  for (int a = 0; a < 256; ++a) {
    const uint8_t s = sbox[a];
    const uint32_t enc = uint32_t(multiply(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 |
                         uint32_t(multiply(s, 3)) << 24;
    const uint8_t i = tables.inverseSbox[a];
    const uint32_t dec = uint32_t(multiply(i, 0x0E)) | uint32_t(multiply(i, 0x09)) << 8 |
                         uint32_t(multiply(i, 0x0D)) << 16 | uint32_t(multiply(i, 0x0B)) << 24;
    for (int r = 0; r < 4; ++r) {
      tables.encTable[r][a] = rotl32(enc, 8 * r);
      tables.decTable[r][a] = rotl32(dec, 8 * r);
    }
  }
  uint8_t rc = 1;
  for (int i = 0; i < 10; ++i) {
    tables.roundConstants[i] = rc;
    rc = uint8_t((rc << 1) ^ ((rc & 0x80) ? 0x1B : 0));
  }
  std::memcpy(tables.sbox + 1, sbox + 1, 255);
  tables.sbox[0] = sbox[0];
}

inline void ensureTables() {
  if (tables.sbox[0] == 0) buildTables();
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t byteOf(uint32_t w, int r) { return (w >> (8 * r)) & 0xFF; }

// InvMixColumns of one column: dec[r][sbox[b]] is the InvMixColumns image of b in row r.
inline uint32_t inverseMixColumn(uint32_t w) {
  return tables.decTable[0][tables.sbox[byteOf(w, 0)]] ^ tables.decTable[1][tables.sbox[byteOf(w, 1)]] ^
         tables.decTable[2][tables.sbox[byteOf(w, 2)]] ^ tables.decTable[3][tables.sbox[byteOf(w, 3)]];
}

void encryptPortable(const uint8_t roundKeys[11][16], const uint8_t* input, uint8_t* output) {
  const uint32_t(*const t)[256] = tables.encTable;
  uint32_t s0 = load32(input) ^ load32(roundKeys[0]), s1 = load32(input + 4) ^ load32(roundKeys[0] + 4),
           s2 = load32(input + 8) ^ load32(roundKeys[0] + 8),
           s3 = load32(input + 12) ^ load32(roundKeys[0] + 12);
  for (int round = 1; round < 10; ++round) {
    const uint8_t* k = roundKeys[round];
    const uint32_t n0 = t[0][byteOf(s0, 0)] ^ t[1][byteOf(s1, 1)] ^ t[2][byteOf(s2, 2)] ^ t[3][byteOf(s3, 3)] ^ load32(k);
    const uint32_t n1 = t[0][byteOf(s1, 0)] ^ t[1][byteOf(s2, 1)] ^ t[2][byteOf(s3, 2)] ^ t[3][byteOf(s0, 3)] ^ load32(k + 4);
    const uint32_t n2 = t[0][byteOf(s2, 0)] ^ t[1][byteOf(s3, 1)] ^ t[2][byteOf(s0, 2)] ^ t[3][byteOf(s1, 3)] ^ load32(k + 8);
    const uint32_t n3 = t[0][byteOf(s3, 0)] ^ t[1][byteOf(s0, 1)] ^ t[2][byteOf(s1, 2)] ^ t[3][byteOf(s2, 3)] ^ load32(k + 12);
    s0 = n0, s1 = n1, s2 = n2, s3 = n3;
  }
  const uint8_t* sb = tables.sbox;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t(sb[byteOf(a, 0)]) | uint32_t(sb[byteOf(b, 1)]) << 8 | uint32_t(sb[byteOf(c, 2)]) << 16 |
           uint32_t(sb[byteOf(d, 3)]) << 24;
  };
  const uint8_t* k = roundKeys[10];
  store32(output, last(s0, s1, s2, s3) ^ load32(k));
  store32(output + 4, last(s1, s2, s3, s0) ^ load32(k + 4));
  store32(output + 8, last(s2, s3, s0, s1) ^ load32(k + 8));
  store32(output + 12, last(s3, s0, s1, s2) ^ load32(k + 12));
}

void decryptPortable(const uint8_t roundKeys[11][16], const uint8_t* input, uint8_t* output) {
  const uint32_t(*const t)[256] = tables.decTable;
  uint32_t s0 = load32(input) ^ load32(roundKeys[10]), s1 = load32(input + 4) ^ load32(roundKeys[10] + 4),
           s2 = load32(input + 8) ^ load32(roundKeys[10] + 8),
           s3 = load32(input + 12) ^ load32(roundKeys[10] + 12);
  for (int round = 9; round > 0; --round) {
    const uint8_t* k = roundKeys[round];
    const uint32_t n0 = t[0][byteOf(s0, 0)] ^ t[1][byteOf(s3, 1)] ^ t[2][byteOf(s2, 2)] ^ t[3][byteOf(s1, 3)] ^ load32(k);
    const uint32_t n1 = t[0][byteOf(s1, 0)] ^ t[1][byteOf(s0, 1)] ^ t[2][byteOf(s3, 2)] ^ t[3][byteOf(s2, 3)] ^ load32(k + 4);
    const uint32_t n2 = t[0][byteOf(s2, 0)] ^ t[1][byteOf(s1, 1)] ^ t[2][byteOf(s0, 2)] ^ t[3][byteOf(s3, 3)] ^ load32(k + 8);
    const uint32_t n3 = t[0][byteOf(s3, 0)] ^ t[1][byteOf(s2, 1)] ^ t[2][byteOf(s1, 2)] ^ t[3][byteOf(s0, 3)] ^ load32(k + 12);
    s0 = n0, s1 = n1, s2 = n2, s3 = n3;
  }
  const uint8_t* ib = tables.inverseSbox;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t(ib[byteOf(a, 0)]) | uint32_t(ib[byteOf(b, 1)]) << 8 | uint32_t(ib[byteOf(c, 2)]) << 16 |
           uint32_t(ib[byteOf(d, 3)]) << 24;
  };
  const uint8_t* k = roundKeys[0];
  store32(output, last(s0, s3, s2, s1) ^ load32(k));
  store32(output + 4, last(s1, s0, s3, s2) ^ load32(k + 4));
  store32(output + 8, last(s2, s1, s0, s3) ^ load32(k + 8));
  store32(output + 12, last(s3, s2, s1, s0) ^ load32(k + 12));
}

inline bool ready(const CipherState& state, int32_t direction) {
  return state.keySet && state.direction == direction;
}

inline void xor16(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) out[i] = uint8_t(a[i] ^ b[i]);
}

}  // namespace

CipherState::CipherState() { prepareCipherTables(*this); }

CipherState::~CipherState() {
  secureWipe(chainVector, sizeof chainVector);
  secureWipe(roundKeys, sizeof roundKeys);
  secureWipe(derivedKey, sizeof derivedKey);
  secureWipe(derivedIv, sizeof derivedIv);
}

void prepareCipherTables(CipherState&) { ensureTables(); }

void setCipherKey(CipherState& state, int32_t direction, const uint8_t key[16], const uint8_t iv[16]) {
  ensureTables();
  state.direction = direction;
  std::memcpy(state.chainVector, iv, 16);

  uint32_t w[44];
  for (int i = 0; i < 4; ++i) w[i] = load32(key + 4 * i);
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = w[i - 1];
    if (i % 4 == 0) {
      // RotWord moves byte 1 to byte 0: a right rotation of the little-endian word.
      temp = (temp >> 8) | (temp << 24);
      temp = uint32_t(tables.sbox[byteOf(temp, 0)]) | uint32_t(tables.sbox[byteOf(temp, 1)]) << 8 |
             uint32_t(tables.sbox[byteOf(temp, 2)]) << 16 | uint32_t(tables.sbox[byteOf(temp, 3)]) << 24;
      temp ^= tables.roundConstants[i / 4 - 1];
    }
    w[i] = w[i - 4] ^ temp;
  }
  if (direction == cipherDecrypt)
    for (int i = 4; i < 40; ++i) w[i] = inverseMixColumn(w[i]);
  for (int i = 0; i < 44; ++i) store32(state.roundKeys[i / 4] + 4 * (i % 4), w[i]);
  secureWipe(w, sizeof w);
  state.keySet = true;
}

void decryptBlock(const CipherState& state, const uint8_t input[16], uint8_t output[16]) {
  if (cpuFeatures().aes)
    aesni::decryptBlock(state.roundKeys, input, output);
  else
    decryptPortable(state.roundKeys, input, output);
}

void encryptBlock(const CipherState& state, const uint8_t input[16], uint8_t output[16]) {
  if (cpuFeatures().aes)
    aesni::encryptBlock(state.roundKeys, input, output);
  else
    encryptPortable(state.roundKeys, input, output);
}

ptrdiff_t decryptCbc(CipherState& state, const uint8_t* input, ptrdiff_t length, uint8_t* output) {
  if (!input || length <= 0 || !ready(state, cipherDecrypt)) return 0;
  const size_t blocks = size_t(length) / 16;
  if (cpuFeatures().aes) {
    aesni::decryptCbc(state.roundKeys, state.chainVector, input, blocks, output);
    return ptrdiff_t(blocks * 16);
  }
  uint8_t chain[16], cipher[16], plain[16];
  std::memcpy(chain, state.chainVector, 16);
  for (size_t i = 0; i < blocks; ++i, input += 16, output += 16) {
    std::memcpy(cipher, input, 16);  // before the output is written: they may be the same bytes
    decryptPortable(state.roundKeys, cipher, plain);
    xor16(output, plain, chain);
    std::memcpy(chain, cipher, 16);
  }
  std::memcpy(state.chainVector, chain, 16);
  secureWipe(plain, sizeof plain);
  return ptrdiff_t(blocks * 16);
}

ptrdiff_t decryptInPlace(CipherState& state, uint8_t* buffer, ptrdiff_t length) {
  return decryptCbc(state, buffer, length, buffer);
}

ptrdiff_t encryptCbc(CipherState& state, const uint8_t* input, ptrdiff_t length, uint8_t* output) {
  if (!input || length <= 0 || !ready(state, cipherEncrypt)) return 0;
  const size_t blocks = size_t(length) / 16;
  if (cpuFeatures().aes) {
    aesni::encryptCbc(state.roundKeys, state.chainVector, input, blocks, output);
    return ptrdiff_t(blocks * 16);
  }
  uint8_t block[16];
  for (size_t i = 0; i < blocks; ++i, input += 16, output += 16) {
    xor16(block, input, state.chainVector);
    encryptPortable(state.roundKeys, block, state.chainVector);
    std::memcpy(output, state.chainVector, 16);
  }
  secureWipe(block, sizeof block);
  return ptrdiff_t(blocks * 16);
}

ptrdiff_t encryptInPlace(CipherState& state, uint8_t* buffer, ptrdiff_t length) {
  return encryptCbc(state, buffer, length, buffer);
}

}  // namespace yel
