// The built-in routines of the standard filter programs, as plain loops over the machine's memory.
// Every index is bounded by the block length, which each routine first checks against its limit
// (0x3C000 for the in-place routines, 0x1E000 for those that write the result after the block),
// so block and result stay below the global area. Register values a writer never produces are
// clipped: channel counts beyond the block length, a colour row width whose byte above lies
// outside the output area (it then predicts from the previous byte), a green position past the
// block.
#include "unpack/standard_filters.h"

#include <emmintrin.h>

#include <bit>
#include <utility>

#include "unpack/filter_memory.h"

namespace yel {

namespace {

constexpr uint32_t inPlaceLimit = maxFilterBlock;         // 0x3C000
constexpr uint32_t afterBlockLimit = maxFilterBlock / 2;  // 0x1E000: block and result fit
constexpr uint32_t x86AddressSpace = 0x1000000;

void setResultAddress(FilterMemory& memory, uint32_t address) {
  memory.setWord(FilterMemory::globalArea + filter_globals::resultAddress, address);
}

// The first position from `pos` below `end` that holds an E8 byte (or E9 with `jumpsToo`), or
// `end`. Reads 16 bytes at a time, up to 15 past `end`: the caller's bytes lie well inside the
// memory.
uint32_t nextX86Opcode(const uint8_t* mem, uint32_t pos, uint32_t end, bool jumpsToo) {
  const __m128i call = _mm_set1_epi8(static_cast<char>(0xE8));
  // With jumps, E8 and E9 alike once bit 0 is cleared.
  const __m128i ignored = _mm_set1_epi8(static_cast<char>(jumpsToo ? 0xFE : 0xFF));
  for (; pos < end; pos += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + pos));
    const auto hits = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, ignored), call)));
    if (hits != 0) {
      const uint32_t at = pos + static_cast<uint32_t>(std::countr_zero(hits));
      return at < end ? at : end;
    }
  }
  return end;
}

