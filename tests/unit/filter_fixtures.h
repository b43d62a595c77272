// Data that the writer's filters are made for, generated at test time: x86 code with near calls
// and jumps, 24-bit pictures (smooth or flat, raw and as BMP files), 16-bit PCM sound (raw and as
// WAV files) and tables of growing numbers. Deterministic for a given seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace yel::test {

inline constexpr double fixturePi = 3.14159265358979323846;

struct FixtureRandom {
  uint64_t state;
  explicit FixtureRandom(uint64_t seed) : state(seed * 2654435761u + 1) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

inline void putLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Instruction-like bytes: short random instructions, and every few bytes a call (E8) or jump (E9)
// whose relative operand leads to one of a few hundred functions.
inline std::vector<uint8_t> x86Code(size_t size, uint64_t seed = 1) {
  FixtureRandom random(seed);
  std::vector<uint32_t> functions(300);
  for (uint32_t& f : functions) f = random.below(static_cast<uint32_t>(size) + 1);
  std::vector<uint8_t> out;
  out.reserve(size + 16);
  static const uint8_t opcodes[] = {0x48, 0x89, 0x8B, 0x83, 0x31, 0x85, 0x74, 0x75, 0x0F, 0xC3};
  while (out.size() < size) {
    const uint32_t pick = random.below(16);
    if (pick < 3) {
      out.push_back(pick == 0 ? 0xE9 : 0xE8);
      const uint32_t target = functions[random.below(static_cast<uint32_t>(functions.size()))];
      putLe(out, target - static_cast<uint32_t>(out.size() + 4), 4);
    } else {
      out.push_back(opcodes[random.below(sizeof opcodes)]);
      for (uint32_t k = random.below(4); k > 0; --k) out.push_back(static_cast<uint8_t>(random.below(24)));
    }
  }
  out.resize(size);
  return out;
}

// A smooth picture with a little noise, 3 bytes a pixel, rows of `rowBytes` bytes (>= 3 * width).
inline std::vector<uint8_t> picture(uint32_t width, uint32_t height, uint32_t rowBytes,
                                    uint64_t seed = 2) {
  FixtureRandom random(seed);
  std::vector<uint8_t> out(size_t{rowBytes} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &out[size_t{y} * rowBytes + 3 * x];
      const double v = 100 + 60 * std::sin(x * 0.03 + y * 0.02) + 40 * std::cos(y * 0.05);
      p[0] = static_cast<uint8_t>(v + random.below(5));
      p[1] = static_cast<uint8_t>(v * 0.8 + x % 32 + random.below(5));
      p[2] = static_cast<uint8_t>(v * 0.6 + y % 16 + random.below(5));
    }
  }
  return out;
}

// A user-interface picture: a vertical gradient (every row one colour) behind flat rectangles
// with hard edges, 3 bytes a pixel, rows of `rowBytes` bytes. LZ copies its rows almost for free.
inline std::vector<uint8_t> flatPicture(uint32_t width, uint32_t height, uint32_t rowBytes,
                                        uint64_t seed = 8) {
  FixtureRandom random(seed);
  std::vector<uint8_t> out(size_t{rowBytes} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &out[size_t{y} * rowBytes + 3 * x];
      p[0] = static_cast<uint8_t>(40 + y * 150 / height);
      p[1] = static_cast<uint8_t>(60 + y * 140 / height);
      p[2] = static_cast<uint8_t>(80 + y * 130 / height);
    }
  }
  for (int box = 0; box < 40; ++box) {
    const uint32_t w = 16 + random.below(width / 4), h = 16 + random.below(height / 4);
    const uint32_t x0 = random.below(width - w), y0 = random.below(height - h);
    const uint8_t colour[3] = {static_cast<uint8_t>(random.next()),
                               static_cast<uint8_t>(random.next()),
                               static_cast<uint8_t>(random.next())};
    for (uint32_t y = y0; y < y0 + h; ++y) {
      for (uint32_t x = x0; x < x0 + w; ++x) {
        std::memcpy(&out[size_t{y} * rowBytes + 3 * x], colour, 3);
      }
    }
  }
  return out;
}

