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

// What a dialog would show: its title and, for the start dialog, the destination field.
class ShownWindow final : public ScriptWindow {
 public:
  void setTitle(const char* title) override { copyStringBounded(title_, title, sizeof title_); }
  void setDestination(const char* path) override {
    copyStringBounded(destination_, path, sizeof destination_);
  }
  // A terminal has no list to choose from: the proposal is what counts.
  void addDestinationChoice(const char*) override {}

  const char* title() const { return title_; }
  char* destination() { return destination_; }

 private:
  char title_[scriptTextCapacity] = {};
  char destination_[maxPathLength] = {};
};

// The temporary destination goes at every way out, a fatal one included.
void removeTempDestination() {
  if (runState().tempFolderMode != 0) removeTempFolder();
}

const char* script() {
  const RunState& state = runState();
  return state.commentLength > 0 ? state.commentText : nullptr;
}

// The start text, the licence and the temporary-folder question. False when the run ends there.
bool prepare(ShownWindow& start) {
  RunState& state = runState();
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

// Creates and enters the destination, then pre-setup, deletions, the extraction and shortcuts.
void install(const char* destination) {
  RunState& state = runState();
  static_cast<void>(createPath(destination, nullptr, false));
  if (!platform::setCurrentFolder(destination, nullptr)) {
    errorReporter().setErrorCode(exitWarning);
    showError("\"%s\"\n%s", destination, loadText(msgFolderNotAccessible));
    return;
  }
  if (state.tempFolderMode != 0) addExitHook(removeTempDestination);
  saveDestination(destination);
  runScript(nullptr, script(), ScriptPass::presetup);
  runScript(nullptr, script(), ScriptPass::deleteFiles);
  extractAll(state.modulePath);
  runScript(nullptr, script(), ScriptPass::shortcuts);
  showRunSummary();
}

}  // namespace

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

void runInstaller() {
  installOutOfMemoryHandler();
  initLeadByteTable();
  RunState& state = runState();
  evaluateCommandLine(platform::commandLine(), state);
  if (!platform::modulePath(state.modulePath, sizeof state.modulePath)) state.modulePath[0] = 0;
  // Every program started later finds the installer's own path here.
  platform::setEnvironmentVariable("sfxname", state.modulePath);
  loadMessages(state.modulePath, crc32Update);

  ShownWindow start;
  if (!platform::currentFolder(start.destination(), maxPathLength)) start.destination()[0] = 0;
  readArchiveComment(state.modulePath);
  if (prepare(start)) {
    // The destination field is fixed for a temporary folder and in silent mode 2.
    bool fixed = state.tempFolderMode != 0 || state.silentMode == 2;
    if (fixed || askDestination(start.destination(), maxPathLength)) install(start.destination());
  }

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
