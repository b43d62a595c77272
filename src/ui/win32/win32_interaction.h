// The Win32 front end of the module: the start dialog that drives the whole run, the licence
// dialog, the information window and the progress bar, and the questions asked during the
// extraction (password, next volume, replace, rename). Window handles live here and nowhere else.
#pragma once

namespace yel {

// The module's run: start-up, the start dialog run modally (everything up to the extraction's end
// happens inside it), the setup program and the end of the process with the run's exit code.
[[noreturn]] void runWindowsInstaller();

}  // namespace yel
