// The installer's run sequence (see header).
#include "app/installer_run.h"

#include <cstring>

#include "app/command_line.h"
#include "app/installer_commands.h"
#include "app/run_log.h"
#include "app/script_actions.h"
#include "app/sfx_script.h"
#include "archive/disk_file.h"
#include "crypt/crc32.h"
#include "extract/archive_check.h"
#include "extract/extractor.h"
#include "platform/platform.h"
#include "run/error_reporter.h"
#include "run/interaction.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "util/charset.h"
#include "util/memory.h"
#include "util/sizes.h"
#include "util/strings.h"

namespace yel {

namespace {

// The ids of the texts that defaultStartText joins, both ends included.
constexpr int firstStartTextId = 150;
constexpr int lastStartTextId = 155;

// The temporary destination goes at every way out, a fatal one included.
void removeTempDestination() {
  if (runState().tempFolderMode != 0) removeTempFolder();
}

// The archive comment is the script; without one every runScript call gets null.
const char* script() {
  const RunState& state = runState();
  return state.commentLength > 0 ? state.commentText : nullptr;
}

// Only an install runs the script passes around the extraction and the setup program; extract-only
// and the inspection commands do not.
bool fullRun() { return runState().switches.command == InstallerCommand::install; }

// Before the first byte is written: an archive that lacks bytes (cut short, a volume missing) ends
// the run with exit code 3.
bool archiveComplete() {
  // Measured on the module's own path; a count above zero goes into the error text.
  const uint64_t missing = missingArchiveBytes(runState().modulePath);
  if (missing == 0) return true;
  char count[24];
  formatText(count, sizeof count, "%llu", static_cast<unsigned long long>(missing));
  reportError(nullptr, loadText(msgInstallerIncomplete), count);
  errorReporter().setErrorCode(exitDataError);
  return false;
}

}  // namespace

// Longer texts are cut to the field's size.
void ShownWindow::setTitle(const char* title) { copyStringBounded(title_, title, sizeof title_); }

void ShownWindow::setDestination(const char* path) {
  copyStringBounded(destination_, path, sizeof destination_);
}

namespace {

// The comment, the script passes up to the temporary folder, the start text and the licence.
// False when the run ends there (cancelled or declined).
bool runStartPasses(ShownWindow& start) {
  RunState& state = runState();
  // The comment must be read before any pass, since script() returns it.
  readArchiveComment(state.modulePath);
  runScript(&start, script(), ScriptPass::prescan);
  runScript(&start, script(), ScriptPass::dialog);
  // Without a start text from the script, the default is built here and freed again once the
  // question is answered.
  char* defaultText = state.infoText == nullptr ? defaultStartText() : nullptr;
  bool install = askStart(start.title(), state.infoText != nullptr ? state.infoText : defaultText);
  heapRelease(defaultText);
  heapRelease(state.infoText);
  state.infoText = nullptr;
  // Without a script there is no licence and no later pass; the start answer decides alone.
  if (!install || script() == nullptr) return install;

  // Silent mode 1 skips the licence question and goes on as if it were accepted.
  if (state.silentMode != 1) {
    ShownWindow licence;
    runScript(&licence, script(), ScriptPass::licence);
    bool accepted = askLicence(licence.title(), state.licenceText);
    heapRelease(state.licenceText);
    state.licenceText = nullptr;
    if (!accepted) return false;
  }
  runScript(&start, script(), ScriptPass::afterLicence);
  // A cancel requested during the afterLicence pass ends the run here.
  return cancelState() == cancelRunning;
}

}  // namespace

bool prepareInstall(ShownWindow& start) {
  if (!runStartPasses(start)) return false;
  // The administrator's destination replaces the script's, a remembered and a temporary one.
  const char* destination = runState().switches.destination;
  // Set after the passes, so nothing the script sets replaces it.
  if (destination[0] != 0) start.setDestination(destination);
  return true;
}

bool checkArchiveComplete() {
  if (archiveComplete()) return true;
  // The summary follows the error line that archiveComplete reported.
  showRunSummary();
  return false;
}

bool destinationFixed() {
  const RunState& state = runState();
  // Any one of the three means no question: a temporary folder, silent mode 2 or /yel:dest.
  return state.tempFolderMode != 0 || state.silentMode == 2 || state.switches.destination[0] != 0;
}

bool enterDestination(const char* destination) {
  // The result of createPath is not judged here; entering the folder decides.
  static_cast<void>(createPath(destination, nullptr, false));
  if (platform::setCurrentFolder(destination, nullptr)) return true;
  errorReporter().setErrorCode(exitWarning);
  return false;
}

void installInto(const char* destination) {
  RunState& state = runState();
  // What the administrator named, and what an extract-only run extracted, stays.
  if (state.switches.destination[0] != 0 || !fullRun()) state.keepDestination = 1;
  // The hook is registered before anything is extracted, so a later fatal error still removes the
  // temporary folder.
  if (state.tempFolderMode != 0) addExitHook(removeTempDestination);
  // A one-off destination of the administrator is not the one to propose next time.
  if (state.switches.destination[0] == 0) saveDestination(destination);
  if (fullRun()) {
    // Pre-setup runs before the deletions, and both before the extraction.
    runScript(nullptr, script(), ScriptPass::presetup);
    runScript(nullptr, script(), ScriptPass::deleteFiles);
  }
  extractAll(state.modulePath);
  if (fullRun()) {
    runScript(nullptr, script(), ScriptPass::shortcuts);
  } else {
    // The folder as a full path: a temporary one is known by nothing else.
    char folder[maxPathLength];
    // Falls back to the name as given when the current folder cannot be read.
    if (!platform::currentFolder(folder, sizeof folder)) copyStringBounded(folder, destination, sizeof folder);
    char line[formatTextLimit];
    formatText(line, sizeof line, "Extracted into %s", folder);
    interaction().showInfoLine(line);
  }
  showRunSummary();
}

bool openSwitchFiles() {
  const InstallerSwitches& switches = runState().switches;
  // The log opens first: startRunLog puts the logging front end in place, so a failing password
  // file is logged too.
  if (switches.logFile[0] != 0 && !startRunLog(switches.logFile)) {
    showError(loadText(msgCannotCreate), switches.logFile);
    errorReporter().setErrorCode(exitFatal);
    return false;
  }
  if (switches.passwordFile[0] != 0 && !readPasswordFile(switches.passwordFile)) {
    showError(loadText(msgCannotOpen), switches.passwordFile);
    errorReporter().setErrorCode(exitOpenError);
    return false;
  }
  return true;
}

bool runInspectionCommand() {
  RunState& state = runState();
  // True for every command but install and extract-only, which the caller goes on with.
  switch (state.switches.command) {
    case InstallerCommand::install:
    case InstallerCommand::extractOnly: return false;
    case InstallerCommand::list: listArchive(state.modulePath); break;
    case InstallerCommand::test: testArchive(state.modulePath); break;
    case InstallerCommand::help: showUsage(); break;
    case InstallerCommand::badSwitch:
      // Shows the switch as written, then the usage text, and sets the fatal exit code.
      showError("Unknown switch: %s", state.switches.badSwitch);
      showUsage();
      errorReporter().setErrorCode(exitFatal);
      break;
  }
  return true;
}

char* defaultStartText() {
  // One byte for the NUL plus a space and the text for each id: six texts of 10 characters need 67
  // bytes.
  size_t length = 1;
  for (int id = firstStartTextId; id <= lastStartTextId; ++id) length += 1 + std::strlen(loadText(id));
  char* text = static_cast<char*>(heapAllocateChecked(length));
  text[0] = 0;
  for (int id = firstStartTextId; id <= lastStartTextId; ++id) {
    static_cast<void>(appendStringBounded(text, " ", length));
    static_cast<void>(appendStringBounded(text, loadText(id), length));
  }
  return text;
}

void startInstaller() {
  installOutOfMemoryHandler();
  initLeadByteTable();
  RunState& state = runState();
  evaluateCommandLine(platform::commandLine(), state);
  // Without a module path the path stays empty, and the empty value is what gets published.
  if (!platform::modulePath(state.modulePath, sizeof state.modulePath)) state.modulePath[0] = 0;
  // Every program started later finds the installer's own path here.
  platform::setEnvironmentVariable("sfxname", state.modulePath);
  // The message table is loaded from the module itself, with crc32Update handed to it.
  loadMessages(state.modulePath, crc32Update);
}

void runInstaller() {
  startInstaller();
  // finishInstaller never returns, so what follows runs only for a run that installs or extracts.
  if (!openSwitchFiles() || runInspectionCommand()) finishInstaller();
  ShownWindow start;
  // The current folder is the proposal until the script or /yel:dest sets another.
  if (!platform::currentFolder(start.destination(), maxPathLength)) start.destination()[0] = 0;
  if (prepareInstall(start)) {
    if (destinationFixed() || askDestination(start.destination(), maxPathLength)) {
      if (!checkArchiveComplete()) {
        // Reported; nothing was written.
      } else if (enterDestination(start.destination())) {
        installInto(start.destination());
      } else {
        showError("\"%s\"\n%s", start.destination(), loadText(msgFolderNotAccessible));
      }
    }
  }
  finishInstaller();
}

void finishInstaller() {
  RunState& state = runState();
  // The setup pass needs a full run that was neither cancelled nor had errors.
  if (cancelState() == cancelRunning && state.errorCount == 0 && fullRun()) {
    runScript(nullptr, script(), ScriptPass::setup);
  }
  if (state.commentLength > 0) {
    heapRelease(state.commentText);
    state.commentText = nullptr;
    state.commentLength = 0;
  }
  unloadMessages();
  // A run that ends without a cancel state of running and with no error code set gets
  // exitUserBreak.
  if (errorReporter().exitCode() == exitSuccess && cancelState() != cancelRunning) {
    errorReporter().setErrorCode(exitUserBreak);
  }
  // Marks the run as closing before the process ends.
  requestCancel(cancelClosing);
  int code = errorReporter().exitCode();
  // With /yel:setupexit, the setup program's code wins only when it was waited for and is known.
  if (state.switches.followSetupExitCode != 0 && state.setupExitCodeKnown != 0) {
    code = static_cast<int>(state.setupExitCode);
  }
  // The exit hooks remove a temporary destination; endProcess wipes the password.
  endProcess(code);
}

}  // namespace yel
