// Process-level services on Windows: command line, module path, environment, exit.
#include <windows.h>

#include "platform/platform.h"

namespace yel::platform {

void setCommandLine(int, char**) {}

const char* commandLine() { return GetCommandLineA(); }

void exitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

}  // namespace yel::platform
