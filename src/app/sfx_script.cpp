// The script interpreter: lines, parameters, blocks and the thirteen commands.
#include "app/sfx_script.h"

#include <cstring>

#include "app/script_actions.h"
#include "platform/platform.h"
#include "run/interaction.h"
#include "run/run_state.h"
#include "util/memory.h"
#include "util/paths.h"
#include "util/strings.h"

namespace yel {

namespace {

// The values index `keywords`, and commandNone is both their count and the result for an unknown
// key; an order change here must be made in `keywords` as well, as the assertion below checks only
// the count.
enum Command : int {
  commandDelete,
  commandText,
  commandTitle,
  commandPath,
  commandSilent,
  commandOverwrite,
  commandSetup,
  commandTempMode,
  commandLicense,
  commandPresetup,
  commandExtSign,
  commandShortcut,
  commandSavePath,
  commandNone,
};

// In the order of comparison.
constexpr const char* keywords[] = {"Delete",   "Text",     "Title",   "Path",     "Silent",
                                    "Overwrite", "Setup",   "TempMode", "License", "Presetup",
                                    "ExtSign",  "Shortcut", "SavePath"};
static_assert(sizeof keywords / sizeof keywords[0] == commandNone);

// A case-insensitive linear search; an empty or unknown key gives commandNone, which acts in no
// pass.
Command commandOf(const char* key) {
  for (int i = 0; i < commandNone; ++i) {
    if (compareNoCase(key, keywords[i]) == 0) return static_cast<Command>(i);
  }
  return commandNone;
}

// Reads the line at *position into `first` up to its first `divider` (0: none) and the rest into
// `second`; each is cut at its capacity. Returns whether the divider was met. *position moves past
// the line end.
bool readLineParts(const char** position, char divider, char* first, char* second,
                   size_t capacity) {
  const char* p = *position;
  char* out = first;
  size_t used = 0;
  bool divided = false;
  for (; *p != 0 && *p != '\r' && *p != '\n'; ++p) {
    if (*p == divider && !divided) {
      divided = true;
      out[used] = 0;
      out = second;
      used = 0;
      continue;
    }
    // Characters past the capacity are dropped, but the scan still runs to the line end, so
    // *position always lands on the next line.
    if (used + 1 < capacity) out[used++] = *p;
  }
  out[used] = 0;
  // readBlock passes no `second`; with a divider of 0 the loop never splits, since it stops at the
  // terminator first.
  if (!divided && second != nullptr) second[0] = 0;
  // "Path=C:\\x\r\nNext" gives "Path" and "C:\\x", and *position then points at "Next".
  if (*p == '\n') {
    ++p;
  } else if (*p == '\r') {
    ++p;
    if (*p != 0) ++p;  // the character after a CR goes with it, LF or not
  }
  *position = p;
  return divided;
}

// Appends to the run's infoText: "A" then "B" makes a 7-byte buffer holding "A<br>B" (the 5 extra
// bytes are the four of "<br>" and the terminator).
void addInfoText(const char* text) {
  RunState& state = runState();
  size_t oldLength = state.infoText != nullptr ? std::strlen(state.infoText) : 0;
  size_t length = std::strlen(text);
  // Consecutive texts are joined by a line break of the view.
  char* joined = static_cast<char*>(heapReallocateChecked(state.infoText, oldLength + length + 5));
  if (oldLength > 0) {
    std::memcpy(joined + oldLength, "<br>", 4);
    oldLength += 4;
  }
  std::memcpy(joined + oldLength, text, length + 1);
  state.infoText = joined;
}

void setSilentMode(const char* value) {
  RunState& state = runState();
  if (state.silentMode == 1) return;  // mode 1 is final, from the command line or the script
  // A digit sets that mode; any other value, the empty one included, gives 2.
  state.silentMode = isDigit(value[0]) ? value[0] - '0' : 2;
}

void setOverwritePolicy(const char* value) {
  RunState& state = runState();
  // Empty or "1" overwrites all, "0" clears both flags, "2" skips existing files; any other value
  // leaves the policy unchanged.
  switch (value[0]) {
    case 0:
    case '1': state.overwriteAll = 1; state.skipAllExisting = 0; break;
    case '0': state.overwriteAll = 0; state.skipAllExisting = 0; break;
    case '2': state.overwriteAll = 0; state.skipAllExisting = 1; break;
    default: break;
  }
}

void proposeDestination(ScriptWindow* window, const char* value) {
  RunState& state = runState();
  char destination[maxPathLength];
  scriptDestination(value, destination, sizeof destination);
  // scriptPath keeps the path the script wrote before a remembered one replaces `destination`,
  // even without a window: it is the key saveDestination stores under later.
  copyStringBounded(state.scriptPath, destination, sizeof state.scriptPath);
  loadSavedDestination(destination);
  if (window == nullptr) return;
  window->setDestination(destination);
  window->addDestinationChoice(state.scriptPath);
  // The script's path is offered as a choice, and the remembered destination too only when it
  // differs, so one path never appears twice.
  if (std::strcmp(destination, state.scriptPath) != 0) window->addDestinationChoice(destination);
}

// In the question only: "\\\\" gives one backslash and "\\n" a line feed.
void unescapeQuestion(char* text) {
  // Unescaping in place works because `out` never moves ahead of `p`; other backslashes stay as
  // written.
  char* out = text;
  for (const char* p = text; *p != 0; ++p) {
    if (p[0] == '\\' && (p[1] == '\\' || p[1] == 'n')) {
      *out++ = p[1] == 'n' ? '\n' : '\\';
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}

void askTempQuestion(const ScriptLine& line) {
  char question[scriptTextCapacity];
  char title[scriptTextCapacity];
  const char* at = std::strchr(line.value, '@');
  // "question@title" is used only when the value has no comma and something follows the '@': "Go
  // on?@Setup" gives question "Go on?" and title "Setup"; otherwise the first two parameters are
  // taken.
  if (std::strchr(line.value, ',') == nullptr && at != nullptr && at[1] != 0) {
    size_t length = static_cast<size_t>(at - line.value);
    std::memcpy(question, line.value, length);
    question[length] = 0;
    copyStringBounded(title, at + 1, sizeof title);
  } else {
    copyStringBounded(question, line.parameters[0], sizeof question);
    copyStringBounded(title, line.parameters[1], sizeof title);
  }
  unescapeQuestion(question);
  static_cast<void>(askTempFolder(title, question));
}

void enterTempMode(ScriptWindow* window, const ScriptLine& line, ScriptPass pass) {
  RunState& state = runState();
  // The prescan raises silentMode to 2 only when it is still 0, so an explicit mode 1 stays; the
  // afterLicence pass makes the folder and asks.
  if (pass == ScriptPass::prescan) {
    if (state.silentMode == 0) state.silentMode = 2;
    state.tempFolderMode = 1;
    return;
  }
  char destination[maxPathLength];
  if (makeTempDestination(destination, sizeof destination) && window != nullptr) {
    window->setDestination(destination);
  }
  if (line.value[0] != 0 && state.tempQuestionDeclined == 0) askTempQuestion(line);
}

void readLicence(ScriptWindow* window, const ScriptLine& line, const char* next) {
  RunState& state = runState();
  if (line.value[0] != 0 && window != nullptr) window->setTitle(line.value);
  // A second License line replaces the first one's text, which is released first.
  heapRelease(state.licenceText);
  state.licenceText = readBlock(next);
}

// Whether the command acts in this pass.
bool actsIn(Command command, ScriptPass pass) {
  // Silent and Overwrite act in every pass; ExtSign is recognised but acts in none.
  switch (command) {
    case commandDelete: return pass == ScriptPass::deleteFiles;
    case commandText:
    case commandTitle:
    case commandPath: return pass == ScriptPass::dialog;
    case commandSilent:
    case commandOverwrite: return true;
    case commandSetup: return pass == ScriptPass::setup;
    case commandTempMode: return pass == ScriptPass::prescan || pass == ScriptPass::afterLicence;
    case commandLicense: return pass == ScriptPass::licence;
    case commandPresetup: return pass == ScriptPass::presetup;
    case commandShortcut: return pass == ScriptPass::shortcuts;
    case commandSavePath: return pass == ScriptPass::prescan;
    case commandExtSign:
    case commandNone: break;
  }
  return false;
}

// Carries out one command; `next` is where the line after it starts (a block's first line).
void runCommand(Command command, ScriptWindow* window, const ScriptLine& line, const char* next,
                ScriptPass pass) {
  switch (command) {
    case commandDelete: deleteMatching(line.value); break;
    case commandText:
      // "Text=..." adds its value; a bare "Text" adds the block that follows it.
      if (line.hasValue) {
        addInfoText(line.value);
      } else {
        char* block = readBlock(next);
        addInfoText(block);
        heapRelease(block);
      }
      break;
    case commandTitle:
      if (window != nullptr) window->setTitle(line.value);
      break;
    case commandPath: proposeDestination(window, line.value); break;
    case commandSilent: setSilentMode(line.value); break;
    case commandOverwrite: setOverwritePolicy(line.value); break;
    case commandSetup: launchProgram(line.value, false); break;
    case commandTempMode: enterTempMode(window, line, pass); break;
    case commandLicense: readLicence(window, line, next); break;
    case commandPresetup: launchProgram(line.value, true); break;
    case commandShortcut: createScriptShortcut(line.parameters); break;
    case commandSavePath: runState().savePathEnabled = 1; break;
    case commandExtSign:
    case commandNone: break;
  }
}

}  // namespace

// False only at the end of the text; an empty line still gives a line, with an empty key that
// matches no command.
bool readScriptLine(const char** position, ScriptLine& line) {
  if (**position == 0) return false;
  char raw[scriptTextCapacity];
  line.hasValue = readLineParts(position, '=', line.key, raw, sizeof raw);
  // A value that would not fit once expanded is kept as written.
  if (!platform::expandEnvironmentStrings(raw, line.value, sizeof line.value)) {
    std::memcpy(line.value, raw, std::strlen(raw) + 1);
  }
  return true;
}

// Fills every slot: once the value runs out, the remaining parameters are empty.
void splitParameters(const char* value, ScriptParameters& parameters) {
  const char* p = value;
  for (char* out : parameters) {
    size_t used = 0;
    auto put = [&](char c) {
      if (used + 1 < scriptTextCapacity) out[used++] = c;
    };
    // Without this case `a,"",b` would give a lone '"' as its second parameter instead of an empty
    // one.
    if (p[0] == '"' && p[1] == '"' && (p[2] == ',' || p[2] == 0)) {
      p += 2;  // "" alone: an empty quoted parameter
    } else {
      bool quoted = false;
      while (*p != 0 && (quoted || *p != ',')) {
        if (p[0] == '"' && p[1] == '"') {
          put('"');
          p += 2;
        } else if (*p == '"' && (quoted || std::strchr(p + 1, '"') != nullptr)) {
          quoted = !quoted;
          ++p;
        } else {
          put(*p++);
        }
      }
    }
    out[used] = 0;
    // Blanks after a comma are skipped, so "a, b" gives "b" rather than " b".
    if (*p == ',') {
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
    }
  }
}

// Collects the lines from `position` up to a line starting with '}' or the end of the text, each
// ending in CR LF with trailing spaces cut; the caller releases the buffer with heapRelease.
char* readBlock(const char* position) {
  char* block = static_cast<char*>(heapAllocateChecked(scriptBlockCapacity));
  size_t used = 0;
  block[0] = 0;
  char line[scriptTextCapacity];
  while (*position != 0) {
    readLineParts(&position, 0, line, nullptr, sizeof line);
    // Lines starting with '{' are skipped only while nothing has been collected.
    if (used == 0 && line[0] == '{') continue;
    if (line[0] == '}') break;
    size_t length = std::strlen(line);
    // The 2 is the CR LF; the ">=" keeps a byte for the terminator, and a line that would not fit
    // ends the block.
    if (used + length + 2 >= scriptBlockCapacity) break;
    std::memcpy(block + used, line, length);
    used += length;
    while (used > 0 && block[used - 1] == ' ') --used;
    std::memcpy(block + used, "\r\n", 2);
    used += 2;
    block[used] = 0;
  }
  return block;
}

void runScript(ScriptWindow* window, const char* script, ScriptPass pass) {
  if (script == nullptr) return;
  // Seven 4 KiB buffers: on the heap rather than on the stack of a window procedure.
  auto* line = static_cast<ScriptLine*>(heapAllocateChecked(sizeof(ScriptLine)));
  const char* position = script;
  // Every pass reads the whole script from its start and runs the commands in script order;
  // runCommand does not move `position`, so a block's lines are read afterwards as script lines of
  // their own.
  while (readScriptLine(&position, *line)) {
    splitParameters(line->value, line->parameters);
    Command command = commandOf(line->key);
    if (actsIn(command, pass)) runCommand(command, window, *line, position, pass);
  }
  heapRelease(line);
}

void scriptDestination(const char* value, char* out, size_t capacity) {
  // A leading quote is skipped here and a trailing one removed below.
  const char* text = value[0] == '"' ? value + 1 : value;
  char result[scriptTextCapacity];
  result[0] = 0;
  // ".\\Tools" gives "Tools", relative to the current folder.
  if (text[0] == '.' && isPathSeparator(text[1])) {
    copyStringBounded(result, text + 2, sizeof result);
  } else if (isPathSeparator(text[0]) || (text[0] != 0 && text[1] == ':')) {
    copyStringBounded(result, text, sizeof result);
  } else {
    // Anything else goes under the program files folder, "MyApp" giving that folder, a separator
    // and "MyApp"; when the folder is unknown the name stays relative.
    if (platform::programFilesFolder(result, sizeof result)) {
      const char* last = pointToLastChar(result);
      if (!isPathSeparator(*last)) {
        const char separator[] = {platform::nativeSeparator, 0};
        static_cast<void>(appendStringBounded(result, separator, sizeof result));
      }
    }
    static_cast<void>(appendStringBounded(result, text, sizeof result));
  }
  size_t length = std::strlen(result);
  if (length > 0 && result[length - 1] == '"') result[length - 1] = 0;
  toNativeSeparators(result);
  copyStringBounded(out, result, capacity);
}

}  // namespace yel
