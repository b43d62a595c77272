// AES-128 (FIPS-197) in CBC mode: the cipher of encrypted archive headers and packed data.
//
// A `CipherState` holds one direction's expanded key and the CBC chaining value. The reader only
// decrypts (direction 1); the writer encrypts with the same state type (direction 0). Keys come
// from `setPasswordKey` (key_derivation.h) or directly from `setCipherKey`.
//
// Two implementations give identical results and are chosen at run time per call: table-driven
// (four 256-entry 32-bit tables per step, built once at run time) and the AES instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yel {

inline constexpr int32_t cipherEncrypt = 0;
inline constexpr int32_t cipherDecrypt = 1;

struct CipherState {
  int32_t direction = 0;  // cipherEncrypt or cipherDecrypt
  // CBC chaining value: the previous ciphertext block, or the initialization vector before the
  // first block.
  alignas(16) uint8_t chainVector[16] = {};
  // The 11 round keys in FIPS-197 byte order. For decryption round keys 1 to 9 are stored with
  // InvMixColumns applied (equivalent inverse cipher, FIPS-197 5.3.5), the form both
  // implementations use.
  alignas(16) uint8_t roundKeys[11][16] = {};
  uint8_t derivedKey[16] = {};  // key and initialization vector of the last password set-up
  uint8_t derivedIv[16] = {};
  // Set by `setCipherKey`. A state that never got a key encrypts and decrypts nothing, so data can
  // never pass through an all-zero key by mistake.
  bool keySet = false;

  CipherState();   // prepares the tables, nothing else
  ~CipherState();  // wipes keys and chaining value
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;
};

// Makes sure the process-wide cipher tables are built (S-box 0 is 0x63 once they are).
void prepareCipherTables(CipherState& state);

// Sets the direction, copies `iv` into `chainVector` and expands `key` into `roundKeys`,
// converting round keys 1 to 9 for the equivalent inverse cipher when decrypting.
void setCipherKey(CipherState& state, int32_t direction, const uint8_t key[16], const uint8_t iv[16]);

// One block through the cipher with `roundKeys` (no chaining). Input and output may be the same.
// The state must have been set up for the matching direction.
void decryptBlock(const CipherState& state, const uint8_t input[16], uint8_t output[16]);
void encryptBlock(const CipherState& state, const uint8_t input[16], uint8_t output[16]);

// CBC over the whole 16-byte blocks of `length` bytes, continuing the chain of earlier calls.
// Input and output may be the same buffer. Returns the bytes processed: length rounded down to a
// multiple of 16. Bytes behind the last whole block are left alone and not chained. Returns 0 and
// does nothing when input is null, length is 0 or less, or the state has no key for this
// direction.
ptrdiff_t decryptCbc(CipherState& state, const uint8_t* input, ptrdiff_t length, uint8_t* output);
ptrdiff_t decryptInPlace(CipherState& state, uint8_t* buffer, ptrdiff_t length);
ptrdiff_t encryptCbc(CipherState& state, const uint8_t* input, ptrdiff_t length, uint8_t* output);
ptrdiff_t encryptInPlace(CipherState& state, uint8_t* buffer, ptrdiff_t length);

}  // namespace yel
