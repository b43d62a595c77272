// The user-interaction operations. The archive reader, the packed stream, the extraction and the
// error reporter never talk to a window or a terminal themselves: they call the free functions
// below, which keep the run's shared rules (cancel state, error count, the first-100-ms grace of
// periodicCheck, the replace-all flags, the reused password, what a silent run answers without
// asking) and hand the presentation to the installed front end: the Win32 dialogs, the terminal,
// or the scripted front end of the tests.
//
// Everything runs on the program's single thread. A front end may be re-entered while it pumps
// (a window procedure runs inside pump); the operations keep that safe: a pump asked for from
// inside a pump returns at once, and a stop request goes through requestCancel (run_state.h).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace yel {

// The name of an entry (or of a file it meets) as the front ends receive it: the ANSI form
// always, and the wide form where the archive holds a Unicode name (null otherwise). A front end
// that can show Unicode shows the wide form.
struct EntryName {
  // Not explicit: a plain name passes where an EntryName is expected.
  EntryName(const char* ansiName, const WideChar* wideName = nullptr)
      : ansi(ansiName), wide(wideName != nullptr && wideName[0] != 0 ? wideName : nullptr) {}
  const char* ansi;
  const WideChar* wide;
};

// The rename question takes at most renameCapacity - 1 characters of new name.
inline constexpr size_t renameCapacity = 80;

// The presentation side. Implementations show things and ask questions; they do not touch
// errorCount, the cancel state or the exit code (the free functions do). Every question returns
// at once with the user's answer; none is asked in a silent run where the run answers itself.
class Interaction {
 public:
  virtual ~Interaction() = default;

  // ---- Before the extraction --------------------------------------------------------------------

  // The start text (`title` may be empty; `text` plain or HTML as the script gave it).
  // True for Install, false for Cancel.
  [[nodiscard]] virtual bool promptStart(const char* title, const char* text) = 0;
  // The licence text; true when the user accepts it.
  [[nodiscard]] virtual bool promptLicence(const char* title, const char* text) = 0;
  // The destination: `path` (capacity bytes) holds the proposed folder and receives the chosen
  // one; false when the user cancelled.
  [[nodiscard]] virtual bool promptDestination(char* path, size_t capacity) = 0;
  // The script's temporary-folder question (Yes/No); true for Yes.
  [[nodiscard]] virtual bool promptTempFolder(const char* title, const char* question) = 0;

  // ---- During the extraction --------------------------------------------------------------------

  // Shows "Extracting %s" or "Skipping %s" for the entry: `line` is that text filled in with the
  // ANSI name; `name` and `skipping` let a front end that shows Unicode build its own.
  virtual void showEntry(const char* line, EntryName name, bool skipping) = 0;
  // Hands everything that is waiting (window messages, terminal events) to the user interface,
  // without blocking. Never called from inside itself (see pumpEvents).
  virtual void pump() = 0;
  virtual void showProgress(int percent) = 0;
  virtual void showErrorLine(const char* text) = 0;
  virtual void showInfoLine(const char* text) = 0;
  // Fills `out` (capacity bytes) with a password for `fileName`; false when the user cancelled.
  [[nodiscard]] virtual bool promptPassword(char* out, size_t capacity, EntryName fileName) = 0;
  // May change the volume name in place; false when the user cancelled.
  [[nodiscard]] virtual bool promptNextVolume(char* name, size_t capacity) = 0;
  enum class ReplaceChoice { yes, no, yesToAll, noToAll, rename, cancel, notShown };
  // The replace question for an existing file; `existing` is its full name.
  [[nodiscard]] virtual ReplaceChoice promptReplace(EntryName existing, uint64_t newSize,
                                                    uint32_t newDosTime) = 0;
  // Asks for a new name for `current`. The front end fills `ansi`, `wide` or both (each holding
  // `capacity` units, terminator included; both arrive empty); the other form is derived from
  // the one given. False: cancelled.
  [[nodiscard]] virtual bool promptRename(EntryName current, char* ansi, WideChar* wide,
                                          size_t capacity) = 0;
  // Retry/Cancel question after a failed write; true for Retry.
  [[nodiscard]] virtual bool promptRetryWrite(const char* text) = 0;

