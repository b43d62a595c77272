// Filter benchmark on the corpus of ../shared/bench/make_corpus.sh: `yelpack a -m5` with and without
// filters on 8 MiB of the x86 code, picture (its top and its lower half) and sound files, next to
// xz -6 and zstd -19 on the same bytes in the same run. At -m5 yelpack packs an entry with LZ or
// PPM (both with filters when they are on) as a 1 MiB sample of it decides (pack/ppm_encoder.h,
// ppmPreferred); both LZ figures are printed as well, and for the x86 code both PPM figures.
// Reported: the packed size with filters against the one without (goals: x86 at least 10 %
// smaller, pictures and sound at least 20 % smaller), and the decoding speed with filters against
// the one without (goal: at least 0.8).
#include <algorithm>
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

constexpr size_t sliceBytes = size_t{8} << 20;

Bytes encode(const Bytes& data, bool filters) {
  yel::LzEncoder encoder(5, filters);
  Bytes packed;
  encoder.encodeEntry(data.data(), data.size(), false, packed);
  return packed;
}

Bytes encodePpm(const Bytes& data, bool filters) {
  yel::PpmSettings settings = yel::ppmSettingsForLevel(5);
  settings.filters = filters;
  yel::PpmEncoder encoder(settings);
  Bytes packed;
  encoder.encodeEntry(data.data(), data.size(), false, packed);
  return packed;
}

// yelpack a -m5's choice for one entry: PPM when it packs the first MiB enough smaller than LZ.
bool ppmChosen(const Bytes& data, bool filters) {
  const Bytes sample(data.begin(), data.begin() + std::min<size_t>(data.size(), size_t{1} << 20));
  return yel::ppmPreferred(encodePpm(sample, filters).size(), encode(sample, filters).size(),
                           sample.size() < data.size());
}

void decode(yel::LzDecoder& decoder, yel::PackedStream& stream, const Bytes& packed, Bytes& out) {
  stream.reset();
  stream.setMemorySource(packed.data(), int64_t(packed.size()));
  stream.setMemoryDestination(out.data(), int32_t(out.size()));
  decoder.setOutputLimit(int64_t(out.size()));
  decoder.unpack(29, false);
}

struct FilterFile {
  const char* name;
  const char* label;  // as printed
  size_t offset;      // of the slice in the file
  double sizeGoal;    // packed size with filters / without
  bool ppmFigures;    // print both PPM figures even where LZ is chosen
};

// The picture twice: its top (icons on a flat gradient, which LZ alone copies well) and its
// bottom half (a blurred fractal, as smooth and noisy as a photo).
const FilterFile filterFiles[] = {
    {"x86.bin", "x86.bin", 0, 0.9, true},
    {"image.bin", "image.bin", 0, 0.8, false},
    {"image.bin", "image.bin (lower half)", size_t{24} << 20, 0.8, false},
    {"audio.bin", "audio.bin", 0, 0.8, false}};

}  // namespace

YEL_BENCHMARK(filterPack) {
  bench::Zstd zstd;
  const bool haveZstd = zstd.load();
  yel::PackedStream stream;
  yel::LzDecoder decoder(&stream, &stream);
  decoder.init();
  for (const FilterFile& file : filterFiles) {
    Bytes data;
    if (!bench::loadCorpus(file.name, data, sliceBytes, file.offset)) continue;
    std::printf("-- %s, %zu MiB from %zu MiB (one encoding run each)\n", file.label,
                data.size() >> 20, file.offset >> 20);
    Bytes plain, filtered;
    const double plainSeconds = bench::seconds([&] { plain = encode(data, false); });
    bench::printRatio("LZ -m5 without filters", data, plain.size(), plainSeconds);
    const double filteredSeconds = bench::seconds([&] { filtered = encode(data, true); });
    bench::printRatio("LZ -m5 with filters", data, filtered.size(), filteredSeconds);
#ifdef YEL_HAVE_LZMA
    Bytes xz;
    const double xzSeconds = bench::seconds([&] { xz = bench::xzCompress(data, 6); });
    bench::printRatio("xz -6", data, xz.size(), xzSeconds);
#endif
    if (haveZstd) {
      Bytes z;
      const double zSeconds = bench::seconds([&] { z = zstd.pack(data, 19); });
      bench::printRatio("zstd -19", data, z.size(), zSeconds);
    }

    // What yelpack a -m5 writes: LZ or PPM, with or without filters.
    Bytes ppm, ppmFiltered;
    const bool ppmWithout = ppmChosen(data, false), ppmWith = ppmChosen(data, true);
    if (ppmWithout || file.ppmFigures) {
      const double ppmSeconds = bench::seconds([&] { ppm = encodePpm(data, false); });
      bench::printRatio("-m5 PPM without filters", data, ppm.size(), ppmSeconds);
    }
    if (ppmWith || file.ppmFigures) {
      const double ppmSeconds = bench::seconds([&] { ppmFiltered = encodePpm(data, true); });
      bench::printRatio("-m5 PPM with filters", data, ppmFiltered.size(), ppmSeconds);
    }
    const Bytes& without = ppmWithout ? ppm : plain;
    const Bytes& with = ppmWith ? ppmFiltered : filtered;
    std::printf("yelpack a -m5 takes %s without filters, %s with them\n",
                ppmWithout ? "PPM" : "LZ", ppmWith ? "PPM" : "LZ");

    Bytes out(data.size());
    decode(decoder, stream, with, out);
    if (out != data) std::printf("%s: DECODE WITH FILTERS DIFFERS\n", file.label);
    decode(decoder, stream, without, out);
    if (out != data) std::printf("%s: DECODE WITHOUT FILTERS DIFFERS\n", file.label);
    if (!ppmFiltered.empty() && &with != &ppmFiltered) {
      decode(decoder, stream, ppmFiltered, out);
      if (out != data) std::printf("%s: PPM DECODE WITH FILTERS DIFFERS\n", file.label);
    }

    const double bytes = double(data.size());
    const double lzShare = double(filtered.size()) / double(plain.size());
    std::printf("%-44s %9.3f of the size without\n",
                (std::string("LZ -m5 with filters ") + file.label).c_str(), lzShare);
    if (!ppm.empty() && !ppmFiltered.empty()) {
      std::printf("%-44s %9.3f of the size without\n",
                  (std::string("PPM -m5 with filters ") + file.label).c_str(),
                  double(ppmFiltered.size()) / double(ppm.size()));
    }
    const double share = double(with.size()) / double(without.size());
    std::printf("%-44s %9.3f of the size without  (goal: at most %.2f) %s\n",
                (std::string("yelpack a -m5 with filters ") + file.label).c_str(), share,
                file.sizeGoal, share <= file.sizeGoal ? "met" : "MISSED");
    const auto [speedWith, speedWithout] =
        bench::ratePair([&] { decode(decoder, stream, with, out); },
                        [&] { decode(decoder, stream, without, out); }, bytes);
    bench::report(std::string("decode with filters ") + file.label, "decode without", speedWith,
                  speedWithout, bench::Goal::atLeast(0.8));
    // The filters' own cost: both packed with LZ.
    if (&with != &filtered || &without != &plain) {
      const auto [lzWith, lzWithout] =
          bench::ratePair([&] { decode(decoder, stream, filtered, out); },
                          [&] { decode(decoder, stream, plain, out); }, bytes);
      bench::report(std::string("LZ decode with filters ") + file.label, "LZ decode without",
                    lzWith, lzWithout, bench::Goal::atLeast(0.8));
    }
  }
}
