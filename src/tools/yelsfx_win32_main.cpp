// Entry point of the Windows module (GUI subsystem).
//
// The window handles of the run (the start dialog, the owner of message boxes, the module's icon
// and bitmap, the two text views) belong to the Win32 front end of Interaction (src/ui/win32),
// which keeps them itself; nothing below the front ends sees a window. Until that front end is
// installed here, the run takes its silent path: with "/s" or a silent script it extracts and
// acts without a question; a run that would have to ask ends as cancelled.
#include "app/installer_run.h"

int main() { yel::runInstaller(); }
