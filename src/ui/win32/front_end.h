// The Win32 front end of Interaction. The start dialog and the information window are in
// start_dialog.cpp, the questions in prompts.cpp.
#pragma once

#include <windows.h>

#include "run/interaction.h"

namespace yel::win32 {

class FrontEnd final : public Interaction {
 public:
  // The start dialog is the question: the text goes into it and the run goes on.
  bool promptStart(const char* title, const char* text) override;
  bool promptLicence(const char* title, const char* text) override;
  // The destination field of the start dialog is the answer.
  bool promptDestination(char*, size_t) override { return true; }
  bool promptTempFolder(const char* title, const char* question) override;
  void showEntry(const char* line, EntryName name, bool skipping) override;
  void pump() override;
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
  int shownPercent_ = -1;
  uint32_t lastPump_ = 0;
};

// Puts the lines written since the last pump into the information window (the lines of an
// extraction go in batches); at every pump and before every question and message box.
void flushInfoLines();

}  // namespace yel::win32
