// The fatal end of a run inside a fuzz target. raiseFatal ends the process; under the fuzzer that
// would stop the whole run at the first input that reaches it, and libFuzzer would neither keep
// the input nor go on. The target installs a process-end hook that throws instead, and catches it
// around the run: the fuzz build compiles the core with unwind cleanups, so every destructor
// between raiseFatal and the target runs and the next input starts from a clean state.
// (The replay build of the targets is an ordinary test build without exceptions in the core: it
// keeps the real process end, so a replayed input that ends the run fails the replay test.)
#pragma once

#include "run/error_reporter.h"
#include "run/run_state.h"

namespace yel::fuzz {

struct FatalEnd {
  int code;
};

#if defined(YEL_FUZZ_UNWIND)
[[noreturn]] inline void throwFatalEnd(int code) { throw FatalEnd{code}; }

// Runs `run` with fatal ends turned into a return; resets the run's shared state afterwards.
template <typename Run>
void runGuarded(Run&& run) {
  setProcessEndHook(throwFatalEnd);
  try {
    run();
  } catch (const FatalEnd&) {
  }
  setProcessEndHook(nullptr);
  errorReporter().reset();
  resetRunState();
}
#else
template <typename Run>
void runGuarded(Run&& run) {
  run();
  errorReporter().reset();
  resetRunState();
}
#endif

}  // namespace yel::fuzz
