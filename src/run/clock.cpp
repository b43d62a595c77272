// The run's clock (see header).
#include "run/clock.h"

#include "platform/platform.h"

namespace yel {

namespace {
Clock* installedClock = nullptr;
}  // namespace

void setClock(Clock* clock) { installedClock = clock; }

uint64_t clockMilliseconds() {
  return installedClock != nullptr ? installedClock->milliseconds()
                                   : platform::monotonicMilliseconds();
}

}  // namespace yel
