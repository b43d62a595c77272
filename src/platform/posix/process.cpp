// Process-level services on POSIX: command line, module path, environment, exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace yel::platform {

namespace {
std::string theCommandLine;
}

void setCommandLine(int argc, char** argv) {
  // Rebuilt the way Windows keeps it: arguments joined by spaces, those with spaces quoted.
  theCommandLine.clear();
  for (int i = 0; i < argc; ++i) {
    if (i > 0) theCommandLine += ' ';
    bool quote = std::strchr(argv[i], ' ') != nullptr;
    if (quote) theCommandLine += '"';
    theCommandLine += argv[i];
    if (quote) theCommandLine += '"';
  }
}

const char* commandLine() { return theCommandLine.c_str(); }

void exitProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code & 0xFF);
}

}  // namespace yel::platform
