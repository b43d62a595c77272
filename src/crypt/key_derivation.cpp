// Password key derivation and the key cache (see header).
//
// The hashed buffer is built once and passed to every iteration's update. With the SHA-1 variant
// that compresses whole blocks in place (preserveInput clear), an update of the L-byte buffer that
// finds j bytes waiting compresses the block at offset 64 - j where it lies when 128 - j <= L, and
// the block is left holding its message schedule. L + 3 is odd, so j takes every value within the
// first 64 iterations, and the buffer changes in the derivation exactly when L >= 66 (a password
// of 29 characters or more with a salt): later iterations then hash the changed bytes. Archives
// made that way can only be opened by reproducing it, which sha1.cpp does.
#include "crypt/key_derivation.h"

#include <cstring>

#include "util/secure_wipe.h"
#include "run/error_reporter.h"
#include "crypt/sha1.h"
#include "platform/platform.h"

namespace yel {

KeyCacheEntry keyCache[keyCacheSize];
int32_t keyCacheNext = 0;

namespace {

constexpr uint32_t iterations = 0x40000;
constexpr uint32_t ivStep = iterations / 16;
constexpr size_t saltSize = 8;
constexpr size_t maxHashed = 2 * passwordLimit + saltSize;  // 262 bytes

// Wipes the cache at normal process end (return from main, exit()).
struct KeyCacheWiper {
  ~KeyCacheWiper() { wipeKeyCache(); }
} keyCacheWiper;

// Copies at most passwordLimit bytes and the terminator.
void cutPassword(const char* password, char (&out)[passwordLimit + 1]) {
  size_t n = 0;
  while (n < passwordLimit && password[n]) ++n;
  std::memcpy(out, password, n);
  out[n] = 0;
}

void deriveFromCut(const char* password, const uint8_t* salt, bool preserveInput, uint8_t key[16],
                   uint8_t iv[16]) {
  WideChar wide[passwordLimit + 1];
  if (!platform::ansiToWide(password, wide, passwordLimit + 1)) {
    // Cannot happen for a cut password (no ANSI code page yields more than one UTF-16 unit per
    // byte), but never derive from an empty buffer: take the bytes as they are.
    size_t i = 0;
    for (; password[i]; ++i) wide[i] = WideChar(uint8_t(password[i]));
    wide[i] = 0;
  }
  wide[passwordLimit] = 0;

  uint8_t hashed[maxHashed];
  size_t length = 0;
  for (size_t i = 0; wide[i]; ++i) {
    hashed[length++] = uint8_t(wide[i]);
    hashed[length++] = uint8_t(wide[i] >> 8);
  }
  if (salt) {
    std::memcpy(hashed + length, salt, saltSize);
    length += saltSize;
  }

  Sha1Context running;
  sha1Init(running);
  uint32_t digest[5];
  for (uint32_t i = 0; i < iterations; ++i) {
    sha1Update(running, hashed, length, preserveInput);
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha1Update(running, counter, 3, preserveInput);
    if (i % ivStep == 0) {
      Sha1Context intermediate = running;
      sha1Final(intermediate, digest, preserveInput);
      iv[i / ivStep] = uint8_t(digest[4]);
    }
  }
  sha1Final(running, digest, preserveInput);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) key[4 * k + j] = uint8_t(digest[k] >> (8 * j));

  secureWipe(wide, sizeof wide);
  secureWipe(hashed, sizeof hashed);
  secureWipe(digest, sizeof digest);
}

bool matches(const KeyCacheEntry& entry, const char* password, const uint8_t* salt, bool preserveInput) {
  if (std::strcmp(entry.password, password) != 0) return false;
  if (salt ? !entry.hasSalt || std::memcmp(entry.salt, salt, saltSize) != 0 : entry.hasSalt != 0)
    return false;
  return entry.preserveInput == uint8_t(preserveInput);
}

}  // namespace

void deriveKey(const char* password, const uint8_t* salt, bool preserveInput, uint8_t key[16],
               uint8_t iv[16]) {
  char cut[passwordLimit + 1] = {};
  cutPassword(password, cut);
  deriveFromCut(cut, salt, preserveInput, key, iv);
  secureWipe(cut, sizeof cut);
}

void setPasswordKey(CipherState& state, const char* password, const uint8_t* salt,
                    bool preserveInput, bool skip, bool encrypt) {
  if (!password || !password[0] || skip) return;
  char cut[passwordLimit + 1] = {};
  cutPassword(password, cut);

  bool found = false;
  for (const KeyCacheEntry& entry : keyCache)
    if (matches(entry, cut, salt, preserveInput)) {
      std::memcpy(state.derivedKey, entry.key, 16);
      std::memcpy(state.derivedIv, entry.iv, 16);
      found = true;
      break;
    }
  if (!found) {
    deriveFromCut(cut, salt, preserveInput, state.derivedKey, state.derivedIv);
    addExitHook(wipeKeyCache);
    KeyCacheEntry& entry = keyCache[keyCacheNext];
    std::memcpy(entry.password, cut, sizeof cut);
    entry.hasSalt = salt ? 1 : 0;
    if (salt)
      std::memcpy(entry.salt, salt, saltSize);
    else
      std::memset(entry.salt, 0, saltSize);
    entry.preserveInput = uint8_t(preserveInput);
    std::memcpy(entry.key, state.derivedKey, 16);
    std::memcpy(entry.iv, state.derivedIv, 16);
    keyCacheNext = (keyCacheNext + 1) & 3;
  }
  secureWipe(cut, sizeof cut);
  setCipherKey(state, encrypt ? cipherEncrypt : cipherDecrypt, state.derivedKey, state.derivedIv);
}

void wipeKeyCache() {
  secureWipe(keyCache, sizeof keyCache);
  keyCacheNext = 0;
}

}  // namespace yel
