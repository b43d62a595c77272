// Helpers shared by the Win32 implementation of the platform boundary.
#pragma once

#include <windows.h>

#include "platform/platform.h"

namespace yel::platform::win32 {

// The wide call is taken on the NT family when a wide name is given and not empty; the ANSI call
// with the narrow name otherwise.
inline bool useWide(const WideChar* wideName) {
  return wideName != nullptr && wideName[0] != 0 && systemMajorVersion() > 0;
}

// WideChar (char16_t) and wchar_t are both UTF-16 units on Windows.
static_assert(sizeof(wchar_t) == sizeof(WideChar));
inline const wchar_t* asWide(const WideChar* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* asWide(WideChar* text) { return reinterpret_cast<wchar_t*>(text); }

inline HANDLE toHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline FileHandle fromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// Sets the times of an open file or folder; a null pointer leaves that time unchanged.
bool setTimesOfHandle(HANDLE handle, const uint64_t* modified, const uint64_t* created,
                      const uint64_t* accessed);

// The console control handler that setStopHandler registers. Tests call it directly: the close,
// logoff and shutdown events cannot be generated from inside a process.
BOOL WINAPI onConsoleEvent(DWORD event);

}  // namespace yel::platform::win32
