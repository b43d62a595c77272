// The process command line as the self-extractor reads it.
#pragma once

#include "run/run_state.h"

namespace yel {

// The prefix of the installer's own switches; no setup program expects it.
inline constexpr char installerSwitchPrefix[] = "/yel:";

// Evaluates the command line of the process: finds the tail from the first " /" (after a leading
// quoted program name), takes the installer's own switches ("/yel:NAME[=VALUE]", outside double
// quotes; see takeInstallerSwitches) out of it into state.switches, stores the rest in
// setupArguments and sets silent mode 1 when it holds a silent switch ("/s" anywhere, "-s" at the
// start or after a space, outside double quotes). A tail longer than setupArguments can hold is
// cut to its capacity.
void evaluateCommandLine(const char* commandLine, RunState& state);

// Removes every "/yel:" switch from `tail` (each with the space before it; the rest stays as it
// is) and records it in `switches`. Names are compared without case; a value may be quoted
// ("/yel:dest=\"C:\\Program Files\\Tool\""), and so may the whole switch; the quotes are dropped.
// A "/yel:" inside a quoted text is no switch. Switches: dest=FOLDER,
// extract, list, test, pwfile=FILE, log=FILE, setupexit, help (or ?).
void takeInstallerSwitches(char* tail, InstallerSwitches& switches);

}  // namespace yel
