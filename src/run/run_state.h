// The process-wide record of one self-extractor run: command-line results, script settings, the
// cancel and error state that every subsystem consults, and the password typed by the user.
// There is exactly one instance (`runState()`); tests call `resetRunState()` between cases.
#pragma once

#include <cstdint>

#include "util/sizes.h"

namespace yel {

inline constexpr int passwordCapacity = 128; // password buffer, terminator included

// Values of the run's cancel state (cancelState()). It only grows during a run.
inline constexpr int32_t cancelRunning = 0;
inline constexpr int32_t cancelRequested = 1;  // stop asked for, or licence declined
inline constexpr int32_t cancelClosing = 2;    // the front end is closing for good

// Window handles (the start dialog, the owner of message boxes, the module's icon and bitmap, the
// two text views) are no part of the run: the Win32 front end keeps them itself.

struct RunState {
  char modulePath[maxPathLength];
  char setupArguments[maxPathLength];
  int32_t silentMode;
  uint8_t silentFromCommandLine;
  int32_t errorCount;
  uint8_t extractionRunning, extractionFinished, fatalErrorShown;
  uint8_t logStarted;
  uint8_t tempFolderMode;
  uint8_t tempQuestionDeclined;
  uint32_t overwriteAll, skipAllExisting;
  uint8_t savePathEnabled;
  char scriptPath[maxPathLength];
  char* commentText;      // heap text, owned when commentLength > 0
  int32_t commentLength;
  char* infoText;         // heap texts or null
  char* licenceText;
  char password[passwordCapacity];
};

[[nodiscard]] RunState& runState();
// Zeroes the record (wiping the password) and sets the cancel state back to running; heap texts
// are not freed.
void resetRunState();

// The cancel state lives beside the record, in one lock-free atomic: it is the only state that a
// signal handler (Ctrl-C) or a window procedure re-entered during a pump writes, and they write it
// only through requestCancel.
[[nodiscard]] int32_t cancelState();
// Raises the cancel state to `state` (cancelRequested or cancelClosing); a higher state stays.
// Safe from a signal handler and from a window procedure.
void requestCancel(int32_t state = cancelRequested);

}  // namespace yel
