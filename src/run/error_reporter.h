// The single error sink of the program: the run's exit code with its merge rule, the standard
// failure reports, the retry question after a failed write, and the orderly fatal end (close all
// files, delete half-written output, let the front end finish, end the process).
#pragma once

#include <cstdint>

namespace yel {

enum ExitCode : int {
  exitSuccess = 0,
  exitWarning = 1,
  exitFatal = 2,
  exitDataError = 3,
  exitWriteError = 5,
  exitOpenError = 6,
  exitMemory = 8,
  exitCreateError = 9,
  exitUserBreak = 255,
};

class ErrorReporter {
 public:
  void reset() { exitCode_ = 0; }
  [[nodiscard]] int exitCode() const { return exitCode_; }
  // 1 and 255 replace only 0; 2 replaces only 0 and 1; every other code replaces the current one.
  void setErrorCode(int code);
  // Ends the run: merges the code, closes every registered file (deleting output being written),
  // lets the front end finish, then ends the process with `code`. Never returns.
  [[noreturn]] void raiseFatal(int code);

  [[noreturn]] void reportMemoryError();
  void reportOpenError(const char* name);
  void reportCreateError(const char* name);
  [[noreturn]] void reportReadError(const char* name);
  [[noreturn]] void reportWriteError(const char* name);
  [[nodiscard]] bool askRetryWrite(const char* name);
  [[noreturn]] void reportCloseError(const char* name);
  [[noreturn]] void reportSeekError(const char* name);

 private:
  int exitCode_ = 0;
};

[[nodiscard]] ErrorReporter& errorReporter();

// The process end used by raiseFatal. Tests replace it to observe fatal paths in-process; the
// replacement must not return either (it may longjmp or exit).
using ProcessEndHook = void (*)(int code);
void setProcessEndHook(ProcessEndHook hook);

// Ends the process with `code` after wiping what must not outlive the run: the run's password and
// the key cache. Every way out of the program goes through here.
[[noreturn]] void endProcess(int code);
// The code endProcess was called with (for exit hooks that record it); 0 before.
[[nodiscard]] int processEndCode();

// Clean-up steps that the layers above register for the way out: fatal-end hooks run when
// raiseFatal ends the run, before the front end finishes (the file layer closes every file and
// deletes half-written output); exit hooks run at every process end (the key cache is wiped).
// Each hook is kept once; a full list ends the process, as it cannot keep its promise.
using CleanupHook = void (*)();
void addFatalEndHook(CleanupHook hook);
void addExitHook(CleanupHook hook);

// Installs the new-handler that turns a failed allocation into "Not enough memory", exit code 8.
void installOutOfMemoryHandler();

}  // namespace yel
