// The user-interaction operations. The archive reader, the packed stream, the extraction and the
// error reporter never talk to a window or a terminal themselves: they call the free functions
// below, which keep the run's shared rules (cancel state, error count, the first-100-ms grace of
// periodicCheck, the replace-all flags, the reused password) and hand the presentation to the
// installed front end: the Win32 dialogs, the terminal, or the scripted front end of the tests.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace yel {

// The presentation side. Implementations show things and ask questions; they do not touch
// errorCount or the exit code (the free functions do).
class Interaction {
 public:
  virtual ~Interaction() = default;

  // Shows "Extracting %s" or "Skipping %s" for the entry (texts 101/102, already filled in).
  virtual void showEntryLine(const char* line) = 0;
  // Hands at most one waiting event to the user interface (window message, terminal signal).
  virtual void pump() = 0;
  virtual void showProgress(int percent) = 0;
  virtual void showErrorLine(const char* text) = 0;
  virtual void showInfoLine(const char* text) = 0;
  // The end state after a fatal error: returns when the user has closed the front end.
  virtual void waitAfterFatalError() = 0;
  // Fills `out` (capacity bytes) with a password; false when the user cancelled.
  virtual bool promptPassword(char* out, size_t capacity, const char* fileName) = 0;
  // May change the volume name in place; false when the user cancelled.
  virtual bool promptNextVolume(char* name, size_t capacity) = 0;
  enum class ReplaceChoice { yes, no, yesToAll, noToAll, rename, cancel, notShown };
  // The replace question for an existing file; `name` is its full name.
  virtual ReplaceChoice promptReplace(const char* name, uint64_t newSize, uint32_t newDosTime) = 0;
  // Asks for a new name (at most `capacity` - 1 characters, written into `name`); false: cancelled.
  virtual bool promptRename(char* name, size_t capacity) = 0;
  // Retry/Cancel question after a failed write; true for Retry.
  virtual bool promptRetryWrite(const char* text) = 0;
  // Milliseconds since an arbitrary start; the scripted front end makes time controllable.
  virtual uint64_t milliseconds() = 0;
};

// Installs the front end used by the operations (not owned). Null restores a silent default.
void setInteraction(Interaction* interaction);
Interaction& interaction();
// Forgets the periodicCheck start time (new run, or between tests).
void resetInteractionState();

// ---- The ten operations -----------------------------------------------------------------------

// Shows the entry line and pumps; false exactly when the run's cancelState is not 0.
bool announceFile(const char* name, bool skipping);
// Does nothing during the first 100 ms after its first call; later ends the run with exit code
// 255 when cancelState is not 0 (does not return), otherwise pumps.
void periodicCheck();
// Shows done * 100 / total (0 when total is 0, 100 when done exceeds total) and pumps.
void updateProgress(uint64_t total, uint64_t done);
int progressPercent(uint64_t total, uint64_t done);
// Formats (at most 1023 characters), shows an error line and counts it; nothing at all when
// cancelState is not 0 or the format is empty. The system's last error is preserved.
void reportError(const char* name, const char* format, ...);
void reportErrorV(const char* name, const char* format, va_list args);
// Null format: counts an error event, shows nothing. Empty format: nothing. Else shows and counts.
void showError(const char* format, ...);
void showMessageText(const char* text);
void finishAfterFatalError();
// Copies the run's password when there is one; otherwise asks. True: `out` holds a non-empty
// password (kept for later callers). False: cancelled; `out` empty and cancelState 1.
bool askPassword(char* out, size_t capacity, const char* fileName);
bool askNextVolume(char* name, size_t capacity);
// Answers 'Y' while overwriteAll, 'N' while skipAllExisting, otherwise asks. Yes (and Yes to All,
// which also sets overwriteAll) clears the existing file's attributes so that a read-only file can be
// replaced; No to All sets skipAllExisting; 'R' leaves at most 79 characters of new name in `name`
// (a cancelled rename asks the whole question again); 'C' sets cancelState 1. When the question
// cannot be shown, *answer is left unchanged.
void askReplace(char* answer, char* name, size_t capacity, uint64_t newSize, uint32_t newDosTime);
inline constexpr size_t renameCapacity = 80;
bool askRetryWrite(const char* text);

}  // namespace yel
