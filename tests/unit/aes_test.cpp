// AES-128 and CBC: FIPS-197 and SP 800-38A vectors in both directions on both implementations,
// chaining across calls, partial blocks, unset states, and (natively) agreement with OpenSSL on
// random keys, IVs and lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/cpu_features.h"
#include "cpu_path_test.h"

#ifdef YEL_TEST_WITH_OPENSSL
#include <openssl/evp.h>
#endif

namespace yel {
namespace {

// Reads two hex digits per byte and drops a trailing odd digit, because the loop needs i + 1 <
// size: "abc" gives {0xab}. A non-hex pair makes std::stoul throw, which fails the test.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Each byte is the low 8 bits of one 32-bit generator output. The fixed seeds used below make
// every run see the same keys and data.
std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Runs each test with the table-driven cipher and with the AES instructions.
class AesPathTest : public CpuPathTest<&CpuFeatures::aes> {};

// Each vector is checked both ways. Separate encrypting and decrypting states are built from the
// same key, and each state only ever sees its own direction.
TEST_P(AesPathTest, Fips197BlockVectors) {
  struct Case {
    const char *key, *plain, *cipher;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},  // appendix B
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},  // appendix C.1
  };
  const uint8_t iv[16] = {};
  for (const Case& c : cases) {
    const auto key = fromHex(c.key), plain = fromHex(c.plain), cipher = fromHex(c.cipher);
    CipherState enc, dec;
    setCipherKey(enc, cipherEncrypt, key.data(), iv);
    setCipherKey(dec, cipherDecrypt, key.data(), iv);
    uint8_t out[16];
    encryptBlock(enc, plain.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), cipher) << c.key;
    decryptBlock(dec, cipher.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), plain) << c.key;
  }
}

