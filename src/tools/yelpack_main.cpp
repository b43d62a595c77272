// yelpack: creates, lists and tests archives. The commands live in src/pack.
#include "extract/error_reporter.h"
#include "pack/yelpack_commands.h"
#include "platform/platform.h"
#include "ui/console/console_interaction.h"

int main(int argc, char** argv) {
  yel::platform::setCommandLine(argc, argv);
  yel::installOutOfMemoryHandler();
  yel::ConsoleInteraction console(true);
  console.install();
  return yel::pack::runYelpack(argc, argv);
}
