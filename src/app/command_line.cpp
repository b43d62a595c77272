// Evaluation of the process command line: the installer's own switches, the tail for setup
// programs and the silent switch.
#include "app/command_line.h"

#include <cstring>

#include "util/strings.h"

namespace yel {

namespace {

enum class SwitchId { destination, extractOnly, list, test, passwordFile, logFile, followSetup, help };

struct SwitchEntry {
  const char* name;
  SwitchId id;
  bool takesValue;
};

constexpr SwitchEntry switchTable[] = {
    {"dest", SwitchId::destination, true},   {"extract", SwitchId::extractOnly, false},
    {"list", SwitchId::list, false},         {"test", SwitchId::test, false},
    {"pwfile", SwitchId::passwordFile, true}, {"log", SwitchId::logFile, true},
    {"setupexit", SwitchId::followSetup, false}, {"help", SwitchId::help, false},
    {"?", SwitchId::help, false},
};

constexpr size_t prefixLength = sizeof installerSwitchPrefix - 1;

// Whether the tail holds the silent switch: "/s" in any position, or "-s" first or after a space,
// followed by the end or a space, and outside double quotes.
bool scanTail(const char* tail, bool* blank) {
  int quotes = 0;
  *blank = true;
  for (const char* p = tail; *p != 0; ++p) {
    if (*p != ' ') *blank = false;
    if (*p == '"') ++quotes;
    if (quotes % 2 != 0) continue;
    bool switchStart = *p == '/' || (*p == '-' && (p == tail || p[-1] == ' '));
    if (switchStart && (p[1] == 's' || p[1] == 'S') && (p[2] == 0 || p[2] == ' ')) return true;
  }
  return false;
}

// The end of the argument that starts at `p`: the first space outside double quotes.
const char* argumentEnd(const char* p) {
  bool quoted = false;
  for (; *p != 0 && (quoted || *p != ' '); ++p) {
    if (*p == '"') quoted = !quoted;
  }
  return p;
}

void raiseCommand(InstallerSwitches& switches, InstallerCommand command) {
  if (command > switches.command) switches.command = command;
}

void recordBadSwitch(InstallerSwitches& switches, const char* start, size_t length) {
  if (switches.command == InstallerCommand::badSwitch) return;  // the first one is told
  switches.command = InstallerCommand::badSwitch;
  if (length >= sizeof switches.badSwitch) length = sizeof switches.badSwitch - 1;
  std::memcpy(switches.badSwitch, start, length);
  switches.badSwitch[length] = 0;
}

// The value from `from` to `end` without its double quotes into `out` (maxPathLength).
void copyValue(const char* from, const char* end, char* out) {
  size_t used = 0;
  for (const char* p = from; p < end; ++p) {
    if (*p != '"' && used + 1 < maxPathLength) out[used++] = *p;
  }
  out[used] = 0;
}

// Records the switch "/yel:..." from `start` to `end`.
void recordSwitch(InstallerSwitches& switches, const char* start, const char* end) {
  const char* name = start + prefixLength;
  const char* equals = name;
  while (equals < end && *equals != '=') ++equals;
  const size_t nameLength = static_cast<size_t>(equals - name);
  const bool hasValue = equals < end;
  for (const SwitchEntry& entry : switchTable) {
    if (std::strlen(entry.name) != nameLength || compareNoCaseN(name, entry.name, nameLength) != 0) continue;
    if (entry.takesValue != hasValue || (hasValue && equals + 1 == end)) break;
    switch (entry.id) {
      case SwitchId::destination: copyValue(equals + 1, end, switches.destination); break;
      case SwitchId::passwordFile: copyValue(equals + 1, end, switches.passwordFile); break;
      case SwitchId::logFile: copyValue(equals + 1, end, switches.logFile); break;
      case SwitchId::extractOnly: raiseCommand(switches, InstallerCommand::extractOnly); break;
      case SwitchId::test: raiseCommand(switches, InstallerCommand::test); break;
      case SwitchId::list: raiseCommand(switches, InstallerCommand::list); break;
      case SwitchId::help: raiseCommand(switches, InstallerCommand::help); break;
      case SwitchId::followSetup: switches.followSetupExitCode = 1; break;
    }
    return;
  }
  recordBadSwitch(switches, start, static_cast<size_t>(end - start));
}

}  // namespace

void takeInstallerSwitches(char* tail, InstallerSwitches& switches) {
  char* out = tail;  // what stays is copied down in place: it never gets ahead of the reading
  const char* p = tail;
  while (*p != 0) {
    const char* spaces = p;  // the spaces before an argument, then the argument itself
    while (*p == ' ') ++p;
    const char* end = argumentEnd(p);
    const char* keepEnd = end;
    // A switch of ours may be quoted whole: "/yel:dest=C:\My Tools".
    const bool quoted = *p == '"' && end - p >= 2 && end[-1] == '"';
    const char* start = quoted ? p + 1 : p;
    const char* stop = quoted ? end - 1 : end;
    if (static_cast<size_t>(stop - start) >= prefixLength &&
        compareNoCaseN(start, installerSwitchPrefix, prefixLength) == 0) {
      recordSwitch(switches, start, stop);
      keepEnd = p > spaces ? p - 1 : p;  // the switch goes with one space before it
    }
    for (const char* k = spaces; k < keepEnd; ++k) *out++ = *k;
    p = end;
  }
  *out = 0;
}

void evaluateCommandLine(const char* commandLine, RunState& state) {
  state.setupArguments[0] = 0;
  if (commandLine == nullptr) return;
  const char* searchFrom = commandLine;
  if (*commandLine == '"') {
    searchFrom = std::strchr(commandLine + 1, '"');
    if (searchFrom == nullptr) return;  // unterminated program name: nothing is evaluated
  }
  const char* tail = std::strstr(searchFrom, " /");
  if (tail == nullptr) return;
  // A tail longer than the buffer is cut: setup programs get what fits.
  size_t length = std::strlen(tail);
  if (length >= sizeof state.setupArguments) length = sizeof state.setupArguments - 1;
  std::memcpy(state.setupArguments, tail, length);
  state.setupArguments[length] = 0;
  takeInstallerSwitches(state.setupArguments, state.switches);

  bool blank = false;
  if (scanTail(state.setupArguments, &blank)) {
    state.silentMode = 1;
    state.silentFromCommandLine = 1;
    return;
  }
  if (blank) state.setupArguments[0] = 0;
}

}  // namespace yel
