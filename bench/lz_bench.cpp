// LZ benchmarks on the corpus of ../shared/bench/make_corpus.sh (see bench::corpusFile):
//  - lzDecode: output MB/s of our decoder (entry packed at -m3, CRC-32 of the output included)
//    next to zlib's inflate of gzip -6 data (CRC included as well), libdeflate and zstd -3 when
//    their libraries are installed, and xz -6 (lzDecodeXz, slow to prepare);
//  - lzEncode: speed and ratio of -m1 .. -m5 next to gzip -6/-9 (zlib's deflate) and xz -6, on
//    16 MiB slices;
//  - lzMemory: peak resident memory that one decode adds, measured in a child process.
// Installer extraction end to end (setup /s next to gzip -dc and zstd -dc) is bench/e2e.sh.
// The other libraries are loaded at run time so that the benchmark builds without their headers.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "anchors.h"
#include "harness.h"
#include "pack/lz_encoder.h"
#include "unpack/lz_decoder.h"
#include "unpack/packed_stream.h"


namespace {

using bench::Bytes;
using bench::Libdeflate;
using bench::Zstd;
using bench::gzipCompress;
using bench::gzipInflate;
using bench::loadCorpus;
using bench::printRatio;
using bench::seconds;
#ifdef YEL_HAVE_LZMA
using bench::xzCompress;
using bench::xzDecompress;
#endif

// ---- Ours ----

Bytes lzEncode(const Bytes& data, int level) {
  yel::LzEncoder encoder(level);
  Bytes packed;
  encoder.encodeEntry(data.data(), data.size(), false, packed);
  return packed;
}

// Decodes into `out` (sized to the original); returns the CRC register.
uint32_t lzDecode(yel::LzDecoder& decoder, yel::PackedStream& stream, const Bytes& packed, Bytes& out) {
  stream.reset();
  stream.setMemorySource(packed.data(), int64_t(packed.size()));
  stream.setMemoryDestination(out.data(), int32_t(out.size()));
  decoder.setOutputLimit(int64_t(out.size()));
  decoder.unpack(29, false);
  return stream.unpackedCrc;
}

const char* const decodeFiles[] = {"text.bin", "x86.bin", "mixed.bin"};

YEL_BENCHMARK(lzDecode) {
  Libdeflate libdeflate;
  Zstd zstd;
  bool haveLibdeflate = libdeflate.load(), haveZstd = zstd.load();
  yel::PackedStream stream;
  yel::LzDecoder decoder(&stream, &stream);
  decoder.init();
  for (const char* name : decodeFiles) {
    Bytes data;
    if (!loadCorpus(name, data)) continue;
    Bytes out(data.size());
    const double bytes = double(data.size());
    const std::string file(name);

    Bytes packed = lzEncode(data, 3);
    uint32_t crc = ~lzDecode(decoder, stream, packed, out);
    if (out != data) std::printf("%s: OUR DECODE DIFFERS\n", name);
    (void)crc;
    bench::Figure ours = bench::rate([&] { lzDecode(decoder, stream, packed, out); }, bytes);

    Bytes gz = gzipCompress(data, 6);
    bench::Figure zlib = bench::rate([&] { gzipInflate(gz, out); }, bytes);
    char label[96];
    std::snprintf(label, sizeof label, "LZ decode %s (m3, ratio %.2f)", name,
                  bytes / double(packed.size()));
    char anchor[96];
    std::snprintf(anchor, sizeof anchor, "zlib inflate (gzip -6, %.2f)", bytes / double(gz.size()));
    bench::report(label, anchor, ours, zlib, bench::Goal::atLeast(1.2));

    if (haveLibdeflate) {
      void* c = libdeflate.allocCompressor(6);
      void* d = libdeflate.allocDecompressor();
      Bytes ld(data.size() + data.size() / 8 + 1024);
      ld.resize(libdeflate.gzipCompress(c, data.data(), data.size(), ld.data(), ld.size()));
      size_t got = 0;
      // The goal is 0.8x, the aim 1.0x; rounds taken in turn with ours.
      const auto [again, f] = bench::ratePair(
          [&] { lzDecode(decoder, stream, packed, out); },
          [&] { libdeflate.gzipDecompress(d, ld.data(), ld.size(), out.data(), out.size(), &got); },
          bytes);
      bench::report(label, "libdeflate (level 6), aim 1.0x", again, f, bench::Goal::atLeast(0.8));
    }
    if (haveZstd) {
      Bytes z(zstd.bound(data.size()));
      z.resize(zstd.compress(z.data(), z.size(), data.data(), data.size(), 3));
      bench::Figure f = bench::rate([&] { zstd.decompress(out.data(), out.size(), z.data(), z.size()); }, bytes);
      std::snprintf(anchor, sizeof anchor, "zstd -3 (ratio %.2f)", bytes / double(z.size()));
      bench::report(label, anchor, ours, f, bench::Goal::none());
    }
  }
}

#ifdef YEL_HAVE_LZMA
YEL_BENCHMARK(lzDecodeXz) {
  yel::PackedStream stream;
  yel::LzDecoder decoder(&stream, &stream);
  decoder.init();
  for (const char* name : decodeFiles) {
    Bytes data;
    if (!loadCorpus(name, data, 16u << 20)) continue;
    Bytes out(data.size());
    Bytes packed = lzEncode(data, 3);
    Bytes xz = xzCompress(data, 6);
    bench::Figure ours = bench::rate([&] { lzDecode(decoder, stream, packed, out); }, double(data.size()));
    bench::Figure f = bench::rate([&] { xzDecompress(xz, out); }, double(data.size()));
    char label[96], anchor[96];
    std::snprintf(label, sizeof label, "LZ decode %s 16 MiB (m3, %.2f)", name,
                  double(data.size()) / double(packed.size()));
    std::snprintf(anchor, sizeof anchor, "xz -6 (ratio %.2f)", double(data.size()) / double(xz.size()));
    bench::report(label, anchor, ours, f, bench::Goal::none());
  }
}
#endif

YEL_BENCHMARK(lzEncode) {
  for (const char* name : {"text.bin", "x86.bin"}) {
    Bytes data;
    if (!loadCorpus(name, data, 16u << 20)) continue;
    std::printf("-- encoding the first 16 MiB of %s (one run each)\n", name);
    double gzip9Seconds = 0;
    size_t gzip9Size = 0;
    for (int level : {6, 9}) {
      Bytes gz;
      double s = seconds([&] { gz = gzipCompress(data, level); });
      char what[64];
      std::snprintf(what, sizeof what, "gzip -%d (zlib deflate)", level);
      printRatio(what, data, gz.size(), s);
      if (level == 9) {
        gzip9Seconds = s;
        gzip9Size = gz.size();
      }
    }
#ifdef YEL_HAVE_LZMA
    {
      Bytes xz;
      double s = seconds([&] { xz = xzCompress(data, 6); });
      printRatio("xz -6", data, xz.size(), s);
    }
#endif
    for (int level = 1; level <= 5; ++level) {
      Bytes packed;
      double s = seconds([&] { packed = lzEncode(data, level); });
      char what[64];
      std::snprintf(what, sizeof what, "yelpack -m%d", level);
      printRatio(what, data, packed.size(), s);
      if (level == 3) {
        std::printf("  -m3 vs gzip -9: speed %.2fx (goal >= 1.00 %s), size %.3f of gzip -9 (goal <= 1 %s)\n",
                    gzip9Seconds / s, gzip9Seconds / s >= 1.0 ? "met" : "MISSED",
                    double(packed.size()) / double(gzip9Size),
                    packed.size() <= gzip9Size ? "met" : "MISSED");
      }
    }
  }
}

// Child: peak resident memory that one decode adds, with the packed data (written by the parent
// to the file in YEL_BENCH_PACKED) already loaded and the output discarded.
YEL_BENCH_ANCHOR(lzDecodePeak) {
  const char* path = std::getenv("YEL_BENCH_PACKED");
  if (!path) return {};
  // Read at its exact size: a growing vector would leave a transient peak above the decode's.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  const std::streamoff fileSize = f.tellg();
  if (fileSize < 8) return {};
  Bytes packed(static_cast<size_t>(fileSize));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(packed.data()), fileSize);
  uint64_t size;
  std::memcpy(&size, packed.data(), 8);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  yel::PackedStream stream;
  yel::LzDecoder decoder(&stream, &stream);
  decoder.init();
  stream.setMemorySource(packed.data() + 8, int64_t(packed.size() - 8));
  stream.discardOutput = true;
  decoder.setOutputLimit(int64_t(size));
  decoder.unpack(29, false);
  getrusage(RUSAGE_SELF, &after);
  if (stream.unpackedWritten != int64_t(size)) return {};
  return bench::Figure{double(after.ru_maxrss - before.ru_maxrss) / 1024.0, false};  // KiB -> MiB
}

YEL_BENCHMARK(lzMemory) {
  Bytes data;
  if (!loadCorpus("text.bin", data)) return;
  Bytes packed = lzEncode(data, 3);
  const std::string path = "/tmp/yel_bench_lz_packed.bin";
  {
    std::ofstream f(path, std::ios::binary);
    uint64_t size = data.size();
    f.write(reinterpret_cast<const char*>(&size), 8);
    f.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
  }
  bench::Figure peak = bench::childAnchor("lzDecodePeak", "YEL_BENCH_PACKED=" + path);
  std::remove(path.c_str());
  std::printf("%-44s %9.2f MiB (goal: decode within 12 MiB)\n",
              "LZ decode of text.bin: memory added to peak", peak.value);
}

}  // namespace
