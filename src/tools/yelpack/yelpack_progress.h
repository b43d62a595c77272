// The progress line of yelpack a: on a terminal, for trees above a few MB, the bytes read so far
// against the total and the rate, redrawn in place at most a few times a second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace yel::yelpack {

// Trees up to this size are added without a progress line.
inline constexpr uint64_t progressThreshold = uint64_t{4} << 20;

// "12.5 MB / 40.0 MB  31%  8.2 MB/s" after `milliseconds` (no rate in the first tenth of a second).
std::string progressText(uint64_t done, uint64_t total, uint64_t milliseconds);

class AddProgress {
 public:
  // Shown only when `enabled` (the error stream is a terminal) and `total` is above the threshold.
  AddProgress(bool enabled, uint64_t total, std::FILE* terminal);
  ~AddProgress() { clear(); }
  AddProgress(const AddProgress&) = delete;
  AddProgress& operator=(const AddProgress&) = delete;

  // The current entry's data was read up to `position`.
  void entryAt(uint64_t position);
  // The current entry is done: its `size` joins what was done.
  void entryDone(uint64_t size);
  // Takes the line away (before other output is written).
  void clear();

 private:
  void draw(bool force);

  const bool shown_;
  const uint64_t total_;
  std::FILE* const terminal_;
  const uint64_t start_;
  uint64_t finished_ = 0;
  uint64_t current_ = 0;
  uint64_t lastDraw_ = 0;
  size_t drawnLength_ = 0;
};

}  // namespace yel::yelpack
