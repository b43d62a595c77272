// Password key derivation and the key cache: pinned key/IV values (checked natively against an
// independent derivation on OpenSSL's SHA-1, and on every platform against the constants), the
// in-place SHA-1 variant, salts, letter case, non-ASCII passwords, the cache's hit and replacement
// rules, and the empty-password/skip rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_path_test.h"
#include "crypt/cpu_features.h"
#include "crypt/key_derivation.h"
#include "platform/platform.h"

#ifdef YEL_TEST_WITH_OPENSSL
#include "oracle/openssl_key_derivation.h"
#endif

namespace yel {
namespace {

const uint8_t countingSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t zeroSalt[8] = {};

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// The password in the ANSI code page, or empty when the code page cannot represent it.
std::string toAnsi(const std::u16string& wide) {
  char ansi[512];
  WideChar back[512];
  if (!platform::wideToAnsi(wide.c_str(), ansi, sizeof ansi) || !platform::ansiToWide(ansi, back, 512) ||
      std::u16string(back) != wide)
    return {};
  return ansi;
}

struct Derived {
  std::string key, iv;
  bool operator==(const Derived&) const = default;
};

Derived derive(const std::string& password, const uint8_t* salt, bool preserveInput) {
  uint8_t key[16], iv[16];
  deriveKey(password.c_str(), salt, preserveInput, key, iv);
  return {hex(key, 16), hex(iv, 16)};
}

struct PinnedCase {
  const char* name;
  std::u16string password;
  const uint8_t* salt;
  bool preserveInput;
  Derived expected;
};

// 29 characters with a salt: 66 hashed bytes, the shortest input the in-place variant changes.
const std::u16string password29 = u"abcdefghijklmnopqrstuvwxyz123";
const std::u16string password127(127, u'x');

// Computed by the OpenSSL-based oracle (tests/oracle) and checked against it natively.
const PinnedCase pinnedCases[] = {
    {"short_salted", u"password", countingSalt, true,
     {"413960312dec09cdfb250251fe1be37c", "e32ca60bca0ab1c28908804ee237a3a8"}},
    {"short_salted_in_place", u"password", countingSalt, false,
     {"413960312dec09cdfb250251fe1be37c", "e32ca60bca0ab1c28908804ee237a3a8"}},
    {"long29_salted", password29, countingSalt, true,
     {"4f6d0f645869cca4ffec9f954e441730", "b9702f5eb02b0b744d3451a8b1f63e31"}},
    {"long29_salted_in_place", password29, countingSalt, false,
     {"ce52308e99cd71cc564ee7cf1087df5e", "b92fa7fdc6c824a084f76c864e84a986"}},
    {"long127_salted_in_place", password127, countingSalt, false,
     {"ba658356390b8f75549b45e7a6efe913", "8604ac4a5d6e0e80392a911555995d83"}},
    {"non_ascii", u"Gr\u00fc\u00dfe \u00c4tsch \u00f1", countingSalt, true,
     {"bf2ed6c9f9d9ef9e582f112d26054c0b", "d1ba1837ba437111b6497dd4eeb5e7a5"}},
    {"no_salt", u"secret", nullptr, false,
     {"5ed5386d4f34a94c10b0e46a4b9be66e", "c1650ef375d38658e713dc1f71ebc42f"}},
    {"zero_salt", u"secret", zeroSalt, false,
     {"56497c53f55b50ddb3c2ae179ef73b21", "813a31a1d934339d2ed512a5c8966abd"}},
    {"upper_case", u"Secret", nullptr, false,
     {"acf6cc9d193ac80b1111ee17c6daed77", "eb8bc883bcbd726a5f5ffedf21967e7b"}},
};

// Runs each test with the portable SHA-1 and with the SHA instructions.
class KeyDerivationPathTest : public CpuPathTest<&CpuFeatures::sha> {};

TEST_P(KeyDerivationPathTest, PinnedValues) {
  for (const PinnedCase& c : pinnedCases) {
    const std::string ansi = toAnsi(c.password);
    if (ansi.empty()) {  // e.g. a system whose ANSI code page has no Western letters
      std::printf("[  SKIPPED ] %s: the ANSI code page cannot represent the password\n", c.name);
      continue;
    }
    const Derived got = derive(ansi, c.salt, c.preserveInput);
    EXPECT_EQ(got, c.expected) << c.name << " got key " << got.key << " iv " << got.iv;
#ifdef YEL_TEST_WITH_OPENSSL
    uint8_t key[16], iv[16];
    oracle::deriveKey(c.password, c.salt, c.preserveInput, key, iv);
    EXPECT_EQ(got, (Derived{hex(key, 16), hex(iv, 16)})) << c.name << " differs from the oracle";
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, KeyDerivationPathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ShaInstructions" : "Portable"; });

const Derived& pinned(const char* name) {
  for (const PinnedCase& c : pinnedCases)
    if (std::strcmp(c.name, name) == 0) return c.expected;
  static const Derived none;
  return none;
}

// The relations the format implies, stated on the pinned values so that a wrong constant cannot
// slip in unnoticed.
TEST(KeyDerivationTest, RelationsBetweenPinnedValues) {
  // Up to 65 hashed bytes the in-place variant never compresses the caller's buffer.
  EXPECT_EQ(pinned("short_salted"), pinned("short_salted_in_place"));
  EXPECT_NE(pinned("long29_salted").key, pinned("long29_salted_in_place").key);
  EXPECT_NE(pinned("no_salt").key, pinned("zero_salt").key);
  EXPECT_NE(pinned("no_salt").key, pinned("upper_case").key);
}

TEST(KeyDerivationTest, PasswordIsCutAt127Bytes) {
  EXPECT_EQ(derive(std::string(200, 'x'), countingSalt, false), pinned("long127_salted_in_place"));
}

class KeyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { wipeKeyCache(); }
  void TearDown() override { wipeKeyCache(); }
};

TEST_F(KeyCacheTest, RepeatedSetUpHitsAndKeepsSlotCounter) {
  CipherState first;
  setPasswordKey(first, "secret", nullptr, false, false, false);
  EXPECT_EQ(keyCacheNext, 1);
  EXPECT_STREQ(keyCache[0].password, "secret");
  EXPECT_EQ(keyCache[0].hasSalt, 0);
  EXPECT_EQ((Derived{hex(first.derivedKey, 16), hex(first.derivedIv, 16)}), pinned("no_salt"));
  EXPECT_EQ(first.direction, cipherDecrypt);
  EXPECT_EQ(std::memcmp(first.chainVector, first.derivedIv, 16), 0);

  // A hit copies the cached values: mark the entry to see that it is what the second set-up used.
  keyCache[0].key[0] ^= 0xFF;
  CipherState second;
  setPasswordKey(second, "secret", nullptr, false, false, false);
  EXPECT_EQ(second.derivedKey[0], uint8_t(first.derivedKey[0] ^ 0xFF));
  EXPECT_EQ(keyCacheNext, 1);
  keyCache[0].key[0] ^= 0xFF;

  // Different salt presence, variant or letter case miss and take the next slots.
  CipherState other;
  setPasswordKey(other, "secret", zeroSalt, false, false, false);
  EXPECT_EQ(keyCacheNext, 2);
  setPasswordKey(other, "secret", nullptr, true, false, false);
  EXPECT_EQ(keyCacheNext, 3);
  setPasswordKey(other, "Secret", nullptr, false, false, false);
  EXPECT_EQ(keyCacheNext, 0);
  EXPECT_EQ(hex(other.derivedKey, 16), pinned("upper_case").key);
}

TEST_F(KeyCacheTest, FifthDistinctDerivationOverwritesSlotZero) {
  CipherState state;
  const char* passwords[] = {"one", "two", "three", "four", "five"};
  for (const char* p : passwords) setPasswordKey(state, p, countingSalt, true, false, false);
  EXPECT_STREQ(keyCache[0].password, "five");
  EXPECT_STREQ(keyCache[1].password, "two");
  EXPECT_EQ(keyCacheNext, 1);
  setPasswordKey(state, "one", countingSalt, true, false, false);  // evicted: derived again
  EXPECT_STREQ(keyCache[1].password, "one");
  EXPECT_EQ(keyCacheNext, 2);
}

TEST_F(KeyCacheTest, EmptyPasswordOrSkipChangesNothing) {
  const uint8_t key[16] = {7}, iv[16] = {9};
  CipherState state;
  setCipherKey(state, cipherDecrypt, key, iv);
  uint8_t block[16] = {1, 2, 3};
  decryptInPlace(state, block, 16);  // move the chain on
  uint8_t chain[16], roundKeys[11][16];
  std::memcpy(chain, state.chainVector, 16);
  std::memcpy(roundKeys, state.roundKeys, sizeof roundKeys);

  setPasswordKey(state, "", countingSalt, false, false, true);
  setPasswordKey(state, nullptr, countingSalt, false, false, true);
  setPasswordKey(state, "secret", countingSalt, false, true, true);
  EXPECT_EQ(state.direction, cipherDecrypt);
  EXPECT_EQ(std::memcmp(state.chainVector, chain, 16), 0);
  EXPECT_EQ(std::memcmp(state.roundKeys, roundKeys, sizeof roundKeys), 0);
  EXPECT_EQ(keyCacheNext, 0);
  EXPECT_EQ(keyCache[0].password[0], 0);
}

// The encrypt flag gives the writer's direction with the same key: what it encrypts, a reader's
// state set up from the same password decrypts.
TEST_F(KeyCacheTest, EncryptingAndDecryptingStatesAgree) {
  CipherState writer, reader;
  setPasswordKey(writer, "password", countingSalt, true, false, true);
  setPasswordKey(reader, "password", countingSalt, true, false, false);
  EXPECT_EQ(writer.direction, cipherEncrypt);
  EXPECT_EQ(reader.direction, cipherDecrypt);
  EXPECT_EQ(keyCacheNext, 1);  // the second set-up was a hit
  uint8_t data[48];
  for (int i = 0; i < 48; ++i) data[i] = uint8_t(i * 7);
  uint8_t copy[48];
  std::memcpy(copy, data, 48);
  ASSERT_EQ(encryptInPlace(writer, data, 48), 48);
  EXPECT_NE(std::memcmp(data, copy, 48), 0);
  ASSERT_EQ(decryptInPlace(reader, data, 48), 48);
  EXPECT_EQ(std::memcmp(data, copy, 48), 0);
}

TEST_F(KeyCacheTest, WipeClearsEveryEntry) {
  CipherState state;
  setPasswordKey(state, "secret", countingSalt, true, false, false);
  wipeKeyCache();
  const KeyCacheEntry zero{};
  for (const KeyCacheEntry& entry : keyCache) EXPECT_EQ(std::memcmp(&entry, &zero, sizeof zero), 0);
  EXPECT_EQ(keyCacheNext, 0);
}

}  // namespace
}  // namespace yel
