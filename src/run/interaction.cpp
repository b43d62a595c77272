// The interaction operations: the rules every front end shares (cancel state, error count, the
// grace period of periodicCheck, the replace-all flags, the password kept for the run), with the
// presentation handed to the installed front end.
#include "run/interaction.h"

#include <cstring>

#include "run/messages.h"
#include "run/run_state.h"
#include "run/error_reporter.h"
#include "platform/platform.h"
#include "util/strings.h"

namespace yel {

namespace {

// Used when no front end is installed: shows nothing and declines every question.
class SilentInteraction final : public Interaction {
 public:
  void showEntryLine(const char*) override {}
  void pump() override {}
  void showProgress(int) override {}
  void showErrorLine(const char*) override {}
  void showInfoLine(const char*) override {}
  void waitAfterFatalError() override {}
  bool promptPassword(char*, size_t, const char*) override { return false; }
  bool promptNextVolume(char*, size_t) override { return false; }
  ReplaceChoice promptReplace(const char*, uint64_t, uint32_t) override {
    return ReplaceChoice::notShown;
  }
  bool promptRename(char*, size_t) override { return false; }
  bool promptRetryWrite(const char*) override { return false; }
  uint64_t milliseconds() override { return 0; }
};

SilentInteraction silentInteraction;
Interaction* currentInteraction = &silentInteraction;

// periodicCheck stays quiet for this long after its first call in a run.
constexpr uint64_t periodicCheckGraceMs = 100;
bool periodicCheckStarted = false;
uint64_t periodicCheckStart = 0;

constexpr size_t lineCapacity = 1024;

}  // namespace

void setInteraction(Interaction* interaction) {
  currentInteraction = interaction != nullptr ? interaction : &silentInteraction;
}

Interaction& interaction() { return *currentInteraction; }

void resetInteractionState() { periodicCheckStarted = false; }

bool announceFile(const char* name, bool skipping) {
  char line[lineCapacity];
  formatText(line, sizeof line, loadText(skipping ? msgSkipping : msgExtracting), name);
  currentInteraction->showEntryLine(line);
  currentInteraction->pump();
  return runState().cancelState == cancelRunning;
}

void periodicCheck() {
  uint64_t now = currentInteraction->milliseconds();
  if (!periodicCheckStarted) {
    periodicCheckStarted = true;
    periodicCheckStart = now;
  }
  if (now - periodicCheckStart < periodicCheckGraceMs) return;
  if (runState().cancelState != cancelRunning) {
    errorReporter().setErrorCode(exitUserBreak);
    errorReporter().raiseFatal(exitUserBreak);
  }
  currentInteraction->pump();
}

int progressPercent(uint64_t total, uint64_t done) {
  if (total == 0) return 0;
  if (done > total) return 100;
  // A 128-bit product keeps counts beyond 2^57 exact.
  return static_cast<int>(static_cast<unsigned __int128>(done) * 100 / total);
}

void updateProgress(uint64_t total, uint64_t done) {
  currentInteraction->showProgress(progressPercent(total, done));
  currentInteraction->pump();
}

void reportErrorV(const char*, const char* format, va_list args) {
  if (runState().cancelState != cancelRunning || format == nullptr || *format == 0) return;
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

bool askPassword(char* out, size_t capacity, const char* fileName) {
  RunState& state = runState();
  if (state.password[0] == 0) {
    char typed[passwordCapacity] = {};
    if (!currentInteraction->promptPassword(typed, sizeof typed, fileName)) {
      std::memset(typed, 0, sizeof typed);
      if (capacity > 0) out[0] = 0;
      state.cancelState = cancelRequested;
      return false;
    }
    typed[sizeof typed - 1] = 0;
    std::memcpy(state.password, typed, sizeof typed);
    std::memset(typed, 0, sizeof typed);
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

void askReplace(char* answer, char* name, size_t capacity, uint64_t newSize, uint32_t newDosTime) {
  RunState& state = runState();
  for (;;) {
    using Choice = Interaction::ReplaceChoice;
    Choice choice;
    if (state.overwriteAll != 0) {
      choice = Choice::yes;
    } else if (state.skipAllExisting != 0) {
      choice = Choice::no;
    } else {
      choice = currentInteraction->promptReplace(name, newSize, newDosTime);
    }
    switch (choice) {
      case Choice::yesToAll:
        state.overwriteAll = 1;
        [[fallthrough]];
      case Choice::yes:
        platform::setAttributes(name, nullptr, 0);
        *answer = 'Y';
        return;
      case Choice::noToAll:
        state.skipAllExisting = 1;
        [[fallthrough]];
      case Choice::no:
        *answer = 'N';
        return;
      case Choice::rename: {
        size_t limit = capacity < renameCapacity ? capacity : renameCapacity;
        if (currentInteraction->promptRename(name, limit)) {
          name[limit - 1] = 0;
          *answer = 'R';
          return;
        }
        continue;  // a cancelled rename asks the whole question again
      }
      case Choice::cancel:
        state.cancelState = cancelRequested;
        *answer = 'C';
        return;
      case Choice::notShown:
        return;
    }
  }
}

bool askRetryWrite(const char* text) { return currentInteraction->promptRetryWrite(text); }

}  // namespace yel
