// The interaction operations: the rules every front end shares (cancel state, error count, the
// grace period of periodicCheck, the replace-all flags, the password kept for the run, what a
// silent run answers by itself), with the presentation handed to the installed front end.
#include "run/interaction.h"

#include <cstring>

#include "run/clock.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "run/error_reporter.h"
#include "platform/platform.h"
#include "util/charset.h"
#include "util/secure_wipe.h"
#include "util/sizes.h"
#include "util/strings.h"

namespace yel {

namespace {

// Used when no front end is installed: shows nothing and declines every question.
class SilentInteraction final : public Interaction {
 public:
  bool promptStart(const char*, const char*) override { return false; }
  bool promptLicence(const char*, const char*) override { return false; }
  bool promptDestination(char*, size_t) override { return false; }
  bool promptTempFolder(const char*, const char*) override { return false; }
  void showEntry(const char*, EntryName, bool) override {}
  void pump() override {}
  void showProgress(int) override {}
  void showErrorLine(const char*) override {}
  void showInfoLine(const char*) override {}
  bool promptPassword(char*, size_t, EntryName) override { return false; }
  bool promptNextVolume(char*, size_t) override { return false; }
  ReplaceChoice promptReplace(EntryName, uint64_t, uint32_t) override {
    return ReplaceChoice::notShown;
  }
  bool promptRename(EntryName, char*, WideChar*, size_t) override { return false; }
  bool promptRetryWrite(const char*) override { return false; }
  void waitAfterFatalError() override {}
  void showSummary(const char*) override {}
};

SilentInteraction silentInteraction;
Interaction* currentInteraction = &silentInteraction;

// periodicCheck stays quiet for this long after its first call in a run.
constexpr uint64_t periodicCheckGraceMs = 100;
bool periodicCheckStarted = false;
uint64_t periodicCheckStart = 0;

// Set while the front end pumps: a window procedure that runs inside the pump and reaches an
// operation which pumps must not dispatch messages from inside its own dispatch.
bool pumping = false;

constexpr size_t lineCapacity = 1024;

// Completes a typed name: the form the front end left empty is derived from the other one.
void completeTypedName(char* ansi, WideChar* wide) {
  if (ansi[0] == 0 && wide[0] != 0) {
    // Room for the longest ANSI form of renameCapacity - 1 units; cut to the limit afterwards.
    char full[maxPathLength];
    if (!toNarrow(wide, full, sizeof full)) full[0] = 0;
    copyStringBounded(ansi, full, renameCapacity);
  } else if (wide[0] == 0 && ansi[0] != 0) {
    // Never more UTF-16 units than ANSI bytes: it always fits.
    static_cast<void>(toWide(ansi, wide, renameCapacity));
  }
}

// The rename question for `name` / `wideName`: true with the new name in both (wideName may be
// null), cut to renameCapacity - 1 characters and to `capacity`.
bool askNewName(char* name, WideChar* wideName, size_t capacity) {
  char ansi[renameCapacity] = {};
  WideChar wide[renameCapacity] = {};
  if (!currentInteraction->promptRename(EntryName(name, wideName), ansi, wide, renameCapacity)) {
    return false;
  }
  ansi[renameCapacity - 1] = 0;
  wide[renameCapacity - 1] = 0;
  completeTypedName(ansi, wide);
  size_t limit = capacity < renameCapacity ? capacity : renameCapacity;
  copyStringBounded(name, ansi, limit);
  if (wideName != nullptr) copyWideBounded(wideName, wide, limit);
  return true;
}

}  // namespace

void setInteraction(Interaction* interaction) {
  currentInteraction = interaction != nullptr ? interaction : &silentInteraction;
}

Interaction& interaction() { return *currentInteraction; }

void resetInteractionState() {
  periodicCheckStarted = false;
  pumping = false;
}

void pumpEvents() {
  if (pumping) return;
  pumping = true;
  currentInteraction->pump();
  pumping = false;
}

bool askStart(const char* title, const char* text) {
  if (runState().silentMode != 0) return true;
  if (currentInteraction->promptStart(title, text)) return true;
  requestCancel(cancelClosing);
  return false;
}

bool askLicence(const char* title, const char* text) {
  if (text == nullptr || runState().silentMode == 1) return true;
  if (currentInteraction->promptLicence(title, text)) return true;
  requestCancel(cancelRequested);
  return false;
}

bool askDestination(char* path, size_t capacity) {
  if (runState().silentMode != 0) return true;
  if (currentInteraction->promptDestination(path, capacity)) return true;
  requestCancel(cancelClosing);
  return false;
}

bool askTempFolder(const char* title, const char* question) {
  RunState& state = runState();
  if (state.silentFromCommandLine != 0) return true;
  if (currentInteraction->promptTempFolder(title, question)) return true;
  state.tempQuestionDeclined = 1;
  requestCancel(cancelRequested);
  return false;
}

bool announceFile(EntryName name, bool skipping) {
  char line[lineCapacity];
  formatText(line, sizeof line, loadText(skipping ? msgSkipping : msgExtracting), name.ansi);
  currentInteraction->showEntry(line, name, skipping);
  pumpEvents();
  return cancelState() == cancelRunning;
}

void periodicCheck() {
  uint64_t now = clockMilliseconds();
  if (!periodicCheckStarted) {
    periodicCheckStarted = true;
    periodicCheckStart = now;
  }
  if (now - periodicCheckStart < periodicCheckGraceMs) return;
  if (cancelState() != cancelRunning) {
    errorReporter().setErrorCode(exitUserBreak);
    errorReporter().raiseFatal(exitUserBreak);
  }
  pumpEvents();
}

int progressPercent(uint64_t total, uint64_t done) {
  if (total == 0) return 0;
  if (done > total) return 100;
  // A 128-bit product keeps counts beyond 2^57 exact.
  return static_cast<int>(static_cast<unsigned __int128>(done) * 100 / total);
}

void updateProgress(uint64_t total, uint64_t done) {
  currentInteraction->showProgress(progressPercent(total, done));
  pumpEvents();
}

void reportErrorV(const char*, const char* format, va_list args) {
  if (cancelState() != cancelRunning || format == nullptr || *format == 0) return;
  uint32_t savedError = platform::lastError();
  char line[lineCapacity];
  formatTextV(line, sizeof line, format, args);
  currentInteraction->showErrorLine(line);
  ++runState().errorCount;
  platform::setLastError(savedError);
}

void reportError(const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportErrorV(name, format, args);
  va_end(args);
}

void showError(const char* format, ...) {
  if (format == nullptr) {
    ++runState().errorCount;
    return;
  }
  if (*format == 0) return;
  char line[lineCapacity];
  va_list args;
  va_start(args, format);
  formatTextV(line, sizeof line, format, args);
  va_end(args);
  currentInteraction->showErrorLine(line);
  ++runState().errorCount;
}

void showMessageText(const char* text) { currentInteraction->showInfoLine(text); }

void finishAfterFatalError() {
  currentInteraction->waitAfterFatalError();
  // Removing a temporary destination comes with the script's TempMode.
}

bool askPassword(char* out, size_t capacity, EntryName fileName) {
  RunState& state = runState();
  if (state.password[0] == 0) {
    platform::disableCrashDumps();
    char typed[passwordCapacity] = {};
    if (!currentInteraction->promptPassword(typed, sizeof typed, fileName)) {
      secureWipe(typed, sizeof typed);
      if (capacity > 0) out[0] = 0;
      requestCancel(cancelRequested);
      return false;
    }
    typed[sizeof typed - 1] = 0;
    std::memcpy(state.password, typed, sizeof typed);
    secureWipe(typed, sizeof typed);
  }
  size_t length = std::strlen(state.password);
  if (capacity == 0) return false;
  if (length >= capacity) length = capacity - 1;
  std::memcpy(out, state.password, length);
  out[length] = 0;
  // An empty password confirmed by the user is not kept: the next caller asks again.
  return length > 0;
}

bool askNextVolume(char* name, size_t capacity) {
  return currentInteraction->promptNextVolume(name, capacity);
}

void askReplace(char* answer, char* name, WideChar* wideName, size_t capacity, uint64_t newSize,
                uint32_t newDosTime) {
  RunState& state = runState();
  for (;;) {
    using Choice = Interaction::ReplaceChoice;
    Choice choice;
    if (state.overwriteAll != 0) {
      choice = Choice::yes;
    } else if (state.skipAllExisting != 0) {
      choice = Choice::no;
    } else {
      choice = currentInteraction->promptReplace(EntryName(name, wideName), newSize, newDosTime);
    }
    switch (choice) {
      case Choice::yesToAll:
        state.overwriteAll = 1;
        [[fallthrough]];
      case Choice::yes:
        *answer = 'Y';
        return;
      case Choice::noToAll:
        state.skipAllExisting = 1;
        [[fallthrough]];
      case Choice::no:
        *answer = 'N';
        return;
      case Choice::rename:
        if (askNewName(name, wideName, capacity)) {
          *answer = 'R';
          return;
        }
        continue;  // a cancelled rename asks the whole question again
      case Choice::cancel:
        requestCancel(cancelRequested);
        *answer = 'C';
        return;
      case Choice::notShown:
        return;
    }
  }
}

bool askRetryWrite(const char* text) { return currentInteraction->promptRetryWrite(text); }

void showRunSummary() {
  if (runState().errorCount <= 0 || cancelState() != cancelRunning) return;
  int code = errorReporter().exitCode();
  int id = code == exitCreateError ? msgFilesNotCreated
           : code == exitDataError ? msgFilesCorrupt
                                   : msgErrorsEncountered;
  currentInteraction->showSummary(loadText(id));
}

}  // namespace yel