// This is a plain TEST rather than a path test, so it runs once. It checks round keys 1 and 10
// against the appendix's expanded words. It also checks that setCipherKey copies the IV into
// chainVector and records the direction.
TEST(AesKeyScheduleTest, RoundKeysOfFips197AppendixA) {
  const auto key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const uint8_t iv[16] = {1, 2, 3};
  CipherState state;
  setCipherKey(state, cipherEncrypt, key.data(), iv);
  EXPECT_EQ(std::vector<uint8_t>(state.roundKeys[1], state.roundKeys[1] + 16),
            fromHex("a0fafe1788542cb123a339392a6c7605"));
  EXPECT_EQ(std::vector<uint8_t>(state.roundKeys[10], state.roundKeys[10] + 16),
            fromHex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
  EXPECT_EQ(std::memcmp(state.chainVector, iv, 16), 0);
  EXPECT_EQ(state.direction, cipherEncrypt);

  // Decrypting: keys 0 and 10 as they are, 1 to 9 through InvMixColumns (FIPS-197 5.3.5).
  CipherState dec;
  setCipherKey(dec, cipherDecrypt, key.data(), iv);
  EXPECT_EQ(std::memcmp(dec.roundKeys[0], state.roundKeys[0], 16), 0);
  EXPECT_EQ(std::memcmp(dec.roundKeys[10], state.roundKeys[10], 16), 0);
  // Round key 5 must differ from the encrypting schedule. This shows that the middle keys of the
  // decrypting schedule are really transformed and not copied.
  EXPECT_NE(std::memcmp(dec.roundKeys[5], state.roundKeys[5], 16), 0);
  EXPECT_EQ(dec.direction, cipherDecrypt);
}

// SP 800-38A F.2.1/F.2.2, CBC-AES128.
TEST_P(AesPathTest, Sp80038aCbcVectors) {
  const auto key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const auto plain = fromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const auto cipher = fromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  CipherState enc;
  setCipherKey(enc, cipherEncrypt, key.data(), iv.data());
  std::vector<uint8_t> buffer = plain;
  // The 64 bytes are four blocks, and the return value counts the bytes processed. After the call
  // the chaining value is the last ciphertext block (bytes 48 to 63), so a following call would
  // continue the chain.
  EXPECT_EQ(encryptInPlace(enc, buffer.data(), ptrdiff_t(buffer.size())), 64);
  EXPECT_EQ(buffer, cipher);
  EXPECT_EQ(std::memcmp(enc.chainVector, cipher.data() + 48, 16), 0);

  CipherState dec;
  setCipherKey(dec, cipherDecrypt, key.data(), iv.data());
  std::vector<uint8_t> out(64);
  // decryptCbc writes to a separate buffer. Its chaining value must end on the last ciphertext
  // block, which is the same rule as for encryption.
  EXPECT_EQ(decryptCbc(dec, cipher.data(), 64, out.data()), 64);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(std::memcmp(dec.chainVector, cipher.data() + 48, 16), 0);
}

// A stream decrypted in pieces (16, 32, 4096 bytes and odd multiples of 16) gives the same
// plaintext as one call, because the chaining value carries over. The stream is longer than the
// hardware path's eight-block step so that both its loops run.
TEST_P(AesPathTest, PiecesEqualOneCall) {
  std::mt19937 rng(3);
  const auto key = randomBytes(rng, 16), iv = randomBytes(rng, 16);
  // There are 700 blocks, or 11200 bytes.
  const auto cipher = randomBytes(rng, 16 * 700);
  CipherState whole;
  setCipherKey(whole, cipherDecrypt, key.data(), iv.data());
  std::vector<uint8_t> expected = cipher;
  ASSERT_EQ(decryptInPlace(whole, expected.data(), ptrdiff_t(expected.size())), ptrdiff_t(cipher.size()));

  // Each piece size is a multiple of 16. The 144-byte piece is nine blocks, one more than the
  // eight-block step. With 4096, the stream splits as 4096, 4096 and a last piece of 3008.
  for (size_t piece : {16, 32, 48, 144, 4096}) {
    CipherState state;
    setCipherKey(state, cipherDecrypt, key.data(), iv.data());
    std::vector<uint8_t> buffer = cipher;
    for (size_t at = 0; at < buffer.size(); at += piece) {
      // The min keeps the last piece inside the buffer. With 144-byte pieces that piece is 11200 -
      // 77 * 144 = 112 bytes.
      const ptrdiff_t n = ptrdiff_t(std::min(piece, buffer.size() - at));
      ASSERT_EQ(decryptInPlace(state, buffer.data() + at, n), n);
    }
    EXPECT_EQ(buffer, expected) << "pieces of " << piece;
  }

  // Encryption of the plaintext in pieces gives back the ciphertext.
  CipherState enc;
  setCipherKey(enc, cipherEncrypt, key.data(), iv.data());
  std::vector<uint8_t> again = expected;
  // With 48-byte steps, 233 full pieces cover 11184 bytes and a final 16-byte piece ends the
  // stream.
  for (size_t at = 0; at < again.size(); at += 48)
    encryptInPlace(enc, again.data() + at, ptrdiff_t(std::min<size_t>(48, again.size() - at)));
  EXPECT_EQ(again, cipher);
}

TEST_P(AesPathTest, PartialBlockIsLeftAloneAndNotChained) {
  std::mt19937 rng(4);
  const auto key = randomBytes(rng, 16), iv = randomBytes(rng, 16);
  const auto cipher = randomBytes(rng, 48);

  CipherState reference;
  setCipherKey(reference, cipherDecrypt, key.data(), iv.data());
  std::vector<uint8_t> expected = cipher;
  decryptInPlace(reference, expected.data(), 48);

  CipherState state;
  setCipherKey(state, cipherDecrypt, key.data(), iv.data());
  std::vector<uint8_t> buffer = cipher;
  // The 40 bytes hold two whole blocks, so 32 are decrypted. The trailing 8 bytes are neither
  // changed nor folded into the chain, which leaves the chaining value at ciphertext bytes 16 to
  // 31.
  EXPECT_EQ(decryptInPlace(state, buffer.data(), 40), 32);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 32, expected.begin()));
  EXPECT_TRUE(std::equal(buffer.begin() + 32, buffer.end(), cipher.begin() + 32));  // untouched
  EXPECT_EQ(std::memcmp(state.chainVector, cipher.data() + 16, 16), 0);
  // The next call starts at block 3 as if the 8 bytes had never been offered.
  EXPECT_EQ(decryptInPlace(state, buffer.data() + 32, 16), 16);
  EXPECT_EQ(buffer, expected);
}

