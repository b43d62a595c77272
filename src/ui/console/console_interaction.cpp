// The terminal front end.
#include "ui/console/console_interaction.h"

#include <cstring>

#include "run/messages.h"
#include "run/run_state.h"
#include "run/error_reporter.h"
#include "platform/platform.h"
#include "util/strings.h"

namespace yel {

namespace {

using platform::StandardStream;

void onInterrupt() {
  // Runs in a signal context: only the flag. periodicCheck ends the run with 255.
  runState().cancelState = cancelRequested;
}

char firstLetter(const char* answer) {
  while (*answer == ' ') ++answer;
  char c = *answer;
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr int barWidth = 40;

}  // namespace

ConsoleInteraction::ConsoleInteraction(bool quiet)
    : quiet_(quiet), terminal_(platform::isTerminal(StandardStream::output)) {}

void ConsoleInteraction::install() {
  setInteraction(this);
  platform::setInterruptHandler(onInterrupt);
}

void ConsoleInteraction::clearProgress() {
  if (!barShown_) return;
  platform::writeText(StandardStream::output, "\r\x1b[K");
  barShown_ = false;
}

void ConsoleInteraction::showEntryLine(const char* line) {
  if (quiet_) return;
  clearProgress();
  platform::writeText(StandardStream::output, line);
  platform::writeText(StandardStream::output, "\n");
  lastPercent_ = -1;
}

void ConsoleInteraction::showProgress(int percent) {
  if (quiet_ || percent == lastPercent_) return;
  if (terminal_) {
    char bar[barWidth + 16];
    int filled = percent * barWidth / 100;
    int i = 0;
    bar[i++] = '\r';
    bar[i++] = '[';
    for (int k = 0; k < barWidth; ++k) bar[i++] = k < filled ? '#' : ' ';
    bar[i] = 0;
    char line[barWidth + 32];
    formatText(line, sizeof line, "%s] %3d%%", bar, percent);
    platform::writeText(StandardStream::output, line);
    barShown_ = true;
  } else if (lastPercent_ < 0 || percent / 10 != lastPercent_ / 10) {
    // Not a terminal: a plain line for every tenth, so logs stay short.
    char line[16];
    formatText(line, sizeof line, "%d%%\n", percent);
    platform::writeText(StandardStream::output, line);
  }
  lastPercent_ = percent;
}

void ConsoleInteraction::showErrorLine(const char* text) {
  clearProgress();
  platform::writeText(StandardStream::error, text);
  platform::writeText(StandardStream::error, "\n");
}

void ConsoleInteraction::showInfoLine(const char* text) {
  if (quiet_) return;
  clearProgress();
  platform::writeText(StandardStream::output, text);
  platform::writeText(StandardStream::output, "\n");
}

void ConsoleInteraction::waitAfterFatalError() { clearProgress(); }

bool ConsoleInteraction::ask(const char* question, char* answer, size_t capacity, bool echo) {
  clearProgress();
  platform::writeText(StandardStream::error, question);
  return platform::readLine(answer, capacity, echo);
}

bool ConsoleInteraction::promptPassword(char* out, size_t capacity, const char* fileName) {
  char question[1200];
  formatText(question, sizeof question, "Enter password for the encrypted file %s: ", fileName);
  if (!ask(question, out, capacity, false)) {
    std::memset(out, 0, capacity);
    return false;  // end of input counts as Cancel
  }
  return true;
}

bool ConsoleInteraction::promptNextVolume(char* name, size_t capacity) {
  char question[1200];
  formatText(question, sizeof question,
                "Next volume %s not found. Enter to retry, another name, or q to cancel: ", name);
  char answer[1024];
  if (!ask(question, answer, sizeof answer, true)) return false;
  if (std::strcmp(answer, "q") == 0 || std::strcmp(answer, "Q") == 0) return false;
  if (answer[0] != 0) {
    size_t length = std::strlen(answer);
    if (length >= capacity) return false;
    std::memcpy(name, answer, length + 1);
  }
  return true;
}

Interaction::ReplaceChoice ConsoleInteraction::promptReplace(const char* name, uint64_t, uint32_t) {
  char question[1200];
  formatText(question, sizeof question,
                "%s already exists. Replace it? [Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit: ",
                name);
  for (;;) {
    char answer[64];
    if (!ask(question, answer, sizeof answer, true)) return ReplaceChoice::cancel;
    switch (firstLetter(answer)) {
      case 'Y': return ReplaceChoice::yes;
      case 'N': return ReplaceChoice::no;
      case 'A': return ReplaceChoice::yesToAll;
      case 'E': return ReplaceChoice::noToAll;
      case 'R': return ReplaceChoice::rename;
      case 'Q':
      case 'C': return ReplaceChoice::cancel;
      default: break;  // ask again
    }
  }
}

bool ConsoleInteraction::promptRename(char* name, size_t capacity) {
  char answer[1024];
  if (!ask("New name: ", answer, sizeof answer, true) || answer[0] == 0) return false;
  size_t length = std::strlen(answer);
  if (length >= capacity) length = capacity - 1;
  std::memcpy(name, answer, length);
  name[length] = 0;
  return true;
}

bool ConsoleInteraction::promptRetryWrite(const char* text) {
  char question[1200];
  formatText(question, sizeof question, "%s. Retry? [Y/N]: ", text);
  char answer[16];
  return ask(question, answer, sizeof answer, true) && firstLetter(answer) == 'Y';
}

uint64_t ConsoleInteraction::milliseconds() { return platform::monotonicMilliseconds(); }

void showRunSummary() {
  const RunState& state = runState();
  if (state.errorCount <= 0 || state.cancelState != cancelRunning) return;
  int code = errorReporter().exitCode();
  int id = code == exitCreateError ? msgFilesNotCreated
           : code == exitDataError ? msgFilesCorrupt
                                   : msgErrorsEncountered;
  platform::writeText(platform::StandardStream::error, loadText(id));
  platform::writeText(platform::StandardStream::error, "\n");
}

}  // namespace yel
