// The run's log file (see header).
#include "app/run_log.h"

#include <cstring>

#include "platform/platform.h"
#include "run/error_reporter.h"
#include "run/forwarding_interaction.h"
#include "run/run_state.h"
#include "util/strings.h"
#include "util/time_record.h"

namespace yel {

namespace {

// Shared by every function here; invalid while no log is open and again after closeRunLog.
platform::FileHandle logFile = platform::invalidFileHandle;

// CR LF where the native separator is a backslash, LF elsewhere.
constexpr const char* lineEnd = platform::nativeSeparator == '\\' ? "\r\n" : "\n";

void writeBytes(const char* text, size_t length) {
  uint32_t done = 0;
  // A log that cannot be written is no reason to stop the installation.
  if (logFile != platform::invalidFileHandle) {
    static_cast<void>(platform::writeFile(logFile, text, static_cast<uint32_t>(length), &done));
  }
}

// One line of the log: `prefix` and `text`, the text's own line breaks kept as the log's.
void writeLogLine(const char* prefix, const char* text) {
  writeBytes(prefix, std::strlen(prefix));
  for (const char* p = text; *p != 0;) {
    const char* end = p;
    while (*end != 0 && *end != '\n' && *end != '\r') ++end;
    writeBytes(p, static_cast<size_t>(end - p));
    if (*end == 0) break;
    writeBytes(" ", 1);
    p = end + 1;
    if (end[0] == '\r' && end[1] == '\n') ++p;
  }
  writeBytes(lineEnd, std::strlen(lineEnd));
}

// Writes each message to the log before passing it on to the front end it wraps.
class LoggedInteraction final : public ForwardingInteraction {
 public:
  using ForwardingInteraction::setInner;
  void showEntry(const char* line, EntryName name, bool skipping) override {
    writeLogLine("", line);
    inner().showEntry(line, name, skipping);
  }
  void showErrorLine(const char* text) override {
    writeLogLine("Error: ", text);
    inner().showErrorLine(text);
  }
  void showInfoLine(const char* text) override {
    writeLogLine("", text);
    inner().showInfoLine(text);
  }
  void showSummary(const char* text) override {
    writeLogLine("", text);
    inner().showSummary(text);
  }
};

// The single wrapper; startRunLog sets what it wraps.
LoggedInteraction logged;

// The last line, at every way out: the code the process ends with.
void closeRunLog() {
  char line[64];
  // Registered as an exit hook by startRunLog, so the log ends with this line on every way out
  // through the hooks.
  formatText(line, sizeof line, "Exit code: %d", processEndCode());
  writeLogLine("", line);
  platform::closeFile(logFile);
  logFile = platform::invalidFileHandle;
}

platform::FileHandle openForAppending(const char* fileName) {
  // An existing file is opened and written at its end; a missing one is created.
  platform::FileHandle file = platform::openFile(fileName, nullptr, true, false);
  if (file == platform::invalidFileHandle) return platform::createFile(fileName, nullptr);
  // A file that cannot be positioned at its end is closed, and no log is started.
  if (!platform::seekFile(file, 0, platform::SeekOrigin::end, nullptr)) {
    platform::closeFile(file);
    return platform::invalidFileHandle;
  }
  return file;
}

}  // namespace

bool startRunLog(const char* fileName) {
  // A second call keeps the open log and its wrapper.
  if (logFile != platform::invalidFileHandle) return true;
  logFile = openForAppending(fileName);
  if (logFile == platform::invalidFileHandle) return false;
  // Wraps whatever front end is installed at this moment, so the front end must be in place first.
  logged.setInner(interaction());
  setInteraction(&logged);
  addExitHook(closeRunLog);

  // Each run starts its part of the log with a line holding the time and the installer's path.
  TimeRecord now{};
  static_cast<void>(fileTimeToRecord(now, platform::currentFileTime()));
  char line[formatTextLimit];
  formatText(line, sizeof line, "---- %04d-%02d-%02d %02d:%02d:%02d %s", now.year, now.month, now.day,
             now.hour, now.minute, now.second, runState().modulePath);
  writeLogLine("", line);
  return true;
}

}  // namespace yel
