// The built-in routines of the standard filter programs, as plain loops over the machine's memory.
// Every index is bounded by the block length, which each routine first checks against its limit
// (0x3C000 for the in-place routines, 0x1E000 for those that write the result after the block),
// so block and result stay below the global area. Register values a writer never produces are
// clipped: channel counts beyond the block length, a colour row width whose byte above lies
// outside the output area (it then predicts from the previous byte), a green position past the
// block.
#include "unpack/standard_filters.h"

#include <emmintrin.h>

#include "unpack/filter_memory.h"

namespace yel {

namespace {

constexpr uint32_t inPlaceLimit = maxFilterBlock;         // 0x3C000
constexpr uint32_t afterBlockLimit = maxFilterBlock / 2;  // 0x1E000: block and result fit
constexpr uint32_t x86AddressSpace = 0x1000000;

void setResultAddress(FilterMemory& memory, uint32_t address) {
  memory.setWord(FilterMemory::globalArea + filter_globals::resultAddress, address);
}

void x86Filter(uint8_t* mem, uint32_t size, uint32_t filePos, bool jumpsToo) {
  if (size >= inPlaceLimit) return;
  for (uint32_t pos = 0; pos + 4 < size;) {
    const uint8_t b = mem[pos++];
    if (b != 0xE8 && !(jumpsToo && b == 0xE9)) continue;
    const uint32_t here = pos + filePos;
    const uint32_t raw = FilterMemory::load32(mem + pos);
    const int32_t a = static_cast<int32_t>(raw);
    if (a < 0) {
      if (static_cast<int32_t>(raw + here) >= 0)
        FilterMemory::store32(mem + pos, raw + x86AddressSpace);
    } else if (raw < x86AddressSpace) {
      FilterMemory::store32(mem + pos, raw - here);
    }
    pos += 4;
  }
}

// Bit field of a 16-byte bundle: the little-endian word at byte bit / 8, from bit % 8 on.
uint32_t bundleField(const uint8_t* bundle, uint32_t bit, uint32_t bits) {
  return (FilterMemory::load32(bundle + bit / 8) >> (bit % 8)) & ((1u << bits) - 1);
}
void setBundleField(uint8_t* bundle, uint32_t bit, uint32_t bits, uint32_t value) {
  const uint32_t shift = bit % 8;
  const uint32_t mask = ((1u << bits) - 1) << shift;
  const uint32_t word = FilterMemory::load32(bundle + bit / 8);
  FilterMemory::store32(bundle + bit / 8, (word & ~mask) | ((value << shift) & mask));
}

void ia64Filter(uint8_t* mem, uint32_t size, uint32_t filePos) {
  // Bit i set: slot i of a bundle with this template (minus 16) may hold a branch.
  static constexpr uint8_t branchSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  if (size >= inPlaceLimit) return;
  uint32_t bundleNumber = filePos >> 4;
  for (uint32_t pos = 0; pos + 21 < size; pos += 16, ++bundleNumber) {
    uint8_t* bundle = mem + pos;
    const int32_t t = static_cast<int32_t>(bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    const uint32_t slots = branchSlots[t];
    for (uint32_t slot = 0; slot < 3; ++slot) {
      if ((slots & (1u << slot)) == 0) continue;
      const uint32_t start = slot * 41 + 5;
      if (bundleField(bundle, start + 37, 4) != 5) continue;
      const uint32_t target = bundleField(bundle, start + 13, 20);
      setBundleField(bundle, start + 13, 20, (target - bundleNumber) & 0xFFFFF);
    }
  }
}

void deltaFilter(uint8_t* mem, uint32_t size, uint32_t channels) {
  if (channels > size) channels = size;  // further channels have no bytes
  uint32_t src = 0;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint8_t prev = 0;
    for (uint32_t dst = size + ch; dst < 2 * size; dst += channels) {
      prev = static_cast<uint8_t>(prev - mem[src++]);
      mem[dst] = prev;
    }
  }
}

// Branch-free: on real pictures and sound the signs are as good as random.
inline uint32_t absDiff(int32_t a, int32_t b) {
  const int32_t d = a - b;
  const int32_t sign = d >> 31;
  return static_cast<uint32_t>((d ^ sign) - sign);
}

// The prediction of a byte from the one before it in its channel (a), the one above it (b) and
// the one before that (c): whichever of the three lies nearest to a + b - c, preferring a, then b.
inline uint32_t colourPrediction(int32_t a, int32_t b, int32_t c) {
  // |p - a|, |p - b|, |p - c| for p = a + b - c; the first does not wait for a.
  const uint32_t pa = absDiff(b, c), pb = absDiff(a, c), pc = absDiff(a + b, 2 * c);
  // Selections rather than branches, as above.
  int32_t predicted = pb <= pc ? b : c;
  predicted = pa <= pb && pa <= pc ? a : predicted;
  return static_cast<uint32_t>(predicted);
}

// The definition: the channels one after another, each byte predicted from the row above when
// that byte lies inside the output area.
void colourChannelsInTurn(uint8_t* mem, uint32_t size, int64_t width) {
  uint8_t* out = mem + size;
  uint32_t src = 0;
  for (uint32_t ch = 0; ch < 3; ++ch) {
    uint8_t prev = 0;
    for (uint32_t i = ch; i < size; i += 3) {
      uint32_t prediction = prev;
      const int64_t up = int64_t{i} - width;
      // The byte above must lie inside the output area (a row width of 3 or less, which no
      // writer produces, would put it at or after i, up to anywhere in the memory).
      if (up >= 3 && up < int64_t{size}) prediction = colourPrediction(prev, out[up], out[up - 3]);
      prev = static_cast<uint8_t>(prediction - mem[src++]);
      out[i] = prev;
    }
  }
}

// The same for a row width that is a positive multiple of 3, as every writer's is: the bytes
// above and before-above of a byte then belong to its own channel, so the three channels do not
// depend on each other and are decoded side by side, pixel by pixel (three independent chains of
// predictions instead of one).
void colourChannelsTogether(uint8_t* mem, uint32_t size, uint32_t width) {
  uint8_t* out = mem + size;
  const uint32_t count0 = (size + 2) / 3, count1 = (size + 1) / 3;
  const uint8_t* src[3] = {mem, mem + count0, mem + count0 + count1};
  uint32_t prev[3] = {};
  // Bytes up to the first with a byte above: predicted by the byte before them.
  const uint32_t firstAbove = width + 3 < size ? width + 3 : size;  // a multiple of 3
  uint32_t i = 0;
  for (; i < firstAbove; ++i) {
    const uint32_t ch = i % 3;
    prev[ch] = static_cast<uint8_t>(prev[ch] - *src[ch]++);
    out[i] = static_cast<uint8_t>(prev[ch]);
  }
  uint32_t a0 = prev[0], a1 = prev[1], a2 = prev[2];
  const uint8_t *s0 = src[0], *s1 = src[1], *s2 = src[2];
  for (; i + 3 <= size; i += 3) {
    const uint8_t* above = out + i - width;
    a0 = static_cast<uint8_t>(colourPrediction(a0, above[0], above[-3]) - *s0++);
    a1 = static_cast<uint8_t>(colourPrediction(a1, above[1], above[-2]) - *s1++);
    a2 = static_cast<uint8_t>(colourPrediction(a2, above[2], above[-1]) - *s2++);
    out[i] = static_cast<uint8_t>(a0);
    out[i + 1] = static_cast<uint8_t>(a1);
    out[i + 2] = static_cast<uint8_t>(a2);
  }
  if (i < size) {
    a0 = static_cast<uint8_t>(colourPrediction(a0, out[i - width], out[i - width - 3]) - *s0);
    out[i] = static_cast<uint8_t>(a0);
  }
  if (i + 1 < size) {
    a1 = static_cast<uint8_t>(colourPrediction(a1, out[i + 1 - width], out[i - width - 2]) - *s1);
    out[i + 1] = static_cast<uint8_t>(a1);
  }
}

void colourFilter(uint8_t* mem, uint32_t size, uint32_t r0, uint32_t greenStart) {
  const int64_t width = static_cast<int32_t>(r0 - 3);
  if (width > 0 && width % 3 == 0 && width < int64_t{size}) {
    colourChannelsTogether(mem, size, static_cast<uint32_t>(width));
  } else {
    colourChannelsInTurn(mem, size, width);
  }
  uint8_t* out = mem + size;
  for (uint64_t i = greenStart; i + 2 < size; i += 3) {
    out[i] = static_cast<uint8_t>(out[i] + out[i + 1]);
    out[i + 2] = static_cast<uint8_t>(out[i + 2] + out[i + 1]);
  }
}

// The error sums of the audio filter's seven predictors in 16-bit lanes: a term |d - r| is at most
// 1024 + 255 and a sum holds at most 32 terms (it restarts after every 32nd sample), which stays
// below 65536, so the lanes read as unsigned sums never wrap. The lanes hold the predictors
// r = d1, -d1, d2, -d2, d3, -d3, 0 in this order (lane 7 unused); the deltas d1, d2, d3 are kept
// in lanes 0-2 of `deltas_` and moved on with each sample as the scalar ones are.
class AudioErrors {
 public:
  // d1' = prevDelta, d2' = prevDelta - d1, d3' = d2; then adds |d - r| for each predictor r.
  void add(int32_t d, int32_t prevDelta) {
    const __m128i up = _mm_slli_epi64(deltas_, 16);  // lanes 1-3: d1, d2, d3
    const __m128i delta = _mm_shufflelo_epi16(_mm_cvtsi32_si128(prevDelta), 0xA0);  // pd, pd, 0, 0
    const __m128i lane1 = _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, 0);
    const __m128i lane2 = _mm_set_epi16(0, 0, 0, 0, 0, -1, 0, 0);
    deltas_ = _mm_add_epi16(_mm_sub_epi16(delta, _mm_and_si128(up, lane1)), _mm_and_si128(up, lane2));
    const __m128i refs = _mm_unpacklo_epi16(deltas_, _mm_sub_epi16(_mm_setzero_si128(), deltas_));
    const __m128i diff = _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(d)), refs);
    sums_ = _mm_add_epi16(sums_, _mm_max_epi16(diff, _mm_sub_epi16(_mm_setzero_si128(), diff)));
  }
  // The first of r = 0, d1, -d1, d2, -d2, d3, -d3 with the smallest sum (0 to 6); the sums
  // restart.
  uint32_t takeBest() {
    alignas(16) uint16_t sum[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(sum), sums_);
    sums_ = _mm_setzero_si128();
    uint32_t best = 0, bestSum = sum[6];
    for (uint32_t j = 1; j < 7; ++j) {
      if (sum[j - 1] < bestSum) {
        best = j;
        bestSum = sum[j - 1];
      }
    }
    return best;
  }

 private:
  __m128i deltas_ = _mm_setzero_si128();
  __m128i sums_ = _mm_setzero_si128();
};