void x86Filter(uint8_t* mem, uint32_t size, uint32_t filePos, bool jumpsToo) {
  if (size >= inPlaceLimit || size <= 4) return;
  const uint32_t end = size - 4;  // an opcode needs its four operand bytes inside the block
  for (uint32_t pos = nextX86Opcode(mem, 0, end, jumpsToo); pos < end;
       pos = nextX86Opcode(mem, pos, end, jumpsToo)) {
    ++pos;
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

// The audio filter, four channels side by side in the 16-bit lanes of one vector (lanes 4-7 repeat
// lanes 0-3). With q the change of a channel's byte from one sample to the next (a signed byte)
// the channel's deltas are d1 = q[t-1], d2 = q[t-1] - q[t-2], d3 = q[t-2] - q[t-3], so the sample
// t comes out as
//   q[t] = (a * q[t-1] + b * q[t-2] + c * q[t-3] - 8 * cur) / 8, as a signed byte (bits 3-10),
//   byte[t] = byte[t-1] + q[t],
// with a = k1 + k2, b = k3 - k2, c = -k3 and cur the input byte: the previous byte drops out of
// the prediction. Bits 3-10 of the sum are bits 8-15 of it shifted left by 5, which 16-bit lanes
// hold whatever the higher bits are, so the weights enter the products shifted by 5 and the
// chain from one q to the next is one multiplication, one addition and one shift.
//
// The error sums of a predictor r hold |d - r| for d = 8 * cur as a signed byte: at most
// 1024 + 255 per sample and 32 samples (they restart after every 32nd), below 65536, so the lanes
// read as unsigned sums never wrap. Sum vector 0 holds r = 0 (twice); vectors 1 to 3 hold
// r = d1, d2, d3 in lanes 0-3 and r = -d1, -d2, -d3 in lanes 4-7.
class AudioLanes {
 public:
  static constexpr uint32_t maxLanes = 4;
  static constexpr uint32_t adaptPeriod = 32;

  // Decodes `count` samples from step `t` on; `in[l]` holds lane l's input bytes in turn and
  // `out` the place of lane 0's byte of step t. `stride` is the distance of the next step's bytes;
  // each step writes `lanes` bytes, the last one `lastLanes`.
  void run(const uint8_t* const in[maxLanes], uint32_t t, uint32_t count, uint8_t* out,
           uint32_t stride, uint32_t lanes, uint32_t lastLanes) {
    while (count > 0) {
      __m128i steps[2];
      loadSteps(in, t, steps);
      if (count >= chunk && lanes == maxLanes && (count > chunk || lastLanes == maxLanes)) {
        runChunk(steps, out, stride, std::make_index_sequence<chunk>());
        out += chunk * stride;
        t += chunk;
        count -= chunk;
        continue;
      }
      const uint32_t n = count < chunk ? count : chunk;
      for (uint32_t s = 0; s < n; ++s) {
        const __m128i bytes = step(inputOf(steps, s));
        storeBytes(out, bytes, count == 1 ? lastLanes : lanes);
        out += stride;
        --count;
      }
      t += n;
    }
  }

  // After the samples of a period: the weights move by the predictor with the smallest sum.
  void adapt() {
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));  // unsigned to signed order
    const __m128i s0 = _mm_xor_si128(sums_[0], bias), s1 = _mm_xor_si128(sums_[1], bias);
    const __m128i s2 = _mm_xor_si128(sums_[2], bias), s3 = _mm_xor_si128(sums_[3], bias);
    // Candidates 1 to 6 in lanes 0-3, in order; the first smallest wins.
    const __m128i candidates[6] = {s1, _mm_shuffle_epi32(s1, 0xEE), s2,
                                   _mm_shuffle_epi32(s2, 0xEE), s3, _mm_shuffle_epi32(s3, 0xEE)};
    __m128i best = s0, index = _mm_setzero_si128();
    for (int16_t j = 1; j <= 6; ++j) {
      const __m128i c = candidates[j - 1];
      const __m128i smaller = _mm_cmpgt_epi16(best, c);
      best = _mm_min_epi16(best, c);
      index = _mm_or_si128(_mm_andnot_si128(smaller, index),
                           _mm_and_si128(smaller, _mm_set1_epi16(j)));
    }
    index = _mm_shuffle_epi32(index, 0x44);
    for (__m128i& sum : sums_) sum = _mm_setzero_si128();
    // Predictor 2w + 1 moves weight w down (not below -17), 2w + 2 moves it up (not above 16).
    for (int16_t w = 0; w < 3; ++w) {
      __m128i& k = weights_[w];
      const __m128i down = _mm_and_si128(_mm_cmpeq_epi16(index, _mm_set1_epi16(2 * w + 1)),
                                         _mm_cmpgt_epi16(k, _mm_set1_epi16(-17)));
      const __m128i up = _mm_and_si128(_mm_cmpeq_epi16(index, _mm_set1_epi16(2 * w + 2)),
                                       _mm_cmpgt_epi16(_mm_set1_epi16(16), k));
      k = _mm_sub_epi16(_mm_add_epi16(k, down), up);  // the masks are -1
    }
    a_ = _mm_slli_epi16(_mm_add_epi16(weights_[0], weights_[1]), 5);
    b_ = _mm_slli_epi16(_mm_sub_epi16(weights_[2], weights_[1]), 5);
    c_ = _mm_slli_epi16(_mm_sub_epi16(_mm_setzero_si128(), weights_[2]), 5);
  }

 private:
  static constexpr uint32_t chunk = 8;  // steps whose input bytes are read together

  // The input bytes of eight steps from step t, lane by lane: step s in bytes 4s to 4s + 3 of
  // steps[s / 4].
  static void loadSteps(const uint8_t* const in[maxLanes], uint32_t t, __m128i steps[2]) {
    const __m128i b01 = _mm_unpacklo_epi8(load64(in[0] + t), load64(in[1] + t));
    const __m128i b23 = _mm_unpacklo_epi8(load64(in[2] + t), load64(in[3] + t));
    steps[0] = _mm_unpacklo_epi16(b01, b23);
    steps[1] = _mm_unpackhi_epi16(b01, b23);
  }
  static __m128i load64(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
  // cur << 8 of step s in lanes 0-3 and again in lanes 4-7.
  static __m128i inputOf(const __m128i steps[2], uint32_t s) {
    const __m128i& four = steps[s / 4];
    const __m128i pair = (s & 2) == 0 ? _mm_unpacklo_epi8(_mm_setzero_si128(), four)
                                      : _mm_unpackhi_epi8(_mm_setzero_si128(), four);
    return (s & 1) == 0 ? _mm_shuffle_epi32(pair, 0x44) : _mm_shuffle_epi32(pair, 0xEE);
  }
  // Eight steps of four lanes each.
  template <size_t... S>
  void runChunk(const __m128i steps[2], uint8_t* out, uint32_t stride, std::index_sequence<S...>) {
    (_mm_storeu_si32(out + S * stride, step(inputOf(steps, S))), ...);
  }
  // Lanes 0 to count - 1 of `bytes`.
  static void storeBytes(uint8_t* out, __m128i bytes, uint32_t count) {
    const auto word = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    for (uint32_t l = 0; l < count; ++l) out[l] = static_cast<uint8_t>(word >> (8 * l));
  }

  // One sample of each lane from cur << 8; returns the lanes' output bytes (lanes 0-3).
  __m128i step(__m128i cur) {
    const __m128i older = _mm_add_epi16(_mm_mullo_epi16(b_, q2_), _mm_mullo_epi16(c_, q3_));
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a_, q1_), _mm_sub_epi16(older, cur));
    const __m128i q = _mm_srai_epi16(sum, 8);

    // The error sums of this sample: d1 = q1, d2 = q1 - q2, d3 = q2 - q3 (the previous d2),
    // negated in lanes 4-7.
    const __m128i d = _mm_srai_epi16(cur, 5);
    const __m128i d2 = _mm_sub_epi16(signedQ1_, signedQ2_);
    sums_[0] = _mm_add_epi16(sums_[0], absolute(d));
    sums_[1] = _mm_add_epi16(sums_[1], absolute(_mm_sub_epi16(d, signedQ1_)));
    sums_[2] = _mm_add_epi16(sums_[2], absolute(_mm_sub_epi16(d, d2)));
    sums_[3] = _mm_add_epi16(sums_[3], absolute(_mm_sub_epi16(d, signedD3_)));

    q3_ = q2_;
    q2_ = q1_;
    q1_ = q;
    signedD3_ = d2;
    signedQ2_ = signedQ1_;
    signedQ1_ = _mm_mullo_epi16(q, _mm_set_epi16(-1, -1, -1, -1, 1, 1, 1, 1));
    // q is a signed byte, so the packing is exact; the bytes add up modulo 256.
    bytes_ = _mm_add_epi8(bytes_, _mm_packs_epi16(q, q));
    return bytes_;
  }
  static __m128i absolute(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
  }

  __m128i q1_ = _mm_setzero_si128(), q2_ = _mm_setzero_si128(), q3_ = _mm_setzero_si128();
  __m128i signedQ1_ = _mm_setzero_si128(), signedQ2_ = _mm_setzero_si128();
  __m128i signedD3_ = _mm_setzero_si128();
  __m128i a_ = _mm_setzero_si128(), b_ = _mm_setzero_si128(), c_ = _mm_setzero_si128();
  __m128i weights_[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  __m128i sums_[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128()};
  __m128i bytes_ = _mm_setzero_si128();
};

