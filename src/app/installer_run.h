// The run of an installer from start to end, shared by the module's entry points: the command
// line, the message table, the archive comment and its script passes, the start text, the licence,
// the temporary-folder question, the destination, pre-setup and deletions, the extraction,
// shortcuts, the setup program and the removal of a temporary destination. The questions go to
// the installed front end (Interaction); a silent run asks none of them.
#pragma once

namespace yel {

// Runs the whole installer and ends the process with the run's exit code. The entry point has set
// the command line (platform::setCommandLine) and installed its front end.
[[noreturn]] void runInstaller();

// The default start text: texts 150 to 155, each after a space (a new heap text).
[[nodiscard]] char* defaultStartText();

}  // namespace yel