// One channel of the audio filter: its bytes come from `src` in turn, each predicted from the
// channel's previous byte and deltas with weights adapted after every 32nd sample.
struct AudioChannel {
  const uint8_t* src = nullptr;
  uint32_t prevByte = 0;
  int32_t prevDelta = 0, d1 = 0, d2 = 0, d3 = 0;
  int32_t k[3] = {};  // weights of d1, d2, d3
  uint32_t n = 0;
  AudioErrors errors;

  uint8_t next() {
    d3 = d2;
    d2 = prevDelta - d1;
    d1 = prevDelta;
    uint32_t pred = 8 * prevByte + static_cast<uint32_t>(k[0] * d1) +
                    static_cast<uint32_t>(k[1] * d2) + static_cast<uint32_t>(k[2] * d3);
    pred = (pred >> 3) & 0xFF;
    const uint32_t cur = *src++;
    const uint8_t v = static_cast<uint8_t>(pred - cur);
    errors.add(static_cast<int8_t>(cur) * 8, prevDelta);
    prevDelta = static_cast<int8_t>(static_cast<uint8_t>(v - prevByte));
    prevByte = v;
    if (n++ % 32 == 0) adapt();
    return v;
  }
  // j = 1 to 6 moves weight (j - 1) / 2 down (odd j) or up (even j), within -17 to 16.
  void adapt() {
    const uint32_t best = errors.takeBest();
    if (best == 0) return;
    int32_t& weight = k[(best - 1) / 2];
    if (best % 2 == 1 && weight >= -16) --weight;
    if (best % 2 == 0 && weight < 16) ++weight;
  }
};

