// The run of an installer from start to end, shared by the module's entry points: the command
// line, the message table, the archive comment and its script passes, the start text, the licence,
// the temporary-folder question, the destination, pre-setup and deletions, the extraction,
// shortcuts, the setup program and the removal of a temporary destination. The questions go to
// the installed front end (Interaction); a silent run asks none of them.
#pragma once

#include "app/sfx_script.h"
#include "util/sizes.h"

namespace yel {

// Runs the whole installer and ends the process with the run's exit code. The entry point has set
// the command line (platform::setCommandLine) and installed its front end.
[[noreturn]] void runInstaller();

// ---- The steps of the run, for a front end that drives them from its own window ------------------
// runInstaller is startInstaller, openSwitchFiles, runInspectionCommand, prepareInstall, (the
// destination question), checkArchiveComplete, enterDestination, installInto and finishInstaller,
// in this order.

// The window the script passes change, as values: the title and the destination field. A front
// end with a real window extends it to show what the script sets.
class ShownWindow : public ScriptWindow {
 public:
  void setTitle(const char* title) override;
  void setDestination(const char* path) override;
  // A terminal has no list to choose from: the proposal is what counts.
  void addDestinationChoice(const char*) override {}

  const char* title() const { return title_; }
  char* destination() { return destination_; }

 private:
  char title_[scriptTextCapacity] = {};
  char destination_[maxPathLength] = {};
};

// The out-of-memory handler, the lead-byte table, the command line, the module's path (published
// as "sfxname") and the message table.
void startInstaller();
// With the front end installed: the files the installer's switches name (the log, the password
// file). False, with the message shown and exit code 2 (log) or 6 (password file), when one cannot
// be opened; the run then ends.
[[nodiscard]] bool openSwitchFiles();
// The commands that look instead of installing (/yel:list, /yel:test, /yel:help, and a switch not
// understood, which shows the usage text with exit code 2), carried out with their lines on the
// front end. False for a run that installs or extracts.
[[nodiscard]] bool runInspectionCommand();
// Reads the archive comment, runs the script passes before the destination is chosen (prescan,
// dialog, licence, afterLicence) and asks for the start text and the licence; `start` receives
// the script's title and destination (or the one of /yel:dest, which no question changes). False
// when the run ends there (cancelled or declined).
[[nodiscard]] bool prepareInstall(ShownWindow& start);
// Before anything is written (the destination included): whether the archive is complete. An
// incomplete one (cut short, a volume that is neither beside it nor named by the user when asked)
// is reported with the error line and the summary, exit code 3.
[[nodiscard]] bool checkArchiveComplete();
// Whether the destination is fixed: no question asks for it (a temporary folder, silent mode 2,
// /yel:dest).
[[nodiscard]] bool destinationFixed();
// Creates the destination and makes it the current folder. False when that fails: the exit code
// is then 1 and nothing is shown (the front end tells the user in its own way).
[[nodiscard]] bool enterDestination(const char* destination);
// In the entered destination: saves it (not one of /yel:dest), runs pre-setup and deletions,
// extracts, creates shortcuts and shows the summary of a run with errors. With /yel:extract only
// the extraction, and the folder it went to.
void installInto(const char* destination);
// The setup program (a full run neither cancelled nor with errors), the comment freed, the exit
// code (255 for a cancelled run without another code; the setup program's with /yel:setupexit
// when it was waited for); ends the process.
[[noreturn]] void finishInstaller();

// The default start text: texts 150 to 155, each after a space (a new heap text).
[[nodiscard]] char* defaultStartText();

}  // namespace yel
