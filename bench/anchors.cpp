/*
 * Gives the benchmark files a shared way to load corpus slices, time calls, print throughput and
 * ratio lines, and run other compressors as comparison points. zlib and liblzma are called
 * directly. libdeflate, zstd and bzip2 are found with dlopen, and each struct's function pointers
 * are filled by dlsym in its load. Pack and unpack on those structs call through these pointers,
 * so load must return true before they are used.
 */
#include "anchors.h"

#include <dlfcn.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "harness.h"

#ifdef YEL_HAVE_LZMA
#include <lzma.h>
#endif

namespace bench {

// If offset lies past the end of the file, nothing is read. That case returns false. An empty file
// read from offset 0 still returns true.
bool loadCorpus(const char* name, Bytes& out, size_t limit, size_t offset) {
  const std::string path = corpusFile(name);
  if (path.empty()) return false;  // corpusFile has said so
  std::ifstream f(path, std::ios::binary);
  if (!f || !f.seekg(std::streamoff(offset))) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // The whole rest of the file is read first and then cut to limit, so limit caps the result but
  // not the amount read.
  if (out.size() > limit) out.resize(limit);
  return !out.empty() || offset == 0;
}

double seconds(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// MB/s is input bytes over seconds over 1e6, and the ratio is input size over packed size. For
// example, 8,388,608 bytes packed to 2,097,152 in 0.5 s print as 16.78 MB/s with a ratio of 4.00.
void printRatio(const char* what, const Bytes& data, size_t packedSize, double secondsTaken) {
  std::printf("%-44s %9.2f MB/s  ratio %5.2f  (%zu -> %zu)\n", what,
              double(data.size()) / secondsTaken / 1e6, double(data.size()) / double(packedSize),
              data.size(), packedSize);
  std::fflush(stdout);
}

Bytes gzipCompress(const Bytes& data, int level) {
  z_stream z{};
  // In zlib, windowBits 31 means a 15-bit window with the gzip wrapper. deflateBound is only asked
  // after init because it depends on these settings.
  deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<Bytes::value_type*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// out must already have the exact size of the original. Inflation runs as a single Z_FINISH call,
// so success means the whole stream ended inside out's space.
bool gzipInflate(const Bytes& packed, Bytes& out) {
  z_stream z{};
  inflateInit2(&z, 31);
  z.next_in = const_cast<Bytes::value_type*>(packed.data());
  z.avail_in = uInt(packed.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

#ifdef YEL_HAVE_LZMA
Bytes xzCompress(const Bytes& data, uint32_t preset) {
  Bytes out(lzma_stream_buffer_bound(data.size()));
  size_t outPos = 0;
  if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(),
                              out.data(), &outPos, out.size()) != LZMA_OK)
    return {};
  out.resize(outPos);
  return out;
}

bool xzDecompress(const Bytes& packed, Bytes& out) {
  // UINT64_MAX as the memory limit lets the decoder use any amount of memory. The result is true
  // only for LZMA_OK, which means the whole stream was decoded.
  uint64_t memlimit = UINT64_MAX;
  size_t inPos = 0, outPos = 0;
  return lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(), &inPos, packed.size(),
                                   out.data(), &outPos, out.size()) == LZMA_OK;
}
#endif

namespace {
// F is deduced as the member's function-pointer type, so the symbol's address is cast to exactly
// the signature that is declared.
template <typename F>
bool bind(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}
}  // namespace

bool Libdeflate::load() {
  void* lib = dlopen("libdeflate.so.0", RTLD_NOW);
  // The && chain stops at the first missing symbol. Pointers bound before that one stay set, and
  // the library handle stays open for the process's life.
  return lib && bind(lib, allocCompressor, "libdeflate_alloc_compressor") &&
         bind(lib, gzipCompress, "libdeflate_gzip_compress") &&
         bind(lib, allocDecompressor, "libdeflate_alloc_decompressor") &&
         bind(lib, gzipDecompress, "libdeflate_gzip_decompress");
}

bool Zstd::load() {
  void* lib = dlopen("libzstd.so.1", RTLD_NOW);
  return lib && bind(lib, bound, "ZSTD_compressBound") && bind(lib, compress, "ZSTD_compress") &&
         bind(lib, decompress, "ZSTD_decompress") && bind(lib, isError, "ZSTD_isError");
}

Bytes Zstd::pack(const Bytes& data, int level) const {
  Bytes out(bound(data.size()));
  size_t n = compress(out.data(), out.size(), data.data(), data.size(), level);
  // isError tells a zstd error code apart from a compressed size, since both come back in the same
  // size_t.
  if (isError(n)) return {};
  out.resize(n);
  return out;
}

bool Bzip2::load() {
  void* lib = dlopen("libbz2.so.1.0", RTLD_NOW);
  // Two sonames are tried in order, because distributions ship libbz2 under either one.
  if (!lib) lib = dlopen("libbz2.so.1", RTLD_NOW);
  return lib && bind(lib, compress, "BZ2_bzBuffToBuffCompress") &&
         bind(lib, decompress, "BZ2_bzBuffToBuffDecompress");
}

Bytes Bzip2::pack(const Bytes& data, int blockSize100k) const {
  // The output room is the input plus 1 % plus 600 bytes, so 1,000,000 input bytes get 1,010,600.
  Bytes out(data.size() + data.size() / 100 + 600);
  unsigned size = unsigned(out.size());
  // The last two arguments are verbosity 0 and workFactor 0. Any nonzero return code gives an
  // empty result.
  if (compress(reinterpret_cast<char*>(out.data()), &size,
               const_cast<char*>(reinterpret_cast<const char*>(data.data())), unsigned(data.size()),
               blockSize100k, 0, 0) != 0)
    return {};
  out.resize(size);
  return out;
}

// This also fails when the decoder writes fewer bytes than out holds, so out must be sized to the
// original length.
bool Bzip2::unpack(const Bytes& packed, Bytes& out) const {
  unsigned size = unsigned(out.size());
  return decompress(reinterpret_cast<char*>(out.data()), &size,
                    const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                    unsigned(packed.size()), 0, 0) == 0 &&
         size == out.size();
}

}  // namespace bench
