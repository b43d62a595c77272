// Data that the writer's filters are made for, generated at test time: x86 code with near calls
// and jumps, executables around it (ELF and PE), 24-bit pictures (smooth or flat, raw and as BMP
// files), 16-bit PCM sound (raw and as WAV files) and tables of growing numbers. Deterministic for
// a given seed.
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

inline void putLe64(std::vector<uint8_t>& out, uint64_t value) {
  putLe(out, static_cast<uint32_t>(value), 4);
  putLe(out, static_cast<uint32_t>(value >> 32), 4);
}

// An executable whose code and data both look like x86 code (the data would take the x86 filter
// if judged by content), with where they lie.
struct ExecutableImage {
  std::vector<uint8_t> bytes;
  uint64_t codeStart = 0, codeEnd = 0, dataStart = 0, dataEnd = 0;
};

// ELF for x86-64 (`wide`) or i386: header, three program headers (read-only start, code, data)
// and, when `sections`, a section table at the end that marks the code as instructions. With
// `oneSegment` the code segment spans code and data (the layout before code had pages of its own):
// only the section table tells them apart.
inline ExecutableImage elfImage(uint32_t codeSize, uint32_t dataSize, bool wide, bool sections,
                                bool oneSegment = false, uint64_t seed = 11) {
  ExecutableImage image;
  image.codeStart = 0x1000;
  image.codeEnd = image.codeStart + codeSize;
  image.dataStart = (image.codeEnd + 0xFFF) & ~uint64_t{0xFFF};
  image.dataEnd = image.dataStart + dataSize;
  const uint64_t tableAt = (image.dataEnd + 7) & ~uint64_t{7};
  std::vector<uint8_t>& out = image.bytes;
  auto address = [&](uint64_t v) { wide ? putLe64(out, v) : putLe(out, static_cast<uint32_t>(v), 4); };
  out = {0x7F, 'E', 'L', 'F', static_cast<uint8_t>(wide ? 2 : 1), 1, 1, 0};
  out.resize(16);
  putLe(out, 3, 2);               // shared object
  putLe(out, wide ? 62 : 3, 2);   // machine
  putLe(out, 1, 4);
  address(image.codeStart);       // entry
  address(wide ? 64 : 52);        // program headers
  address(sections ? tableAt : 0);
  putLe(out, 0, 4);
  putLe(out, wide ? 64 : 52, 2);
  putLe(out, wide ? 56 : 32, 2);
  putLe(out, 3, 2);
  putLe(out, wide ? 64 : 40, 2);
  putLe(out, sections ? 3 : 0, 2);
  putLe(out, 0, 2);
  const uint64_t segments[3][3] = {
      {0, 0x1000, 4},
      {image.codeStart, (oneSegment ? image.dataEnd : image.codeEnd) - image.codeStart, 5},
      {image.dataStart, dataSize, 4}};
  for (int i = 0; i < (oneSegment ? 2 : 3); ++i) {
    const auto [offset, size, flags] = segments[i];
    putLe(out, 1, 4);
    if (wide) putLe(out, static_cast<uint32_t>(flags), 4);
    address(offset);
    address(offset);
    address(offset);
    address(size);
    address(size);
    if (!wide) putLe(out, static_cast<uint32_t>(flags), 4);
    address(0x1000);
  }
  if (oneSegment) out.resize(out.size() + (wide ? 56 : 32));  // an unused entry
  out.resize(image.codeStart);
  const std::vector<uint8_t> code = x86Code(codeSize, seed), data = x86Code(dataSize, seed + 1);
  out.insert(out.end(), code.begin(), code.end());
  out.resize(image.dataStart);
  out.insert(out.end(), data.begin(), data.end());
  out.resize(tableAt);
  if (sections) {
    const uint64_t table[3][3] = {{0, 0, 0}, {image.codeStart, codeSize, 6}, {image.dataStart, dataSize, 2}};
    for (const auto& [offset, size, flags] : table) {
      putLe(out, 0, 4);
      putLe(out, size != 0 ? 1 : 0, 4);  // program bits
      address(flags);
      address(offset);
      address(offset);
      address(size);
      putLe(out, 0, 4);
      putLe(out, 0, 4);
      address(16);
      address(0);
    }
  }
  return image;
}

// PE image for AMD64 (or i386): MZ header, PE header with an optional header of 0xF0 bytes, and
// two sections: code, and read-only data.
inline ExecutableImage peImage(uint32_t codeSize, uint32_t dataSize, uint32_t machine = 0x8664,
                               uint64_t seed = 13) {
  ExecutableImage image;
  image.codeStart = 0x400;
  image.codeEnd = image.codeStart + codeSize;
  const uint32_t codeRaw = (codeSize + 0x1FF) & ~0x1FFu;
  image.dataStart = image.codeStart + codeRaw;
  image.dataEnd = image.dataStart + dataSize;
  const uint32_t dataRaw = (dataSize + 0x1FF) & ~0x1FFu;
  std::vector<uint8_t>& out = image.bytes;
  out = {'M', 'Z'};
  out.resize(0x3C);
  putLe(out, 0x80, 4);
  out.resize(0x80);
  for (char c : std::string_view("PE\0\0", 4)) out.push_back(static_cast<uint8_t>(c));
  putLe(out, machine, 2);
  putLe(out, 2, 2);  // sections
  putLe(out, 0, 4);
  putLe(out, 0, 4);
  putLe(out, 0, 4);
  putLe(out, 0xF0, 2);
  putLe(out, 0x2022, 2);
  putLe(out, 0x20B, 2);
  out.resize(out.size() + 0xF0 - 2);
  const struct {
    const char* name;
    uint32_t virtualSize, raw, rawStart, flags;
  } table[] = {{".text", codeSize, codeRaw, static_cast<uint32_t>(image.codeStart), 0x60000020},
               {".rdata", dataSize, dataRaw, static_cast<uint32_t>(image.dataStart), 0x40000040}};
  for (const auto& s : table) {
    const size_t at = out.size();
    out.insert(out.end(), s.name, s.name + std::strlen(s.name));
    out.resize(at + 8);
    putLe(out, s.virtualSize, 4);
    putLe(out, s.rawStart, 4);  // virtual address
    putLe(out, s.raw, 4);
    putLe(out, s.rawStart, 4);
    out.resize(out.size() + 12);
    putLe(out, s.flags, 4);
  }
  out.resize(image.codeStart);
  const std::vector<uint8_t> code = x86Code(codeSize, seed), data = x86Code(dataSize, seed + 1);
  out.insert(out.end(), code.begin(), code.end());
  out.resize(image.dataStart);
  out.insert(out.end(), data.begin(), data.end());
  out.resize(image.dataStart + dataRaw);
  return image;
}

}  // namespace yel::test
