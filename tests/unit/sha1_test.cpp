// SHA-1: the FIPS 180 vectors through both compressions, streaming at every split point, the
// in-place change of the caller's data (checked against a schedule computed independently), and
// the wiping of the context and the work area.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt/cpu_features.h"
#include "crypt/sha1.h"
#include "cpu_path_test.h"

namespace yel {
namespace {

std::string hex(const uint32_t digest[5]) {
  char text[41];
  for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", digest[i]);
  return text;
}

std::string sha1Hex(const std::string& message, bool preserveInput) {
  std::vector<uint8_t> copy(message.begin(), message.end());
  Sha1Context context;
  sha1Init(context);
  sha1Update(context, copy.data(), copy.size(), preserveInput);
  uint32_t digest[5];
  sha1Final(context, digest, preserveInput);
  return hex(digest);
}

// Runs a test once with the portable compression and once with the SHA instructions.
class Sha1PathTest : public CpuPathTest<&CpuFeatures::sha> {};

TEST_P(Sha1PathTest, Fips180Vectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases)
    for (bool preserve : {true, false})
      EXPECT_EQ(sha1Hex(c.message, preserve), c.digest)
          << c.message.substr(0, 20) << " preserve " << preserve;
}

TEST_P(Sha1PathTest, StreamingAtEverySplitEqualsWhole) {
  std::mt19937 rng(7);
  std::vector<uint8_t> message(200);
  for (auto& b : message) b = uint8_t(rng());
  const std::string whole = sha1Hex(std::string(message.begin(), message.end()), true);
  for (size_t first = 0; first <= message.size(); ++first)
    for (size_t second = first; second <= message.size(); second += 13) {
      Sha1Context context;
      sha1Init(context);
      sha1Update(context, message.data(), first);
      sha1Update(context, message.data() + first, second - first);
      sha1Update(context, message.data() + second, message.size() - second);
      uint32_t digest[5];
      sha1Final(context, digest, true);
      ASSERT_EQ(hex(digest), whole) << first << "/" << second;
    }
}

// W0..W79 of a block, computed from the definition.
void messageSchedule(const uint8_t* block, uint32_t w[80]) {
  for (int t = 0; t < 16; ++t)
    w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
           uint32_t(block[4 * t + 2]) << 8 | block[4 * t + 3];
  for (int t = 16; t < 80; ++t) {
    const uint32_t v = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (v << 1) | (v >> 31);
  }
}

// With preserveInput clear, whole blocks taken from the caller's data end up holding W64..W79;
// bytes that pass through the context's buffer stay as they were. With it set nothing changes.
TEST_P(Sha1PathTest, InPlaceVariantLeavesScheduleInCallersBlocks) {
  std::mt19937 rng(11);
  for (size_t waiting : {0, 1, 37, 63}) {
    std::vector<uint8_t> data(64 * 3 + 10);
    for (auto& b : data) b = uint8_t(rng());
    const std::vector<uint8_t> original = data;

    std::vector<uint8_t> expected = original;
    const size_t firstBlock = 64 - waiting;
    // The first 64 - waiting bytes complete the context's buffer; the whole blocks after them are
    // compressed where they lie.
    for (size_t at = firstBlock; at + 64 <= data.size(); at += 64) {
      uint32_t w[80];
      messageSchedule(original.data() + at, w);
      std::memcpy(expected.data() + at, w + 64, 64);  // little-endian host
    }

    for (bool preserve : {false, true}) {
      std::vector<uint8_t> buffer = original;
      std::vector<uint8_t> prefix(waiting, 0x5A);
      Sha1Context context;
      sha1Init(context);
      sha1Update(context, prefix.data(), prefix.size(), preserve);
      sha1Update(context, buffer.data(), buffer.size(), preserve);
      uint32_t digest[5];
      sha1Final(context, digest, preserve);

      std::string message(prefix.begin(), prefix.end());
      message.append(original.begin(), original.end());
      EXPECT_EQ(hex(digest), sha1Hex(message, true)) << "waiting " << waiting;
      EXPECT_EQ(buffer, preserve ? original : expected) << "waiting " << waiting << " preserve " << preserve;
    }
  }
}

TEST_P(Sha1PathTest, FinalWipesContextAndWorkArea) {
  std::vector<uint8_t> data(150, 0xC3);
  Sha1Context context;
  sha1Init(context);
  sha1Update(context, data.data(), data.size(), true);
  uint32_t digest[5];
  sha1Final(context, digest, true);
  const Sha1Context zero{};
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
  const uint8_t zeroBlock[64] = {};
  EXPECT_EQ(std::memcmp(sha1WorkArea, zeroBlock, 64), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha1PathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ShaInstructions" : "Portable"; });

}  // namespace
}  // namespace yel
