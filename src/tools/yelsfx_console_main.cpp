// Entry point of the Linux module: the self-extractor core with the terminal front end. It finds
// the archive inside its own file and extracts every entry into the current folder.
#include "app/command_line.h"
#include "run/error_reporter.h"
#include "run/interaction.h"
#include "run/run_state.h"
#include "extract/extractor.h"
#include "platform/platform.h"
#include "ui/console/console_interaction.h"
#include "util/charset.h"
#include "util/memory.h"

int main(int argc, char** argv) {
  using namespace yel;
  platform::setCommandLine(argc, argv);
  installOutOfMemoryHandler();
  initLeadByteTable();

  RunState& state = runState();
  evaluateCommandLine(platform::commandLine(), state);
  if (!platform::modulePath(state.modulePath, sizeof state.modulePath)) state.modulePath[0] = 0;
  platform::setEnvironmentVariable("sfxname", state.modulePath);

  // Silent mode hides what the start dialog would show (entry lines, progress); errors and the
  // questions of the extraction are asked all the same, as the dialogs are in a silent run.
  ConsoleInteraction console(state.silentMode == 1);
  console.install();

  // The script interpreter takes the comment from here; until then it is read and kept only.
  readArchiveComment(state.modulePath);
  extractAll(state.modulePath);

  if (errorReporter().exitCode() == exitSuccess && cancelState() != cancelRunning) {
    errorReporter().setErrorCode(exitUserBreak);
  }
  showRunSummary();
  if (state.commentLength > 0) {
    heapRelease(state.commentText);
    state.commentText = nullptr;
    state.commentLength = 0;
  }
  requestCancel(cancelClosing);
  endProcess(errorReporter().exitCode());
}
