// Drives the Windows module's dialogs from outside, as a user would: starts an installer, finds
// its dialogs by title and class, reads control texts, information lines and the progress bar,
// presses buttons and types into fields. The steps come from the command line; every check
// prints one PASS or FAIL line, and the last line is "N passed, N failed". The exit code is 0
// only when nothing failed: the installer's own exit code is one of the checks ("exit").
//
//   gui_driver STEP ARGS... [STEP ARGS...]...
//   run CMDLINE               start the installer (in a job: it ends with the driver)
//   wait TITLE [MS]           wait for its dialog whose title holds TITLE; it becomes current
//   next TITLE [MS]           wait for a dialog with TITLE other than the current one
//   gone TITLE [MS]           wait until no dialog with TITLE is shown
//   hidden TITLE              the installer has a dialog with TITLE, not shown; it becomes current
//   within MS                 the last wait took at most MS milliseconds since run
//   expect ID TEXT            control ID of the current dialog holds TEXT
//   noexpect ID TEXT          ... does not hold TEXT
//   waittext ID TEXT [MS]     wait until control ID holds TEXT
//   says TEXT                 some control of the current dialog holds TEXT (message boxes)
//   enabled ID 0|1            control ID is disabled / enabled
//   width MIN MAX             the current dialog's client area is MIN to MAX pixels wide
//   visible 0|1               the current dialog is hidden / shown
//   mirrored ID 0|1           control ID (0: the dialog) is laid out left to right / right to left
//   leftof ID1 ID2            control ID1 stands left of control ID2 on the screen
//   inside ID                 control ID lies wholly within the dialog's client area
//   height ID MIN MAX         control ID is MIN to MAX pixels high
//   pbpos ID N                the progress bar stands at N
//   pbmin ID N                ... at N or more (waits for it up to 20 s)
//   focus ID                  control ID has the keyboard focus, with no text selected in it
//   pitch ID TEXT fixed|any   the line of rich edit ID that starts with TEXT is in a fixed-pitch
//                             font (fixed) or in any font
//   fmt ID TEXT BOLD RGB      the line of rich edit ID that starts with TEXT has this boldness
//                             and colour (hex RGB as COLORREF, or "auto")
//   settext ID TEXT           types TEXT into control ID
//   click ID                  presses button ID
//   shot FILE                 screenshot of the screen into FILE (png; a Unix path)
//   sleep MS
//   dump                      lists the current dialog's controls with their texts
//   windows                   lists the installer's top-level windows
//   exit MS CODE              the installer ends within MS with exit code CODE
#include <windows.h>
#include <richedit.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

int passed = 0;
int failed = 0;
PROCESS_INFORMATION target = {};
HANDLE job = nullptr;
HWND current = nullptr;
DWORD startTick = 0;
DWORD lastWaitMs = 0;
DWORD lastClickTick = 0;

void check(bool ok, const char* what, const char* detail = "") {
  std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", what, detail[0] != 0 ? " " : "", detail);
  std::fflush(stdout);
  (ok ? passed : failed)++;
}

void toWide(const char* text, wchar_t* out, int capacity) {
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, out, capacity) <= 0) out[0] = 0;
}

void toUtf8(const wchar_t* text, char* out, int capacity) {
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, nullptr, nullptr) <= 0) out[0] = 0;
}

// The text of a window in another process.
void windowText(HWND window, wchar_t* out, int capacity) {
  out[0] = 0;
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, capacity, reinterpret_cast<LPARAM>(out), SMTO_ABORTIFHUNG,
                      5000, &result);
  out[capacity - 1] = 0;
}

struct Search {
  const wchar_t* title;
  bool hiddenToo;
  HWND found;
};

BOOL CALLBACK listDialog(HWND window, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != target.dwProcessId) return TRUE;
  wchar_t className[64], title[512];
  char name[128], text[1024];
  GetClassNameW(window, className, 64);
  windowText(window, title, 512);
  toUtf8(className, name, 128);
  toUtf8(title, text, 1024);
  std::printf("  window %s%s [%s]\n", name, IsWindowVisible(window) ? "" : " hidden", text);
  return TRUE;
}

