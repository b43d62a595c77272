// Entry point of the Windows module (GUI subsystem).
//
// The window handles of the run (the start dialog, the owner of message boxes, the module's icon
// and bitmap) belong to the Win32 front end of Interaction (src/ui/win32), which keeps them
// itself; nothing below the front ends sees a window.
#include <cstdlib>

#include "ui/win32/win32_interaction.h"

// The library's terminate handler names the exception that ended the program, and brings a
// demangler and a formatted printer along (about 60 KiB of the module). The module throws
// nothing: ending at once is all it needs.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int main() { yel::runWindowsInstaller(); }
