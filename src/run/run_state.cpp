// The process-wide run record.
#include "run/run_state.h"

#include <cstring>

namespace yel {

namespace {
RunState theRunState;
}

RunState& runState() { return theRunState; }

void resetRunState() {
  // volatile-free wipe is fine here: the record lives for the whole process and is reused.
  std::memset(&theRunState, 0, sizeof theRunState);
}

}  // namespace yel
