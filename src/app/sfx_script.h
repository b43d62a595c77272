// The script of an installer: the archive comment read as lines of "Keyword=value" commands that
// tailor the run (texts, title, destination, silent modes, overwrite policy, licence, temporary
// folder, programs before and after extraction, deletions, shortcuts, remembered destinations).
//
// Each call of runScript reads the whole script from its first line and acts only on the commands
// of its pass; the passes are made where each command's effect belongs, so one run reads the
// script up to eight times. The interpreter keeps nothing between calls: its results go to
// RunState, to the window it is given, to the file system and to started programs. It reports no
// errors: keys that match no keyword, malformed lines and commands of other passes are passed over.
#pragma once

#include <cstddef>

namespace yel {

// The passes, by the value each has; a run makes them in the order prescan, dialog, licence,
// afterLicence (start-up), presetup, deleteFiles, the extraction, shortcuts, and setup (after a
// run that was neither cancelled nor had errors).
enum class ScriptPass : int {
  dialog = 0,        // Text, Title, Path
  afterLicence = 1,  // TempMode: the temporary destination and its question
  deleteFiles = 2,   // Delete (the destination is the current folder)
  licence = 3,       // License
  setup = 4,         // Setup
  presetup = 5,      // Presetup (the destination is the current folder)
  shortcuts = 6,     // Shortcut (the destination is the current folder)
  prescan = 7,       // TempMode, SavePath
};

// Lines, values and parameters hold at most 4095 characters (longer ones are cut); a block at
// most 65,535 bytes (further lines are left out).
inline constexpr size_t scriptTextCapacity = 4096;
inline constexpr int scriptParameterCount = 6;
inline constexpr size_t scriptBlockCapacity = 65536;

using ScriptParameters = char[scriptParameterCount][scriptTextCapacity];

struct ScriptLine {
  char key[scriptTextCapacity];    // before the first "=", exactly as written; the whole line without one
  char value[scriptTextCapacity];  // after the first "=", environment references (%NAME%) expanded
  bool hasValue;                   // the line holds "="
  ScriptParameters parameters;     // the value split at commas (splitParameters)
};

// Reads the line at *position into `line` (key, value, hasValue; not the parameters) and moves
// *position past it: an LF ends a line, a CR ends it and takes the character after it along.
// False at the end of the text.
[[nodiscard]] bool readScriptLine(const char** position, ScriptLine& line);

// Splits a value at unquoted commas into six parameters. A double quote opens a quoted stretch
// when another one follows later in the value (else it is text) and the next closes it; quotes
// are not copied, but two in a row give one ("" alone before a comma or the end: an empty
// parameter). Blanks after a comma are skipped; the rest of the value after the sixth parameter
// is not used.
void splitParameters(const char* value, ScriptParameters& parameters);

// The block of lines that starts at `position` (the line after the keyword line): leading lines
// that begin with "{" are skipped while it is empty, a line that begins with "}" ends it, every
// other line is appended with its trailing blanks removed and CR LF after it. A new heap text
// (heapRelease).
[[nodiscard]] char* readBlock(const char* position);

// The dialog a pass may change: the start dialog (title, the destination field and its list) or
// the licence dialog (title).
class ScriptWindow {
 public:
  virtual ~ScriptWindow() = default;
  virtual void setTitle(const char* title) = 0;
  // The text of the destination field.
  virtual void setDestination(const char* path) = 0;
  // A further entry of the destination field's list.
  virtual void addDestinationChoice(const char* path) = 0;
};

// Runs the commands of `pass`. A null script does nothing; `window` may be null (the setup pass).
void runScript(ScriptWindow* window, const char* script, ScriptPass pass);

// The destination that a "Path" value names (before any saved destination replaces it): the value
// without a leading quote; ".\\" makes it relative to the current folder, a leading separator or
// a drive keeps it as it is, anything else lies in the program files folder; a quote at the end
// goes. Backslashes are the native separator on systems whose separator is "/".
void scriptDestination(const char* value, char* out, size_t capacity);

}  // namespace yel