inline std::vector<uint8_t> bmpFile(uint32_t width, uint32_t height, uint64_t seed = 3,
                                    bool flat = false) {
  const uint32_t rowBytes = (width * 3 + 3) & ~3u;
  const std::vector<uint8_t> pixels =
      flat ? flatPicture(width, height, rowBytes, seed) : picture(width, height, rowBytes, seed);
  std::vector<uint8_t> out = {'B', 'M'};
  putLe(out, static_cast<uint32_t>(54 + pixels.size()), 4);
  putLe(out, 0, 4);
  putLe(out, 54, 4);
  putLe(out, 40, 4);
  putLe(out, width, 4);
  putLe(out, height, 4);
  putLe(out, 1, 2);
  putLe(out, 24, 2);
  for (int i = 0; i < 6; ++i) putLe(out, 0, 4);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// 16-bit stereo: two tones with a little noise.
inline std::vector<uint8_t> pcmStereo(uint32_t frames, uint64_t seed = 4) {
  FixtureRandom random(seed);
  std::vector<uint8_t> out;
  out.reserve(size_t{frames} * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = i / 44100.0;
    const auto left = static_cast<int32_t>(9000 * std::sin(2 * fixturePi * 220 * t) +
                                           3000 * std::sin(2 * fixturePi * 331 * t)) +
                      static_cast<int32_t>(random.below(64)) - 32;
    const auto right = static_cast<int32_t>(7000 * std::sin(2 * fixturePi * 277 * t + 1)) +
                       static_cast<int32_t>(random.below(64)) - 32;
    putLe(out, static_cast<uint32_t>(left), 2);
    putLe(out, static_cast<uint32_t>(right), 2);
  }
  return out;
}

inline std::vector<uint8_t> wavFile(uint32_t frames, uint64_t seed = 5) {
  const std::vector<uint8_t> samples = pcmStereo(frames, seed);
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  putLe(out, static_cast<uint32_t>(36 + samples.size()), 4);
  for (char c : std::string_view("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
  putLe(out, 16, 4);
  putLe(out, 1, 2);       // PCM
  putLe(out, 2, 2);       // channels
  putLe(out, 44100, 4);
  putLe(out, 44100 * 4, 4);
  putLe(out, 4, 2);       // block align
  putLe(out, 16, 2);      // bits
  for (char c : std::string_view("data")) out.push_back(static_cast<uint8_t>(c));
  putLe(out, static_cast<uint32_t>(samples.size()), 4);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

// Records of four 32-bit fields: an offset that grows, two small counters, a noisy value.
inline std::vector<uint8_t> table(uint32_t records, uint64_t seed = 6) {
  FixtureRandom random(seed);
  std::vector<uint8_t> out;
  uint32_t offset = 0x10000;
  for (uint32_t i = 0; i < records; ++i) {
    offset += 40 + random.below(24);
    putLe(out, offset, 4);
    putLe(out, i / 7, 4);
    putLe(out, 3 * i + random.below(3), 4);
    putLe(out, 5000 + random.below(200), 4);
  }
  return out;
}

// A relocation table of 24-byte records as an x86-64 shared object holds it: the place to patch
// (mostly 8 bytes after the last), the kind (the same for all), and a target address.
inline std::vector<uint8_t> relocations(uint32_t records, uint64_t seed = 7) {
  FixtureRandom random(seed);
  std::vector<uint8_t> out;
  uint32_t place = 0x3d000, target = 0x12000;
  for (uint32_t i = 0; i < records; ++i) {
    place += random.below(8) == 0 ? 16 : 8;
    target += random.below(400);
    putLe(out, place, 4);
    putLe(out, 0, 4);
    putLe(out, 8, 4);
    putLe(out, 0, 4);
    putLe(out, target, 4);
    putLe(out, 0, 4);
  }
  return out;
}

}  // namespace yel::test
