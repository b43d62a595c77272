// Checksum and cipher benchmarks against zlib and OpenSSL.
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crypt/cpu_features.h"
#include "crypt/crc32.h"
#include "harness.h"

namespace {

std::vector<uint8_t> randomBuffer(size_t size) {
  std::mt19937_64 rng(42);
  std::vector<uint8_t> v(size);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

constexpr size_t bufferSize = 1 << 20;  // 1 MiB: in the L2/L3 caches, so the code is measured

YEL_BENCHMARK(crc32) {
  const std::vector<uint8_t> data = randomBuffer(bufferSize);
  volatile uint32_t sink = 0;
  const bench::Figure zlib = bench::rate(
      [&] { sink = uint32_t(::crc32(sink, data.data(), uInt(data.size()))); }, double(data.size()));
  const bench::Figure ours = bench::rate(
      [&] { sink = yel::crc32Update(sink, data.data(), uint32_t(data.size())); }, double(data.size()));
  bench::report("CRC-32 1 MiB", "zlib crc32", ours, zlib, bench::Goal::atLeast(1.0));

  yel::CpuFeatures noPclmul = yel::cpuFeatures();
  noPclmul.pclmul = false;
  yel::restrictCpuFeatures(noPclmul);
  const bench::Figure sliced = bench::rate(
      [&] { sink = yel::crc32Update(sink, data.data(), uint32_t(data.size())); }, double(data.size()));
  yel::resetCpuFeatures();
  bench::report("CRC-32 1 MiB, slicing by 8 (no PCLMUL)", "zlib crc32", sliced, zlib,
                bench::Goal::none());

  // Short pieces, as header checks and small reads use it.
  const bench::Figure zlibSmall = bench::rate([&] {
    for (size_t i = 0; i + 40 <= 40 * 1024; i += 40) sink = uint32_t(::crc32(sink, data.data() + i, 40));
  }, 40.0 * 1024);
  const bench::Figure oursSmall = bench::rate([&] {
    for (size_t i = 0; i + 40 <= 40 * 1024; i += 40) sink = yel::crc32Update(sink, data.data() + i, 40);
  }, 40.0 * 1024);
  bench::report("CRC-32 in 40-byte pieces", "zlib crc32", oursSmall, zlibSmall, bench::Goal::none());
}

}  // namespace
