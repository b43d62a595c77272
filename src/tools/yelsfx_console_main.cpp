// Entry point of the Linux module: the self-extractor core with the terminal front end.
#include "app/run_state.h"
#include "extract/error_reporter.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  yel::platform::setCommandLine(argc, argv);
  yel::evaluateCommandLine(yel::platform::commandLine(), yel::runState());
  yel::endProcess(0);
}
