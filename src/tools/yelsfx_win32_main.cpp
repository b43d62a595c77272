// Entry point of the Windows module (GUI subsystem).
#include "app/command_line.h"
#include "run/error_reporter.h"
#include "platform/platform.h"

int main() {
  yel::evaluateCommandLine(yel::platform::commandLine(), yel::runState());
  yel::endProcess(0);
}
