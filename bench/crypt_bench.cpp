// Checksum and cipher benchmarks against zlib and OpenSSL.
// The low-level SHA-1 calls are deprecated in OpenSSL 3 but are the fastest anchor.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crypt/aes.h"
#include "crypt/cpu_features.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "crypt/sha1.h"
#include "harness.h"
#include "oracle/openssl_key_derivation.h"

namespace {

// The fixed seed makes every call, and both sides of each comparison, work on identical bytes.
std::vector<uint8_t> randomBuffer(size_t size) {
  std::mt19937_64 rng(42);
  std::vector<uint8_t> v(size);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

constexpr size_t bufferSize = 1 << 20;  // 1 MiB: in the L2/L3 caches, so the code is measured

YEL_BENCHMARK(crc32) {
  const std::vector<uint8_t> data = randomBuffer(bufferSize);
  // volatile and the chained CRC value keep the compiler from dropping calls whose results would
  // otherwise go unused.
  volatile uint32_t sink = 0;
  const bench::Figure zlib = bench::rate(
      [&] { sink = uint32_t(::crc32(sink, data.data(), uInt(data.size()))); }, double(data.size()));
  const bench::Figure ours = bench::rate(
      [&] { sink = yel::crc32Update(sink, data.data(), uint32_t(data.size())); }, double(data.size()));
  bench::report("CRC-32 1 MiB", "zlib crc32", ours, zlib, bench::Goal::atLeast(1.0));

  yel::CpuFeatures noPclmul = yel::cpuFeatures();
  noPclmul.pclmul = false;
  // PCLMUL is masked so the table-driven path is measured. Features must be reset right after, or
  // every later benchmark would run without PCLMUL.
  yel::restrictCpuFeatures(noPclmul);
  const bench::Figure sliced = bench::rate(
      [&] { sink = yel::crc32Update(sink, data.data(), uint32_t(data.size())); }, double(data.size()));
  yel::resetCpuFeatures();
  bench::report("CRC-32 1 MiB, slicing by 8 (no PCLMUL)", "zlib crc32", sliced, zlib,
                bench::Goal::none());

  // Short pieces, as header checks and small reads use it.
  const bench::Figure zlibSmall = bench::rate([&] {
    // This makes 1024 pieces of 40 bytes, or 40,960 bytes per call, which matches the bytesPerCall
    // given to rate.
    for (size_t i = 0; i + 40 <= 40 * 1024; i += 40) sink = uint32_t(::crc32(sink, data.data() + i, 40));
  }, 40.0 * 1024);
  const bench::Figure oursSmall = bench::rate([&] {
    for (size_t i = 0; i + 40 <= 40 * 1024; i += 40) sink = yel::crc32Update(sink, data.data() + i, 40);
  }, 40.0 * 1024);
  bench::report("CRC-32 in 40-byte pieces", "zlib crc32", oursSmall, zlibSmall, bench::Goal::none());
}

// OpenSSL's CPU capability masks (OPENSSL_ia32cap): bit 57 of the first word is AES-NI (CPUID.1
// ECX bit 25), bit 41 SSSE3 (which its bit-sliced and vector-permute AES need); bit 29 of the
// second word is the SHA extensions (CPUID.7 EBX bit 29).
const char* const opensslWithoutAesNi = "OPENSSL_ia32cap=~0x200000000000000";
const char* const opensslWithoutAesNiOrSsse3 = "OPENSSL_ia32cap=~0x200020000000000";
const char* const opensslWithoutSha = "OPENSSL_ia32cap=~0x0:~0x20000000";

// The key, IV and salt are fixed so that our code and OpenSSL process identical inputs.
const uint8_t benchKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                              0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t benchIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint8_t benchSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

bench::Figure opensslCbcDecrypt() {
  const std::vector<uint8_t> data = randomBuffer(bufferSize);
  // There is room for one extra cipher block beyond the input, as EVP_DecryptUpdate may require.
  std::vector<uint8_t> out(bufferSize + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const bench::Figure f = bench::rate([&] {
    int n = 0;
    // The context is re-initialised on every call, so each call starts again from benchIv. Padding
    // is turned off because the 1 MiB input is a whole number of 16-byte blocks and no final call
    // is made.
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, benchKey, benchIv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
  }, double(bufferSize));
  EVP_CIPHER_CTX_free(ctx);
  return f;
}

// Registered as an anchor so that childAnchor can rerun it in a child process whose environment
// sets OPENSSL_ia32cap. OpenSSL reads that variable at startup, so it cannot be changed inside
// this process.
YEL_BENCH_ANCHOR(opensslCbcDecrypt) { return opensslCbcDecrypt(); }

// The hardware flag only allows or masks AES. The cipher state is keyed once, outside the timed
// loop, and features are reset before returning so later benchmarks are not restricted.
bench::Figure ourCbcDecrypt(bool hardware) {
  yel::CpuFeatures allowed = yel::cpuFeatures();
  allowed.aes = hardware;
  yel::restrictCpuFeatures(allowed);
  const std::vector<uint8_t> data = randomBuffer(bufferSize);
  std::vector<uint8_t> out(bufferSize);
  yel::CipherState state;
  yel::setCipherKey(state, yel::cipherDecrypt, benchKey, benchIv);
  const bench::Figure f = bench::rate(
      [&] { yel::decryptCbc(state, data.data(), ptrdiff_t(data.size()), out.data()); }, double(bufferSize));
  yel::resetCpuFeatures();
  return f;
}

YEL_BENCHMARK(aesCbcDecrypt) {
  // The table version is measured once and compared with two OpenSSL anchors that have different
  // features masked. The AES-NI pair only runs where the CPU has AES.
  const bench::Figure tables = ourCbcDecrypt(false);
  bench::report("AES-128-CBC decrypt 1 MiB, tables", "OpenSSL without AES-NI",
                tables, bench::childAnchor("opensslCbcDecrypt", opensslWithoutAesNi),
                bench::Goal::atLeast(0.5));
  bench::report("AES-128-CBC decrypt 1 MiB, tables", "OpenSSL without AES-NI, SSSE3",
                tables, bench::childAnchor("opensslCbcDecrypt", opensslWithoutAesNiOrSsse3),
                bench::Goal::none());
  if (yel::cpuFeatures().aes)
    bench::report("AES-128-CBC decrypt 1 MiB, AES-NI", "OpenSSL with AES-NI", ourCbcDecrypt(true),
                  opensslCbcDecrypt(), bench::Goal::atLeast(0.3));
}

bench::Figure opensslSha1() {
  const std::vector<uint8_t> data = randomBuffer(bufferSize);
  uint8_t digest[20];
  return bench::rate([&] { SHA1(data.data(), data.size(), digest); }, double(bufferSize));
}

YEL_BENCH_ANCHOR(opensslSha1) { return opensslSha1(); }

// Each call builds a fresh context, so every round hashes the full 1 MiB from scratch.
bench::Figure ourSha1(bool hardware) {
  yel::CpuFeatures allowed = yel::cpuFeatures();
  allowed.sha = hardware;
  yel::restrictCpuFeatures(allowed);
  const std::vector<uint8_t> data = randomBuffer(bufferSize);
  uint32_t digest[5];
  const bench::Figure f = bench::rate([&] {
    yel::Sha1Context context;
    yel::sha1Init(context);
    yel::sha1Update(context, data.data(), data.size());
    yel::sha1Final(context, digest, true);
  }, double(bufferSize));
  yel::resetCpuFeatures();
  return f;
}

YEL_BENCHMARK(sha1) {
  // The hardware comparison only runs on CPUs with the SHA extensions. The portable one always
  // runs, against OpenSSL with those extensions masked in a child process.
  if (yel::cpuFeatures().sha)
    bench::report("SHA-1 1 MiB, SHA instructions", "OpenSSL SHA1", ourSha1(true), opensslSha1(),
                  bench::Goal::none());
  bench::report("SHA-1 1 MiB, portable", "OpenSSL SHA1 without SHA-NI", ourSha1(false),
                bench::childAnchor("opensslSha1", opensslWithoutSha), bench::Goal::none());
}

// One derivation as an archive with an 8-character password and a salt needs it.
bench::Figure opensslKeyDerivation() {
  uint8_t key[16], iv[16];
  // timePerCall reports milliseconds, so report turns the pair into OpenSSL's time over ours. The
  // oracle takes the password as a UTF-16 literal, while ours takes a narrow one.
  return bench::timePerCall([&] { oracle::deriveKey(u"password", benchSalt, true, key, iv); });
}

YEL_BENCH_ANCHOR(opensslKeyDerivation) { return opensslKeyDerivation(); }

bench::Figure ourKeyDerivation(bool hardware) {
  yel::CpuFeatures allowed = yel::cpuFeatures();
  allowed.sha = hardware;
  yel::restrictCpuFeatures(allowed);
  uint8_t key[16], iv[16];
  const bench::Figure f = bench::timePerCall([&] { yel::deriveKey("password", benchSalt, true, key, iv); });
  yel::resetCpuFeatures();
  return f;
}

YEL_BENCHMARK(keyDerivation) {
  // The goal is at most 1.5 times OpenSSL's time, a speed ratio of at least 1/1.5.
  if (yel::cpuFeatures().sha)
    bench::report("key derivation, SHA instructions", "same on OpenSSL SHA1", ourKeyDerivation(true),
                  opensslKeyDerivation(), bench::Goal::atLeast(1 / 1.5));
  // This runs on every CPU, with SHA masked on both sides: on ours through restrictCpuFeatures, on
  // OpenSSL through the child's environment.
  bench::report("key derivation, portable", "same on OpenSSL without SHA-NI", ourKeyDerivation(false),
                bench::childAnchor("opensslKeyDerivation", opensslWithoutSha),
                bench::Goal::atLeast(1 / 1.5));
}

}  // namespace
