// PPM benchmarks, on the text and mixed corpus files (the first 16 MiB of each):
//  - ppmDecode: decoding speed of PPM blocks made with the settings -m5 and -m4 use when they
//    choose PPM, next to bzip2 -d (of -9), xz -d (of -6) and zstd -d (of -19), with every ratio;
//  - ppmEncode: encoding speed next to our own decoding and to the same three encoders.
// Goals: decoding >= 1.2x bzip2 -d; at -m5's choice a ratio better than xz -6 and bzip2 -9 on
// text; encoding >= 0.8x our own decoding.
#include <cstdio>
#include <string>

#include "anchors.h"
#include "harness.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "unpack/lz_decoder.h"
#include "unpack/packed_stream.h"

namespace {

using bench::Bytes;

constexpr size_t corpusLimit = size_t{16} << 20;
const char* const ppmCorpus[] = {"text.bin", "mixed.bin"};

Bytes ppmEncode(const Bytes& data, const yel::PpmSettings& settings) {
  Bytes out;
  yel::PpmEncoder encoder(settings);
  encoder.encodeEntry(data.data(), data.size(), false, out);
  return out;
}

// Decodes one PPM entry with the output counted and checked, not kept.
struct PpmDecodeRun {
  yel::PackedStream stream;
  yel::LzDecoder decoder{&stream, &stream};
  PpmDecodeRun() { decoder.init(); }
  bool operator()(const Bytes& packed, size_t size) {
    stream.reset();
    stream.setMemorySource(packed.data(), int64_t(packed.size()));
    stream.discardOutput = true;
    decoder.setOutputLimit(int64_t(size));
    decoder.unpack(29, false);
    return stream.unpackedWritten == int64_t(size) &&
           decoder.lastStop() == yel::DecodeStop::endOfEntry;
  }
};

std::string settingsLabel(const char* level, const yel::PpmSettings& s) {
  return std::string(level) + " o" + std::to_string(s.order) + " " +
         std::to_string(s.memoryMiB) + " MiB";
}

}  // namespace

