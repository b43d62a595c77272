// The scripted front end of the tests.
#include "ui/scripted/scripted_interaction.h"

#include <cstring>

#include "run/run_state.h"

namespace yel {

namespace {
constexpr char cancelAnswer[] = "\x01";

void copyCut(char* out, size_t capacity, const std::string& text) {
  if (capacity == 0) return;
  size_t length = text.size() < capacity ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), length);
  out[length] = 0;
}
}  // namespace

void ScriptedInteraction::install() {
  resetRunState();
  resetInteractionState();
  setInteraction(this);
  installed_ = true;
}

ScriptedInteraction::~ScriptedInteraction() {
  if (installed_) setInteraction(nullptr);
}

std::vector<std::string> ScriptedInteraction::linesOf(Line::Kind kind) const {
  std::vector<std::string> result;
  for (const Line& line : lines)
    if (line.kind == kind) result.push_back(line.text);
  return result;
}

void ScriptedInteraction::showEntryLine(const char* line) { lines.push_back({Line::entry, line}); }
void ScriptedInteraction::pump() { ++pumps; }
void ScriptedInteraction::showProgress(int percent) { progress.push_back(percent); }
void ScriptedInteraction::showErrorLine(const char* text) { lines.push_back({Line::error, text}); }
void ScriptedInteraction::showInfoLine(const char* text) { lines.push_back({Line::info, text}); }
void ScriptedInteraction::waitAfterFatalError() { ++fatalWaits; }

bool ScriptedInteraction::promptPassword(char* out, size_t capacity, const char*) {
  ++questionsAsked;
  if (passwords.empty() || passwords.front() == cancelAnswer) {
    if (!passwords.empty()) passwords.pop_front();
    return false;
  }
  copyCut(out, capacity, passwords.front());
  passwords.pop_front();
  return true;
}

bool ScriptedInteraction::promptNextVolume(char* name, size_t capacity) {
  ++questionsAsked;
  if (nextVolumes.empty()) return false;
  std::string answer = nextVolumes.front();
  nextVolumes.pop_front();
  if (answer == cancelAnswer) return false;
  if (!answer.empty()) copyCut(name, capacity, answer);
  return true;
}

Interaction::ReplaceChoice ScriptedInteraction::promptReplace(const char*, uint64_t, uint32_t) {
  ++questionsAsked;
  if (replaceChoices.empty()) return ReplaceChoice::cancel;
  ReplaceChoice choice = replaceChoices.front();
  replaceChoices.pop_front();
  return choice;
}

bool ScriptedInteraction::promptRename(char* name, size_t capacity) {
  ++questionsAsked;
  if (renames.empty()) return false;
  std::string answer = renames.front();
  renames.pop_front();
  if (answer == cancelAnswer) return false;
  copyCut(name, capacity, answer);
  return true;
}

bool ScriptedInteraction::promptRetryWrite(const char*) {
  ++questionsAsked;
  if (retryAnswers.empty()) return false;
  bool retry = retryAnswers.front();
  retryAnswers.pop_front();
  return retry;
}

uint64_t ScriptedInteraction::milliseconds() {
  uint64_t now = clockMs;
  clockMs += clockStepMs;
  return now;
}

}  // namespace yel
