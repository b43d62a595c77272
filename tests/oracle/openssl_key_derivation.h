// An independent implementation of the archive key derivation on top of OpenSSL's SHA-1, for
// tests (as the oracle) and benchmarks (as the anchor). Deliberately plain: it hashes with
// SHA1_Update and reproduces the in-place variant's change of the hashed buffer by tracking, per
// update, which whole 64-byte blocks the variant compresses where they lie, and writing the block's
// message schedule words W64..W79 (little-endian) into them afterwards.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace oracle {

inline void leaveScheduleInBlock(uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
           uint32_t(block[4 * t + 2]) << 8 | block[4 * t + 3];
  for (int t = 16; t < 80; ++t) {
    const uint32_t v = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (v << 1) | (v >> 31);
  }
  for (int k = 0; k < 16; ++k)
    for (int b = 0; b < 4; ++b) block[4 * k + b] = uint8_t(w[64 + k] >> (8 * b));
}

// password: UTF-16 code units; salt: 8 bytes or null.
inline void deriveKey(const std::u16string& password, const uint8_t* salt, bool preserveInput,
                      uint8_t key[16], uint8_t iv[16]) {
  std::vector<uint8_t> hashed;
  for (char16_t unit : password.substr(0, 127)) {
    hashed.push_back(uint8_t(unit));
    hashed.push_back(uint8_t(unit >> 8));
  }
  if (salt) hashed.insert(hashed.end(), salt, salt + 8);
  const size_t length = hashed.size();

  SHA_CTX running;
  SHA1_Init(&running);
  uint64_t total = 0;  // bytes hashed so far
  uint8_t digest[20];
  for (uint32_t i = 0; i < 0x40000; ++i) {
    SHA1_Update(&running, hashed.data(), length);
    if (!preserveInput) {
      const size_t waiting = size_t(total % 64);
      if (waiting + length >= 64)
        for (size_t at = 64 - waiting; at + 64 <= length; at += 64) leaveScheduleInBlock(&hashed[at]);
    }
    total += length;
    const uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    SHA1_Update(&running, counter, 3);
    total += 3;
    if (i % 0x4000 == 0) {
      SHA_CTX copy = running;
      SHA1_Final(digest, &copy);
      iv[i / 0x4000] = digest[19];
    }
  }
  SHA1_Final(digest, &running);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) key[4 * k + j] = digest[4 * k + 3 - j];
}

}  // namespace oracle