YEL_BENCHMARK(ppmDecode) {
  bench::Bzip2 bzip2;
  bench::Zstd zstd;
  const bool haveBzip2 = bzip2.load(), haveZstd = zstd.load();
  for (const char* name : ppmCorpus) {
    Bytes data;
    if (!bench::loadCorpus(name, data, corpusLimit)) continue;
    const double bytes = double(data.size());
    char what[160], anchor[96];
    bench::Figure bzip2Figure{}, xzFigure{}, zstdFigure{};
    double bzip2Ratio = 0, xzRatio = 0;
    Bytes out(data.size());
    if (haveBzip2) {
      const Bytes bz = bzip2.pack(data, 9);
      bzip2Ratio = bytes / double(bz.size());
      bzip2Figure = bench::rate([&] { bzip2.unpack(bz, out); }, bytes);
    }
#ifdef YEL_HAVE_LZMA
    const Bytes xz = bench::xzCompress(data, 6);
    xzRatio = bytes / double(xz.size());
    xzFigure = bench::rate([&] { bench::xzDecompress(xz, out); }, bytes);
#endif
    double zstdRatio = 0;
    if (haveZstd) {
      const Bytes z = zstd.pack(data, 19);
      zstdRatio = bytes / double(z.size());
      zstdFigure = bench::rate([&] { zstd.decompress(out.data(), out.size(), z.data(), z.size()); },
                               bytes);
    }
    for (int level : {5, 4}) {
      const yel::PpmSettings settings = yel::ppmSettingsForLevel(level);
      const Bytes packed = ppmEncode(data, settings);
      PpmDecodeRun run;
      if (!run(packed, data.size())) {
        std::printf("PPM decode %s: DOES NOT DECODE\n", name);
        continue;
      }
      const double ratio = bytes / double(packed.size());
      const bench::Figure ours = bench::rate([&] { run(packed, data.size()); }, bytes);
      std::snprintf(what, sizeof what, "PPM decode %s (%s, ratio %.2f)", name,
                    settingsLabel(level == 5 ? "-m5" : "-m4", settings).c_str(), ratio);
      if (haveBzip2) {
        std::snprintf(anchor, sizeof anchor, "bzip2 -d (-9, ratio %.2f)", bzip2Ratio);
        bench::report(what, anchor, ours, bzip2Figure, bench::Goal::atLeast(1.2));
      }
#ifdef YEL_HAVE_LZMA
      std::snprintf(anchor, sizeof anchor, "xz -d (-6, ratio %.2f)", xzRatio);
      bench::report(what, anchor, ours, xzFigure, bench::Goal::none());
#endif
      if (haveZstd) {
        std::snprintf(anchor, sizeof anchor, "zstd -d (-19, ratio %.2f)", zstdRatio);
        bench::report(what, anchor, ours, zstdFigure, bench::Goal::none());
      }
      std::printf("  ratio %s at %s: %.3f; xz -6 %.3f, bzip2 -9 %.3f, zstd -19 %.3f -> %s\n", name,
                  level == 5 ? "-m5" : "-m4", ratio, xzRatio, bzip2Ratio, zstdRatio,
                  ratio > xzRatio && ratio > bzip2Ratio ? "better than xz -6 and bzip2 -9"
                                                        : "NOT better than both");
    }
    // What -m5 would pick for this data (a 1 MiB sample through both encoders).
    const Bytes sample(data.begin(), data.begin() + std::min<size_t>(data.size(), 1u << 20));
    Bytes lzSample;
    yel::LzEncoder(5).encodeEntry(sample.data(), sample.size(), false, lzSample);
    const Bytes ppmSample = ppmEncode(sample, yel::ppmSettingsForLevel(5));
    std::printf("  -m5 chooses %s for %s (sample: LZ %zu, PPM %zu bytes)\n",
                yel::ppmPreferred(ppmSample.size(), lzSample.size(), sample.size() < data.size())
                    ? "PPM"
                    : "LZ",
                name, lzSample.size(),
                ppmSample.size());
  }
}

YEL_BENCHMARK(ppmEncode) {
  bench::Bzip2 bzip2;
  bench::Zstd zstd;
  const bool haveBzip2 = bzip2.load(), haveZstd = zstd.load();
  for (const char* name : ppmCorpus) {
    Bytes data;
    if (!bench::loadCorpus(name, data, corpusLimit)) continue;
    const double bytes = double(data.size());
    char what[160];
    for (int level : {5, 4}) {
      const yel::PpmSettings settings = yel::ppmSettingsForLevel(level);
      Bytes packed;
      const bench::Figure ours = bench::rate([&] { packed = ppmEncode(data, settings); }, bytes);
      PpmDecodeRun run;
      const bench::Figure decode = bench::rate([&] { run(packed, data.size()); }, bytes);
      std::snprintf(what, sizeof what, "PPM encode %s (%s, ratio %.2f)", name,
                    settingsLabel(level == 5 ? "-m5" : "-m4", settings).c_str(),
                    bytes / double(packed.size()));
      bench::report(what, "our PPM decode", ours, decode, bench::Goal::atLeast(0.8));
      if (haveBzip2) {
        Bytes bz;
        const bench::Figure f = bench::rate([&] { bz = bzip2.pack(data, 9); }, bytes);
        bench::report(what, "bzip2 -9", ours, f, bench::Goal::none());
      }
#ifdef YEL_HAVE_LZMA
      Bytes xz;
      const bench::Figure xzFigure = bench::rate([&] { xz = bench::xzCompress(data, 6); }, bytes);
      bench::report(what, "xz -6", ours, xzFigure, bench::Goal::none());
#endif
      if (haveZstd) {
        Bytes z;
        const bench::Figure f = bench::rate([&] { z = zstd.pack(data, 19); }, bytes);
        bench::report(what, "zstd -19", ours, f, bench::Goal::none());
      }
    }
  }
}
