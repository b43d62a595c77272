// Console input and output on Windows: lines, hidden password entry, the console's stop events, a
// monotonic clock.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_support.h"

namespace yel::platform {

namespace {

HANDLE handleOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::input: return GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::output: return GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::error: return GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

void (*stopHandler)() = nullptr;

}  // namespace

namespace win32 {

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (stopHandler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      stopHandler();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns (or a few seconds after the event
      // in any case): wait here while the run notices the request, deletes its partial output
      // and ends the process itself.
      stopHandler();
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace win32

bool isTerminal(StandardStream stream) {
  DWORD mode;
  HANDLE handle = handleOf(stream);
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

void writeText(StandardStream stream, const char* text) {
  HANDLE handle = handleOf(stream);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
  DWORD written;
  WriteFile(handle, text, lstrlenA(text), &written, nullptr);
}

bool readLine(char* out, size_t capacity, bool echo) {
  if (capacity == 0) return false;
  HANDLE input = handleOf(StandardStream::input);
  DWORD savedMode = 0;
  bool console = GetConsoleMode(input, &savedMode) != 0;
  if (console && !echo) SetConsoleMode(input, savedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  size_t length = 0;
  bool gotAny = false;
  for (;;) {
    char c;
    DWORD n = 0;
    if (!ReadFile(input, &c, 1, &n, nullptr) || n == 0) break;
    gotAny = true;
    if (c == '\n') break;
    if (c == '\r') continue;
    if (length + 1 < capacity) out[length++] = c;
  }
  out[length] = 0;
  if (console && !echo) {
    SetConsoleMode(input, savedMode);
    writeText(StandardStream::error, "\r\n");
  }
  return gotAny;
}

int terminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handleOf(StandardStream::output), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void setStopHandler(void (*handler)()) {
  stopHandler = handler;
  SetConsoleCtrlHandler(win32::onConsoleEvent, handler != nullptr ? TRUE : FALSE);
}

uint64_t monotonicMilliseconds() { return GetTickCount64(); }

}  // namespace yel::platform
