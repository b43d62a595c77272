// The terminal front end: entry lines and a progress bar on standard output, errors on standard
// error, questions answered on the terminal — or, when standard input is not a terminal, read as
// plain lines from it, so runs can be scripted. Ctrl-C requests a stop like the Cancel button.
#pragma once

#include "run/interaction.h"

namespace yel {

class ConsoleInteraction final : public Interaction {
 public:
  // `quiet` suppresses entry lines and the progress bar (errors are always shown).
  explicit ConsoleInteraction(bool quiet = false);
  // Installs this front end and the Ctrl-C handler.
  void install();

  void showEntryLine(const char* line) override;
  void pump() override {}
  void showProgress(int percent) override;
  void showErrorLine(const char* text) override;
  void showInfoLine(const char* text) override;
  void waitAfterFatalError() override;
  bool promptPassword(char* out, size_t capacity, const char* fileName) override;
  bool promptNextVolume(char* name, size_t capacity) override;
  ReplaceChoice promptReplace(const char* name, uint64_t newSize, uint32_t newDosTime) override;
  bool promptRename(char* name, size_t capacity) override;
  bool promptRetryWrite(const char* text) override;
  uint64_t milliseconds() override;

 private:
  void clearProgress();
  bool ask(const char* question, char* answer, size_t capacity, bool echo);

  bool quiet_;
  bool terminal_;
  bool barShown_ = false;
  int lastPercent_ = -1;
};

// The closing message of a run with errors, as the start dialog shows it: "Some files could not
// be created ..." after a create error (9), "Some installation files are corrupt ..." after a data
// error (3), the general one otherwise. Nothing after a clean or a cancelled run.
void showRunSummary();

}  // namespace yel
