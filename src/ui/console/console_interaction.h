// The terminal front end: entry lines and a progress bar on standard output, errors on standard
// error, questions answered on the terminal — or, when standard input is not a terminal, read as
// plain lines from it, so runs can be scripted. Ctrl-C (and the system's other stop requests)
// requests a stop like the Cancel button.
#pragma once

#include "platform/platform.h"
#include "run/interaction.h"

namespace yel {

// What the terminal front end reads and writes: the process's standard streams, or canned input
// and a record in the tests.
class Terminal {
 public:
  virtual ~Terminal() = default;
  [[nodiscard]] virtual bool isTerminal(platform::StandardStream stream) = 0;
  virtual void write(platform::StandardStream stream, const char* text) = 0;
  // One line without its end into `out`; false at the end of input (or after Ctrl-C).
  [[nodiscard]] virtual bool readLine(char* out, size_t capacity, bool echo) = 0;
};

// The process's standard streams.
[[nodiscard]] Terminal& standardTerminal();

// Every text reaches the terminal with its control characters made visible (visible_text.h):
// names from an archive can neither drive the terminal nor fake a line.
class ConsoleInteraction final : public Interaction {
 public:
  // `quiet` suppresses entry lines, information lines and the progress bar (errors, questions
  // and the texts they ask about are always shown); so does silent mode 1 of the run, whether the
  // command line or the script chose it.
  explicit ConsoleInteraction(bool quiet = false, Terminal& terminal = standardTerminal());
  // Installs this front end and, with `catchStops`, turns Ctrl-C and the other stop requests
  // of the system (platform::setStopHandler) into a cancel request. Only a program that checks
  // the cancel state (an extraction, a listing) catches them; any other would never stop.
  void install(bool catchStops = true);

  bool promptStart(const char* title, const char* text) override;
  bool promptLicence(const char* title, const char* text) override;
  bool promptDestination(char* path, size_t capacity) override;
  bool promptTempFolder(const char* title, const char* question) override;
  void showEntry(const char* line, EntryName name, bool skipping) override;
  // Nothing waits on a terminal: Ctrl-C reaches the run through requestCancel at once.
  void pump() override {}
  void showProgress(int percent) override;
  void showErrorLine(const char* text) override;
  void showInfoLine(const char* text) override;
  bool promptPassword(char* out, size_t capacity, EntryName fileName) override;
  bool promptNextVolume(char* name, size_t capacity) override;
  ReplaceChoice promptReplace(EntryName existing, uint64_t newSize, uint32_t newDosTime) override;
  bool promptRename(EntryName current, char* ansi, WideChar* wide, size_t capacity) override;
  bool promptRetryWrite(const char* text) override;
  void waitAfterFatalError() override;
  void showSummary(const char* text) override;

 private:
  [[nodiscard]] bool quiet() const;
  void clearProgress();
  // Writes `text` with its control characters made visible; line breaks and tabs stay only with
  // `keepLineBreaks`.
  void writeVisibleText(platform::StandardStream stream, const char* text, bool keepLineBreaks);
  void writeLine(platform::StandardStream stream, const char* text, bool keepLineBreaks = false);
  // Shows a titled text (start text, licence) on standard output, HTML as plain text.
  void showText(const char* title, const char* text);
  [[nodiscard]] bool ask(const char* question, char* answer, size_t capacity, bool echo);
  // A yes/no question: true for yes. An empty answer counts as `emptyAnswer` ('Y' or 'N'; with 0
  // it is asked again, like an unclear answer); the end of input answers no.
  [[nodiscard]] bool askYesNo(const char* question, char emptyAnswer);

  Terminal& terminal_;
  bool quiet_;
  bool terminalOutput_;
  bool barShown_ = false;
  int lastPercent_ = -1;
};

}  // namespace yel
