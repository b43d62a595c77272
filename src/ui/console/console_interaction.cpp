// The terminal front end.
#include "ui/console/console_interaction.h"

#include <cstring>

#include "app/html_text.h"
#include "run/run_state.h"
#include "util/memory.h"
#include "ui/console/visible_text.h"
#include "util/sizes.h"
#include "util/strings.h"

namespace yel {

namespace {

using platform::StandardStream;

// Installed by install only when catchStops is set. It only sets the cancel request; the run
// notices it later through its own checks.
void onStopRequest() {
  // Runs in a signal context (or the system's console thread): only the request. periodicCheck
  // ends the run with 255.
  requestCancel();
}

// Skips leading spaces and upper-cases an ASCII lowercase letter, so "  yes" gives 'Y'. An answer
// of only spaces gives 0, which no caller accepts, so that question is asked again.
char firstLetter(const char* answer) {
  while (*answer == ' ') ++answer;
  char c = *answer;
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The bar buffer in showProgress holds '\r', '[', these 40 cells and a NUL: 43 of its 56 bytes.
constexpr int barWidth = 40;
constexpr size_t questionCapacity = 1200;

// Bundles the terminal and the stream so that writePiece, a plain function-pointer sink, can reach
// both through one void* context.
struct TerminalStream {
  Terminal& terminal;
  StandardStream stream;
};

void writePiece(void* context, const char* piece) {
  auto* target = static_cast<TerminalStream*>(context);
  target->terminal.write(target->stream, piece);
}

class StandardTerminal final : public Terminal {
 public:
  bool isTerminal(StandardStream stream) override { return platform::isTerminal(stream); }
  void write(StandardStream stream, const char* text) override { platform::writeText(stream, text); }
  bool readLine(char* out, size_t capacity, bool echo) override {
    return platform::readLine(out, capacity, echo);
  }
};

}  // namespace

// A function-local static, created on the first call and shared by every ConsoleInteraction that
// takes the default terminal.
Terminal& standardTerminal() {
  static StandardTerminal terminal;
  return terminal;
}

// Whether standard output is a terminal is decided once, here. showProgress uses it to choose
// between a redrawn bar and plain lines.
ConsoleInteraction::ConsoleInteraction(bool quiet, Terminal& terminal)
    : terminal_(terminal), quiet_(quiet), terminalOutput_(terminal.isTerminal(StandardStream::output)) {}

// The object becomes the run's front end through a stored pointer, so it must outlive the run.
void ConsoleInteraction::install(bool catchStops) {
  setInteraction(this);
  if (catchStops) platform::setStopHandler(onStopRequest);
}

// "\r\x1b[K" returns to the start of the line and erases it. barShown_ is set only when output is
// a terminal, so the escape never reaches a file or pipe.
void ConsoleInteraction::clearProgress() {
  if (!barShown_) return;
  terminal_.write(StandardStream::output, "\r\x1b[K");
  barShown_ = false;
}

void ConsoleInteraction::writeVisibleText(StandardStream stream, const char* text,
                                          bool keepLineBreaks) {
  TerminalStream target{terminal_, stream};
  VisibleForm form;
  form.keepLineBreaks = keepLineBreaks;
  writeVisible(text, form, writePiece, &target);
}

// Clearing the bar first keeps the line from being appended after the bar's text.
void ConsoleInteraction::writeLine(StandardStream stream, const char* text, bool keepLineBreaks) {
  clearProgress();
  writeVisibleText(stream, text, keepLineBreaks);
  terminal_.write(stream, "\n");
}

// An empty title prints nothing. The plain text is heap memory from renderAsPlainText and is
// released right after it is written.
void ConsoleInteraction::showText(const char* title, const char* text) {
  if (title[0] != 0) writeLine(StandardStream::output, title);
  // As the text view shows it where it cannot show HTML.
  char* plain = renderAsPlainText(text);
  writeLine(StandardStream::output, plain, true);
  heapRelease(plain);
}

// Reads the run state on every call, so a silent mode the script sets after construction still
// takes effect.
bool ConsoleInteraction::quiet() const { return quiet_ || runState().silentMode == 1; }

// The question goes to standard error, not standard output, and the bar is cleared first so the
// question starts on its own line.
bool ConsoleInteraction::ask(const char* question, char* answer, size_t capacity, bool echo) {
  clearProgress();
  writeVisibleText(StandardStream::error, question, false);
  return terminal_.readLine(answer, capacity, echo);
}

// An empty answer takes emptyAnswer. With emptyAnswer 0, an empty or unclear answer loops, while
// the end of input returns false at once.
bool ConsoleInteraction::askYesNo(const char* question, char emptyAnswer) {
  for (;;) {
    char answer[64];
    if (!ask(question, answer, sizeof answer, true)) return false;
    char letter = answer[0] == 0 ? emptyAnswer : firstLetter(answer);
    if (letter == 'Y') return true;
    if (letter == 'N') return false;
  }
}

bool ConsoleInteraction::promptStart(const char* title, const char* text) {
  showText(title, text);
  return askYesNo("Install? [Y/n]: ", 'Y');
}

bool ConsoleInteraction::promptLicence(const char* title, const char* text) {
  showText(title, text);
  return askYesNo("Do you accept the licence? [y/n]: ", 0);
}

// An empty answer keeps the proposal. An answer of capacity characters or more is refused and the
// question repeats; for example, with capacity 260, a 260-character answer is asked again.
bool ConsoleInteraction::promptDestination(char* path, size_t capacity) {
  char question[questionCapacity];
  formatText(question, sizeof question, "Destination folder [%s]: ", path);
  for (;;) {
    char answer[maxPathLength];
    if (!ask(question, answer, sizeof answer, true)) return false;
    if (answer[0] == 0) return true;  // the proposal stays
    if (std::strlen(answer) < capacity) {
      std::memcpy(path, answer, std::strlen(answer) + 1);
      return true;
    }
  }
}

bool ConsoleInteraction::promptTempFolder(const char* title, const char* question) {
  char text[questionCapacity];
  if (title[0] != 0) {
    formatText(text, sizeof text, "%s: %s [y/n]: ", title, question);
  } else {
    formatText(text, sizeof text, "%s [y/n]: ", question);
  }
  return askYesNo(text, 0);
}

// Resetting lastPercent_ makes the next file's progress show even when it repeats the previous
// file's last percentage.
void ConsoleInteraction::showEntry(const char* line, EntryName, bool) {
  if (quiet()) return;
  writeLine(StandardStream::output, line);
  lastPercent_ = -1;
}

// filled = percent * 40 / 100, so 57 gives 22 '#' cells and "\r[...] 57%". Off a terminal a line
// is printed only when the tens digit changes: after 29, 37 prints but 38 does not.
void ConsoleInteraction::showProgress(int percent) {
  if (quiet() || percent == lastPercent_) return;
  if (terminalOutput_) {
    char bar[barWidth + 16];
    int filled = percent * barWidth / 100;
    int i = 0;
    bar[i++] = '\r';
    bar[i++] = '[';
    for (int k = 0; k < barWidth; ++k) bar[i++] = k < filled ? '#' : ' ';
    bar[i] = 0;
    char line[barWidth + 32];
    formatText(line, sizeof line, "%s] %3d%%", bar, percent);
    terminal_.write(StandardStream::output, line);
    barShown_ = true;
  } else if (lastPercent_ < 0 || percent / 10 != lastPercent_ / 10) {
    // Not a terminal: a plain line for every tenth, so logs stay short.
    char line[16];
    formatText(line, sizeof line, "%d%%\n", percent);
    terminal_.write(StandardStream::output, line);
  }
  lastPercent_ = percent;
}

void ConsoleInteraction::showErrorLine(const char* text) { writeLine(StandardStream::error, text); }

void ConsoleInteraction::showInfoLine(const char* text) {
  if (quiet()) return;
  writeLine(StandardStream::output, text);
}

// Echo is off. On failure the whole buffer is zeroed, so no partial input is left behind.
bool ConsoleInteraction::promptPassword(char* out, size_t capacity, EntryName fileName) {
  char question[questionCapacity];
  formatText(question, sizeof question, "Enter password for the encrypted file %s: ",
             fileName.ansi);
  if (!ask(question, out, capacity, false)) {
    std::memset(out, 0, capacity);
    return false;  // end of input counts as Cancel
  }
  return true;
}

// Only an exact "q" or "Q" cancels. An empty answer retries the same name, and an answer that does
// not fit also returns false.
bool ConsoleInteraction::promptNextVolume(char* name, size_t capacity) {
  char question[questionCapacity];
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

// An empty or unrecognised answer asks again. 'C' cancels like 'Q', and the end of input cancels
// too.
Interaction::ReplaceChoice ConsoleInteraction::promptReplace(EntryName existing, uint64_t,
                                                             uint32_t) {
  char question[questionCapacity];
  formatText(question, sizeof question,
             "%s already exists. Replace it? [Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit: ",
             existing.ansi);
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

// A long answer is cut to capacity - 1 characters rather than refused. The wide buffer is left
// untouched, and an empty answer declines.
bool ConsoleInteraction::promptRename(EntryName, char* ansi, WideChar*, size_t capacity) {
  // The terminal delivers ANSI text; the wide form is derived from it.
  char answer[1024];
  if (!ask("New name: ", answer, sizeof answer, true) || answer[0] == 0) return false;
  size_t length = std::strlen(answer);
  if (length >= capacity) length = capacity - 1;
  std::memcpy(ansi, answer, length);
  ansi[length] = 0;
  return true;
}

// Asked once: only an answer starting with 'Y' retries, and anything else or the end of input
// declines.
bool ConsoleInteraction::promptRetryWrite(const char* text) {
  char question[questionCapacity];
  formatText(question, sizeof question, "%s. Retry? [Y/N]: ", text);
  char answer[16];
  return ask(question, answer, sizeof answer, true) && firstLetter(answer) == 'Y';
}

void ConsoleInteraction::waitAfterFatalError() { clearProgress(); }

// Goes to standard error with its line breaks kept, and is shown even when quiet.
void ConsoleInteraction::showSummary(const char* text) {
  writeLine(StandardStream::error, text, true);
}

}  // namespace yel
