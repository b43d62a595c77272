// The installer's run sequence (see header).
#include "app/installer_run.h"

#include <cstring>

#include "app/command_line.h"
#include "app/script_actions.h"
#include "app/sfx_script.h"
#include "archive/disk_file.h"
#include "crypt/crc32.h"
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

constexpr int firstStartTextId = 150;
constexpr int lastStartTextId = 155;

// The temporary destination goes at every way out, a fatal one included.
void removeTempDestination() {
  if (runState().tempFolderMode != 0) removeTempFolder();
}

const char* script() {
  const RunState& state = runState();
  return state.commentLength > 0 ? state.commentText : nullptr;
}

}  // namespace

void ShownWindow::setTitle(const char* title) { copyStringBounded(title_, title, sizeof title_); }

void ShownWindow::setDestination(const char* path) {
  copyStringBounded(destination_, path, sizeof destination_);
}

bool prepareInstall(ShownWindow& start) {
  RunState& state = runState();
  readArchiveComment(state.modulePath);
  runScript(&start, script(), ScriptPass::prescan);
  runScript(&start, script(), ScriptPass::dialog);
  char* defaultText = state.infoText == nullptr ? defaultStartText() : nullptr;
  bool install = askStart(start.title(), state.infoText != nullptr ? state.infoText : defaultText);
  heapRelease(defaultText);
  heapRelease(state.infoText);
  state.infoText = nullptr;
  if (!install || script() == nullptr) return install;

  if (state.silentMode != 1) {
    ShownWindow licence;
    runScript(&licence, script(), ScriptPass::licence);
    bool accepted = askLicence(licence.title(), state.licenceText);
    heapRelease(state.licenceText);
    state.licenceText = nullptr;
    if (!accepted) return false;
  }
  runScript(&start, script(), ScriptPass::afterLicence);
  return cancelState() == cancelRunning;
}

bool enterDestination(const char* destination) {
  static_cast<void>(createPath(destination, nullptr, false));
  if (platform::setCurrentFolder(destination, nullptr)) return true;
  errorReporter().setErrorCode(exitWarning);
  return false;
}

void installInto(const char* destination) {
  RunState& state = runState();
  if (state.tempFolderMode != 0) addExitHook(removeTempDestination);
  saveDestination(destination);
  runScript(nullptr, script(), ScriptPass::presetup);
  runScript(nullptr, script(), ScriptPass::deleteFiles);
  extractAll(state.modulePath);
  runScript(nullptr, script(), ScriptPass::shortcuts);
  showRunSummary();
}

char* defaultStartText() {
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
  if (!platform::modulePath(state.modulePath, sizeof state.modulePath)) state.modulePath[0] = 0;
  // Every program started later finds the installer's own path here.
  platform::setEnvironmentVariable("sfxname", state.modulePath);
  loadMessages(state.modulePath, crc32Update);
}

void runInstaller() {
  startInstaller();
  RunState& state = runState();
  ShownWindow start;
  if (!platform::currentFolder(start.destination(), maxPathLength)) start.destination()[0] = 0;
  if (prepareInstall(start)) {
    // The destination field is fixed for a temporary folder and in silent mode 2.
    bool fixed = state.tempFolderMode != 0 || state.silentMode == 2;
    if (fixed || askDestination(start.destination(), maxPathLength)) {
      if (enterDestination(start.destination())) {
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
  if (cancelState() == cancelRunning && state.errorCount == 0) {
    runScript(nullptr, script(), ScriptPass::setup);
  }
  if (state.commentLength > 0) {
    heapRelease(state.commentText);
    state.commentText = nullptr;
    state.commentLength = 0;
  }
  unloadMessages();
  if (errorReporter().exitCode() == exitSuccess && cancelState() != cancelRunning) {
    errorReporter().setErrorCode(exitUserBreak);
  }
  requestCancel(cancelClosing);
  // The exit hooks remove a temporary destination; endProcess wipes the password.
  endProcess(errorReporter().exitCode());
}

}  // namespace yel