// The number of samples of channel `ch`: the lowest channels have one more when the block length
// is not a multiple of the channel count.
inline uint32_t audioSamples(uint32_t size, uint32_t channels, uint32_t ch) {
  return (size - ch + channels - 1) / channels;
}

// Channels first to first + lanes - 1 (lanes 2 to 4) side by side in vector lanes; their input
// bytes start at `src`, channel after channel, and `out` is the place of the first one's first
// byte.
void audioChannelGroup(uint8_t* out, uint32_t size, uint32_t channels, uint32_t first,
                       uint32_t lanes, const uint8_t* src) {
  const uint32_t samples = audioSamples(size, channels, first);
  const uint8_t* in[AudioLanes::maxLanes];
  uint32_t lastLanes = 0;  // lanes with a sample in the last step
  for (uint32_t l = 0; l < AudioLanes::maxLanes; ++l) {
    // Lanes beyond the group repeat the first channel; their bytes are not written.
    in[l] = l < lanes ? src : in[0];
    if (l >= lanes) continue;
    const uint32_t count = audioSamples(size, channels, first + l);
    if (count == samples) ++lastLanes;
    src += count;
  }
  AudioLanes state;
  // The weights move after the first sample and after every 32nd one from there on.
  for (uint32_t t = 0; t < samples;) {
    const uint32_t period = t == 0 ? 1 : AudioLanes::adaptPeriod;
    const uint32_t count = samples - t < period ? samples - t : period;
    const bool last = t + count == samples;
    state.run(in, t, count, out + t * channels, channels, lanes, last ? lastLanes : lanes);
    t += count;
    if (!last) state.adapt();
  }
}

