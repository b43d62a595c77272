// Entry point of the Linux module: the installer's run with the terminal front end. It finds the
// archive inside its own file, runs the script's passes and asks its questions on the terminal.
#include "app/installer_run.h"
#include "platform/platform.h"
#include "ui/console/console_interaction.h"

int main(int argc, char** argv) {
  using namespace yel;
  platform::setCommandLine(argc, argv);
  // Silent mode 1 hides what the start dialog would show (entry lines, progress); errors and the
  // questions of the extraction are asked all the same, as the dialogs are in a silent run.
  ConsoleInteraction console;
  console.install();
  runInstaller();
}
