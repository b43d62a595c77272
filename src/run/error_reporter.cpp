// The error sink: exit-code merging, standard reports and the orderly fatal end.
#include "run/error_reporter.h"

#include <new>

#include "run/messages.h"
#include "run/run_state.h"
#include "util/secure_wipe.h"
#include "platform/platform.h"
#include "util/strings.h"
#include "run/interaction.h"


namespace yel {

namespace {
ErrorReporter theErrorReporter;
ProcessEndHook processEndHook = nullptr;

struct HookList {
  static constexpr int capacity = 8;
  CleanupHook hooks[capacity];
  int count;

  void add(CleanupHook hook) {
    for (int i = 0; i < count; ++i)
      if (hooks[i] == hook) return;
    if (count == capacity) platform::exitProcess(exitFatal);
    hooks[count++] = hook;
  }
  void runAll() const {
    for (int i = 0; i < count; ++i) hooks[i]();
  }
};
HookList fatalEndHooks;
HookList exitHooks;
}  // namespace

void addFatalEndHook(CleanupHook hook) { fatalEndHooks.add(hook); }
void addExitHook(CleanupHook hook) { exitHooks.add(hook); }

ErrorReporter& errorReporter() { return theErrorReporter; }

void setProcessEndHook(ProcessEndHook hook) { processEndHook = hook; }

void ErrorReporter::setErrorCode(int code) {
  if (code == exitWarning || code == exitUserBreak) {
    if (exitCode_ == exitSuccess) exitCode_ = code;
  } else if (code == exitFatal) {
    if (exitCode_ == exitSuccess || exitCode_ == exitWarning) exitCode_ = code;
  } else {
    exitCode_ = code;
  }
}

void ErrorReporter::raiseFatal(int code) {
  setErrorCode(code);
  fatalEndHooks.runAll();
  finishAfterFatalError();
  if (processEndHook != nullptr) processEndHook(code);
  // The code given here, not the merged one: a read error after a CRC error still ends with 2.
  endProcess(code);
}

namespace {
int endingCode = 0;
}  // namespace

int processEndCode() { return endingCode; }

void endProcess(int code) {
  endingCode = code;
  secureWipe(runState().password, sizeof runState().password);
  exitHooks.runAll();
  platform::exitProcess(code);
}

void ErrorReporter::reportMemoryError() {
  // Shown and counted in any state, even after a cancel.
  showError(loadText(msgNotEnoughMemory));
  raiseFatal(exitMemory);
}

void ErrorReporter::reportOpenError(const char* name) {
  reportError(name, loadText(msgCannotOpen), name);
}

void ErrorReporter::reportCreateError(const char* name) {
  reportError(name, loadText(msgCannotCreate), name);
}

void ErrorReporter::reportReadError(const char* name) {
  reportError(name, loadText(msgReadError), name);
  raiseFatal(exitFatal);
}

void ErrorReporter::reportWriteError(const char* name) {
  reportError(name, loadText(msgWriteError), name);
  raiseFatal(exitWriteError);
}

bool ErrorReporter::askRetryWrite(const char* name) {
  uint32_t savedError = platform::lastError();
  char text[1024];
  formatText(text, sizeof text, loadText(msgWriteError), name);
  bool retry = yel::askRetryWrite(text);
  platform::setLastError(savedError);
  return retry;
}

void ErrorReporter::reportCloseError(const char* name) {
  reportError(name, loadText(msgCloseError));
  raiseFatal(exitFatal);
}

void ErrorReporter::reportSeekError(const char*) {
  // A failed seek has no text of its own: the run ends with the fatal code only.
  raiseFatal(exitFatal);
}

namespace {
void outOfMemory() { errorReporter().reportMemoryError(); }
}  // namespace

void installOutOfMemoryHandler() { std::set_new_handler(outOfMemory); }

}  // namespace yel
