// The PPM encoder: codes entries as PPM blocks with the same model the decoder uses
// (unpack/ppm_model.h) driving a range encoder. Each entry is one block: a header (a new model
// with its order and memory for a non-solid entry, a continuation of the model for a solid one;
// the escape symbol chosen for the entry), the symbols, and the end-of-entry event.
//
// Long repeats are sent as match events (escape 4: distance and length) instead of symbols when
// they reach `minMatch` bytes: PPM codes repeated text cheaply once its contexts are
// deterministic, so only long repeats pay (and they save decoding time as well). Matched bytes do
// not enter the model, on both sides alike.
//
// With filters, an entry's bytes are forward-transformed block by block before they are coded,
// and a filter record (escape 3 and the record's bytes as symbols) comes right where each block
// begins: no match crosses a block's start, so every record names its block at distance 0 from
// the decoder's position.
//
// Entries are encoded one after the other through the same encoder; a solid entry continues the
// model (and the filter definitions) of the entry before it (the first entry of an encoder is
// never solid). Matches reach back only within the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/lz_encoder.h"
#include "unpack/ppm_model.h"

namespace yel {

struct PpmSettings {
  int32_t order = 6;         // 2 to 64; rounded down to an order a block header can carry
  uint32_t memoryMiB = 16;   // 1 to 256
  uint32_t minMatch = 0;     // shortest repeat sent as a match event; 0: none
  bool filters = false;      // entries pass through the filter stage (pack/filter_stage.h)
};

// The settings of `yelpack a -m4` / `-m5` when they choose PPM.
PpmSettings ppmSettingsForLevel(int level);

// The choice of -m4/-m5 between PPM and LZ from the packed sizes of a sample (`partial`: the
// start of a longer entry): see ArchiveWriter::ppmWins.
inline bool ppmPreferred(size_t ppmBytes, size_t lzBytes, bool partial) {
  return partial ? ppmBytes * 8 < lzBytes * 7 : ppmBytes < lzBytes;
}

// The largest order at or below `order` (clamped to 2 .. 64) that a block header can carry:
// 2 to 16, then 19, 22, ..., 64.
int32_t ppmCodableOrder(int32_t order);

class PpmEncoder {
 public:
  explicit PpmEncoder(const PpmSettings& settings);
  ~PpmEncoder();
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // Appends the packed data of one entry of `size` bytes to `out`, pulling the bytes from `read`
  // (as LzEncoder does). `solid`: continue the model of the previous entry. False when `read`
  // delivered less than `size`.
  [[nodiscard]] bool encodeEntry(const LzEncoder::LzSource& read, uint64_t size, bool solid,
                                 std::vector<uint8_t>& out);
  void encodeEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>& out);

  const PpmModel& model() const;
  const PpmSettings& settings() const { return settings_; }

 private:
  struct State;
  PpmSettings settings_;
  std::unique_ptr<State> s_;
};

}  // namespace yel
