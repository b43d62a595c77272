// The installer's actions on Windows: environment expansion, programs started through the shell,
// the saved destinations in the registry, special folders, shell links and shell deletion.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/win32/win32_support.h"

namespace yel::platform {

namespace {

// storeSavedPath writes values under this key in HKEY_CURRENT_USER and loadSavedPath reads them
// back, so each user keeps their own saved destinations.
const char savedPathsKey[] = "Software\\Ostrel SFX";

// SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT, and
// SEE_MASK_FLAG_NO_UI unless the system may show its own messages.
constexpr ULONG launchMask = 0x1C0;
constexpr ULONG launchMaskNoUi = 0x400;

// Maps a SpecialFolder to its shell folder id. The desktop case, and any value outside the named
// cases, falls out of the switch, so a desktop-directory id is always returned.
int specialFolderId(SpecialFolder folder) {
  switch (folder) {
    case SpecialFolder::programs: return CSIDL_PROGRAMS;
    case SpecialFolder::startMenu: return CSIDL_STARTMENU;
    case SpecialFolder::startup: return CSIDL_STARTUP;
    case SpecialFolder::desktop: break;
  }
  return CSIDL_DESKTOPDIRECTORY;
}

}  // namespace

// ExpandEnvironmentStringsA returns the count needed including the terminator, or 0 on failure.
// With capacity 10 and a 12-character expansion it returns 13, so out is emptied and false comes
// back rather than a cut result.
bool expandEnvironmentStrings(const char* text, char* out, size_t capacity) {
  if (capacity == 0) return false;
  DWORD needed = ExpandEnvironmentStringsA(text, out, static_cast<DWORD>(capacity));
  if (needed == 0 || needed > capacity) {
    out[0] = '\0';
    return false;
  }
  return true;
}

// A null module handle means the running executable, so only dialogs built into this program are
// found.
bool hasDialogResource(const char* name) {
  return FindResourceA(GetModuleHandleA(nullptr), name, MAKEINTRESOURCEA(5)) != nullptr;  // RT_DIALOG
}

uint32_t getEntryAttributes(const char* name) {
  // Reparse points report themselves; any of them counts as a link here.
  return GetFileAttributesA(name);
}

// Returns noProcess when the shell refuses, startedWithoutProcess when it succeeds without a
// handle, otherwise a real handle that the caller must later pass to closeProcess. An empty
// parameter string is passed as none.
ProcessHandle startProgram(const char* file, const char* parameters, const char* verb,
                           bool systemMessages) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = launchMask | (systemMessages ? 0 : launchMaskNoUi);
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters != nullptr && parameters[0] != 0 ? parameters : nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) return noProcess;
  // A document handed to a running program (DDE) may start no process: nothing to wait for.
  return info.hProcess != nullptr ? reinterpret_cast<ProcessHandle>(info.hProcess) : startedWithoutProcess;
}

// Waits up to 2 s for the program to become ready for input, then polls every 100 ms. Each round
// takes one message off this thread's queue, so the queue keeps moving during a long wait.
// exitCode is written only when true is returned.
bool waitForProcess(ProcessHandle process, uint32_t* exitCode) {
  if (process == noProcess || process == startedWithoutProcess) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(process);
  WaitForInputIdle(handle, 2000);
  DWORD state;
  while ((state = WaitForSingleObject(handle, 100)) == WAIT_TIMEOUT) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  }
  DWORD code = 0;
  if (state != WAIT_OBJECT_0 || !GetExitCodeProcess(handle, &code)) return false;
  *exitCode = code;
  return true;
}

// Only a real handle is closed; the two sentinel values own nothing.
void closeProcess(ProcessHandle process) {
  if (process != noProcess && process != startedWithoutProcess) CloseHandle(reinterpret_cast<HANDLE>(process));
}

void sleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

bool loadSavedPath(const char* valueName, char* out, size_t capacity) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, savedPathsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  char data[1025] = {};
  DWORD size = sizeof data - 1;  // whatever its type: a terminator stays
  LONG result = RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  // strlen stops at the first zero byte, so a value of another type is cut there. On a failed
  // query the result check rejects it regardless. A value that would not fit in out with its
  // terminator is refused, not truncated.
  size_t length = std::strlen(data);
  if (result != ERROR_SUCCESS || length >= capacity) return false;
  std::memcpy(out, data, length + 1);
  return true;
}