TEST(AesCbcTest, NothingHappensWithoutInputOrKey) {
  // The buffer holds {9, 9, 9, 0, ...}. Any write by a call that should do nothing would change
  // the snapshot taken next.
  uint8_t buffer[32] = {9, 9, 9};
  const std::vector<uint8_t> before(buffer, buffer + 32);
  CipherState unset;
  EXPECT_FALSE(unset.keySet);
  EXPECT_EQ(decryptInPlace(unset, buffer, 32), 0);  // never set up: no all-zero key is used
  EXPECT_EQ(encryptInPlace(unset, buffer, 32), 0);

  const uint8_t key[16] = {1}, iv[16] = {2};
  CipherState state;
  setCipherKey(state, cipherDecrypt, key, iv);
  // A null input, a zero length, a negative length and a length below one block each give 0.
  // Together with the checks below, this shows they leave the buffer and the chaining value
  // untouched.
  EXPECT_EQ(decryptCbc(state, nullptr, 32, buffer), 0);
  EXPECT_EQ(decryptCbc(state, buffer, 0, buffer), 0);
  EXPECT_EQ(decryptCbc(state, buffer, -16, buffer), 0);
  EXPECT_EQ(decryptInPlace(state, buffer, 15), 0);
  EXPECT_EQ(encryptInPlace(state, buffer, 32), 0);  // a decrypting state does not encrypt
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 32), before);
  // The chaining value still equals the IV. So none of the rejected calls advanced the chain.
  EXPECT_EQ(std::memcmp(state.chainVector, iv, 16), 0);
}

#ifdef YEL_TEST_WITH_OPENSSL
// Padding is off, so the output length equals the input length, always a multiple of 16 here. The
// extra 16 bytes give EVP_CipherFinal_ex room, and the resize trims the vector to the n + tail
// bytes actually written.
std::vector<uint8_t> opensslCbc(bool encrypt, const std::vector<uint8_t>& key,
                                const std::vector<uint8_t>& iv, const std::vector<uint8_t>& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n + tail));
  return out;
}

TEST_P(AesPathTest, AgreesWithOpenSslOnRandomKeysIvsAndLengths) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    const auto key = randomBytes(rng, 16), iv = randomBytes(rng, 16);
    // The length ranges from 0 to 299 blocks. When rng() % 300 is 0 the buffers are empty, and
    // both calls must then return 0 and match an empty OpenSSL result.
    const size_t length = 16 * (rng() % 300);
    const auto data = randomBytes(rng, length);

    CipherState dec;
    setCipherKey(dec, cipherDecrypt, key.data(), iv.data());
    std::vector<uint8_t> out(length);
    ASSERT_EQ(decryptCbc(dec, data.data(), ptrdiff_t(length), out.data()), ptrdiff_t(length));
    ASSERT_EQ(out, opensslCbc(false, key, iv, data)) << "round " << round;

    CipherState enc;
    setCipherKey(enc, cipherEncrypt, key.data(), iv.data());
    // out is reused as the encryption output. encryptCbc must overwrite all of it for the
    // comparison with OpenSSL to hold.
    ASSERT_EQ(encryptCbc(enc, data.data(), ptrdiff_t(length), out.data()), ptrdiff_t(length));
    ASSERT_EQ(out, opensslCbc(true, key, iv, data)) << "round " << round;
  }
}
#endif

// Parameter false names the runs "Tables" and true names them "AesInstructions". These names
// appear as suffixes in each test's reported name.
INSTANTIATE_TEST_SUITE_P(Paths, AesPathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AesInstructions" : "Tables"; });

}  // namespace
}  // namespace yel
