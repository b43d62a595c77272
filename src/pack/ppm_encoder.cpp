// PPM encoder: see header.
//
// Buffer: the entry passes through `buf` (history plus a chunk). Behind the coding position it
// keeps up to maxDistance bytes of history for match events; in front of it at least
// maxMatchLength bytes unless the entry ends. Positions are counted from the entry's start; the
// hash table holds the last position of each 4-byte hash.
#include "pack/ppm_encoder.h"

#include <algorithm>
#include <cstring>

#include "pack/filter_record.h"
#include "pack/filter_stage.h"
#include "pack/range_encoder.h"
#include "unpack/lz_tables.h"

namespace yel {

namespace {

// Block header flags.
constexpr uint8_t headerPpm = 0x80;
constexpr uint8_t headerNewEscape = 0x40;
constexpr uint8_t headerNewModel = 0x20;

// Events after the escape symbol.
constexpr uint32_t eventEndOfEntry = 2;
constexpr uint32_t eventFilter = 3;
constexpr uint32_t eventMatch = 4;
constexpr uint32_t escapedLiteral = 1;  // any value other than 0, 2, 3, 4, 5

constexpr uint32_t matchMinLength = 32;
constexpr uint32_t maxMatchLength = 255 + matchMinLength;
constexpr uint32_t matchMinDistance = 2;
// Matches stay well inside the decoder's window, clear of the bytes it is about to overwrite.
constexpr uint32_t maxDistance = lzWindowSize - 1024;

constexpr uint32_t chunk = 1u << 20;
constexpr uint32_t bufferSize = maxDistance + 2 * chunk;
constexpr uint32_t hashBits = 16;  // small enough to stay in cache: one look-up per byte

inline uint32_t hash4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - hashBits);
}

// The order code of a block header for a codable order.
uint8_t orderCode(int32_t order) {
  return static_cast<uint8_t>(order <= 16 ? order - 1 : (order - 16) / 3 + 15);
}

}  // namespace

// Measured on the text corpus (16 MiB): order 6 with 32 MiB packs 5.25:1 (xz -6: 4.78:1, bzip2
// -9: 4.45:1) and decodes at about half the speed of order 4 with 16 MiB (4.76:1). Matches from
// 128 bytes gain 1-2 % where the model restarts.
PpmSettings ppmSettingsForLevel(int level) {
  PpmSettings s;
  s.order = level >= 5 ? 6 : 4;
  s.memoryMiB = level >= 5 ? 32 : 16;
  s.minMatch = 128;
  return s;
}

int32_t ppmCodableOrder(int32_t order) {
  order = std::clamp(order, PpmModel::minOrder, PpmModel::maxOrder);
  return order <= 16 ? order : 16 + (order - 16) / 3 * 3;
}

struct PpmEncoder::State {
  PpmModel model;
  bool started = false;
  std::vector<uint8_t> buf = std::vector<uint8_t>(bufferSize);
  std::vector<uint64_t> head = std::vector<uint64_t>(size_t{1} << hashBits);
  uint64_t bufStart = 0;  // entry position of buf[0]
  uint32_t filled = 0;    // bytes in buf
  PpmCodeStep steps[PpmModel::maxCodeSteps];
  pack::FilterRecordWriter records;
  std::vector<uint8_t> record;
};

PpmEncoder::PpmEncoder(const PpmSettings& settings)
    : settings_(settings), s_(std::make_unique<State>()) {
  settings_.order = ppmCodableOrder(settings_.order);
  settings_.memoryMiB = std::clamp<uint32_t>(settings_.memoryMiB, 1, UnitAllocator::maxSizeMiB);
  if (settings_.minMatch != 0) settings_.minMatch = std::clamp(settings_.minMatch, matchMinLength,
                                                               maxMatchLength);
}

PpmEncoder::~PpmEncoder() = default;

const PpmModel& PpmEncoder::model() const { return s_->model; }

void PpmEncoder::encodeEntry(const uint8_t* data, size_t size, bool solid,
                             std::vector<uint8_t>& out) {
  // Memory always delivers: the result cannot be false.
  static_cast<void>(encodeEntry(memorySource(data, size), size, solid, out));
}

namespace {

// The escape symbol for an entry: its least frequent byte in `sample` (the lowest such value).
uint8_t chooseEscape(const uint8_t* sample, size_t n) {
  uint32_t counts[256] = {};
  for (size_t i = 0; i < n; ++i) ++counts[sample[i]];
  return static_cast<uint8_t>(std::min_element(counts, counts + 256) - counts);
}

}  // namespace

