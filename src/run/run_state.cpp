// The process-wide run record.
#include "run/run_state.h"

#include <atomic>
#include <cstring>

namespace yel {

namespace {
RunState theRunState;

// Written from a signal handler: only a lock-free atomic is safe there.
std::atomic<int32_t> theCancelState{cancelRunning};
static_assert(std::atomic<int32_t>::is_always_lock_free);
}  // namespace

RunState& runState() { return theRunState; }

void resetRunState() {
  // volatile-free wipe is fine here: the record lives for the whole process and is reused.
  std::memset(&theRunState, 0, sizeof theRunState);
  theCancelState.store(cancelRunning);
}

int32_t cancelState() { return theCancelState.load(); }

void requestCancel(int32_t state) {
  int32_t current = theCancelState.load();
  while (current < state && !theCancelState.compare_exchange_weak(current, state)) {
  }
}

}  // namespace yel
