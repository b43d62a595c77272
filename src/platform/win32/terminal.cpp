// Console input and output on Windows: lines, hidden password entry, Ctrl-C, a monotonic clock.
#include <windows.h>

#include "platform/platform.h"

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

void (*interruptHandler)() = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && interruptHandler != nullptr) {
    interruptHandler();
    return TRUE;
  }
  return FALSE;
}

}  // namespace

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

void setInterruptHandler(void (*handler)()) {
  interruptHandler = handler;
  SetConsoleCtrlHandler(onConsoleEvent, handler != nullptr ? TRUE : FALSE);
}

uint64_t monotonicMilliseconds() { return GetTickCount64(); }

}  // namespace yel::platform
