// The other compressors our figures are compared with, measured in the same run: zlib (linked),
// liblzma (linked when its headers are installed: YEL_HAVE_LZMA), and libdeflate, zstd and bzip2
// (loaded at run time, so that the benchmark builds without their headers; `load` says whether the
// library is there). Plus the small helpers every benchmark file uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// Reads corpus file `name` (see corpusFile), at most `limit` bytes from `offset`; false (said)
// when missing, false when the file ends before `offset`.
bool loadCorpus(const char* name, Bytes& out, size_t limit = SIZE_MAX, size_t offset = 0);
// Wall-clock seconds of one call.
double seconds(const std::function<void()>& fn);
// One line "what  MB/s  ratio" for an encoder run of `secondsTaken` over `data`.
void printRatio(const char* what, const Bytes& data, size_t packedSize, double secondsTaken);

// zlib with the gzip wrapper, so that inflate computes a CRC-32 as our decoder does.
Bytes gzipCompress(const Bytes& data, int level);
bool gzipInflate(const Bytes& packed, Bytes& out);

#ifdef YEL_HAVE_LZMA
Bytes xzCompress(const Bytes& data, uint32_t preset);  // empty on failure
bool xzDecompress(const Bytes& packed, Bytes& out);
#endif

struct Libdeflate {
  void* (*allocCompressor)(int) = nullptr;
  size_t (*gzipCompress)(void*, const void*, size_t, void*, size_t) = nullptr;
  void* (*allocDecompressor)() = nullptr;
  int (*gzipDecompress)(void*, const void*, size_t, void*, size_t, size_t*) = nullptr;
  bool load();
};

struct Zstd {
  size_t (*bound)(size_t) = nullptr;
  size_t (*compress)(void*, size_t, const void*, size_t, int) = nullptr;
  size_t (*decompress)(void*, size_t, const void*, size_t) = nullptr;
  unsigned (*isError)(size_t) = nullptr;
  bool load();
  Bytes pack(const Bytes& data, int level) const;  // after a successful load
};

struct Bzip2 {
  int (*compress)(char*, unsigned*, char*, unsigned, int, int, int) = nullptr;
  int (*decompress)(char*, unsigned*, char*, unsigned, int, int) = nullptr;
  bool load();
  Bytes pack(const Bytes& data, int blockSize100k) const;       // empty on failure
  bool unpack(const Bytes& packed, Bytes& out) const;           // out sized to the original
};

}  // namespace bench
