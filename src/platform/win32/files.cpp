// Files and folders on Windows: each call picks the wide or the ANSI function (see useWide).
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_support.h"

namespace yel::platform {

using win32::asWide;
using win32::fromHandle;
using win32::setTimesOfHandle;
using win32::toHandle;
using win32::useWide;

namespace {

// Takes CreateFileW with the wide name when useWide holds, that is on the NT family with a
// non-empty wide name, and CreateFileA with the narrow name otherwise. INVALID_HANDLE_VALUE from
// either call is passed back unchanged, and fromHandle carries it to callers.
HANDLE createByName(const char* name, const WideChar* wideName, DWORD access, DWORD share,
                    DWORD disposition, DWORD flags) {
  if (useWide(wideName))
    return CreateFileW(asWide(wideName), access, share, nullptr, disposition, flags, nullptr);
  return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

// Splits the 64-bit value into its two halves. For example, 0x0000000100000002 gives a high word
// of 1 and a low word of 2.
FILETIME toFileTime(uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

}  // namespace

namespace win32 {

// Each null pointer becomes a null argument to SetFileTime, so that time stays as it is; the
// zeroed FILETIMEs are only placeholders and are never passed. SetFileTime takes creation, access,
// write, which is a different order from this function's parameters.
bool setTimesOfHandle(HANDLE handle, const uint64_t* modified, const uint64_t* created,
                      const uint64_t* accessed) {
  FILETIME write = modified ? toFileTime(*modified) : FILETIME{};
  FILETIME creation = created ? toFileTime(*created) : FILETIME{};
  FILETIME access = accessed ? toFileTime(*accessed) : FILETIME{};
  return SetFileTime(handle, created ? &creation : nullptr, accessed ? &access : nullptr,
                     modified ? &write : nullptr) != 0;
}

}  // namespace win32

// OPEN_EXISTING makes this fail on a missing file. Reading is always asked for and writing only
// with update; other openers may always read, and may write only when shareWrite is set.
FileHandle openFile(const char* name, const WideChar* wideName, bool update, bool shareWrite) {
  DWORD access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  return fromHandle(createByName(name, wideName, access, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
}

// CREATE_ALWAYS empties an existing file or makes a new one; while it is open, others may only
// read it.
FileHandle createFile(const char* name, const WideChar* wideName) {
  return fromHandle(createByName(name, wideName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 CREATE_ALWAYS, 0));
}

bool closeFile(FileHandle handle) { return CloseHandle(toHandle(handle)) != 0; }

// *done is written even when the read fails, and it is zero then because count starts at 0.
bool readFile(FileHandle handle, void* buffer, uint32_t size, uint32_t* done) {
  DWORD count = 0;
  bool ok = ReadFile(toHandle(handle), buffer, size, &count, nullptr) != 0;
  *done = count;
  return ok;
}

bool writeFile(FileHandle handle, const void* data, uint32_t size, uint32_t* done) {
  DWORD count = 0;
  bool ok = WriteFile(toHandle(handle), data, size, &count, nullptr) != 0;
  *done = count;
  return ok;
}

// The offset may be negative with the current or end origins; position is optional and is written
// only on success.
bool seekFile(FileHandle handle, int64_t offset, SeekOrigin origin, int64_t* position) {
  DWORD method = origin == SeekOrigin::start ? FILE_BEGIN : origin == SeekOrigin::current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER result;
  if (SetFilePointerEx(toHandle(handle), distance, &result, method) == 0) return false;
  if (position != nullptr) *position = result.QuadPart;
  return true;
}

bool setEndOfFile(FileHandle handle) { return SetEndOfFile(toHandle(handle)) != 0; }

// Console and other character devices count, as do pipes; disk files and unknown types do not.
bool isDeviceHandle(FileHandle handle) {
  DWORD type = GetFileType(toHandle(handle));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool setFileTimes(FileHandle handle, const uint64_t* modified, const uint64_t* created,
                  const uint64_t* accessed) {
  return setTimesOfHandle(toHandle(handle), modified, created, accessed);
}

// INVALID_FILE_ATTRIBUTES from a failed call is returned as it is, so callers must test for it.
uint32_t getAttributes(const char* name, const WideChar* wideName) {
  return useWide(wideName) ? GetFileAttributesW(asWide(wideName)) : GetFileAttributesA(name);
}

bool setAttributes(const char* name, const WideChar* wideName, uint32_t attributes) {
  return (useWide(wideName) ? SetFileAttributesW(asWide(wideName), attributes)
                            : SetFileAttributesA(name, attributes)) != 0;
}

bool createDirectory(const char* name, const WideChar* wideName) {
  return (useWide(wideName) ? CreateDirectoryW(asWide(wideName), nullptr)
                            : CreateDirectoryA(name, nullptr)) != 0;
}

bool deleteFile(const char* name, const WideChar* wideName) {
  return (useWide(wideName) ? DeleteFileW(asWide(wideName)) : DeleteFileA(name)) != 0;
}

bool removeDirectory(const char* name, const WideChar* wideName) {
  return (useWide(wideName) ? RemoveDirectoryW(asWide(wideName)) : RemoveDirectoryA(name)) != 0;
}

bool moveFile(const char* from, const WideChar* wideFrom, const char* to, const WideChar* wideTo) {
  // Both names must be wide for the wide call; a pair of one wide and one ANSI name goes ANSI.
  if (useWide(wideFrom) && useWide(wideTo)) return MoveFileW(asWide(wideFrom), asWide(wideTo)) != 0;
  return MoveFileA(from, to) != 0;
}

bool setTimesByName(const char* name, const WideChar* wideName, const uint64_t* modified,
                    const uint64_t* created, const uint64_t* accessed) {
  // Backup semantics let folders be opened as well.
  HANDLE handle = createByName(name, wideName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  // The open failure's error stays in the last error for the caller.
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = setTimesOfHandle(handle, modified, created, accessed);
  // CloseHandle may overwrite the last error; saving and restoring it keeps SetFileTime's error
  // for the caller.
  DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return ok;
}

// GetFullPathNameA returns the size needed, counting the terminator, when the buffer is too small,
// and the copied length without it otherwise. So length < capacity means the path fit: with
// capacity 10 and a 10-character path it returns 11, and the answer is false. Only the ANSI form
// is used here.
bool fullPathName(const char* name, char* out, size_t capacity) {
  DWORD length = GetFullPathNameA(name, static_cast<DWORD>(capacity), out, nullptr);
  return length != 0 && length < capacity;
}

// Same size rule as fullPathName: a result of capacity or more is the size needed, and nothing was
// copied.
bool currentFolder(char* out, size_t capacity) {
  DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(capacity), out);
  return length != 0 && length < capacity;
}

bool setCurrentFolder(const char* name, const WideChar* wideName) {
  return (useWide(wideName) ? SetCurrentDirectoryW(asWide(wideName)) : SetCurrentDirectoryA(name)) != 0;
}

// Same size rule as fullPathName.
bool tempFolder(char* out, size_t capacity) {
  DWORD length = GetTempPathA(static_cast<DWORD>(capacity), out);
  return length != 0 && length < capacity;
}

}  // namespace yel::platform
