// Evaluation of the process command line: the tail for setup programs and the silent switch.
#include "app/command_line.h"

#include <cstring>

namespace yel {

// Whether the tail holds the silent switch: "/s" in any position, or "-s" first or after a space,
// followed by the end or a space, and outside double quotes.
static bool scanTail(const char* tail, bool* blank) {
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

  bool blank = false;
  if (scanTail(state.setupArguments, &blank)) {
    state.silentMode = 1;
    state.silentFromCommandLine = 1;
    return;
  }
  if (blank) state.setupArguments[0] = 0;
}

}  // namespace yel
