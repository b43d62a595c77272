// Standard filter code bytes: see header.
//
// With the check byte filled in, the CRC-32 of the code is an affine function of the free bits
// over GF(2): flipping free bit j changes the CRC by a fixed 32-bit column c_j (flipping it also
// flips the same bit of the check byte, which is part of c_j). Gaussian elimination on those
// columns finds free bits that turn the CRC of the starting bytes into the wanted one.
#include "pack/filter_code.h"

#include <array>
#include <cstddef>

#include "crypt/crc32.h"

namespace yel::pack {

namespace {

uint32_t codeCrc(const std::vector<uint8_t>& code) {
  return ~crc32Update(0xFFFFFFFFu, code.data(), static_cast<uint32_t>(code.size()));
}

void setCheckByte(std::vector<uint8_t>& code) {
  code[0] = filterCodeCheckByte(code.data(), static_cast<uint32_t>(code.size()));
}

}  // namespace

bool solveFilterCode(std::vector<uint8_t>& code, uint32_t crc, uint32_t freeBytes) {
  const size_t size = code.size();
  if (freeBytes < 4 || size < freeBytes + 1 || freeBytes > 8) return false;
  const size_t firstFree = size - freeBytes;
  const uint32_t unknowns = freeBytes * 8;
  for (size_t i = firstFree; i < size; ++i) code[i] = 0;
  setCheckByte(code);
  const uint32_t baseCrc = codeCrc(code);

  // Column of each free bit; the row reduction records which unknowns it combines in `mix`.
  std::array<uint32_t, 64> column{};
  std::array<uint64_t, 64> mix{};
  for (uint32_t j = 0; j < unknowns; ++j) {
    std::vector<uint8_t> flipped = code;
    flipped[firstFree + j / 8] ^= static_cast<uint8_t>(1u << (j % 8));
    setCheckByte(flipped);
    column[j] = codeCrc(flipped) ^ baseCrc;
    mix[j] = uint64_t{1} << j;
  }
  // Reduce to one pivot per CRC bit; then combine the pivots that the wanted change needs.
  std::array<int, 32> pivotOf{};
  pivotOf.fill(-1);
  for (uint32_t j = 0; j < unknowns; ++j) {
    for (int bit = 31; bit >= 0 && column[j] != 0; --bit) {
      if ((column[j] >> bit & 1) == 0) continue;
      if (pivotOf[bit] < 0) {
        pivotOf[bit] = static_cast<int>(j);
        break;
      }
      column[j] ^= column[pivotOf[bit]];
      mix[j] ^= mix[pivotOf[bit]];
    }
  }
  uint32_t need = baseCrc ^ crc;
  uint64_t chosen = 0;
  for (int bit = 31; bit >= 0; --bit) {
    if ((need >> bit & 1) == 0) continue;
    if (pivotOf[bit] < 0) return false;
    need ^= column[pivotOf[bit]];
    chosen ^= mix[pivotOf[bit]];
  }
  for (uint32_t j = 0; j < unknowns; ++j) {
    if (chosen >> j & 1) code[firstFree + j / 8] ^= static_cast<uint8_t>(1u << (j % 8));
  }
  setCheckByte(code);
  return codeCrc(code) == crc;
}

const std::vector<uint8_t>& standardFilterCode(StandardFilter kind) {
  static const std::array<std::vector<uint8_t>, standardFilterKinds + 1> codes = [] {
    std::array<std::vector<uint8_t>, standardFilterKinds + 1> made;
    for (const StandardFilterFingerprint& row : standardFilterFingerprints) {
      std::vector<uint8_t>& code = made[static_cast<uint32_t>(row.kind)];
      // Fixed bytes: a simple pattern that differs per kind; should an unlucky pattern leave
      // the equations without a solution, the next one is tried.
      for (uint32_t seed = 1; seed < 256; ++seed) {
        code.assign(row.codeSize, 0);
        for (size_t i = 1; i < code.size(); ++i) {
          code[i] = static_cast<uint8_t>(i * 29 + seed * 131 + static_cast<uint32_t>(row.kind));
        }
        if (solveFilterCode(code, row.crc, 5)) break;
        code.clear();
      }
    }
    return made;
  }();
  const auto index = static_cast<uint32_t>(kind);
  static const std::vector<uint8_t> none;
  return index >= 1 && index <= standardFilterKinds ? codes[index] : none;
}

}  // namespace yel::pack