bool storeSavedPath(const char* valueName, const char* destination) {
  HKEY key;
  DWORD disposition;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, savedPathsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, &disposition) != ERROR_SUCCESS) {
    return false;
  }
  // The size counts the terminator, as a REG_SZ value expects.
  LONG result = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(destination),
                               static_cast<DWORD>(std::strlen(destination) + 1));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// Reads the machine-wide ProgramFilesDir value. An empty value counts as failure, so callers never
// get an empty folder.
bool programFilesFolder(char* out, size_t capacity) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  char data[1024] = {};
  DWORD size = sizeof data - 1;  // whatever its type: room for a terminator stays
  LONG result = RegQueryValueExA(key, "ProgramFilesDir", nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  size_t length = std::strlen(data);
  if (result != ERROR_SUCCESS || length == 0 || length >= capacity) return false;
  std::memcpy(out, data, length + 1);
  return true;
}

// SHGetPathFromIDListA takes no size and writes up to MAX_PATH characters, hence the check up
// front. The item list belongs to the shell allocator, which must free it.
bool specialFolderPath(SpecialFolder folder, char* out, size_t capacity) {
  if (capacity < MAX_PATH) return false;
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator))) return false;
  LPITEMIDLIST items = nullptr;
  bool found = false;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, specialFolderId(folder), &items))) {
    found = SHGetPathFromIDListA(items, out) != FALSE && out[0] != 0;
    allocator->Free(items);
  }
  allocator->Release();
  return found;
}

bool shortcutSubfoldersWork(SpecialFolder) { return true; }

// OleUninitialize runs only when this call's OleInitialize succeeded; that includes the
// already-initialised case, which still needs its matching call. The setters' results are not
// checked: only a successful Save makes the result true. A link name that does not convert into
// MAX_PATH wide characters is never saved.
bool createShortcut(const ShortcutFields& fields) {
  HRESULT initialised = OleInitialize(nullptr);
  IShellLinkA* link = nullptr;
  bool saved = false;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(fields.target);
    link->SetDescription(fields.description);
    if (fields.iconFile != nullptr) link->SetIconLocation(fields.iconFile, 0);
    if (fields.arguments != nullptr) link->SetArguments(fields.arguments);
    if (fields.workingFolder != nullptr && fields.workingFolder[0] != 0) {
      link->SetWorkingDirectory(fields.workingFolder);
    }
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      WCHAR wide[MAX_PATH];
      if (MultiByteToWideChar(CP_ACP, 0, fields.linkFile, -1, wide, MAX_PATH) > 0) {
        saved = SUCCEEDED(file->Save(wide, TRUE));
      }
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(initialised)) OleUninitialize();
  return saved;
}

// Lets open shell windows showing the folder refresh their contents.
void notifyFolderChanged(const char* folder) {
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr);
}

bool deleteTree(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link goes by itself, never what it leads to.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryA(path) != 0
                                                         : DeleteFileA(path) != 0;
  }
  // A plain file loses its read-only attribute first, since DeleteFileA refuses read-only files.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path) != 0;
  }
  // The shell's delete takes a list ending with two NULs.
  char list[MAX_PATH * 4 + 2] = {};
  size_t length = std::strlen(path);
  // The list is zero-filled, so copying the path without its terminator leaves the two closing
  // NULs; a path too long to keep them is refused.
  if (length + 2 > sizeof list) return false;
  std::memcpy(list, path, length);
  SHFILEOPSTRUCTA operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = list;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  // Success also needs no aborted step and the path gone afterwards, so a partly deleted folder
  // reports false.
  return SHFileOperationA(&operation) == 0 && !operation.fAnyOperationsAborted &&
         GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES;
}

// Only schedules the deletion: the file stays in place until the system restarts.
bool deleteAtRestart(const char* path) {
  return MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

}  // namespace yel::platform