BOOL CALLBACK findDialog(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != target.dwProcessId || (!search->hiddenToo && !IsWindowVisible(window))) return TRUE;
  wchar_t className[64];
  GetClassNameW(window, className, 64);
  if (lstrcmpiW(className, L"#32770") != 0) return TRUE;
  wchar_t title[512];
  windowText(window, title, 512);
  if (std::wcsstr(title, search->title) == nullptr) return TRUE;
  search->found = window;
  return FALSE;
}

HWND findTargetDialog(const char* title, bool hiddenToo = false) {
  wchar_t wide[512];
  toWide(title, wide, 512);
  Search search = {wide, hiddenToo, nullptr};
  EnumWindows(findDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND control(int id) { return current != nullptr ? GetDlgItem(current, id) : nullptr; }

void controlText(int id, char* out, int capacity) {
  static wchar_t wide[1 << 20];
  HWND window = control(id);
  wide[0] = 0;
  if (window != nullptr) windowText(window, wide, 1 << 20);
  toUtf8(wide, out, capacity);
}

void dump() {
  if (current == nullptr) {
    std::printf("  (no current dialog)\n");
    return;
  }
  for (HWND child = GetWindow(current, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[64], wide[512];
    GetClassNameW(child, className, 64);
    windowText(child, wide, 512);
    char name[128], text[1024];
    toUtf8(className, name, 128);
    toUtf8(wide, text, 1024);
    std::printf("  id %d %s%s%s [%s]\n", GetDlgCtrlID(child), name, IsWindowVisible(child) ? "" : " hidden",
                IsWindowEnabled(child) ? "" : " disabled", text);
  }
}

bool start(const char* commandLine) {
  char line[4096];
  std::snprintf(line, sizeof line, "%s", commandLine);
  STARTUPINFOA info = {};
  info.cb = sizeof info;
  job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  startTick = GetTickCount();
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &info,
                      &target)) {
    return false;
  }
  AssignProcessToJobObject(job, target.hProcess);
  ResumeThread(target.hThread);
  return true;
}

// With `other`, only a dialog that is not the current one counts (the next question of a kind).
bool waitFor(const char* title, DWORD ms, bool present, bool other = false) {
  DWORD begin = GetTickCount();
  for (;;) {
    HWND found = findTargetDialog(title);
    if (other && found == current) found = nullptr;
    if ((found != nullptr) == present) {
      if (present) current = found;
      lastWaitMs = GetTickCount() - startTick;
      return true;
    }
    if (GetTickCount() - begin > ms) return false;
    Sleep(10);
  }
}

bool holds(int id, const char* text) {
  static char buffer[1 << 21];
  controlText(id, buffer, sizeof buffer);
  return std::strstr(buffer, text) != nullptr;
}

// The character format at the start of the first line that begins with `text`.
bool lineFormat(int id, const char* text, CHARFORMATW* format) {
  HWND window = control(id);
  static wchar_t wide[1 << 20];
  windowText(window, wide, 1 << 20);
  wchar_t wanted[512];
  toWide(text, wanted, 512);
  // The first kind of rich edit control counts a line break as the two characters its text shows,
  // the later kinds as one.
  wchar_t className[64];
  GetClassNameW(window, className, 64);
  int breakUnits = lstrcmpiW(className, L"RichEdit") == 0 ? 2 : 1;
  int position = -1;
  int units = 0;
  size_t length = std::wcslen(wanted);
  for (const wchar_t* line = wide; *line != 0;) {
    if (std::wcsncmp(line, wanted, length) == 0) {
      position = units;
      break;
    }
    const wchar_t* end = std::wcschr(line, L'\n');
    if (end == nullptr) break;
    units += static_cast<int>(end - line) + 1;  // the text and its LF
    if (end > line && end[-1] == L'\r') units -= 2 - breakUnits;
    line = end + 1;
  }
  if (position < 0) return false;
  void* remote = VirtualAllocEx(target.hProcess, nullptr, sizeof *format, MEM_COMMIT, PAGE_READWRITE);
  if (remote == nullptr) return false;
  CHARFORMATW request = {};
  request.cbSize = sizeof request;
  WriteProcessMemory(target.hProcess, remote, &request, sizeof request, nullptr);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, EM_SETSEL, position, position + 1, SMTO_ABORTIFHUNG, 5000, &result);
  SendMessageTimeoutW(window, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(remote),
                      SMTO_ABORTIFHUNG, 5000, &result);
  bool read = ReadProcessMemory(target.hProcess, remote, format, sizeof *format, nullptr) != 0;
  VirtualFreeEx(target.hProcess, remote, 0, MEM_RELEASE);
  return read;
}

