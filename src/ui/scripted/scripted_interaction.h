// A front end for tests: canned answers for every question, a controllable clock, and a record of
// every line shown.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "run/interaction.h"

namespace yel {

class ScriptedInteraction final : public Interaction {
 public:
  struct Line {
    enum Kind { entry, error, info } kind;
    std::string text;
  };

  // Canned answers, consumed in order. A question with no answer left declines (cancel / false).
  std::deque<std::string> passwords;       // an answer of "\x01" stands for Cancel
  std::deque<std::string> nextVolumes;     // "" keeps the proposed name; "\x01" cancels
  std::deque<ReplaceChoice> replaceChoices;
  std::deque<std::string> renames;         // "\x01" cancels the rename
  std::deque<bool> retryAnswers;

  std::vector<Line> lines;
  std::vector<int> progress;
  int pumps = 0;
  int fatalWaits = 0;
  int questionsAsked = 0;
  uint64_t clockMs = 0;
  uint64_t clockStepMs = 0;  // added on every read of the clock

  // Installs this front end for the operations and resets the shared run state it relies on.
  void install();
  ~ScriptedInteraction() override;

  std::vector<std::string> linesOf(Line::Kind kind) const;

  void showEntryLine(const char* line) override;
  void pump() override;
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
  bool installed_ = false;
};

}  // namespace yel
