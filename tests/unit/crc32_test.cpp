// CRC-32: the standard check value, chaining across any split and alignment, the table layout,
// and the fast paths (folding and slicing) against a bit-at-a-time reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "crypt/cpu_features.h"
#include "crypt/crc32.h"
#include "cpu_path_test.h"

namespace yel {
namespace {

// The definition, one bit at a time, sharing nothing with the code under test.
uint32_t referenceCrc(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Runs a test body once with every CRC path the processor offers.
class Crc32PathTest : public CpuPathTest<&CpuFeatures::pclmul> {};

TEST(Crc32Test, CountZeroBuildsTableAndKeepsValue) {
  std::memset(crcTable, 0, sizeof crcTable);  // as at process start
  EXPECT_EQ(crc32Update(0x12345678u, nullptr, 0), 0x12345678u);
  EXPECT_NE(crcTable[1], 0u);
  // Entry i is the remainder of the byte value i; spot rows of the well-known table.
  EXPECT_EQ(crcTable[0], 0u);
  EXPECT_EQ(crcTable[1], 0x77073096u);
  EXPECT_EQ(crcTable[255], 0x2D02EF8Du);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t b = uint8_t(i);
    ASSERT_EQ(crcTable[i], referenceCrc(0, &b, 1)) << i;
  }
}

TEST_P(Crc32PathTest, CheckValueOfDigits) {
  const char digits[] = "123456789";
  EXPECT_EQ(~crc32Update(0xFFFFFFFFu, digits, 9), 0xCBF43926u);
}

TEST_P(Crc32PathTest, MatchesReferenceForManyLengthsAndAlignments) {
  const std::vector<uint8_t> data = randomBytes(70000, 1);
  const size_t lengths[] = {0,  1,  7,   8,   9,   15,  16,  17,   31,   63,    64,   65,
                            79, 80, 127, 128, 129, 191, 255, 256,  1000, 4095,  4096, 4097,
                            65535, 65536, 69990};
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t n : lengths)
      for (uint32_t start : {0xFFFFFFFFu, 0u, 0xA5A5A5A5u})
        ASSERT_EQ(crc32Update(start, data.data() + offset, uint32_t(n)),
                  referenceCrc(start, data.data() + offset, n))
            << "offset " << offset << " length " << n << " start " << start;
}

TEST_P(Crc32PathTest, ChainedPiecesEqualOneCall) {
  const std::vector<uint8_t> data = randomBytes(20000, 2);
  const uint32_t whole = crc32Update(0xFFFFFFFFu, data.data(), uint32_t(data.size()));
  for (size_t piece : {1, 3, 7, 8, 9, 63, 64, 65, 100, 4096, 12345}) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t pos = 0; pos < data.size(); pos += piece) {
      const size_t n = std::min(piece, data.size() - pos);
      crc = crc32Update(crc, data.data() + pos, uint32_t(n));
    }
    EXPECT_EQ(crc, whole) << "pieces of " << piece;
  }
}

// Runs of bytes that make the folding accumulators carry extreme values.
TEST_P(Crc32PathTest, UniformPatterns) {
  for (uint8_t fill : {0x00, 0xFF, 0x80, 0x01}) {
    std::vector<uint8_t> data(1000, fill);
    for (uint32_t start : {0u, 0xFFFFFFFFu})
      EXPECT_EQ(crc32Update(start, data.data(), 1000), referenceCrc(start, data.data(), 1000))
          << int(fill);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32PathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Folding" : "Slicing"; });

}  // namespace
}  // namespace yel
