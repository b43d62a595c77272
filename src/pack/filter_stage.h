// The writer's filter stage: sits between an entry's bytes and the LZ encoder, chooses standard
// filters for regions of the entry and hands the encoder the forward-transformed bytes together
// with the list of filter blocks that the encoder announces in the packed stream.
//
// Choice: a picture (24-bit BMP) or sound (PCM WAV) file found by its header at the entry's start
// gets the colour image or audio filter over its pixel or sample data. Executables are found by
// their headers anywhere in the entry (archives and streams hold many files back to back): ELF
// (32 or 64 bits, little-endian, i386 or x86-64) and PE images (i386 or AMD64). Their code ranges
// (ELF: the sections with instructions when the section table lies in the same chunk as the header,
// else the executable loadable segments; PE: the sections marked as code or executable) take the
// x86 filter (E8 and E9 when a unit holds at least a quarter as many jumps as calls); an ELF file's
// unwind index and its data made read-only after relocation take delta with the address width as
// channels when that pays; the rest of such a file never takes the x86 filter. A file's regions
// are kept from chunk to chunk. Headers are validated strictly (sizes, counts and ranges inside a
// plausible file) and only a bounded number of regions is kept, so that a damaged or hostile header
// costs no more than a few wrong blocks.
// Tables of fixed-width records (found by content: most bytes repeat the byte one record back) get
// the delta filter with the record width as channels. Elsewhere the entry is judged in units of
// 64 KiB: x86 code by the share of call and jump opcodes whose operands look like near
// displacements (not inside an executable found by its header); multimedia and tables by the
// order-0 entropy that the delta, audio and colour image transforms (with a row length found by
// autocorrelation) leave, which picks the candidate. Every media, delta and table choice must then
// pay in a cheap estimate of the LZ stage's output (a greedy parse priced like the encoder's
// tables): the transformed bytes against the raw ones (in units, with the bytes before them to
// copy from). Flat pictures (screenshots, icons on plain backgrounds), whose rows LZ copies almost
// for free, stay plain; their transforms would code more. Neighbouring units with the same choice
// are joined and cut into blocks within the reader's limits.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "unpack/lz_tables.h"
#include "unpack/standard_filters.h"

namespace yel::pack {

struct FilterBlock {
  uint64_t start = 0;   // position in the entry
  uint32_t length = 0;
  StandardFilter kind = StandardFilter::none;
  uint32_t channels = 0;    // delta and audio
  uint32_t stride = 0;      // colour image: bytes from a byte to the one above it
  uint32_t greenStart = 0;  // colour image: first byte whose pixel has green taken out

  // The block's R0 and R1 as the reader expects them (kinds that use them).
  uint32_t register0() const { return kind == StandardFilter::colourImage ? stride + 3 : channels; }
};

inline bool isX86(StandardFilter kind) {
  return kind == StandardFilter::x86Call || kind == StandardFilter::x86CallJump;
}

// Longest blocks the reader's routines accept: below the machine's block area, and for the kinds
// that write their result behind the block, below half of it.
inline constexpr uint32_t maxX86Block = maxFilterBlock - 1;
inline constexpr uint32_t maxMediaBlock = maxFilterBlock / 2 - 1;

// Entries shorter than this are not worth a filter record.
inline constexpr uint64_t smallestFilteredEntry = 4096;

// Applies the forward transform of `block` (its kind and parameters, not its position) to `size`
// bytes at `data`, in place; `scratch` holds 2 * size bytes.
void applyForwardFilter(const FilterBlock& block, uint64_t filePos, uint8_t* data, uint32_t size,
                        uint8_t* scratch);

class FilterStage {
 public:
  using Source = std::function<int64_t(uint8_t* to, size_t n)>;

  // `raw` delivers the entry's `size` bytes.
  FilterStage(Source raw, uint64_t size);

  // Delivers up to n transformed bytes: the count, or 0 or less when the source failed.
  int64_t read(uint8_t* to, size_t n);

  // Filter blocks planned so far, in order of position; every block lies inside the bytes read
  // so far or about to be delivered. The encoder pops them as it announces them.
  std::deque<FilterBlock>& blocks() { return blocks_; }

  // Chooses the blocks of `size` bytes that begin at entry position `offset`; the chunks of an
  // entry are planned in order (offset 0 starts afresh). `ahead` more bytes of the entry follow
  // (read, not planned here): headers may point into them. Exposed for tests.
  void plan(const uint8_t* data, uint32_t size, uint64_t offset, std::vector<FilterBlock>& out,
            uint32_t ahead = 0);

 private:
  // A stretch of the entry whose kind a file header gave; kind none: an executable's bytes outside
  // its code (no x86 filter there).
  struct Region {
    uint64_t start = 0, end = 0;
    FilterBlock choice;
  };
  // Regions known at a time (sorted, apart): headers past this many are passed over.
  static constexpr size_t maxHints = 4096;

  bool fill();
  void findMediaHints(const uint8_t* data, uint32_t size);
  void findExecutables(const uint8_t* data, uint32_t size, uint32_t ahead, uint64_t offset);
  // `x86`: whether the x86 filter may be chosen where no hint decides.
  void planRange(const uint8_t* data, uint32_t size, uint64_t offset, const Region* hint, bool x86,
                 std::vector<FilterBlock>& out);
  void planUnits(const uint8_t* data, uint32_t size, uint64_t offset, const Region* hint, bool x86,
                 std::vector<FilterBlock>& out);
  FilterBlock judgeUnit(const uint8_t* data, uint32_t size, const Region* hint, bool x86);
  // How many of the bytes just before `data` (in the chunk being planned) a cost estimate sees.
  uint32_t historyBefore(const uint8_t* data) const;

  Source raw_;
  uint64_t size_;
  uint64_t readSoFar_ = 0;     // bytes planned so far (those held ahead not counted)
  std::vector<uint8_t> chunk_;  // transformed bytes of the current chunk, raw ones of the next
  uint32_t chunkFilled_ = 0, chunkPos_ = 0;
  uint32_t aheadHeld_ = 0;      // raw bytes held behind the current chunk
  std::vector<uint8_t> scratch_;
  std::deque<FilterBlock> blocks_;
  std::vector<FilterBlock> planned_;
  std::vector<Region> hints_;
  const uint8_t* planData_ = nullptr;  // the bytes being planned
  uint32_t planSize_ = 0;
  uint32_t stride_ = 0;  // row length found in a raw picture (0: none found yet)
  bool strideSearched_ = false;
};

}  // namespace yel::pack
