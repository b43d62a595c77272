// PPM benchmarks, on the text and mixed corpus files (the first 16 MiB of each):
//  - ppmDecode: decoding speed of PPM blocks made with the settings -m5 and -m4 use when they
//    choose PPM, next to bzip2 -d (of -9), xz -d (of -6) and zstd -d (of -19), with every ratio;
//  - ppmEncode: encoding speed next to our own decoding and to the same three encoders.
// Goals: decoding >= 1.2x bzip2 -d; at -m5's choice a ratio better than xz -6 and bzip2 -9 on
// text; encoding >= 0.8x our own decoding.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// The order/memory trade-off on the text corpus: ratio, decoding and encoding speed of each
// setting next to bzip2 -d in the same run. Settings from YEL_PPM_ORDERS and YEL_PPM_MEMORY
// (comma-separated; default orders 3 to 8 and 8 to 64 MiB); YEL_PPM_SWEEP_FILE picks the corpus
// file (default text.bin), YEL_PPM_ROUNDS the number of timed decoding calls (best of; default 1).
// Encoding is one timed call: the whole table takes minutes. Repeat it on a busy machine.
YEL_BENCHMARK(ppmSweep) {
  auto list = [](const char* env, std::vector<uint32_t> fallback) {
    const char* v = std::getenv(env);
    if (v == nullptr || *v == 0) return fallback;
    std::vector<uint32_t> out;
    for (const char* p = v; *p != 0;) {
      char* end = nullptr;
      out.push_back(uint32_t(std::strtoul(p, &end, 10)));
      p = *end == ',' ? end + 1 : end;
      if (end == p && *p != 0) break;
    }
    return out;
  };
  const std::vector<uint32_t> orders = list("YEL_PPM_ORDERS", {3, 4, 5, 6, 7, 8});
  const std::vector<uint32_t> memories = list("YEL_PPM_MEMORY", {8, 16, 32, 64});
  const uint32_t rounds = std::max<uint32_t>(1, list("YEL_PPM_ROUNDS", {1})[0]);
  const char* file = std::getenv("YEL_PPM_SWEEP_FILE");
  Bytes data;
  if (!bench::loadCorpus(file != nullptr ? file : "text.bin", data, corpusLimit)) return;
  const double bytes = double(data.size());
  bench::Bzip2 bzip2;
  double bzip2Speed = 0;
  if (bzip2.load()) {
    const Bytes bz = bzip2.pack(data, 9);
    Bytes out(data.size());
    bzip2Speed = bench::rate([&] { bzip2.unpack(bz, out); }, bytes).value;
    std::printf("bzip2 -d: %.1f MB/s, ratio %.3f\n", bzip2Speed, bytes / double(bz.size()));
  }
  std::printf("order  MiB   ratio  decode MB/s  x bzip2 -d  encode MB/s  enc/dec  restarts\n");
  for (uint32_t order : orders) {
    for (uint32_t memory : memories) {
      yel::PpmSettings settings = yel::ppmSettingsForLevel(5);
      settings.order = int32_t(order);
      settings.memoryMiB = memory;
      Bytes packed;
      yel::PpmEncoder encoder(settings);
      const double encode =
          bench::once([&] { encoder.encodeEntry(data.data(), data.size(), false, packed); }, bytes);
      PpmDecodeRun run;
      bool ok = true;
      double decode = 0;
      for (uint32_t r = 0; r < rounds; ++r) {
        decode = std::max(decode, bench::once([&] { ok = ok && run(packed, data.size()); }, bytes));
      }
      std::printf("%5u %4u  %6.3f  %11.2f  %10.2f  %11.2f  %7.2f  %8u%s\n", order, memory,
                  bytes / double(packed.size()), decode, bzip2Speed > 0 ? decode / bzip2Speed : 0,
                  encode, encode / decode, encoder.model().restarts(),
                  ok ? "" : "  DOES NOT DECODE");
      std::fflush(stdout);
    }
  }
}
