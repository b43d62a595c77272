// The clock behind the run's timing rules (the grace period of periodicCheck). It is the system's
// monotonic clock unless a test installs one of its own, so that time can be stepped at will.
#pragma once

#include <cstdint>

namespace yel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; never goes backwards.
  [[nodiscard]] virtual uint64_t milliseconds() = 0;
};

// Installs `clock` (not owned); null restores the system clock.
void setClock(Clock* clock);
[[nodiscard]] uint64_t clockMilliseconds();

}  // namespace yel