// `file` is a Unix path: the screenshot program is a Unix program, which Wine starts by its Unix
// path. The picture is complete once its size stays the same.
bool screenshot(const char* file) {
  // A dialog that has just appeared may not have drawn its controls yet.
  Sleep(400);
  char windowsName[1024];
  std::snprintf(windowsName, sizeof windowsName, "Z:%s", file);
  for (char* p = windowsName; *p != 0; ++p) {
    if (*p == '/') *p = '\\';
  }
  DeleteFileA(windowsName);
  char command[2048];
  std::snprintf(command, sizeof command, "/usr/bin/import -window root %s", file);
  STARTUPINFOA info = {};
  info.cb = sizeof info;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  LONGLONG last = -1;
  for (int i = 0; i < 300; ++i) {
    Sleep(50);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(windowsName, GetFileExInfoStandard, &data)) continue;
    LONGLONG size = (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size > 0 && size == last) return true;
    last = size;
  }
  return false;
}

void post(int id) {
  lastClickTick = GetTickCount();
  HWND button = control(id);
  PostMessageW(current, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

int main() {
  // The steps in UTF-8, from the wide command line: names and typed texts may be any Unicode.
  int argc = 0;
  wchar_t** wideArgs = CommandLineToArgvW(GetCommandLineW(), &argc);
  static char argumentText[65536];
  static char* argvStore[512];
  char** argv = argvStore;
  size_t used = 0;
  if (argc > 512) argc = 512;
  for (int n = 0; n < argc; ++n) {
    argv[n] = argumentText + used;
    toUtf8(wideArgs[n], argv[n], static_cast<int>(sizeof argumentText - used));
    used += std::strlen(argv[n]) + 1;
  }
  LocalFree(wideArgs);
  char detail[4096];
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    auto argument = [&](int n) -> const char* { return i + n < argc ? argv[i + n] : ""; };
    auto number = [&](int n) { return std::atoi(argument(n)); };
    auto numericAt = [&](int n) { return argument(n)[0] >= '0' && argument(n)[0] <= '9'; };
    std::snprintf(detail, sizeof detail, "%s %s %s", step, argument(1), argument(2));
    if (std::strcmp(step, "run") == 0) {
      check(start(argument(1)), "run", argument(1));
      i += 1;
    } else if (std::strcmp(step, "wait") == 0 || std::strcmp(step, "gone") == 0 ||
               std::strcmp(step, "next") == 0) {
      bool present = step[0] != 'g';
      int ms = numericAt(2) ? number(2) : 10000;
      check(waitFor(argument(1), static_cast<DWORD>(ms), present, step[0] == 'n'), detail);
      i += numericAt(2) ? 2 : 1;
    } else if (std::strcmp(step, "hidden") == 0) {
      HWND found = findTargetDialog(argument(1), true);
      check(found != nullptr && !IsWindowVisible(found), detail);
      if (found != nullptr) current = found;
      i += 1;
    } else if (std::strcmp(step, "within") == 0) {
      std::snprintf(detail, sizeof detail, "dialog shown after %lu ms (at most %d)",
                    static_cast<unsigned long>(lastWaitMs), number(1));
      check(lastWaitMs <= static_cast<DWORD>(number(1)), detail);
      i += 1;
    } else if (std::strcmp(step, "expect") == 0 || std::strcmp(step, "noexpect") == 0) {
      bool want = step[0] == 'e';
      bool ok = holds(number(1), argument(2)) == want;
      check(ok, detail);
      if (!ok) dump();
      i += 2;
    } else if (std::strcmp(step, "waittext") == 0) {
      int ms = numericAt(3) ? number(3) : 10000;
      DWORD begin = GetTickCount();
      bool ok;
      while (!(ok = holds(number(1), argument(2))) && GetTickCount() - begin < static_cast<DWORD>(ms)) Sleep(20);
      check(ok, detail);
      if (!ok) dump();
      i += numericAt(3) ? 3 : 2;
    } else if (std::strcmp(step, "says") == 0) {
      bool found = false;
      for (HWND child = GetWindow(current, GW_CHILD); child != nullptr && !found;
           child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t wide[2048];
        char text[4096];
        windowText(child, wide, 2048);
        toUtf8(wide, text, sizeof text);
        found = std::strstr(text, argument(1)) != nullptr;
      }
      check(found, detail);
      if (!found) dump();
      i += 1;
    } else if (std::strcmp(step, "enabled") == 0) {
      check((IsWindowEnabled(control(number(1))) != 0) == (number(2) != 0), detail);
      i += 2;
    } else if (std::strcmp(step, "width") == 0) {
      RECT client = {};
      if (current != nullptr) GetClientRect(current, &client);
      std::snprintf(detail, sizeof detail, "width from %d to %d (is %ld)", number(1), number(2), client.right);
      check(client.right >= number(1) && client.right <= number(2), detail);
      i += 2;
    } else if (std::strcmp(step, "mirrored") == 0) {
      HWND window = number(1) == 0 ? current : control(number(1));
      bool mirrored = (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
      check(window != nullptr && mirrored == (number(2) != 0), detail);
      i += 2;
    } else if (std::strcmp(step, "leftof") == 0) {
      RECT a = {}, b = {};
      GetWindowRect(control(number(1)), &a);
      GetWindowRect(control(number(2)), &b);
      std::snprintf(detail, sizeof detail, "leftof %d (at %ld) %d (at %ld)", number(1), a.left, number(2), b.left);
      check(control(number(1)) != nullptr && control(number(2)) != nullptr && a.right <= b.left, detail);
      i += 2;
    } else if (std::strcmp(step, "inside") == 0) {
      RECT client = {}, item = {};
      if (current != nullptr) GetClientRect(current, &client);
      GetWindowRect(control(number(1)), &item);
      MapWindowPoints(nullptr, current, reinterpret_cast<POINT*>(&item), 2);
      std::snprintf(detail, sizeof detail, "inside %d (%ld,%ld-%ld,%ld in %ldx%ld)", number(1), item.left, item.top,
                    item.right, item.bottom, client.right, client.bottom);
      check(control(number(1)) != nullptr && item.left >= 0 && item.top >= 0 && item.right <= client.right &&
                item.bottom <= client.bottom,
            detail);
      i += 1;
    } else if (std::strcmp(step, "height") == 0) {
      RECT item = {};
      GetWindowRect(control(number(1)), &item);
      long height = item.bottom - item.top;
      std::snprintf(detail, sizeof detail, "height of %d from %d to %d (is %ld)", number(1), number(2), number(3), height);
      check(control(number(1)) != nullptr && height >= number(2) && height <= number(3), detail);
      i += 3;
    } else if (std::strcmp(step, "visible") == 0) {
      check((current != nullptr && IsWindowVisible(current)) == (number(1) != 0), detail);
      i += 1;
    } else if (std::strcmp(step, "pbpos") == 0 || std::strcmp(step, "pbmin") == 0) {
      // pbmin waits up to 20 s for the bar to get there.
      bool exact = step[2] == 'p';
      DWORD_PTR position = 0;
      DWORD begin = GetTickCount();
      do {
        SendMessageTimeoutW(control(number(1)), 0x0408 /* PBM_GETPOS */, 0, 0, SMTO_ABORTIFHUNG, 5000, &position);
        if (exact || static_cast<int>(position) >= number(2)) break;
        Sleep(20);
      } while (GetTickCount() - begin < 20000);
      std::snprintf(detail, sizeof detail, "%s %s %s (at %d)", step, argument(1), argument(2),
                    static_cast<int>(position));
      check(exact ? static_cast<int>(position) == number(2) : static_cast<int>(position) >= number(2), detail);
      i += 2;
    } else if (std::strcmp(step, "focus") == 0) {
      GUITHREADINFO thread = {};
      thread.cbSize = sizeof thread;
      GetGUIThreadInfo(GetWindowThreadProcessId(current, nullptr), &thread);
      DWORD_PTR selection = 0;
      SendMessageTimeoutW(control(number(1)), EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &selection);
      std::snprintf(detail, sizeof detail, "focus %d (on %d, selection %u-%u)", number(1),
                    GetDlgCtrlID(thread.hwndFocus), static_cast<unsigned>(LOWORD(selection)),
                    static_cast<unsigned>(HIWORD(selection)));
      check(control(number(1)) != nullptr && thread.hwndFocus == control(number(1)) &&
                LOWORD(selection) == HIWORD(selection),
            detail);
      i += 1;
    } else if (std::strcmp(step, "pitch") == 0) {
      CHARFORMATW format = {};
      bool read = lineFormat(number(1), argument(2), &format);
      bool fixed = (format.bPitchAndFamily & 3) == FIXED_PITCH;
      std::snprintf(detail, sizeof detail, "pitch %s [%s] %s (read=%d face=%ls pitch=%d)", argument(1),
                    argument(2), argument(3), read, format.szFaceName, format.bPitchAndFamily & 3);
      check(read && (fixed || std::strcmp(argument(3), "fixed") != 0), detail);
      i += 3;
    } else if (std::strcmp(step, "fmt") == 0) {
      CHARFORMATW format = {};
      bool read = lineFormat(number(1), argument(2), &format);
      bool bold = (format.dwEffects & CFE_BOLD) != 0;
      bool autoColour = (format.dwEffects & CFE_AUTOCOLOR) != 0;
      bool colourOk = std::strcmp(argument(4), "auto") == 0
                          ? autoColour
                          : !autoColour && format.crTextColor == std::strtoul(argument(4), nullptr, 16);
      std::snprintf(detail, sizeof detail, "fmt %s [%s] bold=%d colour=%s (read=%d bold=%d auto=%d colour=%06lx)",
                    argument(1), argument(2), number(3), argument(4), read, bold, autoColour,
                    static_cast<unsigned long>(format.crTextColor));
      check(read && bold == (number(3) != 0) && colourOk, detail);
      i += 4;
    } else if (std::strcmp(step, "settext") == 0) {
      wchar_t wide[2048];
      toWide(argument(2), wide, 2048);
      DWORD_PTR result = 0;
      SendMessageTimeoutW(control(number(1)), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide), SMTO_ABORTIFHUNG,
                          5000, &result);
      check(control(number(1)) != nullptr, detail);
      i += 2;
    } else if (std::strcmp(step, "click") == 0) {
      check(control(number(1)) != nullptr, detail);
      post(number(1));
      i += 1;
    } else if (std::strcmp(step, "shot") == 0) {
      check(screenshot(argument(1)), detail);
      i += 1;
    } else if (std::strcmp(step, "dump") == 0) {
      dump();
    } else if (std::strcmp(step, "windows") == 0) {
      EnumWindows(listDialog, 0);
    } else if (std::strcmp(step, "sleep") == 0) {
      Sleep(static_cast<DWORD>(number(1)));
      i += 1;
    } else if (std::strcmp(step, "exit") == 0) {
      DWORD code = 0xFFFFFFFF;
      bool ended = WaitForSingleObject(target.hProcess, static_cast<DWORD>(number(1))) == WAIT_OBJECT_0;
      if (ended) {
        GetExitCodeProcess(target.hProcess, &code);
        // The installer has ended by itself: what it started (a setup program) may go on.
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
      }
      DWORD now = GetTickCount();
      std::snprintf(detail, sizeof detail, "exit code %lu (expected %s)%s, %lu ms after the start, %lu after the last click",
                    static_cast<unsigned long>(code), argument(2), ended ? "" : ", still running",
                    static_cast<unsigned long>(now - startTick),
                    static_cast<unsigned long>(lastClickTick != 0 ? now - lastClickTick : 0));
      check(ended && code == std::strtoul(argument(2), nullptr, 10), detail);
      i += 2;
    } else {
      check(false, "unknown step", step);
      break;
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  if (job != nullptr) CloseHandle(job);  // ends the installer if it still runs
  return failed == 0 && passed > 0 ? 0 : 1;
}