void audioFilter(uint8_t* mem, uint32_t size, uint32_t channels) {
  if (channels > size) channels = size;
  uint8_t* out = mem + size;
  const uint8_t* src = mem;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    AudioChannel channel;
    channel.src = src;
    for (uint32_t i = ch; i < size; i += channels) out[i] = channel.next();
    src = channel.src;
  }
}

// Returns the result length.
uint32_t textCaseFilter(uint8_t* mem, uint32_t size) {
  uint32_t src = 0, dst = size;
  while (src < size) {
    uint8_t b = mem[src++];
    if (b == 2) {
      b = mem[src++];  // at the block's end this is the first output byte's place
      if (b != 2) b = static_cast<uint8_t>(b - 32);
    }
    mem[dst++] = b;
  }
  return dst - size;
}

}  // namespace

void runStandardFilter(StandardFilter kind, FilterMemory& memory, const uint32_t* regs) {
  uint8_t* mem = memory.data();
  const uint32_t size = regs[4];
  const uint32_t filePos = regs[6];
  switch (kind) {
    case StandardFilter::x86Call:
    case StandardFilter::x86CallJump:
      x86Filter(mem, size, filePos, kind == StandardFilter::x86CallJump);
      break;
    case StandardFilter::ia64Branch:
      ia64Filter(mem, size, filePos);
      break;
    case StandardFilter::delta:
    case StandardFilter::colourImage:
    case StandardFilter::audio:
      // The result lies after the block, whether or not the block is short enough to filter.
      setResultAddress(memory, size);
      if (size >= afterBlockLimit) break;
      if (kind == StandardFilter::delta) {
        deltaFilter(mem, size, regs[0]);
      } else if (kind == StandardFilter::colourImage) {
        colourFilter(mem, size, regs[0], regs[1]);
      } else {
        audioFilter(mem, size, regs[0]);
      }
      break;
    case StandardFilter::textCase:
      if (size < afterBlockLimit) {
        const uint32_t length = textCaseFilter(mem, size);
        memory.setWord(FilterMemory::globalArea + filter_globals::resultSize, length);
        setResultAddress(memory, size);
      }
      break;
    default:
      break;
  }
}

}  // namespace yel
