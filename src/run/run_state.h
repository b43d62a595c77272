// The process-wide record of one self-extractor run: command-line results, script settings, the
// cancel and error state that every subsystem consults, and the password typed by the user.
// There is exactly one instance (`runState()`); tests call `resetRunState()` between cases.
#pragma once

#include <cstdint>

#include "util/sizes.h"

namespace yel {

inline constexpr int passwordCapacity = 128; // password buffer, terminator included

// Values of RunState::cancelState.
inline constexpr int32_t cancelRunning = 0;
inline constexpr int32_t cancelRequested = 1;  // stop asked for, or licence declined
inline constexpr int32_t cancelClosing = 2;    // the start dialog is closing for good

struct RunState {
  char modulePath[maxPathLength];
  char setupArguments[maxPathLength];
  int32_t silentMode;
  uint8_t silentFromCommandLine;
  int32_t cancelState;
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
  void* mainWindow;       // window handles (Win32 front end only)
  void* messageOwner;
  void* moduleIcon;
  void* moduleBitmap;
  void* startTextView;
  void* licenceTextView;
};

RunState& runState();
// Zeroes the record (wiping the password); heap texts are not freed.
void resetRunState();

}  // namespace yel