// One channel of the audio filter in scalar registers, for a channel left over by the groups of
// AudioLanes. The chain is the one of AudioLanes with the weights shifted by 21, so that bits 3-10
// of the sum land in the top byte. The error sums are taken afterwards for a whole period, eight samples at a time,
// from the q values the chain leaves in `history`.
struct AudioChannel {
  static constexpr uint32_t period = AudioLanes::adaptPeriod;
  const uint8_t* in = nullptr;
  uint32_t q1 = 0, q2 = 0, q3 = 0;  // q[t-1], q[t-2], q[t-3] (signed bytes as 32-bit words)
  uint32_t a = 0, b = 0, c = 0;     // k1 + k2, k3 - k2, -k3, shifted left by 21
  int32_t k[3] = {};
  uint32_t byte = 0;
  // q[t0 - 3] to q[t0 + 31] of the period from sample t0.
  alignas(16) int16_t history[3 + period + 5] = {};

  // Sample t, the s-th of its period; returns the output byte.
  uint8_t next(uint32_t t, uint32_t s) {
    const uint32_t sum = a * q1 + b * q2 + c * q3 - (uint32_t{in[t]} << 24);
    const uint32_t q = static_cast<uint32_t>(static_cast<int32_t>(sum) >> 24);
    history[3 + s] = static_cast<int16_t>(q);
    q3 = q2;
    q2 = q1;
    q1 = q;
    byte += q;
    return static_cast<uint8_t>(byte);
  }

  // After the period of samples t0 to t0 + 31.
  void adapt(uint32_t t0) {
    const uint32_t best = bestPredictor(in + t0);
    copyBytes(history, history + period, 3 * sizeof(int16_t));
    if (best != 0) {
      int32_t& weight = k[(best - 1) / 2];
      if (best % 2 == 1 && weight >= -16) --weight;
      if (best % 2 == 0 && weight < 16) ++weight;
    }
    a = static_cast<uint32_t>(k[0] + k[1]) << 21;
    b = static_cast<uint32_t>(k[2] - k[1]) << 21;
    c = static_cast<uint32_t>(-k[2]) << 21;
  }

