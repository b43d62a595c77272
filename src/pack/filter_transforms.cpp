// Forward filter transforms: see header.
#include "pack/filter_transforms.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace yel::pack {

namespace {

constexpr int64_t x86AddressSpace = 0x1000000;

uint32_t load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The reader turns a stored operand `a` back by: a < 0 with a + here >= 0 -> a + 16 MiB;
// 0 <= a < 16 MiB -> a - here; anything else stays. Its inverse splits the relative operands
// into four ranges.
int32_t x86Absolute(int32_t relative, uint32_t here) {
  const int64_t r = relative;
  const int64_t h = static_cast<int32_t>(here);
  if (h < 0) return relative;  // positions past 2 GiB are left alone by the planner
  if (r < -h || r >= x86AddressSpace) return relative;
  if (r < x86AddressSpace - h) return static_cast<int32_t>(r + h);
  return static_cast<int32_t>(r - x86AddressSpace);
}

}  // namespace

void x86Encode(uint8_t* data, uint32_t size, uint32_t filePos, bool jumpsToo) {
  for (uint32_t pos = 0; pos + 4 < size;) {
    const uint8_t b = data[pos++];
    if (b != 0xE8 && !(jumpsToo && b == 0xE9)) continue;
    const uint32_t here = pos + filePos;
    const auto relative = static_cast<int32_t>(load32(data + pos));
    store32(data + pos, static_cast<uint32_t>(x86Absolute(relative, here)));
    pos += 4;
  }
}

void deltaEncode(const uint8_t* in, uint32_t size, uint32_t channels, uint8_t* out) {
  uint32_t dst = 0;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint8_t prev = 0;
    for (uint32_t i = ch; i < size; i += channels) {
      out[dst++] = static_cast<uint8_t>(prev - in[i]);
      prev = in[i];
    }
  }
}

void imageEncode(const uint8_t* in, uint32_t size, uint32_t stride, uint32_t greenStart,
                 uint8_t* __restrict work, uint8_t* __restrict out) {
  // The reader adds green back to red and blue last: take it away first.
  std::memcpy(out, in, size);
  for (uint64_t i = greenStart; i + 2 < size; i += 3) {
    out[i] = static_cast<uint8_t>(out[i] - out[i + 1]);
    out[i + 2] = static_cast<uint8_t>(out[i + 2] - out[i + 1]);
  }
  // Each byte's residue in place order, then the residues channel after channel. Until a byte has
  // one above it and one above to the left, it is predicted by the byte before in its channel.
  const auto first = static_cast<uint32_t>(std::min<uint64_t>(size, uint64_t{stride} + 3));
  for (uint32_t i = 0; i < std::min(first, 3u); ++i) work[i] = static_cast<uint8_t>(-out[i]);
  for (uint32_t i = 3; i < first; ++i) work[i] = static_cast<uint8_t>(out[i - 3] - out[i]);
  // Then by the one of left, above and above left nearest to left + above - above left, chosen
  // without branches (in vectors where the compiler can).
  const uint8_t* cur = out + first;
  const uint8_t* left = cur - 3;
  const uint8_t* above = cur - stride;
  const uint8_t* aboveLeft = above - 3;
  uint8_t* residue = work + first;
  for (size_t k = 0, n = size - first; k < n; ++k) {
    const int a = left[k], b = above[k], c = aboveLeft[k];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int bOrC = pb <= pc ? b : c;
    const int predicted = (pa <= pb) & (pa <= pc) ? a : bOrC;
    residue[k] = static_cast<uint8_t>(predicted - cur[k]);
  }
  uint32_t dst = 0;
  for (uint32_t ch = 0; ch < 3; ++ch) {
    for (uint32_t i = ch; i < size; i += 3) out[dst++] = work[i];
  }
}

void audioEncode(const uint8_t* in, uint32_t size, uint32_t channels, uint8_t* out) {
  uint32_t dst = 0;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint32_t prevByte = 0;
    int32_t prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    for (uint32_t i = ch, n = 0; i < size; i += channels, ++n) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      const uint32_t predicted =
          static_cast<uint32_t>(8 * static_cast<int32_t>(prevByte) + k1 * d1 + k2 * d2 + k3 * d3) >>
              3 &
          0xFF;
      const uint32_t v = in[i];
      const auto cur = static_cast<uint8_t>(predicted - v);
      out[dst++] = cur;
      prevDelta = static_cast<int8_t>(static_cast<uint8_t>(v - prevByte));
      prevByte = v;
      const int32_t d = static_cast<int8_t>(cur) * 8;
      dif[0] += static_cast<uint32_t>(std::abs(d));
      dif[1] += static_cast<uint32_t>(std::abs(d - d1));
      dif[2] += static_cast<uint32_t>(std::abs(d + d1));
      dif[3] += static_cast<uint32_t>(std::abs(d - d2));
      dif[4] += static_cast<uint32_t>(std::abs(d + d2));
      dif[5] += static_cast<uint32_t>(std::abs(d - d3));
      dif[6] += static_cast<uint32_t>(std::abs(d + d3));
      if (n % 32 != 0) continue;
      uint32_t best = 0;
      for (uint32_t j = 1; j < 7; ++j) {
        if (dif[j] < dif[best]) best = j;
      }
      std::memset(dif, 0, sizeof(dif));
      switch (best) {
        case 1: if (k1 >= -16) --k1; break;
        case 2: if (k1 < 16) ++k1; break;
        case 3: if (k2 >= -16) --k2; break;
        case 4: if (k2 < 16) ++k2; break;
        case 5: if (k3 >= -16) --k3; break;
        case 6: if (k3 < 16) ++k3; break;
        default: break;
      }
    }
  }
}

}  // namespace yel::pack
