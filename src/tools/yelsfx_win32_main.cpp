// Entry point of the Windows module (GUI subsystem).
//
// The window handles of the run (the start dialog, the owner of message boxes, the module's icon
// and bitmap, the two text views) belong to the Win32 front end of Interaction (src/ui/win32),
// which keeps them itself; nothing below the front ends sees a window.
#include "app/command_line.h"
#include "run/error_reporter.h"
#include "platform/platform.h"

int main() {
  yel::evaluateCommandLine(yel::platform::commandLine(), yel::runState());
  yel::endProcess(0);
}
