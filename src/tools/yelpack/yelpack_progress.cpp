// The progress line of yelpack a (see header).
#include "tools/yelpack/yelpack_progress.h"

#include "run/clock.h"

namespace yel::yelpack {

namespace {

// At most one redraw per 200 ms, which is five a second.
constexpr uint64_t redrawMilliseconds = 200;

std::string megabytes(uint64_t bytes) {
  char text[32];
  // MB means 1024 × 1024 bytes: 1,572,864 bytes prints as "1.5 MB".
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

std::string progressText(uint64_t done, uint64_t total, uint64_t milliseconds) {
  std::string text = megabytes(done) + " / " + megabytes(total);
  if (total != 0) {
    // Dividing by total / 100 + 1 avoids a zero divisor for totals under 100 and keeps the figure
    // below 100 until done reaches total: done 50, total 200 gives 50 / 3 = 16.
    const uint64_t percent = done >= total ? 100 : done / (total / 100 + 1);
    text += "  " + std::to_string(percent) + "%";
  }
  // Bytes per second, shown only from 100 ms on: 5,000,000 bytes after 500 ms gives 10,000,000/s.
  if (milliseconds >= 100) text += "  " + megabytes(done * 1000 / milliseconds) + "/s";
  return text;
}

AddProgress::AddProgress(bool enabled, uint64_t total, std::FILE* terminal)
    : shown_(enabled && total > progressThreshold),
      total_(total),
      terminal_(terminal),
      start_(clockMilliseconds()) {}

void AddProgress::entryAt(uint64_t position) {
  current_ = position;
  draw(false);
}

void AddProgress::entryDone(uint64_t size) {
  finished_ += size;
  current_ = 0;
  draw(false);
}

void AddProgress::clear() {
  if (!shown_ || drawnLength_ == 0) return;
  // Blanks the drawn line and returns to the start of it, so the next output begins at column 0.
  std::fprintf(terminal_, "\r%s\r", std::string(drawnLength_, ' ').c_str());
  std::fflush(terminal_);
  drawnLength_ = 0;
}

void AddProgress::draw(bool force) {
  if (!shown_) return;
  const uint64_t now = clockMilliseconds();
  // Unless forced, a redraw is skipped within 200 ms of the last one. The first draw always
  // happens because nothing has been drawn yet.
  if (!force && drawnLength_ != 0 && now - lastDraw_ < redrawMilliseconds) return;
  lastDraw_ = now;
  std::string line = progressText(finished_ + current_, total_, now - start_);
  const size_t length = line.size();
  // Pads with spaces so that a shorter line fully covers the longer one drawn before it.
  if (length < drawnLength_) line += std::string(drawnLength_ - length, ' ');
  std::fprintf(terminal_, "\r%s", line.c_str());
  std::fflush(terminal_);
  drawnLength_ = length;
}

}  // namespace yel::yelpack
