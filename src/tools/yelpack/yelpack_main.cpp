// yelpack: creates, lists, tests and extracts archives, and builds installers. The commands
// live in the yelpack_tool library beside this file, where the tests reach them.
#include "run/error_reporter.h"
#include "tools/yelpack/yelpack_commands.h"
#include "platform/platform.h"
#include "ui/console/console_interaction.h"

int main(int argc, char** argv) {
  yel::platform::setCommandLine(argc, argv);
  yel::installOutOfMemoryHandler();
  // Extraction shows its entry lines and progress as an installer does; the other commands
  // print their own output.
  bool extracting = argc >= 2 && argv[1][0] == 'x' && argv[1][1] == 0;
  bool testing = argc >= 2 && argv[1][0] == 't' && argv[1][1] == 0;
  yel::ConsoleInteraction console(!extracting);
  // Extracting and testing watch the cancel state, so Ctrl-C and the system's stop requests end
  // them as Cancel does (partial output deleted); the other commands end at once, as programs do.
  console.install(extracting || testing);
  return yel::yelpack::runYelpack(argc, argv);
}
