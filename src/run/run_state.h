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

// What the installer's own switches ("/yel:NAME[=VALUE]" in the command-line tail) ask the run to
// do, in the order of precedence: a later value wins over an earlier one when several are given.
enum class InstallerCommand : uint8_t {
  install = 0,      // the whole run (no switch)
  extractOnly = 1,  // extract and stop: no pre-setup, deletions, shortcuts or setup programs
  test = 2,         // check every entry's CRC, write nothing
  list = 3,         // show the entries, extract nothing
  help = 4,         // the usage text
  badSwitch = 5,    // a switch of ours that is not understood: the usage text, exit code 2
};

// The installer's own switches, taken out of the tail before it reaches setup programs.
struct InstallerSwitches {
  InstallerCommand command;
  uint8_t followSetupExitCode;  // wait for the setup program and end with its exit code
  char destination[maxPathLength];   // overrides the script's Path and the remembered one
  char passwordFile[maxPathLength];  // the password, read from this file
  char logFile[maxPathLength];       // every shown line and the exit code, appended here
  char badSwitch[maxPathLength];     // the first switch not understood (command badSwitch)
};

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
  InstallerSwitches switches;
  // The exit code of the setup program that the run waited for last (setupExitCodeKnown set).
  uint8_t setupExitCodeKnown;
  uint32_t setupExitCode;
  // The destination is the administrator's (/yel:dest) or an extract-only run's: it is never
  // removed as a temporary folder.
  uint8_t keepDestination;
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
