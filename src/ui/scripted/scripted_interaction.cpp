// The scripted front end of the tests.
#include "ui/scripted/scripted_interaction.h"

#include <cstring>

#include "run/run_state.h"
#include "util/charset.h"

namespace yel {

namespace {
// A one-byte answer that stands for Cancel. take consumes it and then reports false.
constexpr char cancelAnswer[] = "\x01";

// Cuts to capacity - 1 characters and terminates, so "abcdef" with capacity 4 becomes "abc". A
// capacity of 0 writes nothing.
void copyCut(char* out, size_t capacity, const std::string& text) {
  if (capacity == 0) return;
  size_t length = text.size() < capacity ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), length);
  out[length] = 0;
}

// The next canned yes/no answer; false when none is left.
bool take(std::deque<bool>& answers) {
  // An empty deque answers false, so a test that scripts nothing gets each question declined.
  if (answers.empty()) return false;
  bool answer = answers.front();
  answers.pop_front();
  return answer;
}

// The next canned text answer into `answer`; false when none is left or it stands for Cancel.
bool take(std::deque<std::string>& answers, std::string& answer) {
  // The answer is popped even when it is the cancel marker, so the next question takes the
  // following answer.
  if (answers.empty()) return false;
  answer = answers.front();
  answers.pop_front();
  return answer != cancelAnswer;
}

// The next canned answer to a question that proposes `name`: "" keeps it, another text replaces
// it; false when none is left or it stands for Cancel.
bool takeName(std::deque<std::string>& answers, char* name, size_t capacity) {
  std::string answer;
  if (!take(answers, answer)) return false;
  if (!answer.empty()) copyCut(name, capacity, answer);
  return true;
}
}  // namespace

// Returns the current time, then advances. With nowMs 100 and stepMs 10, successive reads give
// 100, 110, 120; with stepMs 0 the clock stands still.
uint64_t ScriptedClock::milliseconds() {
  uint64_t now = nowMs;
  nowMs += stepMs;
  return now;
}

// The shared run state is reset before the front end and clock are set. installed_ lets the
// destructor undo only what install set.
void ScriptedInteraction::install() {
  resetRunState();
  resetInteractionState();
  setInteraction(this);
  setClock(&clock);
  installed_ = true;
}

// Clears the global front end and clock so that nothing points at this destroyed object.
ScriptedInteraction::~ScriptedInteraction() {
  if (!installed_) return;
  setInteraction(nullptr);
  setClock(nullptr);
}

std::vector<std::string> ScriptedInteraction::linesOf(Line::Kind kind) const {
  std::vector<std::string> result;
  for (const Line& line : lines)
    if (line.kind == kind) result.push_back(line.text);
  return result;
}

// A missing wide name is recorded as an empty string, so wideNamesAsked keeps one element per
// password, replace and rename question.
void ScriptedInteraction::noteQuestion(EntryName name) {
  ++questionsAsked;
  wideNamesAsked.push_back(name.wide != nullptr ? name.wide : u"");
}

bool ScriptedInteraction::promptStart(const char* title, const char* text) {
  lines.push_back({Line::start, text, title});
  return take(startAnswers);
}

bool ScriptedInteraction::promptLicence(const char* title, const char* text) {
  lines.push_back({Line::licence, text, title});
  return take(licenceAnswers);
}

// Counted as a question, but no name is recorded for it.
bool ScriptedInteraction::promptDestination(char* path, size_t capacity) {
  ++questionsAsked;
  return takeName(destinations, path, capacity);
}

bool ScriptedInteraction::promptTempFolder(const char* title, const char* question) {
  lines.push_back({Line::tempQuestion, question, title});
  return take(tempFolderAnswers);
}

void ScriptedInteraction::showEntry(const char* line, EntryName name, bool) {
  lines.push_back({Line::entry, line, "", name.wide != nullptr ? name.wide : u""});
}

// The pump is counted before onPump runs, so the callback sees its own pump already included.
void ScriptedInteraction::pump() {
  ++pumps;
  if (onPump) onPump();
}

void ScriptedInteraction::showProgress(int percent) { progress.push_back(percent); }
void ScriptedInteraction::showErrorLine(const char* text) { lines.push_back({Line::error, text}); }
void ScriptedInteraction::showInfoLine(const char* text) { lines.push_back({Line::info, text}); }

// With the cancel marker or no answer left, false is returned and out is left as it was.
bool ScriptedInteraction::promptPassword(char* out, size_t capacity, EntryName fileName) {
  noteQuestion(fileName);
  std::string answer;
  if (!take(passwords, answer)) return false;
  copyCut(out, capacity, answer);
  return true;
}

bool ScriptedInteraction::promptNextVolume(char* name, size_t capacity) {
  ++questionsAsked;
  return takeName(nextVolumes, name, capacity);
}

Interaction::ReplaceChoice ScriptedInteraction::promptReplace(EntryName existing, uint64_t,
                                                              uint32_t) {
  noteQuestion(existing);
  if (replaceChoices.empty()) return ReplaceChoice::cancel;
  ReplaceChoice choice = replaceChoices.front();
  replaceChoices.pop_front();
  return choice;
}

// Only the wide buffer is filled; ansi stays untouched.
bool ScriptedInteraction::promptRename(EntryName current, char*, WideChar* wide, size_t capacity) {
  // Gives the wide form only, as a Unicode dialog does: the operation derives the ANSI form.
  noteQuestion(current);
  std::string answer;
  if (!take(renames, answer)) return false;
  utf8ToWide(answer.c_str(), wide, capacity);
  return true;
}

bool ScriptedInteraction::promptRetryWrite(const char*) {
  ++questionsAsked;
  return take(retryAnswers);
}

void ScriptedInteraction::waitAfterFatalError() { ++fatalWaits; }

void ScriptedInteraction::showSummary(const char* text) { lines.push_back({Line::summary, text}); }

}  // namespace yel