  // The first of r = 0, d1, -d1, d2, -d2, d3, -d3 with the smallest sum of |d - r| over the
  // period (0 to 6). A lane holds four terms of at most 1024 + 255, so the word sums below are
  // exact.
  uint32_t bestPredictor(const uint8_t* cur) const {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[7];
    for (__m128i& sum : sums) sum = zero;
    for (uint32_t m = 0; m < period; m += 8) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur + m));
      const __m128i d = _mm_srai_epi16(_mm_unpacklo_epi8(zero, bytes), 5);
      const __m128i q1v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(history + 2 + m));
      const __m128i q2v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(history + 1 + m));
      const __m128i q3v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(history + m));
      const __m128i d2 = _mm_sub_epi16(q1v, q2v), d3 = _mm_sub_epi16(q2v, q3v);
      sums[0] = _mm_add_epi16(sums[0], _mm_max_epi16(d, _mm_sub_epi16(zero, d)));
      sums[1] = _mm_add_epi16(sums[1], absDifference(d, q1v));
      sums[2] = _mm_add_epi16(sums[2], absSum(d, q1v));
      sums[3] = _mm_add_epi16(sums[3], absDifference(d, d2));
      sums[4] = _mm_add_epi16(sums[4], absSum(d, d2));
      sums[5] = _mm_add_epi16(sums[5], absDifference(d, d3));
      sums[6] = _mm_add_epi16(sums[6], absSum(d, d3));
    }
    // Words to pairs, then the four pairs of each sum added across.
    const __m128i ones = _mm_set1_epi16(1);
    __m128i pairs[8];
    for (uint32_t j = 0; j < 7; ++j) pairs[j] = _mm_madd_epi16(sums[j], ones);
    pairs[7] = zero;
    __m128i halves[4];
    for (uint32_t j = 0; j < 4; ++j) {
      halves[j] = _mm_add_epi32(_mm_unpacklo_epi32(pairs[2 * j], pairs[2 * j + 1]),
                                _mm_unpackhi_epi32(pairs[2 * j], pairs[2 * j + 1]));
    }
    alignas(16) uint32_t total[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(total),
                    _mm_add_epi32(_mm_unpacklo_epi64(halves[0], halves[1]),
                                  _mm_unpackhi_epi64(halves[0], halves[1])));
    _mm_store_si128(reinterpret_cast<__m128i*>(total + 4),
                    _mm_add_epi32(_mm_unpacklo_epi64(halves[2], halves[3]),
                                  _mm_unpackhi_epi64(halves[2], halves[3])));
    uint32_t best = 0;
    for (uint32_t j = 1; j < 7; ++j) best = total[j] < total[best] ? j : best;
    return best;
  }
  static __m128i absDifference(__m128i x, __m128i y) {
    return _mm_max_epi16(_mm_sub_epi16(x, y), _mm_sub_epi16(y, x));
  }
  static __m128i absSum(__m128i x, __m128i y) {
    const __m128i s = _mm_add_epi16(x, y);
    return _mm_max_epi16(s, _mm_sub_epi16(_mm_setzero_si128(), s));
  }
};

// A channel alone: its samples `count` bytes from `in`, its output every `stride` bytes at `out`.
void audioSingleChannel(uint8_t* out, uint32_t stride, const uint8_t* in, uint32_t count) {
  constexpr uint32_t period = AudioChannel::period;
  AudioChannel channel;
  channel.in = in;
  // The first sample moves no weight: every predictor is then 0.
  out[0] = channel.next(0, period - 1);
  copyBytes(channel.history, channel.history + period, 3 * sizeof(int16_t));
  for (uint32_t t = 1; t < count;) {
    const uint32_t n = count - t < period ? count - t : period;
    uint8_t* to = out + t * stride;
    for (uint32_t s = 0; s < n; ++s, to += stride) *to = channel.next(t + s, s);
    if (n == period) channel.adapt(t);
    t += n;
  }
}

// Every channel's input bytes lie together, one channel after the other; the output interleaves
// them. Groups of up to four channels run in vector lanes, a single channel left over in scalar
// registers.
void audioFilter(uint8_t* mem, uint32_t size, uint32_t channels) {
  if (channels > size) channels = size;
  const uint8_t* src = mem;
  for (uint32_t first = 0; first < channels; first += AudioLanes::maxLanes) {
    const uint32_t lanes =
        channels - first < AudioLanes::maxLanes ? channels - first : AudioLanes::maxLanes;
    if (lanes == 1) {
      audioSingleChannel(mem + size + first, channels, src, audioSamples(size, channels, first));
      break;
    }
    audioChannelGroup(mem + size + first, size, channels, first, lanes, src);
    for (uint32_t l = 0; l < lanes; ++l) src += audioSamples(size, channels, first + l);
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
