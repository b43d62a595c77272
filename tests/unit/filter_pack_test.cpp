// The writer's filters: code bytes with the standard programs' fingerprints, the forward
// transforms, the choice of blocks, and the records in the packed stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypt/crc32.h"
#include "filter_fixtures.h"
#include "pack/filter_code.h"
#include "pack/filter_stage.h"
#include "pack/filter_transforms.h"
#include "unpack/standard_filters.h"

namespace yel {
namespace {

using pack::FilterBlock;
using pack::FilterStage;
using Bytes = std::vector<uint8_t>;

uint32_t crcOf(const Bytes& code) {
  return ~crc32Update(0xFFFFFFFFu, code.data(), static_cast<uint32_t>(code.size()));
}

TEST(FilterCode, EveryStandardProgramHasItsFingerprintAndCheckByte) {
  for (const StandardFilterFingerprint& row : standardFilterFingerprints) {
    const Bytes& code = pack::standardFilterCode(row.kind);
    SCOPED_TRACE(static_cast<int>(row.kind));
    ASSERT_EQ(code.size(), row.codeSize);
    EXPECT_EQ(crcOf(code), row.crc);
    EXPECT_EQ(code[0], filterCodeCheckByte(code.data(), row.codeSize));
  }
  EXPECT_TRUE(pack::standardFilterCode(StandardFilter::none).empty());
  EXPECT_TRUE(pack::standardFilterCode(static_cast<StandardFilter>(8)).empty());
}

TEST(FilterCode, SolvesForAnyCrcAndKeepsTheFixedBytes) {
  for (uint32_t target : {0u, 0xFFFFFFFFu, 0x12345678u, 0x80000001u}) {
    Bytes code(40);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7);
    const Bytes before = code;
    ASSERT_TRUE(pack::solveFilterCode(code, target, 5));
    EXPECT_EQ(crcOf(code), target);
    EXPECT_EQ(code[0], filterCodeCheckByte(code.data(), 40));
    EXPECT_TRUE(std::equal(before.begin() + 1, before.end() - 5, code.begin() + 1));
  }
  Bytes tooShort(4);
  EXPECT_FALSE(pack::solveFilterCode(tooShort, 1, 4));
}

}  // namespace
}  // namespace yel
