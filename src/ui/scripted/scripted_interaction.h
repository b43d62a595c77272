// A front end for tests: canned answers for every question, a controllable clock, and a record of
// every line and text shown.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "run/clock.h"
#include "run/interaction.h"

namespace yel {

// A clock the test sets by hand: it reads nowMs, then moves on by stepMs.
class ScriptedClock final : public Clock {
 public:
  uint64_t nowMs = 0;
  uint64_t stepMs = 0;
  uint64_t milliseconds() override;
};

class ScriptedInteraction final : public Interaction {
 public:
  struct Line {
    enum Kind { entry, error, info, start, licence, tempQuestion, summary } kind;
    std::string text;
    std::string title;     // start, licence and temporary-folder question
    std::u16string wide;   // entry lines: the wide name handed over, if any
  };

  // Canned answers, consumed in order. A question with no answer left declines (cancel / false).
  std::deque<bool> startAnswers;
  std::deque<bool> licenceAnswers;
  std::deque<std::string> destinations;    // "" keeps the proposed folder; "\x01" cancels
  std::deque<bool> tempFolderAnswers;
  std::deque<std::string> passwords;       // an answer of "\x01" stands for Cancel
  std::deque<std::string> nextVolumes;     // "" keeps the proposed name; "\x01" cancels
  std::deque<ReplaceChoice> replaceChoices;
  std::deque<std::string> renames;         // UTF-8, given back as the wide form; "\x01" cancels
  std::deque<bool> retryAnswers;

  std::vector<Line> lines;
  std::vector<int> progress;
  // The wide name handed to each password, replace and rename question (empty: none).
  std::vector<std::u16string> wideNamesAsked;
  int pumps = 0;
  int fatalWaits = 0;
  int questionsAsked = 0;
  // Called on every pump, after it was counted: a test's stand-in for what a user does meanwhile.
  std::function<void()> onPump;
  // The run's clock while this front end is installed; stands still unless the test moves it.
  ScriptedClock clock;

  // Installs this front end and its clock for the operations and resets the shared run state
  // they rely on.
  void install();
  ~ScriptedInteraction() override;

  std::vector<std::string> linesOf(Line::Kind kind) const;

  bool promptStart(const char* title, const char* text) override;
  bool promptLicence(const char* title, const char* text) override;
  bool promptDestination(char* path, size_t capacity) override;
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
  void noteQuestion(EntryName name);

  bool installed_ = false;
};

}  // namespace yel
