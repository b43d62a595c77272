// Password set-up of a `CipherState`: the archive's iterated SHA-1 derivation of the AES-128 key
// and initialization vector from a password and an optional 8-byte salt, with a 4-entry cache.
//
// The derivation hashes the password as UTF-16LE (converted from the ANSI code page) followed by
// the salt, 262,144 times, each time followed by a 3-byte counter; the key is the first four digest
// words in little-endian byte order, and IV byte k is the low byte of H4 of the running hash after
// iteration 16,384 * k. It costs milliseconds, so the cache makes the repeated set-ups of one
// archive (every encrypted header, every entry with the same salt) cheap.
//
// Secrets: the cache holds passwords and keys for the life of the process; `wipeKeyCache` clears
// it and runs from a static destructor at normal exit. Whoever ends the process another way
// (platform::exitProcess skips static destructors) calls it first.
#pragma once

#include <cstdint>

#include "crypt/aes.h"

namespace yel {

struct KeyCacheEntry {
  uint8_t key[16];
  uint8_t iv[16];
  char password[128];  // ANSI code page, NUL-terminated
  uint8_t hasSalt;
  uint8_t salt[8];
  uint8_t preserveInput;  // the SHA-1 variant used (sha1.h)
};

inline constexpr int keyCacheSize = 4;
extern KeyCacheEntry keyCache[keyCacheSize];
extern int32_t keyCacheNext;  // the slot the next derivation overwrites: 0, 1, 2, 3, 0, ...

// Only this many bytes of a password are used (the password buffers hold 128 bytes with the
// terminator); longer strings are cut.
inline constexpr int passwordLimit = 127;

// Sets `state` up for decryption (or encryption when `encrypt`) with the key and IV of `password`
// (NUL-terminated, ANSI code page) and `salt` (8 bytes, or null), derived with the SHA-1 variant
// `preserveInput` or taken from the cache. An empty or null password, or `skip`, returns at once
// and changes nothing, not even the direction. Matching is byte for byte (case-sensitive); a
// missing salt and a salt of zeros are different entries.
void setPasswordKey(CipherState& state, const char* password, const uint8_t* salt,
                    bool preserveInput, bool skip, bool encrypt);

// The derivation alone, without the cache.
void deriveKey(const char* password, const uint8_t* salt, bool preserveInput, uint8_t key[16],
               uint8_t iv[16]);

// Zeroes every cache entry and `keyCacheNext`.
void wipeKeyCache();

}  // namespace yel
