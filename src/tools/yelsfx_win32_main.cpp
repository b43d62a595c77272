// Entry point of the Windows module (GUI subsystem).
#include "app/run_state.h"
#include "platform/platform.h"

int main() {
  yel::evaluateCommandLine(yel::platform::commandLine(), yel::runState());
  yel::platform::exitProcess(0);
}
