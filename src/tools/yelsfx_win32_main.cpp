// Entry point of the Windows module (GUI subsystem).
//
// The window handles of the run (the start dialog, the owner of message boxes, the module's icon
// and bitmap, the two text views) belong to the Win32 front end of Interaction (src/ui/win32),
// which keeps them itself; nothing below the front ends sees a window. Until that front end is
// installed here, the run takes its silent path: with "/s" or a silent script it extracts and
// acts without a question; a run that would have to ask ends as cancelled.
#include <cstdlib>

#include "app/installer_run.h"

// The library's terminate handler names the exception that ended the program, and brings a
// demangler and a formatted printer along (about 60 KiB of the module). The module throws
// nothing: ending at once is all it needs.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int main() { yel::runInstaller(); }