bool PpmEncoder::encodeEntry(const LzEncoder::LzSource& read, uint64_t size, bool solid,
                             std::vector<uint8_t>& out) {
  State& s = *s_;
  PpmModel& model = s.model;
  s.bufStart = 0;
  s.filled = 0;
  std::fill(s.head.begin(), s.head.end(), UINT64_MAX);
  // With filters the encoder reads the stage's transformed bytes and announces its blocks.
  std::unique_ptr<pack::FilterStage> stage;
  LzEncoder::LzSource filtered;
  const LzEncoder::LzSource* source = &read;
  if (settings_.filters && size >= pack::smallestFilteredEntry) {
    stage = std::make_unique<pack::FilterStage>(read, size);
    filtered = [&stage](uint8_t* to, size_t n) { return stage->read(to, n); };
    source = &filtered;
  }
  uint64_t consumed = 0;
  bool readFailed = false;
  // Keeps maxMatchLength + 4 bytes in front of `pos` while the entry has them.
  auto fill = [&](uint64_t pos) {
    while (consumed < size && s.bufStart + s.filled - pos < maxMatchLength + 4) {
      if (s.filled + chunk > bufferSize) {
        // Keep maxDistance bytes of history behind pos.
        const uint64_t keepFrom = pos > maxDistance ? pos - maxDistance : 0;
        const uint32_t drop = static_cast<uint32_t>(keepFrom - s.bufStart);
        std::memmove(s.buf.data(), s.buf.data() + drop, s.filled - drop);
        s.filled -= drop;
        s.bufStart = keepFrom;
      }
      const size_t n = size_t(std::min<uint64_t>(size - consumed, bufferSize - s.filled));
      const int64_t got = (*source)(s.buf.data() + s.filled, n);
      if (got <= 0) {
        readFailed = true;
        return;
      }
      s.filled += static_cast<uint32_t>(got);
      consumed += uint64_t(got);
    }
  };
  fill(0);
  if (readFailed) return false;

  const bool continues = solid && s.started && model.ready();
  const uint8_t escape = chooseEscape(s.buf.data(), std::min<size_t>(s.filled, chunk));
  // The decoder keeps its filter definitions through solid entries, even when the model restarts.
  if (!solid || !s.started) s.records.reset();
  if (!continues) {
    model.reserve(settings_.memoryMiB);
    model.start(settings_.order);
    s.started = true;
    out.push_back(headerPpm | headerNewEscape | headerNewModel | orderCode(settings_.order));
    out.push_back(static_cast<uint8_t>(settings_.memoryMiB - 1));
  } else {
    out.push_back(headerPpm | headerNewEscape | orderCode(settings_.order));
  }
  out.push_back(escape);

  RangeEncoder coder(out);
  bool modelBroken = false;
  auto code = [&](uint32_t sym) {
    const uint32_t n = model.encodeChar(sym, s.steps);
    if (n == 0) modelBroken = true;
    for (uint32_t i = 0; i < n; ++i) coder.encode(s.steps[i]);
  };

  const uint32_t minMatch = settings_.minMatch;
  for (uint64_t pos = 0; pos < size && !modelBroken;) {
    fill(pos);
    if (readFailed) return false;
    // The blocks of the bytes read so far are planned; the next one's record goes at its start.
    uint64_t filterAt = UINT64_MAX;
    if (stage && !stage->blocks().empty()) {
      filterAt = stage->blocks().front().start;
      if (filterAt == pos) {
        s.record.clear();
        s.records.append(stage->blocks().front(), s.record);
        stage->blocks().pop_front();
        code(escape);
        code(eventFilter);
        for (uint8_t b : s.record) code(b);
        continue;
      }
    }
    const uint32_t at = static_cast<uint32_t>(pos - s.bufStart);
    const auto ahead =
        static_cast<uint32_t>(std::min(s.bufStart + s.filled, filterAt) - pos);
    const uint8_t* p = s.buf.data() + at;
    if (minMatch != 0 && ahead >= minMatch) {
      const uint32_t h = hash4(p);
      const uint64_t cand = s.head[h];
      s.head[h] = pos;
      if (cand != UINT64_MAX && cand >= s.bufStart && pos - cand <= maxDistance &&
          pos - cand >= matchMinDistance) {
        const uint8_t* q = s.buf.data() + (cand - s.bufStart);
        const uint32_t limit = std::min(ahead, maxMatchLength);
        // Most candidates of a 4-byte hash end long before minMatch: look at that byte first.
        uint32_t len = 0;
        if (p[minMatch - 1] == q[minMatch - 1]) {
          while (len + 8 <= limit && std::memcmp(p + len, q + len, 8) == 0) len += 8;
          while (len < limit && p[len] == q[len]) ++len;
        }
        if (len >= minMatch) {
          const uint32_t distance = static_cast<uint32_t>(pos - cand) - matchMinDistance;
          code(escape);
          code(eventMatch);
          code((distance >> 16) & 0xFF);
          code((distance >> 8) & 0xFF);
          code(distance & 0xFF);
          code(len - matchMinLength);
          // The matched positions enter the hash table, so that a long repeat continues.
          for (uint32_t i = 1; i < len && i + 4 <= ahead; ++i) s.head[hash4(p + i)] = pos + i;
          pos += len;
          continue;
        }
      }
    }
    code(*p);
    if (*p == escape) code(escapedLiteral);
    ++pos;
  }
  code(escape);
  code(eventEndOfEntry);
  coder.flush();
  return !modelBroken;
}

}  // namespace yel
