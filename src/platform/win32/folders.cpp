// Folder enumeration on Windows: FindFirstFile/FindNextFile, wide on the NT family, ANSI elsewhere.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_support.h"

namespace yel::platform {

using win32::asWide;

namespace {

// The element count of FoundEntry::name, shared by both fill forms so neither copy runs past it.
constexpr size_t nameCapacity = sizeof(FoundEntry::name) / sizeof(FoundEntry::name[0]);

// Joins the two 32-bit halves into one value, the high word shifted up by 32.
uint64_t fromFileTime(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

template <typename FindData>
void fillCommon(const FindData& data, FoundEntry* out) {
  out->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  out->attributes = data.dwFileAttributes;
  out->creationTime = fromFileTime(data.ftCreationTime);
  out->accessTime = fromFileTime(data.ftLastAccessTime);
  out->writeTime = fromFileTime(data.ftLastWriteTime);
}

// lstrcpynW cuts a long name to nameCapacity minus one units plus the terminator. The short name
// is converted to ANSI and left empty if the conversion fails.
void fill(const WIN32_FIND_DATAW& data, FoundEntry* out) {
  fillCommon(data, out);
  lstrcpynW(asWide(out->name), data.cFileName, static_cast<int>(nameCapacity));
  if (WideCharToMultiByte(CP_ACP, 0, data.cAlternateFileName, -1, out->shortName,
                          sizeof out->shortName, nullptr, nullptr) == 0)
    out->shortName[0] = '\0';
}

// The long name is converted to wide; if it fails, for example when it does not fit, the name is
// left empty rather than partly filled.
void fill(const WIN32_FIND_DATAA& data, FoundEntry* out) {
  fillCommon(data, out);
  if (MultiByteToWideChar(CP_ACP, 0, data.cFileName, -1, asWide(out->name), static_cast<int>(nameCapacity)) == 0)
    out->name[0] = 0;
  lstrcpynA(out->shortName, data.cAlternateFileName, sizeof out->shortName);
}

// systemMajorVersion answers 0 off the NT family, so any positive value means the wide calls
// exist.
bool wideSystem() { return systemMajorVersion() > 0; }

}  // namespace

SearchHandle findFirst(const WideChar* mask, FoundEntry* out) {
  HANDLE handle;
  if (wideSystem()) {
    WIN32_FIND_DATAW data;
    handle = FindFirstFileW(asWide(mask), &data);
    if (handle != INVALID_HANDLE_VALUE) fill(data, out);
  } else {
    // Four bytes per path character leave room for multibyte characters. A failed conversion ends
    // the search before any find call.
    char narrow[MAX_PATH * 4];
    if (WideCharToMultiByte(CP_ACP, 0, asWide(mask), -1, narrow, sizeof narrow, nullptr, nullptr) == 0)
      return invalidSearchHandle;
    WIN32_FIND_DATAA data;
    handle = FindFirstFileA(narrow, &data);
    if (handle != INVALID_HANDLE_VALUE) fill(data, out);
  }
  // The raw handle is returned, INVALID_HANDLE_VALUE when nothing matched; out is filled only on
  // success.
  return reinterpret_cast<SearchHandle>(handle);
}

// Must take the same branch as findFirst; false means no more entries or an error, and the last
// error tells which.
bool findNext(SearchHandle handle, FoundEntry* out) {
  HANDLE search = reinterpret_cast<HANDLE>(handle);
  if (wideSystem()) {
    WIN32_FIND_DATAW data;
    if (FindNextFileW(search, &data) == 0) return false;
    fill(data, out);
  } else {
    WIN32_FIND_DATAA data;
    if (FindNextFileA(search, &data) == 0) return false;
    fill(data, out);
  }
  return true;
}

// The invalid handle is skipped, so a failed findFirst may still be followed by findClose.
void findClose(SearchHandle handle) {
  if (handle != invalidSearchHandle) FindClose(reinterpret_cast<HANDLE>(handle));
}

}  // namespace yel::platform
