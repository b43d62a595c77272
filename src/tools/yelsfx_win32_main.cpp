// Entry point of the Windows module (GUI subsystem).
#include "app/run_state.h"
#include "extract/error_reporter.h"
#include "platform/platform.h"

int main() {
  yel::evaluateCommandLine(yel::platform::commandLine(), yel::runState());
  yel::endProcess(0);
}