  // ---- After the extraction ---------------------------------------------------------------------

  // The end state after a fatal error: returns when the user has closed the front end.
  virtual void waitAfterFatalError() = 0;
  // The closing message of a run with errors (texts 131, 132 or 127).
  virtual void showSummary(const char* text) = 0;
};

// Installs the front end used by the operations (not owned). Null restores a silent default that
// shows nothing and declines every question.
void setInteraction(Interaction* interaction);
[[nodiscard]] Interaction& interaction();
// Forgets the periodicCheck start time (new run, or between tests).
void resetInteractionState();

// Hands what is waiting to the front end (Interaction::pump). A call from inside a pump (a window
// procedure re-entered during it that reaches an operation which pumps) returns at once.
void pumpEvents();

// ---- The start of the run --------------------------------------------------------------------------

// The start text. A silent run (silentMode not 0) starts without asking. Cancel: the front end is
// closing (cancelState 2) and the result is false.
[[nodiscard]] bool askStart(const char* title, const char* text);
// The licence. True at once without a licence text (null) or in silent mode 1. Declined: cancel
// state 1 and false.
[[nodiscard]] bool askLicence(const char* title, const char* text);
// The destination folder; `path` holds the proposal and receives the choice. A silent run keeps
// the proposal without asking. Cancel: cancelState 2 and false.
[[nodiscard]] bool askDestination(char* path, size_t capacity);
// The temporary-folder question. Not asked (Yes) when silent mode came from the command line; No
// sets tempQuestionDeclined and cancel state 1 and gives false.
[[nodiscard]] bool askTempFolder(const char* title, const char* question);

// ---- The ten operations of the extraction -----------------------------------------------------------

// Shows the entry line and pumps; false exactly when the cancel state is not 0.
[[nodiscard]] bool announceFile(EntryName name, bool skipping);
// Does nothing during the first 100 ms (by the run's clock, run/clock.h) after its first call;
// later ends the run with exit code 255 when the cancel state is not 0 (does not return),
// otherwise pumps.
void periodicCheck();
// Shows done * 100 / total (0 when total is 0, 100 when done exceeds total) and pumps.
void updateProgress(uint64_t total, uint64_t done);
[[nodiscard]] int progressPercent(uint64_t total, uint64_t done);
// Formats (at most 1023 characters), shows an error line and counts it; nothing at all when
// the cancel state is not 0 or the format is empty. The system's last error is preserved.
void reportError(const char* name, const char* format, ...);
void reportErrorV(const char* name, const char* format, va_list args);
// Null format: counts an error event, shows nothing. Empty format: nothing. Else shows and counts.
void showError(const char* format, ...);
void showMessageText(const char* text);
void finishAfterFatalError();
// Copies the run's password when there is one; otherwise asks. True: `out` holds a non-empty
// password (kept for later callers). False: cancelled; `out` empty and cancel state 1.
[[nodiscard]] bool askPassword(char* out, size_t capacity, EntryName fileName);
[[nodiscard]] bool askNextVolume(char* name, size_t capacity);
// Answers 'Y' while overwriteAll, 'N' while skipAllExisting, otherwise asks about the existing
// file `name` (`wideName` its wide form, or null). Yes to All also sets overwriteAll (the caller
// clears the existing file's attributes on Yes, reaching it without following links);
// No to All sets skipAllExisting; 'R' leaves at most 79 characters of new name in `name` and, when
// `wideName` is given, in `wideName` (both hold `capacity` units); a cancelled rename asks the
// whole question again; 'C' sets cancel state 1. When the question cannot be shown, *answer is
// left unchanged. The new name is as typed: the caller makes it safe.
void askReplace(char* answer, char* name, WideChar* wideName, size_t capacity, uint64_t newSize,
                uint32_t newDosTime);
[[nodiscard]] bool askRetryWrite(const char* text);

// ---- The end of the run ------------------------------------------------------------------------

// The closing message of a run with errors, as the start dialog shows it: "Some files could not
// be created ..." after a create error (9), "Some installation files are corrupt ..." after a data
// error (3), the general one otherwise. Nothing after a clean or a cancelled run.
void showRunSummary();

}  // namespace yel
