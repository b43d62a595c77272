// The process command line as the self-extractor reads it.
#pragma once

#include "run/run_state.h"

namespace yel {

// Evaluates the command line of the process: finds the tail from the first " /" (after a leading
// quoted program name), stores it in setupArguments and sets silent mode 1 when it holds a silent
// switch ("/s" anywhere, "-s" at the start or after a space, outside double quotes). A tail longer
// than setupArguments can hold is cut to its capacity.
void evaluateCommandLine(const char* commandLine, RunState& state);

}  // namespace yel
