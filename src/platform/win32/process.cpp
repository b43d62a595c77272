// Process-level services on Windows: errors, command line, module path, crash dumps, environment,
// version, exit.
#include <windows.h>

#include "platform/platform.h"

namespace yel::platform {

uint32_t lastError() { return GetLastError(); }
void setLastError(uint32_t code) { SetLastError(code); }

void setCommandLine(int, char**) {}

const char* commandLine() { return GetCommandLineA(); }

bool modulePath(char* out, size_t capacity) {
  if (capacity == 0) return false;
  DWORD length = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(capacity));
  // A result that fills the buffer was cut (the terminator may be missing on older systems).
  if (length == 0 || length >= capacity) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool setEnvironmentVariable(const char* name, const char* value) {
  return SetEnvironmentVariableA(name, value) != 0;
}

bool getEnvironmentVariable(const char* name, char* out, size_t capacity) {
  if (capacity == 0) return false;
  SetLastError(0);
  DWORD length = GetEnvironmentVariableA(name, out, static_cast<DWORD>(capacity));
  // 0: not set, or set to an empty value; capacity or more: the size needed, nothing copied.
  if (length == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    out[0] = '\0';
    return true;
  }
  return length < capacity;
}

void adviseLargePages(void*, size_t) {}

void disableCrashDumps() {
  // GetErrorMode is younger than the module's oldest systems: the mode is read by setting it.
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode | SEM_NOGPFAULTERRORBOX);
  // Error reporting itself (Vista on) is told to leave the heap out, should a report still be
  // made: looked up by name, as older systems lack it.
  using SetFlags = HRESULT(WINAPI*)(DWORD);
  constexpr DWORD reportWithoutHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "WerSetFlags") : nullptr;
  if (found != nullptr) reinterpret_cast<SetFlags>(reinterpret_cast<void*>(found))(reportWithoutHeap);
}

int systemMajorVersion() {
  // Read once; the answer cannot change while the process runs.
  static int major = -1;
  if (major < 0) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;  // 148 bytes
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    bool known = GetVersionExA(&info) != 0;
#pragma GCC diagnostic pop
    major = known && info.dwPlatformId == VER_PLATFORM_WIN32_NT ? static_cast<int>(info.dwMajorVersion) : 0;
  }
  return major;
}

void exitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

}  // namespace yel::platform
